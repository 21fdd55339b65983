// The background send-and-rest machine: its transitions as a table, and the start decision.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "sdk/central/core/process_state.h"

namespace vesk::central {

// What one tick of the machine sees. Durations are seconds.
struct BackgroundTickInputs {
    std::int64_t state = VeskCentralManagerBackgroundStateNotYetThere;
    bool appActive = false;
    std::int32_t sent = 0;        // requests sent in the current background send period (C)
    bool briefSend = false;       // a brief send was asked for and has not ended (E)
    double sinceRestStart = 0.0;  // time since the rest clock
    double sendLimit = 60.0;      // the configured send period
    double restLimit = 600.0;     // the configured rest period
};

// What a transition does besides setting the state.
enum class BackgroundAction {
    None,
    EnterForeground,  // counters to 0
    RegularSend,      // comment "regular-send"
    EndRest,          // move to the transition state: open the link if it is down
    RestFromNow,      // the rest clock set to now and stored; counters to 0; rest steps
    RestKeepClock,    // counters to 0, the brief send ended; rest steps; ask for time again
};

struct BackgroundTransition {
    const char* name;
    unsigned from;  // bit mask of the states it leaves (bit n: state n)
    bool (*when)(const BackgroundTickInputs&);
    std::optional<std::int64_t> to;  // none: the state stays
    BackgroundAction action;
};

// The rows, in the order they are tried; the first whose state and condition match applies.
std::span<const BackgroundTransition> backgroundTransitions();

// The row that applies to `in`, or null when none does (a state outside the machine).
const BackgroundTransition* nextBackgroundTransition(const BackgroundTickInputs& in);

// The start decision in the background.
struct StartDecisionInputs {
    std::int64_t state = VeskCentralManagerBackgroundStateNotYetThere;
    std::int32_t sent = 0;      // C
    std::int32_t previous = 0;  // P: C before the last background request
    double sinceRestStart = 0.0;
    double sendLimit = 60.0;
    double restLimit = 600.0;
    bool connected = false;        // the manager holds the link for up
    bool tryingToConnect = false;  // a connection attempt is outstanding
};

struct StartDecision {
    bool start = false;
    // Resting, and the rest period has passed.
    bool restOver = false;
    // The rest is over: the state moves to sending and the rest clock restarts now.
    bool restEnded = false;
};

StartDecision decideShouldStart(const StartDecisionInputs& in);

}  // namespace vesk::central
