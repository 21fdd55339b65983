// ImplementedOps<Op>: which optional operations a delegate or listener class implements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace vesk::platform {

// A delegate base holds one of these, filled from the list its concrete class passes to the
// base constructor; the holder asks implements(op) before every optional call. `Op` is an enum
// whose values are below `N` (at most 64). Usable in constant expressions, so a class can work
// its set out from its overrides at compile time.
template <class Op, std::size_t N = 64>
class ImplementedOps {
    static_assert(N >= 1 && N <= 64, "at most 64 operations");

public:
    constexpr ImplementedOps() = default;
    constexpr ImplementedOps(std::initializer_list<Op> ops) {
        for (Op op : ops) add(op);
    }
    // Every operation below N.
    static constexpr ImplementedOps all() {
        ImplementedOps ops;
        ops.bits_ = N == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << N) - 1;
        return ops;
    }

    constexpr void add(Op op) { bits_ |= bit(op); }
    constexpr bool has(Op op) const { return (bits_ & bit(op)) != 0; }
    constexpr bool empty() const { return bits_ == 0; }

private:
    static constexpr std::uint64_t bit(Op op) {
        return std::uint64_t{1} << static_cast<std::size_t>(op);
    }
    std::uint64_t bits_ = 0;
};

}  // namespace vesk::platform
