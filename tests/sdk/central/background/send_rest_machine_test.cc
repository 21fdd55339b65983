// The send-and-rest machine's transitions and the start decision, case by case.
#include "sdk/central/background/send_rest_machine.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::central {
namespace {

// Short names for the machine's state values, so each table row below fits on one or two lines.
constexpr std::int64_t kSending = VeskCentralManagerBackgroundStateSending;
constexpr std::int64_t kResting = VeskCentralManagerBackgroundStateResting;
constexpr std::int64_t kNotYetThere = VeskCentralManagerBackgroundStateNotYetThere;
constexpr std::int64_t kTransition = VeskCentralManagerBackgroundStateTransitionState;
// Stands for a row whose target is empty, meaning the state is left as it is; it must differ from
// every real state value, or a row that keeps the state would be confused with one that moves to
// it.
constexpr std::int64_t kStays = -1;

// One tick of the machine: the inputs it sees, and the target state and action expected of the row
// it picks.
struct TickCase {
    const char* what;
    std::int64_t state;
    bool active;
    // Requests counted in the current send period; the table compares it with the 60 s send limit
    // and, during a brief send, with five.
    std::int32_t sent;
    bool brief;
    // Seconds since the stored rest clock began; only the resting rows look at it.
    double sinceRest;
    std::int64_t to;  // kStays: unchanged
    BackgroundAction action;
};

// Send limit 60 s, rest limit 600 s.
const TickCase kTicks[] = {
    {"active from any state", kResting, true, 70, true, 0, kNotYetThere,
     BackgroundAction::EnterForeground},
    {"first background tick", kNotYetThere, false, 0, false, 0, kSending,
     BackgroundAction::RegularSend},
    {"send period under way", kSending, false, 59, false, 0, kSending,
     BackgroundAction::RegularSend},
    {"send period over at the limit", kSending, false, 60, false, 0, kResting,
     BackgroundAction::RestFromNow},
    {"resting, rest not over", kResting, false, 0, false, 600, kStays, BackgroundAction::None},
    {"resting, rest over", kResting, false, 0, false, 600.5, kTransition,
     BackgroundAction::EndRest},
    {"opening the link", kTransition, false, 0, true, 10000, kStays, BackgroundAction::None},
    {"brief send, four requests", kSending, false, 4, true, 0, kSending, BackgroundAction::None},
    {"brief send over: the rest clock is kept", kSending, false, 5, true, 0, kResting,
     BackgroundAction::RestKeepClock},
    {"brief send from the foreground state, over", kNotYetThere, false, 5, true, 0, kResting,
     BackgroundAction::RestFromNow},
    {"brief send from the foreground state, under way", kNotYetThere, false, 2, true, 0, kSending,
     BackgroundAction::None},
};

// Each row of kTicks runs against the same limits (60 and 600). The table fixes the edges: 59
// requests keep sending and 60 rest; 600 s of rest stays resting and 600.5 ends it, so the rest
// ends only strictly past the limit. A brief send stops at five requests whatever the send limit
// is, keeping the rest clock when it came from Sending and restarting it when it came from
// NotYetThere.
TEST(SendRestMachineTest, EachTickTakesTheFirstMatchingRow) {
    for (const auto& c : kTicks) {
        BackgroundTickInputs in;
        in.state = c.state;
        in.appActive = c.active;
        in.sent = c.sent;
        in.briefSend = c.brief;
        in.sinceRestStart = c.sinceRest;
        in.sendLimit = 60;
        in.restLimit = 600;
        // A pointer to the matching row, or null when no row applies.
        const BackgroundTransition* row = nextBackgroundTransition(in);
        ASSERT_NE(row, nullptr) << c.what;
        // value_or turns an empty target into kStays, so one comparison covers rows that move and
        // rows that stay.
        EXPECT_EQ(row->to.value_or(kStays), c.to) << c.what << " (row " << row->name << ")";
        EXPECT_EQ(row->action, c.action) << c.what << " (row " << row->name << ")";
    }
}

// The other inputs keep their defaults. In state 7 with the app not active no row matches; once
// the app is active, the foreground row applies from any state.
TEST(SendRestMachineTest, AStateOutsideTheMachineOnlyLeavesForTheForeground) {
    BackgroundTickInputs in;
    in.state = 7;
    EXPECT_EQ(nextBackgroundTransition(in), nullptr);
    in.appActive = true;
    ASSERT_NE(nextBackgroundTransition(in), nullptr);
    // Compares the row's optional target with a plain state value; an empty optional would not
    // equal kNotYetThere.
    EXPECT_EQ(nextBackgroundTransition(in)->to, kNotYetThere);
}

// sent and previous are this decision's request count and the one seen before; sinceRest is
// seconds of rest so far; connected and trying describe the link.
struct StartCase {
    const char* what;
    std::int64_t state;
    std::int32_t sent, previous;
    double sinceRest;
    bool connected, trying;
    bool start, restEnded;
};

// Send limit 60 s, rest limit 120 s.
const StartCase kStarts[] = {
    {"sending period under way", kSending, 10, 9, 0, false, false, false, false},
    {"sending, nothing counted since", kSending, 10, 10, 0, false, false, true, false},
    {"sending, period over", kSending, 60, 59, 0, false, false, true, false},
    {"resting, rest not over", kResting, 0, 0, 120, false, false, false, false},
    {"resting, rest over", kResting, 0, 0, 121, false, false, true, true},
    {"resting, rest over but connected", kResting, 0, 0, 121, true, false, false, false},
    {"foreground state, link down", kNotYetThere, 0, 0, 0, false, false, true, false},
    {"foreground state, attempt outstanding", kNotYetThere, 0, 0, 0, false, true, false, false},
    {"transition, connected", kTransition, 0, 0, 0, true, false, false, false},
};

// Limits of 60 and 120 here. The rows show that while sending, the start comes when the count has
// not moved since last time (10 and 10) or has reached the limit (60); 10 after 9 does not start.
// A rest ends only past 120 s (121, not 120), and restEnded is set only in that case, and only
// while not connected. From NotYetThere the start needs the link down and no attempt outstanding.
TEST(SendRestMachineTest, TheStartDecision) {
    for (const auto& c : kStarts) {
        StartDecisionInputs in;
        in.state = c.state;
        in.sent = c.sent;
        in.previous = c.previous;
        in.sinceRestStart = c.sinceRest;
        in.sendLimit = 60;
        in.restLimit = 120;
        in.connected = c.connected;
        in.tryingToConnect = c.trying;
        const StartDecision d = decideShouldStart(in);
        EXPECT_EQ(d.start, c.start) << c.what;
        EXPECT_EQ(d.restEnded, c.restEnded) << c.what;
    }
}

}  // namespace
}  // namespace vesk::central
