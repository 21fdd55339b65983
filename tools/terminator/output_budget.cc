/*
 * Keeps one shared total of bytes held by all accounts against a fixed limit. Every charge and
 * release takes a number from one counter, so the accounts' ages can be compared. When a charge
 * takes the total past the limit, longestUnread picks the account to let go, repeatedly, until the
 * total fits. The cuts and the onGivenBack report both run after the lock is released. Shared is
 * owned jointly by the budget and every account, so an account may outlive its budget.
 */
#include "tools/terminator/output_budget.h"

#include <algorithm>

namespace vesk::terminator {

struct OutputBudget::Account::Shared {
    Shared(std::size_t cap, std::function<void(std::size_t)> givenBack)
        : limit(cap), onGivenBack(std::move(givenBack)) {}

    const std::size_t limit;
    const std::function<void(std::size_t)> onGivenBack;
    mutable std::mutex mutex;
    std::size_t held = 0;
    std::size_t letGo = 0;
    std::uint64_t numbered = 0;  // numbers the charges and releases, in the order they were made
    std::vector<Account*> accounts;

    // The account to let go: of those that hold something, the one that has waited longest since
    // the later of its oldest unwritten byte's charge and its last release. Null when none holds
    // anything.
    Account* longestUnread() const {
        Account* chosen = nullptr;
        std::uint64_t chosenSince = 0;
        for (Account* account : accounts) {
            if (account->letGo_ || account->unwritten_.empty()) continue;
            // Example: A's oldest charge is #1 and it last released at #5, giving 5. B charged at
            // #3 and has never released, giving 3. B waited longest and is chosen.
            const std::uint64_t since =
                std::max(account->unwritten_.front().charge, account->released_);
            if (chosen == nullptr || since < chosenSince) {
                chosen = account;
                chosenSince = since;
            }
        }
        return chosen;
    }
};

OutputBudget::OutputBudget(std::size_t limit, std::function<void(std::size_t)> onGivenBack)
    : shared_(std::make_shared<Account::Shared>(limit, std::move(onGivenBack))) {}

std::shared_ptr<OutputBudget::Account> OutputBudget::open(std::function<void()> cut) {
    // Built with new because the constructor is private to OutputBudget.
    std::shared_ptr<Account> account(new Account(shared_, std::move(cut)));
    std::lock_guard lock(shared_->mutex);
    shared_->accounts.push_back(account.get());
    return account;
}

std::size_t OutputBudget::limit() const { return shared_->limit; }

std::size_t OutputBudget::held() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->held;
}

std::size_t OutputBudget::connectionsLetGo() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->letGo;
}

OutputBudget::Account::Account(std::shared_ptr<Shared> shared, std::function<void()> cut)
    : shared_(std::move(shared)), cut_(std::move(cut)) {}

OutputBudget::Account::~Account() {
    std::lock_guard lock(shared_->mutex);
    // A let-go account already has held_ at 0, so this subtracts nothing. onGivenBack is not
    // called from here.
    shared_->held -= held_;
    std::erase(shared_->accounts, this);
}

bool OutputBudget::Account::charge(std::size_t bytes) {
    std::vector<std::function<void()>> cuts;
    std::size_t freed = 0;
    bool kept = true;
    {
        std::lock_guard lock(shared_->mutex);
        // Once let go, an account refuses every later charge, even one of zero bytes.
        if (letGo_) return false;
        if (bytes == 0) return true;
        held_ += bytes;
        unwritten_.push_back({++shared_->numbered, bytes});
        shared_->held += bytes;
        // This may choose this very account, whose held_ already includes the new bytes. The loop
        // can then go on letting others go if the total still exceeds the limit. It stops when no
        // account holds anything.
        while (shared_->held > shared_->limit) {
            Account* const chosen = shared_->longestUnread();
            if (chosen == nullptr) break;
            chosen->letGo_ = true;
            shared_->held -= chosen->held_;
            freed += chosen->held_;
            chosen->held_ = 0;
            chosen->unwritten_.clear();
            ++shared_->letGo;
            if (chosen == this) {
                kept = false;
            } else if (chosen->cut_) {
                cuts.push_back(chosen->cut_);
            }
        }
    }
    // Each cut is called once, because letGo_ excludes the account from later choices.
    for (const auto& cut : cuts) cut();
    if (freed > 0 && shared_->onGivenBack) shared_->onGivenBack(freed);
    return kept;
}

void OutputBudget::Account::release(std::size_t bytes) {
    {
        std::lock_guard lock(shared_->mutex);
        // Clamping makes releaseAll's maximum count mean "everything held". A zero release takes
        // no number, so it does not make the account look recently read.
        bytes = std::min(bytes, held_);
        if (bytes > 0) released_ = ++shared_->numbered;
        held_ -= bytes;
        shared_->held -= bytes;
        // Cannot run past the deque's end: the unwritten_ entries always add up to held_, and
        // `bytes` was clamped to held_.
        for (std::size_t left = bytes; left > 0;) {
            Unwritten& oldest = unwritten_.front();
            const std::size_t taken = std::min(left, oldest.bytes);
            oldest.bytes -= taken;
            left -= taken;
            if (oldest.bytes == 0) unwritten_.pop_front();
        }
    }
    if (bytes > 0 && shared_->onGivenBack) shared_->onGivenBack(bytes);
}

void OutputBudget::Account::releaseAll() { release(static_cast<std::size_t>(-1)); }

std::size_t OutputBudget::Account::held() const {
    std::lock_guard lock(shared_->mutex);
    return held_;
}

}  // namespace vesk::terminator
