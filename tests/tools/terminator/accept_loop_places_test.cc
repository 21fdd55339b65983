// The places of a listener's connections: unconfirmed ones give way to newer connections, the one
// that has waited longest at the most crowded step first, confirmed ones keep theirs, and a
// connection that finds every place confirmed is turned away.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <vector>

#include "tools/terminator/accept_loop.h"

namespace vesk::terminator {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// An upper bound for what the test waits for, never a timing.
constexpr auto kPlacesWait = 60s;

class AcceptLoopPlaces : public ::testing::Test {
protected:
    struct Admitted {
        asio::ip::tcp::socket socket;
        AcceptLoop::SlotPtr slot;
        bool displaced = false;
    };

    void SetUp() override { listen(3, 2); }

    void listen(std::size_t maxConnections, std::size_t maxUnconfirmed) {
        if (loop_) {  // its cancelled accept runs before it goes
            loop_->close();
            io_.restart();
            io_.poll();
            io_.restart();
        }
        clients_.clear();
        admitted_.clear();
        AcceptLoop::Settings settings;
        settings.maxConnections = maxConnections;
        settings.maxUnconfirmed = maxUnconfirmed;
        loop_ = std::make_unique<AcceptLoop>(io_, "test", settings);
        auto port = loop_->listen(
            "127.0.0.1", 0, [this](asio::ip::tcp::socket socket, AcceptLoop::SlotPtr slot) {
                auto admitted =
                    std::make_unique<Admitted>(Admitted{std::move(socket), std::move(slot)});
                admitted->slot->onDisplaced([raw = admitted.get()] { raw->displaced = true; });
                admitted_.push_back(std::move(admitted));
            });
        ASSERT_TRUE(port);
        port_ = *port;
    }

    // Connects one more client and runs the loop until it has been admitted or turned away.
    void connect() {
        const std::size_t before = admitted_.size() + loop_->turnedAway();
        clients_.emplace_back(io_);
        clients_.back().connect({asio::ip::make_address("127.0.0.1"), port_});
        const auto deadline = std::chrono::steady_clock::now() + kPlacesWait;
        while (admitted_.size() + loop_->turnedAway() == before &&
               std::chrono::steady_clock::now() < deadline) {
            io_.run_one_for(100ms);
        }
        ASSERT_EQ(admitted_.size() + loop_->turnedAway(), before + 1);
    }

    std::vector<bool> displaced() const {
        std::vector<bool> out;
        for (const auto& a : admitted_) out.push_back(a->displaced);
        return out;
    }

    asio::io_context io_;
    std::unique_ptr<AcceptLoop> loop_;
    std::uint16_t port_ = 0;
    std::vector<std::unique_ptr<Admitted>> admitted_;
    std::vector<asio::ip::tcp::socket> clients_;
};

TEST_F(AcceptLoopPlaces, UnconfirmedConnectionsGiveWayConfirmedOnesKeepTheirPlaces) {
    connect();
    connect();
    // Both unconfirmed places are taken: the third displaces the oldest.
    connect();
    ASSERT_EQ(admitted_.size(), 3u);
    EXPECT_EQ(displaced(), (std::vector<bool>{true, false, false}));

    // Confirmed, the second and third keep their places; the fourth takes the last free one.
    admitted_[1]->slot->confirm();
    admitted_[2]->slot->confirm();
    connect();
    ASSERT_EQ(admitted_.size(), 4u);
    EXPECT_EQ(displaced(), (std::vector<bool>{true, false, false, false}));

    // Every place taken: the fifth displaces the one unconfirmed connection, never a confirmed one.
    connect();
    ASSERT_EQ(admitted_.size(), 5u);
    EXPECT_EQ(displaced(), (std::vector<bool>{true, false, false, true, false}));

    // Every place confirmed: the sixth is turned away.
    admitted_[4]->slot->confirm();
    connect();
    EXPECT_EQ(admitted_.size(), 5u);
    EXPECT_EQ(loop_->turnedAway(), 1u);
    EXPECT_EQ(loop_->displaced(), 2u);

    // A place given up is taken again.
    admitted_[2]->slot.reset();
    connect();
    EXPECT_EQ(admitted_.size(), 6u);
    EXPECT_EQ(displaced(), (std::vector<bool>{true, false, false, true, false, false}));
}

// The unconfirmed connection displaced is the one that has waited longest at the step where most
// wait: a connection that moves on is not displaced for connections stopped at one step, however
// far they have got; steps that hold as many are told apart by how long their first has waited.
TEST_F(AcceptLoopPlaces, TheLongestWaitingAtTheMostCrowdedStepGivesWayFirst) {
    // What happens before the next connection arrives, in order.
    struct Event {
        enum Kind { kConnect, kReport, kConfirm } kind;
        std::size_t connection = 0;  // kReport, kConfirm: the index of the connection
        unsigned step = 0;           // kReport
    };
    constexpr Event C{Event::kConnect};  // a connection arrives and is admitted
    const auto report = [](std::size_t connection, unsigned step) {
        return Event{Event::kReport, connection, step};
    };
    const auto confirm = [](std::size_t connection) { return Event{Event::kConfirm, connection}; };
    struct Case {
        const char* what;
        // Limits that the events reach, so that the next connection displaces one.
        std::size_t maxConnections;
        std::size_t maxUnconfirmed;
        std::vector<Event> events;
        std::size_t displaced;  // the index of the one the next connection displaces
    };
    const Case cases[] = {
        {"bare connections, the oldest first", 8, 3, {C, C, C}, 0},
        {"a crowded step before a lone connection that has got less far",
         8,
         3,
         {C, C, C, report(1, 3), report(2, 3)},
         1},
        {"a crowded step before a lone connection that has got further",
         8,
         3,
         {C, C, C, report(0, 2), report(1, 1), report(2, 1)},
         1},
        {"at the step, the first to get there, not the oldest connection",
         8,
         3,
         {C, C, C, report(2, 2), report(1, 2), report(0, 2)},
         2},
        {"a step reported again counts as arriving anew",
         8,
         3,
         {C, C, C, report(0, 1), report(1, 1), report(2, 1), report(0, 1)},
         1},
        {"as many at two steps: the step whose first has waited longest",
         8,
         4,
         {C, C, C, C, report(2, 2), report(3, 2), report(0, 1), report(1, 1)},
         2},
        {"as many at two steps, the other way round",
         8,
         4,
         {C, C, C, C, report(0, 1), report(1, 1), report(2, 2), report(3, 2)},
         0},
        {"a step goes down: last at the lower one",
         8,
         3,
         {C, C, C, report(0, 2), report(1, 1), report(2, 1), report(0, 1), report(1, 2),
          report(1, 1)},
         2},
        {"confirmed connections are no crowd, whatever they report",
         4,
         8,
         {C, report(0, 2), confirm(0), C, confirm(1), C, C, report(2, 1), report(3, 2),
          report(1, 2)},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        listen(c.maxConnections, c.maxUnconfirmed);
        for (const Event& e : c.events) {
            switch (e.kind) {
                case Event::kConnect:
                    connect();
                    break;
                case Event::kReport:
                    admitted_.at(e.connection)->slot->reportProgress(e.step);
                    break;
                case Event::kConfirm:
                    admitted_.at(e.connection)->slot->confirm();
                    break;
            }
        }
        ASSERT_EQ(loop_->displaced(), 0u);
        connect();
        std::vector<bool> expected(admitted_.size(), false);
        expected.at(c.displaced) = true;
        EXPECT_EQ(displaced(), expected);
    }
}

}  // namespace
}  // namespace vesk::terminator
