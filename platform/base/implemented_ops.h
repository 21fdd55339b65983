// ImplementedOps<Op>: which optional operations a delegate or listener class implements.
#pragma once

#include <bitset>
#include <cstddef>
#include <initializer_list>

namespace vesk::platform {

// A delegate base holds one of these, filled from the list its concrete class passes to the
// base constructor; the holder asks implements(op) before every optional call. `Op` is an enum
// whose values are below `N`.
template <class Op, std::size_t N = 64>
class ImplementedOps {
public:
    ImplementedOps() = default;
    ImplementedOps(std::initializer_list<Op> ops) {
        for (Op op : ops) add(op);
    }
    void add(Op op) { bits_.set(static_cast<std::size_t>(op)); }
    bool has(Op op) const { return bits_.test(static_cast<std::size_t>(op)); }

private:
    std::bitset<N> bits_;
};

}  // namespace vesk::platform
