// The connection check: every 30 s, reopen a link that is down while the app is active, or while
// the background machine waits for its link to open.
#include "sdk/central/background/background.h"
#include "sdk/central/core/central_manager.h"

namespace vesk::central {

void Background::startPeriodicallyCheckConnection() {
    std::weak_ptr<CentralManager> weak = m_.weak_from_this();
    auto timer = m_.runtime().makeRepeatingTimer(
        m_.runtime().makeQueue(CentralManager::queueLabel("AppStateTimer")),
        intervals_.connectionCheck, 1.0, true, [weak] {
            if (auto self = weak.lock()) self->background().connectionCheckTick();
        });
    // The new timer takes the old one's place in one step, so that two starts at once leave no
    // timer running that a stop cannot reach.
    if (auto old = m_.fields().connectionTimer.exchange(std::move(timer))) old->cancel();
}

void Background::stopPeriodicallyCheckConnection() {
    if (auto timer = m_.fields().connectionTimer.exchange(nullptr)) timer->cancel();
}

void Background::connectionCheckTick() {
    auto& f = m_.fields();
    const bool active = appActive();
    // Whether the link is up is its own verdict (connection reports, the health wait); the
    // reachability test alone does not restart a link that is up.
    // In the background only the link of the send-and-rest machine is watched: once its opening
    // has failed.
    const bool busy = f.isConnected || !(active || backgroundLinkFailedToOpen());
    if (active) CentralManager::process().backgroundComment.set("");
    const bool reachable = IsPublicIPReachable();
    if (!busy && reachable) {
        f.isPreviouslyReachable = true;
        shouldAttemptToReconnect();
    } else if (!reachable) {
        m_.uploads().sendAppLogs(nlohmann::json{{"Message", "Public IP is not reachable"}});
    }
}

}  // namespace vesk::central
