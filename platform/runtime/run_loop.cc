#include "platform/runtime/run_loop.h"

#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace vesk::platform {

namespace {

constexpr std::size_t kThreadNameBytes = 15;

}  // namespace

// Held by the loop and by its thread, so that a loop destroyed on its own thread leaves the
// context alive until the thread has left it.
struct RunLoop::State {
    boost::asio::io_context context{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
        context.get_executor()};
};

std::shared_ptr<RunLoop> RunLoop::make(std::string name) {
    return std::shared_ptr<RunLoop>(new RunLoop(std::move(name)));
}

RunLoop::RunLoop(std::string name) : name_(std::move(name)), state_(std::make_shared<State>()) {
    thread_ = std::thread([state = state_, threadName = name_.substr(0, kThreadNameBytes)] {
        pthread_setname_np(pthread_self(), threadName.c_str());
        for (;;) {
            try {
                state->context.run();
                return;
            } catch (...) {
                // A handler's failure is its own: the loop goes on with the next one.
            }
        }
    });
}

RunLoop::~RunLoop() {
    state_->work.reset();
    state_->context.stop();
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else if (thread_.joinable()) {
        thread_.join();
    }
}

boost::asio::io_context& RunLoop::context() { return state_->context; }

bool RunLoop::isCurrent() const { return state_->context.get_executor().running_in_this_thread(); }

}  // namespace vesk::platform
