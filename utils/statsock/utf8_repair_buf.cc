#include "utils/statsock/utf8_repair_buf.h"

#include <cstddef>
#include <string_view>

#include "platform/text/utf8.h"

namespace vesk::utils::statsock {
namespace {

// Bytes of the sequence a lead byte announces; 1 for a byte that cannot start one.
std::size_t announcedLength(unsigned char lead) {
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

}  // namespace

Utf8RepairBuf::int_type Utf8RepairBuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const int_type first = source_.sbumpc();
    if (traits_type::eq_int_type(first, traits_type::eof())) return traits_type::eof();
    std::array<char, 4> sequence{};
    sequence[0] = traits_type::to_char_type(first);
    std::size_t taken = 1;
    const std::size_t wanted = announcedLength(static_cast<unsigned char>(sequence[0]));
    // Only continuation bytes belong to the sequence; anything else is left for the next call.
    while (taken < wanted) {
        const int_type next = source_.sgetc();
        if (traits_type::eq_int_type(next, traits_type::eof()) ||
            (static_cast<unsigned char>(traits_type::to_char_type(next)) & 0xC0) != 0x80) {
            break;
        }
        sequence[taken++] = traits_type::to_char_type(source_.sbumpc());
    }
    const std::string_view bytes(sequence.data(), taken);
    std::size_t length = 0;
    if (platform::utf8SequenceLength(bytes, 0) == taken) {
        bytes.copy(out_.data(), taken);
        length = taken;
    } else {
        // Every byte of a malformed sequence is a continuation byte after the first, so none of
        // them starts a sequence of its own: each becomes one replacement character.
        for (std::size_t i = 0; i < taken; ++i) {
            platform::kUtf8Replacement.copy(out_.data() + length,
                                            platform::kUtf8Replacement.size());
            length += platform::kUtf8Replacement.size();
        }
    }
    // ASCII that has already arrived needs no look-ahead: pass on as much of it as fits.
    while (length < out_.size() && source_.in_avail() > 0) {
        const int_type next = source_.sgetc();
        if (traits_type::eq_int_type(next, traits_type::eof()) ||
            static_cast<unsigned char>(traits_type::to_char_type(next)) >= 0x80) {
            break;
        }
        out_[length++] = traits_type::to_char_type(source_.sbumpc());
    }
    setg(out_.data(), out_.data(), out_.data() + length);
    return traits_type::to_int_type(*gptr());
}

}  // namespace vesk::utils::statsock
