// A stream buffer that passes another one through with malformed UTF-8 replaced by U+FFFD.
#pragma once

#include <array>
#include <streambuf>

namespace vesk::utils::statsock {

// Gives each UTF-8 sequence of `source` on unchanged when it is well-formed, or one U+FFFD for each
// of its bytes when it is not, as platform::toValidUtf8 does for a whole text. It waits for no byte
// beyond the sequence it is deciding on (after that, it takes only ASCII the source already holds),
// so a reader that stops at the end of a request never waits for bytes the client has not sent.
class Utf8RepairBuf : public std::streambuf {
public:
    explicit Utf8RepairBuf(std::streambuf& source) : source_(source) {}

protected:
    int_type underflow() override;

private:
    std::streambuf& source_;
    std::array<char, 256> out_{};
};

}  // namespace vesk::utils::statsock
