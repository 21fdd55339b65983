#include "platform/runtime/runtime.h"

#include "platform/runtime/asio_runtime.h"

namespace vesk::platform {

Runtime& processRuntime() {
    // Never destroyed: SDK objects held by the app may still post work while the process exits.
    static AsioRuntime* runtime = new AsioRuntime();
    return *runtime;
}

}  // namespace vesk::platform
