// The terminator goes on accepting after an accept fails, here for want of file descriptors.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/terminator/terminator.h"

namespace vesk::terminator {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// An upper bound for what the test waits for, never a timing.
constexpr auto kGenerousWait = 60s;

// While it lives, the process has no free file descriptor: the limit is lowered to the highest one
// in use and every free one below it is taken. The destructor gives them back.
class DescriptorsExhausted {
public:
    DescriptorsExhausted() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        }
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(highest) + 1;
        setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd = dup(STDERR_FILENO); fd >= 0; fd = dup(STDERR_FILENO)) taken_.push_back(fd);
    }
    ~DescriptorsExhausted() {
        for (int fd : taken_) close(fd);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }
    DescriptorsExhausted(const DescriptorsExhausted&) = delete;
    DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;

private:
    rlimit saved_{};
    std::vector<int> taken_;
};

// The AddressSanitizer build also holds UndefinedBehaviorSanitizer, whose check of a virtual call
// opens a pipe the first time it meets a type; with no descriptor free it reports every such call
// as one on an object of the wrong type. The test is labelled threads (the terminator serves on
// threads of its own), so the ThreadSanitizer build, which has no such check, runs it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerNeedsDescriptors = true;
#else
constexpr bool kSanitizerNeedsDescriptors = false;
#endif

TEST(TerminatorAccept, GoesOnAcceptingAfterAnAcceptFails) {
    if (kSanitizerNeedsDescriptors) {
        GTEST_SKIP() << "the sanitizers' own checks need free descriptors";
    }
    Terminator server;
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;

    asio::io_context io;
    asio::ip::tcp::socket client(io);
    client.open(asio::ip::tcp::v4());  // its descriptor is taken before they run out
    {
        const DescriptorsExhausted exhausted;
        // The connection completes in the listening socket's queue; taking it needs a descriptor.
        boost::system::error_code ec;
        client.connect({asio::ip::make_address("127.0.0.1"), server.port()}, ec);
        ASSERT_FALSE(ec) << ec.message();
        const auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
        while (server.acceptFailures() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        ASSERT_GT(server.acceptFailures(), 0u);
    }

    // Descriptors are free again: the waiting connection is taken and its TLS handshake answered.
    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.set_verify_mode(asio::ssl::verify_none);
    asio::ssl::stream<asio::ip::tcp::socket&> stream(client, tls);
    std::optional<boost::system::error_code> handshake;
    stream.async_handshake(asio::ssl::stream_base::client,
                           [&](boost::system::error_code ec) { handshake = ec; });
    io.run_for(kGenerousWait);
    ASSERT_TRUE(handshake) << "the terminator no longer accepts";
    EXPECT_FALSE(*handshake) << handshake->message();
}

}  // namespace
}  // namespace vesk::terminator
