/*
 * Picks the background machine's next step and decides whether location updates should start. Both
 * are pure functions of the inputs they are given. kTransitions is an ordered table of seven rows.
 * nextBackgroundTransition returns the first row whose `from` mask holds the current state's bit
 * and whose `when` predicate holds. decideShouldStart does not use the table: it looks only at the
 * state, the counters, the rest clock and the link.
 */
#include "sdk/central/background/send_rest_machine.h"

#include <array>

namespace vesk::central {

namespace {

// State n maps to bit n of the mask, so a state must lie within the mask's width before it is
// shifted; nextBackgroundTransition's range check ensures this.
constexpr unsigned bit(std::int64_t state) { return 1u << static_cast<unsigned>(state); }
constexpr unsigned kSending = bit(VeskCentralManagerBackgroundStateSending);
constexpr unsigned kResting = bit(VeskCentralManagerBackgroundStateResting);
constexpr unsigned kNotYetThere = bit(VeskCentralManagerBackgroundStateNotYetThere);
constexpr unsigned kTransition = bit(VeskCentralManagerBackgroundStateTransitionState);
constexpr unsigned kAny = kSending | kResting | kNotYetThere | kTransition;

// A brief send may run this many requests before the machine rests again.
constexpr std::int32_t kBriefSendRequests = 4;

bool appActive(const BackgroundTickInputs& in) { return in.appActive; }
// The comparison is strict, so a rest that has lasted exactly restLimit is not over yet.
bool restOver(const BackgroundTickInputs& in) { return in.sinceRestStart > in.restLimit; }
bool always(const BackgroundTickInputs&) { return true; }
bool sendPeriodUnderWay(const BackgroundTickInputs& in) {
    return in.sent < in.sendLimit && !in.briefSend;
}
bool briefSendUnderWay(const BackgroundTickInputs& in) {
    // Counts 0 through 4 keep a brief send running. For example, at sent = 5 a Sending state falls
    // to "brief send over", while a NotYetThere state falls to "send period over".
    return in.briefSend && in.sent <= kBriefSendRequests;
}
bool briefSendOver(const BackgroundTickInputs& in) { return in.briefSend; }

// Row order carries the logic. "foreground" beats every other row. The `always` row for Resting
// and Transition catches those states once "rest over" fails, so no later row ever sees them. The
// final `always` row catches whatever Sending or NotYetThere case the rows above it left.
const std::array<BackgroundTransition, 7> kTransitions{{
    {"foreground", kAny, appActive, VeskCentralManagerBackgroundStateNotYetThere,
     BackgroundAction::EnterForeground},
    {"rest over", kResting, restOver, VeskCentralManagerBackgroundStateTransitionState,
     BackgroundAction::EndRest},
    {"resting or opening the link", kResting | kTransition, always, std::nullopt,
     BackgroundAction::None},
    {"send period under way", kSending | kNotYetThere, sendPeriodUnderWay,
     VeskCentralManagerBackgroundStateSending, BackgroundAction::RegularSend},
    {"brief send under way", kSending | kNotYetThere, briefSendUnderWay,
     VeskCentralManagerBackgroundStateSending, BackgroundAction::None},
    {"brief send over", kSending, briefSendOver, VeskCentralManagerBackgroundStateResting,
     BackgroundAction::RestKeepClock},
    // The send period is over, or a brief send began before any background sending.
    {"send period over", kSending | kNotYetThere, always, VeskCentralManagerBackgroundStateResting,
     BackgroundAction::RestFromNow},
}};

}  // namespace

std::span<const BackgroundTransition> backgroundTransitions() { return kTransitions; }

const BackgroundTransition* nextBackgroundTransition(const BackgroundTickInputs& in) {
    // Out-of-range states never reach bit(), whose shift would otherwise go past the mask's width.
    if (in.state < 0 || in.state > VeskCentralManagerBackgroundStateTransitionState) {
        // Only the foreground row applies to a state outside the machine.
        return in.appActive ? &kTransitions[0] : nullptr;
    }
    for (const auto& row : kTransitions) {
        // The first matching row wins, so a row later in the table applies only when every earlier
        // row fails.
        if ((row.from & bit(in.state)) != 0 && row.when(in)) return &row;
    }
    return nullptr;
}

StartDecision decideShouldStart(const StartDecisionInputs& in) {
    // Requests have been sent since `previous` was taken and the period limit is not reached, so
    // nothing starts. If sent equals previous, the decision falls through to the final line.
    if (in.state == VeskCentralManagerBackgroundStateSending && in.sent < in.sendLimit &&
        in.sent > in.previous) {
        return {};  // a background send period is under way
    }
    if (in.state == VeskCentralManagerBackgroundStateResting) {
        // The negation means a NaN rest time counts as not over, the same as an equal one, so the
        // result stays all false.
        if (!(in.sinceRestStart > in.restLimit)) return {};
        // The rest is over but the link is already up, so only restOver is reported and nothing
        // starts.
        if (in.connected) return {false, true, false};
        return {true, true, true};
    }
    // Outside the cases above, updates start only when there is no link and no attempt
    // outstanding. For example, NotYetThere with both flags false gives {true, false, false}.
    return {!(in.connected || in.tryingToConnect), false, false};
}

}  // namespace vesk::central
