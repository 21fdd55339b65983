// The two packed forms of an engine state that every answer carries: the whole state and its lite
// form, made from one encoding of the state.
#pragma once

#include <cstddef>
#include <string>

#include "location/loclib/dr/state.h"
#include "location/loclib/worker_pool.h"

namespace vesk::loclib::fusion {

struct PackedStates {
    std::string full;  // the state as it is
    std::string lite;  // the state without its site data and with only its newest answers
};

// Packs `state` (as Pack64 does) and its lite form, in which "Map" holds no site data and
// "EpResponses" only the first `liteResponses` stored answers, without copying the state: the
// lite JSON line is cut from the whole one. Either text is empty when the compressor fails.
PackedStates PackStates(const dr::State& state, std::size_t liteResponses);
// The same, the lite form compressed on `pool` while the whole one is compressed here.
PackedStates PackStates(const dr::State& state, std::size_t liteResponses, WorkerPool& pool);

}  // namespace vesk::loclib::fusion
