#include "sdk/cloud/transport/network_thread.h"

#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>
#include <thread>

namespace vesk::cloud {

namespace {

struct NetworkThread {
    boost::asio::io_context context{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
        context.get_executor()};
    std::thread thread{[this] {
        pthread_setname_np(pthread_self(), "vesk.network");
        context.run();
    }};
};

}  // namespace

boost::asio::io_context& networkContext() {
    // Never destroyed: transports may still be closing while the process exits.
    static NetworkThread* const network = [] {
        auto* created = new NetworkThread;
        created->thread.detach();
        return created;
    }();
    return network->context;
}

}  // namespace vesk::cloud
