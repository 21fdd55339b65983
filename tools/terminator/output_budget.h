// OutputBudget: what all connections of a server hold for their clients' output, against one cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vesk::terminator {

// Each connection holds an account of the bytes it keeps for its client (waiting to be written or
// being written), released in the order they were charged. The accounts together may hold at most
// `limit` bytes: a charge that would pass it lets connections go, until the rest fit, the reader
// that has gone longest without taking any of its output first: the one that has waited longest
// since the later of its oldest unwritten byte's charge and its last release. A client that reads
// promptly holds only what is on its way to it, however large, and releases bytes as its writes
// end; one that does not read holds its oldest byte ever longer, whether it waits in one large
// message or in many small ones. (What an account holds would not tell them apart: a prompt reader
// of one large answer holds more than many slow readers of small ones.) A reader that asked for
// many answers at once and takes them one after the other is not let go for readers that stopped
// after it asked, although its last answer has waited longer than their output. A connection let
// go is cut through the function its account was opened with, and its bytes no longer count.
// Thread-safe.
class OutputBudget {
public:
    // `onGivenBack` (may be empty) is told of bytes the accounts give back: released, or held by a
    // connection let go. Called outside the budget's lock, never from an account's destructor.
    explicit OutputBudget(std::size_t limit, std::function<void(std::size_t)> onGivenBack = {});
    OutputBudget(const OutputBudget&) = delete;
    OutputBudget& operator=(const OutputBudget&) = delete;

    class Account {
    public:
        ~Account();
        Account(const Account&) = delete;
        Account& operator=(const Account&) = delete;

        // Adds `bytes` to what the account holds. False when the account itself is let go to make
        // room (it then holds nothing and the bytes are not added); other accounts let go are cut
        // (their functions called on this thread, outside the budget's lock).
        bool charge(std::size_t bytes);
        // Gives back bytes written (or dropped), the oldest charged first; at most what the
        // account holds.
        void release(std::size_t bytes);
        // Gives back everything the account holds.
        void releaseAll();
        std::size_t held() const;

    private:
        friend class OutputBudget;
        struct Shared;
        Account(std::shared_ptr<Shared> shared, std::function<void()> cut);

        // Bytes of one charge not yet given back, and the charge's number in the budget (charges
        // and releases are numbered together, in the order they were made).
        struct Unwritten {
            std::uint64_t charge;
            std::size_t bytes;
        };

        const std::shared_ptr<Shared> shared_;
        const std::function<void()> cut_;
        std::size_t held_ = 0;  // guarded by the budget's lock
        // Likewise; oldest first, together held_. One per charge not yet given back in full (for
        // a connection: per message queued or being written, so bounded with its queue).
        std::deque<Unwritten> unwritten_;
        std::uint64_t released_ = 0;  // likewise: the number of its last release, in the budget
        bool letGo_ = false;          // likewise
    };

    // A new account. `cut` ends its connection when the budget lets it go; it is called at most
    // once, from the thread of another account's charge, so it must only hand the work on to the
    // connection (post to its strand).
    std::shared_ptr<Account> open(std::function<void()> cut);

    std::size_t limit() const;
    // Held by all accounts together.
    std::size_t held() const;
    // Connections let go so far.
    std::size_t connectionsLetGo() const;

private:
    const std::shared_ptr<Account::Shared> shared_;
};

}  // namespace vesk::terminator
