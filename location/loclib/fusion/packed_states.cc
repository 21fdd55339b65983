#include "location/loclib/fusion/packed_states.h"

#include <string_view>
#include <vector>

#include "location/location_json/codec.h"
#include "location/loclib/pack64.h"
#include "platform/base/spares.h"

namespace vesk::loclib::fusion {
namespace {

// A span of the whole state's JSON line that the lite form writes differently.
struct Splice {
    std::size_t begin, end;
    std::string_view lite;
};

// "Map" without site data, as the state's codec writes it.
std::string_view emptyMapText() {
    static const std::string text = json::encode(dr::MapData{});
    return text;
}

// The state's JSON line as json::encode writes it (the state's record, member by member),
// noting, in order, where the lite form departs from it.
void encodeWhole(const dr::State& state, std::size_t liteResponses, std::string& out,
                 std::vector<Splice>& splices) {
    json::detail::encodeRecord<dr::State>(
        &state, out, [&](const json::FieldDesc& f, void* member, std::string& text) {
            if (member == &state.EpResponses) {
                // The list as its codec writes it, [answer,answer,...]; the lite form ends it after
                // its last kept answer.
                const auto& all = state.EpResponses.all();
                text += '[';
                std::size_t liteEnd = text.size();
                for (std::size_t i = 0; i < all.size(); ++i) {
                    if (i) text += ',';
                    json::encodeTo(all[i], text);
                    if (i < liteResponses) liteEnd = text.size();
                }
                if (all.size() > liteResponses) splices.push_back({liteEnd, text.size(), ""});
                text += ']';
            } else if (member == &state.Map) {
                const std::size_t begin = text.size();
                f.codec->encode(member, text);
                splices.push_back({begin, text.size(), emptyMapText()});
            } else {
                f.codec->encode(member, text);
            }
        });
    out += '\n';
}

void applySplices(std::string_view whole, const std::vector<Splice>& splices, std::string& out) {
    std::size_t from = 0;
    for (const Splice& s : splices) {
        out.append(whole.substr(from, s.begin - from));
        out.append(s.lite);
        from = s.end;
    }
    out.append(whole.substr(from));
}

// The state's two JSON lines. They are kept between packings, so their storage grows once to the
// state's size.
struct Lines {
    std::string whole, lite;
};

using LinesLease = platform::Spares<Lines, 2>::Lease;

LinesLease encodeLines(const dr::State& state, std::size_t liteResponses) {
    static auto* spares =
        new platform::Spares<Lines, 2>;  // never ends: a packing may run during exit
    LinesLease lines = spares->take();
    lines->whole.clear();
    lines->lite.clear();
    std::vector<Splice> splices;
    encodeWhole(state, liteResponses, lines->whole, splices);
    applySplices(lines->whole, splices, lines->lite);
    return lines;
}

}  // namespace

PackedStates PackStates(const dr::State& state, std::size_t liteResponses) {
    const LinesLease lines = encodeLines(state, liteResponses);
    return {Pack64Text(lines->whole), Pack64Text(lines->lite)};
}

PackedStates PackStates(const dr::State& state, std::size_t liteResponses, WorkerPool& pool) {
    const LinesLease lines = encodeLines(state, liteResponses);
    PackedStates packed;
    WorkerPool::Job lite = pool.start([&] { packed.lite = Pack64Text(lines->lite); });
    try {
        packed.full = Pack64Text(lines->whole);
    } catch (...) {
        lite.wait();  // the job reads these lines
        throw;
    }
    lite.wait();
    return packed;
}

}  // namespace vesk::loclib::fusion
