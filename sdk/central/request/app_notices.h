// AppNotices: app callbacks gathered while the manager's lock is held, told once it is let go.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "sdk/central/core/central_manager.h"

namespace vesk::central {

// The app's callbacks may take their time, wait on the app's main thread or call back into the
// manager; none of that may happen under the manager's lock, which the main thread takes too. What
// the app is to be told is gathered here under the lock and told, in the same order, after it.
class AppNotices {
public:
    void add(std::function<void()> notice) { notices_.push_back(std::move(notice)); }

    // Tells the app what was gathered, in order, and forgets it.
    void tell() {
        std::vector<std::function<void()>> notices;
        notices.swap(notices_);
        for (auto& notice : notices) notice();
    }

private:
    std::vector<std::function<void()>> notices_;
};

// Runs `notice` at once without `later`, else gathers it there.
inline void tellNowOrLater(AppNotices* later, std::function<void()> notice) {
    if (later) {
        later->add(std::move(notice));
    } else {
        notice();
    }
}

// CentralManager::tellApp, at once without `later`, else gathered there (the arguments copied).
template <class... P, class... A>
void tellAppLater(CentralManager& m, AppNotices* later, VSKCentralManagerDelegateOp op,
                  void (VSKCentralManagerDelegate::*member)(VSKCentralManager&, P...), A... args) {
    tellNowOrLater(
        later, [&m, op, member, args...]() mutable { m.tellApp(op, member, std::move(args)...); });
}

}  // namespace vesk::central
