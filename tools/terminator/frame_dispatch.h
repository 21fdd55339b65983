// FrameDispatch: the terminator's dispatch of received messages to the handlers of their subjects.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "sdk/cloud/frames/ep_frame.h"
#include "tools/terminator/connection.h"

namespace vesk::terminator {

// Handles the frames of one subject. Runs on the connection's strand; reply through the connection.
using SubjectHandler = std::function<void(Connection&, const cloud::EpFrameView&)>;

// Reads each message a client sends as an EP frame and hands it to the handler of its subject.
// "ping" is answered with a "pong" that echoes handle and body until another handler replaces it.
// A message that is no EP frame, or whose subject has no handler, is dropped. Knows nothing of the
// transport, so that it runs the same over a test's stand-in connection. Thread-safe.
class FrameDispatch {
public:
    FrameDispatch();

    // Replaces the handler of `subject` (an empty function removes it).
    void setHandler(const std::string& subject, SubjectHandler handler);
    // On: a connection that has not authenticated (Connection::markAuthenticated) is served only
    // "ep-auth" and "ping"; its other frames are dropped unanswered.
    void admitOnlyAuthenticated(bool on);
    bool admitsOnlyAuthenticated() const { return onlyAuthenticated_.load(); }
    // Called for every message received, before its handler (also for messages that do not
    // parse).
    void setFrameObserver(std::function<void(const cloud::Bytes&)> observer);

    // One message received on `connection`.
    void dispatch(Connection& connection, const cloud::Bytes& message) const;

private:
    std::atomic<bool> onlyAuthenticated_{false};
    mutable std::mutex mutex_;
    std::map<std::string, SubjectHandler, std::less<>> handlers_;
    std::function<void(const cloud::Bytes&)> frameObserver_;
};

}  // namespace vesk::terminator
