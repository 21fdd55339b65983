// ErasedStream: a stream layer that passes reads and writes through with their buffers and
// completion handlers behind one type each.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "sdk/cloud/transport/write_stall_watch.h"

namespace vesk::cloud {

// A completion handler of any type behind one type. It keeps the handler's executor, so that the
// layers below complete on it; its allocator and cancellation slot are not carried (the layers
// that use it bind neither).
class ErasedHandler {
public:
    using executor_type = boost::asio::any_io_executor;

    template <class Handler>
    ErasedHandler(Handler&& handler, const executor_type& fallback)
        : executor_(boost::asio::get_associated_executor(handler, fallback)),
          call_(std::make_unique<Model<std::decay_t<Handler>>>(std::forward<Handler>(handler))) {}

    executor_type get_executor() const noexcept { return executor_; }

    // Completes the operation; called once.
    void operator()(boost::beast::error_code ec, std::size_t bytes) {
        auto call = std::move(call_);
        call->complete(ec, bytes);
    }

private:
    struct Concept {
        virtual ~Concept() = default;
        virtual void complete(boost::beast::error_code ec, std::size_t bytes) = 0;
    };
    template <class Handler>
    struct Model final : Concept {
        explicit Model(Handler&& h) : handler(std::move(h)) {}
        void complete(boost::beast::error_code ec, std::size_t bytes) override {
            std::move(handler)(ec, bytes);
        }
        Handler handler;
    };

    executor_type executor_;
    std::unique_ptr<Concept> call_;
};

// A base of a stream layer of ours under a WebSocket stream (CRTP): the WebSocket stream tears the
// layer down through its next layer.
template <class Layer>
class TeardownThroughNextLayer {
public:
    friend void teardown(boost::beast::role_type role, Layer& stream,
                         boost::beast::error_code& ec) {
        using boost::beast::websocket::teardown;
        teardown(role, stream.next_layer(), ec);
    }
    template <class Handler>
    friend void async_teardown(boost::beast::role_type role, Layer& stream, Handler&& handler) {
        using boost::beast::websocket::async_teardown;
        async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
    }
};

// Between a WebSocket stream and its TLS layer. The WebSocket stream reads and writes through many
// operations, each with buffers and a handler of its own type; this layer hands the TLS and TCP
// layers one buffer type and one handler type for reads and the same for writes, so that those
// layers are compiled once each rather than once per WebSocket operation. Bytes, order and
// completion pass unchanged.
//
// It sees every write handed to the layers below and its completion, so it is where a connection's
// writes are watched for progress (watchWrites), and where the WebSocket stream's own answer to a
// close frame can be written as its owner chooses (replaceCloseAnswer).
template <class NextLayer>
class ErasedStream : public TeardownThroughNextLayer<ErasedStream<NextLayer>> {
public:
    using executor_type = typename NextLayer::executor_type;

    template <class... Args>
    explicit ErasedStream(Args&&... args) : next_(std::forward<Args>(args)...) {}

    executor_type get_executor() noexcept { return next_.get_executor(); }
    NextLayer& next_layer() noexcept { return next_; }
    const NextLayer& next_layer() const noexcept { return next_; }

    // Tells `watch` of every write handed to the next layer from now on, as it starts and as it
    // completes. Set it on the watch's strand, before the writes it is to see.
    void watchWrites(std::shared_ptr<WriteStallWatch> watch) { watch_ = std::move(watch); }

    // The WebSocket stream answers a received close frame itself, with the code it received. Once
    // this is called, the next write that is one whole close frame (the stream writes its answer in
    // one piece) goes out as `frame` instead, and counts as written in full; later writes pass
    // unchanged. Call it on the stream's strand, as the close frame is received (from the control
    // callback), and `clearCloseAnswer` once the read that received it has completed.
    void replaceCloseAnswer(std::vector<std::uint8_t> frame) { closeAnswer_ = std::move(frame); }
    void clearCloseAnswer() { closeAnswer_.clear(); }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::beast::error_code, std::size_t)>(
            [this](auto handler, const MutableBuffers& output) {
                readSome(std::vector<boost::asio::mutable_buffer>(
                             boost::asio::buffer_sequence_begin(output),
                             boost::asio::buffer_sequence_end(output)),
                         ErasedHandler(std::move(handler), next_.get_executor()));
            },
            token, buffers);
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::beast::error_code, std::size_t)>(
            [this](auto handler, const ConstBuffers& input) {
                writeSome(std::vector<boost::asio::const_buffer>(
                              boost::asio::buffer_sequence_begin(input),
                              boost::asio::buffer_sequence_end(input)),
                          ErasedHandler(std::move(handler), next_.get_executor()));
            },
            token, buffers);
    }

private:
    void readSome(std::vector<boost::asio::mutable_buffer> buffers, ErasedHandler handler) {
        next_.async_read_some(std::move(buffers), std::move(handler));
    }
    // A write's handler as the next layer sees it: tells the watch before the write's own handler
    // runs. It holds the watch, which may outlive the stream (a write completes, aborted, after
    // the stream is gone).
    class WatchedHandler {
    public:
        using executor_type = ErasedHandler::executor_type;

        WatchedHandler(ErasedHandler handler, std::shared_ptr<WriteStallWatch> watch)
            : handler_(std::move(handler)), watch_(std::move(watch)) {}

        executor_type get_executor() const noexcept { return handler_.get_executor(); }

        void operator()(boost::beast::error_code ec, std::size_t bytes) {
            if (watch_) watch_->completed();
            handler_(ec, bytes);
        }

    private:
        ErasedHandler handler_;
        std::shared_ptr<WriteStallWatch> watch_;
    };

    void writeSome(std::vector<boost::asio::const_buffer> buffers, ErasedHandler handler) {
        if (watch_) watch_->started();
        if (!closeAnswer_.empty() && isOneCloseFrame(buffers)) {
            const std::size_t taken = boost::asio::buffer_size(buffers);
            auto frame = std::make_shared<std::vector<std::uint8_t>>(std::move(closeAnswer_));
            closeAnswer_.clear();
            boost::asio::async_write(
                next_, boost::asio::buffer(*frame),
                [frame, taken, done = WatchedHandler(std::move(handler), watch_)](
                    boost::beast::error_code ec, std::size_t) mutable {
                    done(ec, ec ? 0 : taken);
                });
            return;
        }
        next_.async_write_some(std::move(buffers), WatchedHandler(std::move(handler), watch_));
    }

    // Whether the bytes are exactly one close frame: FIN and the close opcode, a payload of at most
    // 125 bytes, and as many bytes as its header announces.
    static bool isOneCloseFrame(const std::vector<boost::asio::const_buffer>& buffers) {
        constexpr std::size_t kLongest = 2 + 4 + 125;
        const std::size_t size = boost::asio::buffer_size(buffers);
        if (size < 2 || size > kLongest) return false;
        std::uint8_t head[2];
        boost::asio::buffer_copy(boost::asio::buffer(head), buffers);
        const std::size_t length = head[1] & 0x7F;
        const std::size_t maskBytes = (head[1] & 0x80) != 0 ? 4 : 0;
        return head[0] == 0x88 && length <= 125 && size == 2 + maskBytes + length;
    }

    NextLayer next_;
    std::shared_ptr<WriteStallWatch> watch_;
    std::vector<std::uint8_t> closeAnswer_;
};

}  // namespace vesk::cloud
