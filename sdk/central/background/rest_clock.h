// The rest clock of background send and rest, kept in the user defaults across launches.
#pragma once

namespace vesk::central {

// Seconds between 1970-01-01 and 2001-01-01, the epoch of the rest clock.
inline constexpr double kSecondsFrom1970To2001 = 978307200.0;

// The rest clock is stored as "%f" text under "vesk_laststart" (seconds since 2001-01-01).
struct RestClock {
    static constexpr const char* kKey = "vesk_laststart";

    // Stores `since2001`, synchronises, and answers the value read back from the stored text
    // (so that the process and the store agree to the digit).
    static double store(double since2001);
    // The stored clock; 0 when there is none or it is not a number (the rest counts as over).
    static double load();
};

}  // namespace vesk::central
