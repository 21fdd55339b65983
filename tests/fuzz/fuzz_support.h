// Helpers shared by the fuzz programs: a property check that stops the run, and a call on a thread
// with a phone-sized stack.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>

namespace vesk::fuzz {

// Stops the run with a message when a property of the code under test does not hold; libFuzzer
// then keeps the input that broke it.
#define VESK_FUZZ_CHECK(condition, message)                                                    \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: %s (%s)\n", __FILE__, __LINE__, message, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)

// The SDK's parsers run on dispatch-queue threads, which have 512 KiB of stack on the phone. The
// sanitizers' frames are about twice the size of the shipped ones, so 1 MiB here stands for the
// phone's 512 KiB: input that recurses deeper than that overflows here as it would there.
inline constexpr std::size_t kPhoneThreadStack = 1024 * 1024;

// Runs `work` on a thread with kPhoneThreadStack bytes of stack and waits for it. The thread is
// made once and kept: making one per input would cost more than most inputs.
inline void runOnThreadStack(const std::function<void()>& work) {
    struct Worker {
        Worker() {
            pthread_attr_t attributes;
            pthread_attr_init(&attributes);
            pthread_attr_setstacksize(&attributes, kPhoneThreadStack);
            pthread_t thread;
            if (pthread_create(&thread, &attributes, &Worker::loop, this) != 0) std::abort();
            pthread_detach(thread);
            pthread_attr_destroy(&attributes);
        }
        static void* loop(void* self) {
            auto& worker = *static_cast<Worker*>(self);
            std::unique_lock lock(worker.mutex);
            for (;;) {
                worker.changed.wait(lock, [&] { return worker.job != nullptr; });
                (*worker.job)();
                worker.job = nullptr;
                worker.changed.notify_all();
            }
        }
        std::mutex mutex;
        std::condition_variable changed;
        const std::function<void()>* job = nullptr;
    };
    static Worker* const worker = new Worker;  // never destroyed: the thread outlives main
    std::unique_lock lock(worker->mutex);
    worker->job = &work;
    worker->changed.notify_all();
    worker->changed.wait(lock, [&] { return worker->job == nullptr; });
}

}  // namespace vesk::fuzz
