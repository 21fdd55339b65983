/*
 * Reads each client message as an EP frame and routes it by subject. parseClientFrame checks the
 * two lead bytes before it does a full parse. The constructor installs the ping echo. dispatch
 * shows every raw message to the observer, then drops a non-ping, non-auth frame from an
 * unauthenticated client when that mode is on, and calls the handler found for the subject.
 */
#include "tools/terminator/frame_dispatch.h"

namespace vesk::terminator {

std::optional<cloud::EpFrameView> parseClientFrame(cloud::ByteView message) {
    if (message.size() < 2 || message[0] != cloud::kEpLeadByte0 ||
        message[1] != cloud::kEpLeadByte1) {
        return std::nullopt;
    }
    auto parsed = cloud::parseEpFrame(message);
    if (!parsed) return std::nullopt;
    return *parsed;
}

FrameDispatch::FrameDispatch() {
    // Set without the lock: no other thread can reach the object while it is being constructed.
    handlers_[std::string(cloud::ep_subject::kPing)] = [](Connection& connection,
                                                          const cloud::EpFrameView& frame) {
        // The pong reuses the ping's handle, so the client can pair the answer with its request.
        connection.sendFrame(cloud::ep_subject::kPong, frame.handle, frame.payloadText());
    };
}

void FrameDispatch::setHandler(const std::string& subject, SubjectHandler handler) {
    std::lock_guard lock(mutex_);
    if (handler) {
        handlers_[subject] = std::move(handler);
    } else {
        handlers_.erase(subject);
    }
}

void FrameDispatch::admitOnlyAuthenticated(bool on) { onlyAuthenticated_ = on; }

void FrameDispatch::setFrameObserver(std::function<void(const cloud::Bytes&)> observer) {
    std::lock_guard lock(mutex_);
    frameObserver_ = std::move(observer);
}

// The observer and the handler are copied under the lock and called after it is released. A
// callback may then call setHandler or setFrameObserver without deadlocking on the non-recursive
// mutex.
void FrameDispatch::dispatch(Connection& connection, const cloud::Bytes& message) const {
    std::function<void(const cloud::Bytes&)> observer;
    {
        std::lock_guard lock(mutex_);
        observer = frameObserver_;
    }
    if (observer) observer(message);
    const auto parsed = parseClientFrame(message);
    if (!parsed) return;  // not an EP frame: dropped
    // onlyAuthenticated_ is atomic and read without the lock.
    if (onlyAuthenticated_ && !connection.isAuthenticated() &&
        parsed->subject != cloud::ep_subject::kAuth &&
        parsed->subject != cloud::ep_subject::kPing) {
        return;  // nothing but the authentication and pings before it
    }
    SubjectHandler handler;
    {
        std::lock_guard lock(mutex_);
        const auto it = handlers_.find(parsed->subject);
        if (it != handlers_.end()) handler = it->second;
    }
    if (handler) handler(connection, *parsed);
}

}  // namespace vesk::terminator
