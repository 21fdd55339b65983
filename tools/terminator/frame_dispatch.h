// FrameDispatch: the terminator's dispatch of received messages to the handlers of their subjects.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "sdk/cloud/frames/ep_frame.h"
#include "tools/terminator/connection.h"

namespace vesk::terminator {

// Handles the frames of one subject. Runs on the connection's strand; reply through the connection.
using SubjectHandler = std::function<void(Connection&, const cloud::EpFrameView&)>;

// A message from a client taken apart as an EP frame; nothing when it is none. The stand-in cloud
// holds its clients to the lead bytes 01 02 that every sender writes, although the SDK reads past
// the lead bytes of what it receives: a client that builds its frames otherwise is noticed, as its
// messages go unanswered.
std::optional<cloud::EpFrameView> parseClientFrame(cloud::ByteView message);

// Reads each message a client sends as an EP frame and hands it to the handler of its subject.
// "ping" is answered with a "pong" that echoes handle and body until another handler replaces it.
// A message that is no EP frame (parseClientFrame), or whose subject has no handler, is dropped.
// Knows nothing of the transport, so that it runs the same over a test's stand-in connection.
// Thread-safe.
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
