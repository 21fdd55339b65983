// PongFilter: a stream layer of the terminator that can leave chosen pong frames unsent.
#pragma once

#include <algorithm>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "sdk/cloud/transport/erased_stream.h"

namespace vesk::terminator {

// A stream layer between the server's WebSocket stream and its TLS stream that can leave chosen
// pongs unsent. The WebSocket stream answers every ping itself; this layer follows the frames it
// writes (server frames, so normally unmasked) and holds each pong frame until it is complete, then
// either passes it on or drops it, as `dropPong(payload)` decides. Every other byte passes
// unchanged and in order. Reads pass straight through. Used on the connection's strand only.
template <class NextLayer>
class PongFilter : public cloud::TeardownThroughNextLayer<PongFilter<NextLayer>> {
public:
    using executor_type = typename NextLayer::executor_type;
    using DropPredicate = std::function<bool(std::string_view payload)>;

    template <class... Args>
    explicit PongFilter(Args&&... args) : next_(std::forward<Args>(args)...) {}

    executor_type get_executor() noexcept { return next_.get_executor(); }
    NextLayer& next_layer() noexcept { return next_; }
    const NextLayer& next_layer() const noexcept { return next_; }

    // Frames are followed only once this is called (after the upgrade's HTTP answer has been
    // written); until then every byte passes unchanged.
    void setDropPredicate(DropPredicate predicate) { dropPong_ = std::move(predicate); }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return next_.async_read_some(buffers, std::forward<Token>(token));
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::beast::error_code, std::size_t)>(
            [this](auto handler, const ConstBuffers& input) {
                if (!dropPong_) {
                    next_.async_write_some(input, std::move(handler));
                    return;
                }
                const std::size_t taken = boost::asio::buffer_size(input);
                auto out = std::make_shared<std::vector<std::uint8_t>>();
                out->reserve(taken);
                for (auto it = boost::asio::buffer_sequence_begin(input);
                     it != boost::asio::buffer_sequence_end(input); ++it) {
                    const boost::asio::const_buffer piece(*it);
                    filter(static_cast<const std::uint8_t*>(piece.data()), piece.size(), *out);
                }
                if (out->empty()) {
                    // Everything was held or dropped: the caller's bytes count as written.
                    boost::asio::post(next_.get_executor(),
                                      [handler = std::move(handler), taken]() mutable {
                                          std::move(handler)(boost::beast::error_code{}, taken);
                                      });
                    return;
                }
                boost::asio::async_write(next_, boost::asio::buffer(*out),
                                         [handler = std::move(handler), out, taken](
                                             boost::beast::error_code ec, std::size_t) mutable {
                                             std::move(handler)(ec, ec ? 0 : taken);
                                         });
            },
            token, buffers);
    }

private:
    static constexpr std::uint8_t kPongOpcode = 0x0A;

    // A piece of the written stream: collects frame headers byte by byte, and passes or holds each
    // payload as a whole run.
    void filter(const std::uint8_t* bytes, std::size_t size, std::vector<std::uint8_t>& out) {
        while (size > 0) {
            if (!inPayload_) {
                filterHeaderByte(*bytes, out);
                ++bytes;
                --size;
                continue;
            }
            const auto run = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, size));
            std::vector<std::uint8_t>& target = holding_ ? frame_ : out;
            target.insert(target.end(), bytes, bytes + run);
            bytes += run;
            size -= run;
            remaining_ -= run;
            if (remaining_ == 0) {
                inPayload_ = false;
                finishFrame(out);
            }
        }
    }

    void filterHeaderByte(std::uint8_t byte, std::vector<std::uint8_t>& out) {
        header_.push_back(byte);
        if (!headerComplete()) return;
        const bool pong = (header_[0] & 0x0F) == kPongOpcode;
        holding_ = pong;
        if (holding_) {
            frame_ = header_;
            heldHeaderSize_ = header_.size();
        } else {
            out.insert(out.end(), header_.begin(), header_.end());
        }
        header_.clear();
        inPayload_ = remaining_ > 0;
        if (!inPayload_) finishFrame(out);
    }

    // Whether header_ holds a whole frame header; sets remaining_ to the payload length when it
    // does.
    bool headerComplete() {
        if (header_.size() < 2) return false;
        const std::uint8_t lengthCode = header_[1] & 0x7F;
        const std::size_t lengthBytes = lengthCode == 126 ? 2 : lengthCode == 127 ? 8 : 0;
        const std::size_t maskBytes = (header_[1] & 0x80) != 0 ? 4 : 0;
        if (header_.size() < 2 + lengthBytes + maskBytes) return false;
        std::uint64_t length = lengthCode;
        if (lengthBytes > 0) {
            length = 0;
            for (std::size_t i = 0; i < lengthBytes; ++i) length = (length << 8) | header_[2 + i];
        }
        maskBytes_ = maskBytes;
        remaining_ = length;
        return true;
    }

    void finishFrame(std::vector<std::uint8_t>& out) {
        if (!holding_) return;
        holding_ = false;
        const std::size_t headerSize = heldHeaderSize_;
        std::string_view payload(reinterpret_cast<const char*>(frame_.data()) + headerSize,
                                 frame_.size() - headerSize);
        std::string unmasked;
        if (maskBytes_ > 0) {
            const std::uint8_t* key = frame_.data() + headerSize - 4;
            unmasked.assign(payload);
            for (std::size_t i = 0; i < unmasked.size(); ++i)
                unmasked[i] = static_cast<char>(unmasked[i] ^ key[i % 4]);
            payload = unmasked;
        }
        if (!dropPong_(payload)) out.insert(out.end(), frame_.begin(), frame_.end());
        frame_.clear();
    }

    NextLayer next_;
    DropPredicate dropPong_;
    std::vector<std::uint8_t> header_;
    std::vector<std::uint8_t> frame_;
    std::uint64_t remaining_ = 0;
    std::size_t maskBytes_ = 0;
    std::size_t heldHeaderSize_ = 0;
    bool inPayload_ = false;
    bool holding_ = false;
};

}  // namespace vesk::terminator
