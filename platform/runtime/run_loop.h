// RunLoop: an event loop with a thread of its own, on which sockets are scheduled.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace boost::asio {
class io_context;
}

namespace vesk::platform {

// The mode in which a source is scheduled on a loop when its owner names none. A loop here runs
// every source it holds whatever its mode: the mode only names a (loop, mode) pair, so that an
// owner can take a source off the same pair it put it on.
inline constexpr std::string_view kDefaultRunLoopMode = "default";

// An event loop: a Boost.Asio I/O context run by a thread of its own. Sockets, timers and strands
// made on its context wait, read, write and run their handlers on that thread.
//
// The loop runs from creation until it is destroyed, with or without work. Destroying it stops
// it and waits for its thread (a loop destroyed on its own thread lets the thread finish the task
// in hand); the handlers still pending then are destroyed without running. Whatever was made on
// the context must hold the loop, so that the context outlives it.
class RunLoop {
public:
    // A new loop whose thread carries `name` (cut to the 15 bytes a thread name may hold).
    static std::shared_ptr<RunLoop> make(std::string name);
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    boost::asio::io_context& context();
    // True on the loop's own thread, while it runs the loop.
    bool isCurrent() const;
    const std::string& name() const { return name_; }

private:
    struct State;
    explicit RunLoop(std::string name);

    std::string name_;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

using RunLoopPtr = std::shared_ptr<RunLoop>;

}  // namespace vesk::platform
