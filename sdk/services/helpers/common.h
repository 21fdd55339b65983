// VSKCommon: small conveniences for the app.
#pragma once

#include "platform/runtime/runtime.h"

namespace vesk::services {

// Small conveniences for the app.
class VSKCommon {
public:
    VSKCommon() = delete;

    // Runs `block` at once when called on the main queue, otherwise queues it there.
    static void performBlockOnMainThread(platform::Task block,
                                         platform::Runtime& runtime = platform::processRuntime());
};

}  // namespace vesk::services
