/*
 * Passes a non-empty task to the main queue's runOrPost; an empty task is dropped.
 */
#include "sdk/services/helpers/common.h"

namespace vesk::services {

void VSKCommon::performBlockOnMainThread(platform::Task block, platform::Runtime& runtime) {
    if (!block) return;
    runtime.mainQueue()->runOrPost(std::move(block));
}

}  // namespace vesk::services
