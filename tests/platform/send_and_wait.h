// sendAndWait: one request through an HttpClient, waited for (at most 20 s) on the calling thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <utility>

#include "platform/network/http_client.h"

namespace vesk::testing {

inline platform::HttpResponse sendAndWait(platform::HttpClient& client,
                                          platform::HttpRequest request) {
    std::promise<platform::HttpResponse> answer;
    client.send(std::move(request),
                [&](platform::HttpResponse response) { answer.set_value(std::move(response)); });
    auto future = answer.get_future();
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "no completion";
        return {};
    }
    return future.get();
}

}  // namespace vesk::testing
