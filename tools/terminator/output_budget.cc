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
    std::vector<Account*> accounts;
};

OutputBudget::OutputBudget(std::size_t limit, std::function<void(std::size_t)> onGivenBack)
    : shared_(std::make_shared<Account::Shared>(limit, std::move(onGivenBack))) {}

std::shared_ptr<OutputBudget::Account> OutputBudget::open(std::function<void()> cut) {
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
    shared_->held -= held_;
    std::erase(shared_->accounts, this);
}

bool OutputBudget::Account::charge(std::size_t bytes) {
    std::vector<std::function<void()>> cuts;
    std::size_t freed = 0;
    bool kept = true;
    {
        std::lock_guard lock(shared_->mutex);
        if (letGo_) return false;
        held_ += bytes;
        shared_->held += bytes;
        while (shared_->held > shared_->limit) {
            Account* largest = nullptr;
            for (Account* account : shared_->accounts) {
                if (!account->letGo_ && (largest == nullptr || account->held_ > largest->held_))
                    largest = account;
            }
            if (largest == nullptr || largest->held_ == 0) break;
            largest->letGo_ = true;
            shared_->held -= largest->held_;
            freed += largest->held_;
            largest->held_ = 0;
            ++shared_->letGo;
            if (largest == this) {
                kept = false;
            } else if (largest->cut_) {
                cuts.push_back(largest->cut_);
            }
        }
    }
    for (const auto& cut : cuts) cut();
    if (freed > 0 && shared_->onGivenBack) shared_->onGivenBack(freed);
    return kept;
}

void OutputBudget::Account::release(std::size_t bytes) {
    {
        std::lock_guard lock(shared_->mutex);
        bytes = std::min(bytes, held_);
        held_ -= bytes;
        shared_->held -= bytes;
    }
    if (bytes > 0 && shared_->onGivenBack) shared_->onGivenBack(bytes);
}

void OutputBudget::Account::releaseAll() { release(static_cast<std::size_t>(-1)); }

std::size_t OutputBudget::Account::held() const {
    std::lock_guard lock(shared_->mutex);
    return held_;
}

}  // namespace vesk::terminator
