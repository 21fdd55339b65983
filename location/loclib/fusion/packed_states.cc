#include "location/loclib/fusion/packed_states.h"

#include <string_view>
#include <vector>

#include "location/location_json/codec.h"
#include "location/loclib/pack64.h"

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

// The state's JSON line as json::encode writes it (field by field through the state's table),
// noting, in order, where the lite form departs from it.
void encodeWhole(const dr::State& state, std::size_t liteResponses, std::string& out,
                 std::vector<Splice>& splices) {
    void* record = const_cast<dr::State*>(&state);
    out += '{';
    bool first = true;
    for (const json::FieldDesc& f : json::RecordTraits<dr::State>::fields().fields()) {
        void* member = f.access(record);
        if (f.omitEmpty && f.codec->isEmpty(member)) continue;
        if (!first) out += ',';
        first = false;
        json::detail::writeKey(out, f.key);
        if (member == &state.EpResponses) {
            // The list as its codec writes it, [answer,answer,...]; the lite form ends it after
            // its last kept answer.
            const auto& all = state.EpResponses.all();
            out += '[';
            std::size_t liteEnd = out.size();
            for (std::size_t i = 0; i < all.size(); ++i) {
                if (i) out += ',';
                json::encodeTo(all[i], out);
                if (i < liteResponses) liteEnd = out.size();
            }
            if (all.size() > liteResponses) splices.push_back({liteEnd, out.size(), ""});
            out += ']';
        } else if (member == &state.Map) {
            const std::size_t begin = out.size();
            f.codec->encode(member, out);
            splices.push_back({begin, out.size(), emptyMapText()});
        } else {
            f.codec->encode(member, out);
        }
    }
    out += "}\n";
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

}  // namespace

PackedStates PackStates(const dr::State& state, std::size_t liteResponses) {
    // The lines are kept for the thread, so their storage grows once to the state's size.
    thread_local std::string whole, lite;
    whole.clear();
    lite.clear();
    std::vector<Splice> splices;
    encodeWhole(state, liteResponses, whole, splices);
    applySplices(whole, splices, lite);
    return {Pack64Text(whole), Pack64Text(lite)};
}

}  // namespace vesk::loclib::fusion
