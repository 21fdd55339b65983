// A few objects of one kind kept for reuse by whichever thread needs one next: buffers that cost
// much to make or that grow to the size of their work. They are kept without thread-local
// storage: a thread-local object with a destructor registers that destructor at its thread's
// first use of it, and the C library ends the process when that registration finds no memory,
// where a failed allocation would otherwise have been an exception its caller handles.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

namespace vesk::platform {

template <class T, std::size_t N>
class Spares {
public:
    // One object lent to its holder, given back to the spares when the lease ends.
    class Lease {
    public:
        Lease(Lease&& other) noexcept : owner_(other.owner_), item_(std::move(other.item_)) {}
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() {
            if (item_) owner_.giveBack(std::move(item_));
        }

        T& operator*() const { return *item_; }
        T* operator->() const { return item_.get(); }

    private:
        friend class Spares;
        Lease(Spares& owner, std::unique_ptr<T> item) : owner_(owner), item_(std::move(item)) {}

        Spares& owner_;
        std::unique_ptr<T> item_;
    };

    // A spare object, or a new one (default-constructed) when none is left; throws what making
    // one throws.
    Lease take() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            for (std::unique_ptr<T>& s : spare_) {
                if (s) return Lease(*this, std::move(s));
            }
        }
        return Lease(*this, std::make_unique<T>());
    }

private:
    // Keeps the object when a place is free; otherwise it ends here.
    void giveBack(std::unique_ptr<T> item) noexcept {
        std::lock_guard<std::mutex> hold(lock_);
        for (std::unique_ptr<T>& s : spare_) {
            if (!s) {
                s = std::move(item);
                return;
            }
        }
    }

    std::mutex lock_;
    std::array<std::unique_ptr<T>, N> spare_;
};

}  // namespace vesk::platform
