/*
 * Defines the scalar and path-segment codecs, the SAX handler that drives the codecs, and
 * decodeInto. decodeInto refuses some texts outright, lets repairText rewrite the rest, and then
 * streams nlohmann's SAX events into a Decoder. The Decoder keeps one frame per open object or
 * array and asks the top frame's codec where each value goes; scalars land through the codec's
 * from* methods. A Fit of Zero clears that field, while Stop unwinds the stack and turns every
 * later event into a no-op. Types with a form codec decode into a fresh form object, which adopt
 * then turns into the real value.
 */
#include "location/location_json/codec.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>

#include "location/location_json/text.h"
#include "platform/text/ascii.h"
#include "platform/text/json_depth.h"

namespace vesk::loclib::json {
namespace {

// FieldTable stores folded keys and find folds the lookup key the same way, so only ASCII letters
// are matched case-insensitively.
std::string foldKey(std::string_view k) { return platform::asciiLowered(k); }

// ---- scalars -------------------------------------------------------------------------

class BoolCodec final : public TypeCodec {
public:
    void encode(const void* o, std::string& out) const override {
        out += *static_cast<const bool*>(o) ? "true" : "false";
    }
    void clear(void* o) const override { *static_cast<bool*>(o) = false; }
    Fit fromBool(void* o, bool v) const override {
        *static_cast<bool*>(o) = v;
        return Fit::Ok;
    }
};

// One template serves all four integer widths; only the range checks in fromInt and fromUint
// differ by type.
template <class I>
class IntCodec final : public TypeCodec {
public:
    void encode(const void* o, std::string& out) const override {
        // 32 bytes exceed the 20 digits and sign of any 64-bit integer, so to_chars cannot run out
        // of room.
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, *static_cast<const I*>(o));
        out.append(buf, r.ptr);
    }
    void clear(void* o) const override { *static_cast<I*>(o) = 0; }
    bool isEmpty(const void* o) const override { return *static_cast<const I*>(o) == 0; }
    Fit fromInt(void* o, std::int64_t v) const override {
        // Both bounds are compared in 64-bit types so no value is narrowed before it is checked:
        // the upper bound goes through uint64, because uint64's max cast to int64 would be -1.
        // Examples: int32 with 3000000000 gives Zero, and uint32 with -1 fails the minimum of 0
        // and gives Zero.
        if (v < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
            (v > 0 && static_cast<std::uint64_t>(v) >
                          static_cast<std::uint64_t>(std::numeric_limits<I>::max()))) {
            return Fit::Zero;
        }
        *static_cast<I*>(o) = static_cast<I>(v);
        return Fit::Ok;
    }
    Fit fromUint(void* o, std::uint64_t v) const override {
        // For example, 2^63 arrives here as unsigned and gives Zero for int64, but fits uint64.
        if (v > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return Fit::Zero;
        *static_cast<I*>(o) = static_cast<I>(v);
        return Fit::Ok;
    }
    // A fraction, an exponent or a magnitude beyond 64 bits does not fit an integer.
    Fit fromFloat(void*, double, std::string_view) const override { return Fit::Zero; }
};

class Float64Codec final : public TypeCodec {
public:
    void encode(const void* o, std::string& out) const override {
        appendFloat(out, *static_cast<const double*>(o), 64);
    }
    void clear(void* o) const override { *static_cast<double*>(o) = 0; }
    Fit fromInt(void* o, std::int64_t v) const override {
        *static_cast<double*>(o) = static_cast<double>(v);
        return Fit::Ok;
    }
    Fit fromUint(void* o, std::uint64_t v) const override {
        *static_cast<double*>(o) = static_cast<double>(v);
        return Fit::Ok;
    }
    // A number too large for a double does not fit.
    Fit fromFloat(void* o, double v, std::string_view) const override {
        // Overflow nulls from the Decoder arrive here as infinity, so they leave the field at
        // zero.
        if (!std::isfinite(v)) return Fit::Zero;
        *static_cast<double*>(o) = v;
        return Fit::Ok;
    }
};

class Float32Codec final : public TypeCodec {
public:
    void encode(const void* o, std::string& out) const override {
        appendFloat(out, static_cast<double>(*static_cast<const float*>(o)), 32);
    }
    void clear(void* o) const override { *static_cast<float*>(o) = 0; }
    Fit fromInt(void* o, std::int64_t v) const override {
        *static_cast<float*>(o) = static_cast<float>(v);
        return Fit::Ok;
    }
    Fit fromUint(void* o, std::uint64_t v) const override {
        *static_cast<float*>(o) = static_cast<float>(v);
        return Fit::Ok;
    }
    // Rounded straight from the text, not through a double, whatever the C locale is.
    // Beyond the float range the value does not fit; below it, it reads as zero.
    Fit fromFloat(void* o, double v, std::string_view text) const override {
        if (!std::isfinite(v)) return Fit::Zero;
        float f = 0;
        // Traces: "1e39" is out of range with |v| ≥ 1 and gives Zero; "-1e-50" is out of range
        // with |v| < 1 and stores -0.0f. Any other parse error falls back to narrowing the double,
        // and the final isfinite check catches a narrowing that overflows.
        const auto r = std::from_chars(text.data(), text.data() + text.size(), f);
        if (r.ec == std::errc::result_out_of_range) {
            if (std::fabs(v) >= 1) return Fit::Zero;
            f = std::signbit(v) ? -0.0f : 0.0f;
        } else if (r.ec != std::errc()) {
            f = static_cast<float>(v);
        }
        if (!std::isfinite(f)) return Fit::Zero;
        *static_cast<float*>(o) = f;
        return Fit::Ok;
    }
};

// A number sent to a string field keeps the base class's Stop; a bool keeps Zero.
class StringCodec final : public TypeCodec {
public:
    void encode(const void* o, std::string& out) const override {
        appendQuoted(out, *static_cast<const std::string*>(o));
    }
    void clear(void* o) const override { static_cast<std::string*>(o)->clear(); }
    bool isEmpty(const void* o) const override {
        return static_cast<const std::string*>(o)->empty();
    }
    Fit fromString(void* o, std::string_view v) const override {
        static_cast<std::string*>(o)->assign(v);
        return Fit::Ok;
    }
};

class TimeCodec final : public TypeCodec {
public:
    void encode(const void* o, std::string& out) const override {
        appendQuoted(out, formatRfc3339(*static_cast<const Time*>(o)));
    }
    void clear(void* o) const override { *static_cast<Time*>(o) = Time{}; }
    // Unlike the base class, a null leaves the time as it was instead of clearing it.
    Fit fromNull(void*) const override { return Fit::Ok; }
    Fit fromBool(void*, bool) const override { return Fit::Stop; }
    Fit fromString(void* o, std::string_view v) const override {
        auto t = parseRfc3339(v);
        // An unparsable time string ends decoding rather than zeroing the field.
        if (!t) return Fit::Stop;
        *static_cast<Time*>(o) = *t;
        return Fit::Ok;
    }
    Fit beginObject(void*) const override { return Fit::Stop; }
    Fit beginArray(void*) const override { return Fit::Stop; }
};

class QuotedIntCodec final : public TypeCodec {
public:
    void encode(const void* o, std::string& out) const override {
        char buf[32];
        buf[0] = '"';
        // Digits are written after the opening quote and one byte before the end, so the closing
        // quote always has room.
        auto r = std::to_chars(buf + 1, buf + sizeof buf - 1, *static_cast<const std::int64_t*>(o));
        *r.ptr = '"';
        out.append(buf, r.ptr + 1);
    }
    void clear(void* o) const override { *static_cast<std::int64_t*>(o) = 0; }
    Fit fromInt(void*, std::int64_t) const override { return Fit::Zero; }
    Fit fromUint(void*, std::uint64_t) const override { return Fit::Zero; }
    Fit fromFloat(void*, double, std::string_view) const override { return Fit::Zero; }
    Fit fromString(void* o, std::string_view v) const override {
        if (v.empty()) return Fit::Zero;
        const char c = v.front();
        const bool plausible =
            (c >= '0' && c <= '9') || c == '-' || c == '"' || c == 't' || c == 'f' || c == 'n';
        // Traces: "abc" gives Stop; "true", "-" and "12a" pass this check but give Zero below;
        // "99999999999999999999" is all digits but overflows from_chars and also gives Zero.
        if (!plausible) return Fit::Stop;
        std::size_t i = v.front() == '-' ? 1 : 0;
        if (i == v.size()) return Fit::Zero;
        for (std::size_t k = i; k < v.size(); ++k) {
            if (v[k] < '0' || v[k] > '9') return Fit::Zero;
        }
        std::int64_t n = 0;
        auto r = std::from_chars(v.data(), v.data() + v.size(), n);
        if (r.ec != std::errc() || r.ptr != v.data() + v.size()) return Fit::Zero;
        *static_cast<std::int64_t*>(o) = n;
        return Fit::Ok;
    }
};

// ---- path segments: [[a, x, y], ...] <-> flat list of triples ---------------------------

using Flat = std::optional<std::vector<double>>;

// The inner parts of a path segment: anything but the expected shape ends decoding, and they are
// never encoded or cleared on their own.
class PathPartCodec : public TypeCodec {
public:
    void encode(const void*, std::string&) const override {}
    void clear(void*) const override {}
    // Numbers are not overridden here and keep the base class's Stop, so a bare number where a
    // point array is expected ends decoding.
    Fit fromNull(void*) const override { return Fit::Stop; }
    Fit fromBool(void*, bool) const override { return Fit::Stop; }
    Fit fromString(void*, std::string_view) const override { return Fit::Stop; }
    Fit beginObject(void*) const override { return Fit::Stop; }
    Fit beginArray(void*) const override { return Fit::Stop; }
};

// One number of an inner array; anything else ends decoding.
class PathNumberCodec final : public PathPartCodec {
public:
    Fit fromInt(void* o, std::int64_t v) const override { return set(o, static_cast<double>(v)); }
    Fit fromUint(void* o, std::uint64_t v) const override { return set(o, static_cast<double>(v)); }
    Fit fromFloat(void* o, double v, std::string_view) const override { return set(o, v); }

private:
    static Fit set(void* o, double v) {
        if (!std::isfinite(v)) return Fit::Stop;  // a number too large for a double
        // A null pointer comes from PathPointCodec::element for a fourth or later number.
        if (o) *static_cast<double*>(o) = v;      // numbers after the third are checked, not kept
        return Fit::Ok;
    }
};

const PathNumberCodec kPathNumber;

// Each point appends three zeros and then writes into them, so short points are padded. Trace:
// [[1,2],[3,4,5,6]] yields 1,2,0,3,4,5; the 6 is only checked to be finite.
class PathPointCodec final : public PathPartCodec {
public:
    Fit beginArray(void* o) const override {
        // The segment's optional is passed down unchanged by PathSegmentCodec::element and is
        // already engaged by its beginArray.
        auto& v = **static_cast<Flat*>(o);
        v.insert(v.end(), 3, 0.0);
        return Fit::Ok;
    }
    Target element(void* o, std::size_t i) const override {
        auto& v = **static_cast<Flat*>(o);
        return {&kPathNumber, i < 3 ? &v[v.size() - 3 + i] : nullptr};
    }
};

const PathPointCodec kPathPoint;

class PathSegmentCodec final : public TypeCodec {
public:
    void encode(const void* o, std::string& out) const override {
        const Flat& v = *static_cast<const Flat*>(o);
        if (!v) {
            out += "null";
            return;
        }
        out += '[';
        // Only whole triples are written; for a flat size of 5, one triple is written and the last
        // two numbers are not.
        for (std::size_t i = 0; i + 3 <= v->size(); i += 3) {
            if (i) out += ',';
            out += '[';
            for (std::size_t k = 0; k < 3; ++k) {
                if (k) out += ',';
                appendFloat(out, (*v)[i + k], 64);
            }
            out += ']';
        }
        out += ']';
    }
    void clear(void* o) const override { static_cast<Flat*>(o)->reset(); }
    Fit fromBool(void*, bool) const override { return Fit::Stop; }
    Fit fromString(void*, std::string_view) const override { return Fit::Stop; }
    Fit beginObject(void*) const override { return Fit::Stop; }
    Fit beginArray(void* o) const override {
        // Emplacing on an engaged optional replaces its list, so a repeated key starts the points
        // afresh.
        static_cast<Flat*>(o)->emplace();
        return Fit::Ok;
    }
    // Every point gets the whole segment, not an element, because points append to the one flat
    // list.
    Target element(void* o, std::size_t) const override { return {&kPathPoint, o}; }
};

// ---- the SAX handler -------------------------------------------------------------------

class Decoder {
public:
    using json = nlohmann::json;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    // overflowNulls: ordinals of the null literals that stand for numbers too large for a
    // double (see repairText); they are read as such numbers.
    Decoder(Target root, const std::vector<std::size_t>& overflowNulls)
        : root_(root), overflowNulls_(overflowNulls) {}

    bool stopped() const { return stopped_; }

    bool null() {
        // Every null is counted in document order, even while stopped or skipped, so the ordinals
        // stay aligned with the nulls in the text. A single cursor walks overflowNulls, so its
        // ordinals must be ascending. Example: with {2}, the third null reads as infinity.
        const std::size_t ordinal = nulls_++;
        if (nextOverflow_ < overflowNulls_.size() && overflowNulls_[nextOverflow_] == ordinal) {
            ++nextOverflow_;
            return scalar([](Target t) {
                return t.codec->fromFloat(t.obj, std::numeric_limits<double>::infinity(), "inf");
            });
        }
        return scalar([](Target t) { return t.codec->fromNull(t.obj); });
    }
    bool boolean(bool v) {
        return scalar([v](Target t) { return t.codec->fromBool(t.obj, v); });
    }
    bool number_integer(json::number_integer_t v) {
        return scalar([v](Target t) { return t.codec->fromInt(t.obj, v); });
    }
    bool number_unsigned(json::number_unsigned_t v) {
        return scalar([v](Target t) { return t.codec->fromUint(t.obj, v); });
    }
    // The raw number text is forwarded so Float32Codec can round from it directly.
    bool number_float(json::number_float_t v, const string_t& text) {
        return scalar([&](Target t) { return t.codec->fromFloat(t.obj, v, text); });
    }
    bool string(string_t& v) {
        return scalar([&](Target t) { return t.codec->fromString(t.obj, v); });
    }
    // Binary values come only from binary formats, never from JSON text, so they are ignored.
    bool binary(binary_t&) { return true; }

    bool start_object(std::size_t) { return begin(true); }
    bool start_array(std::size_t) { return begin(false); }
    bool end_object() { return end(); }
    bool end_array() { return end(); }

    bool key(string_t& k) {
        if (stopped_) return true;
        Frame& f = stack_.back();
        // For an unknown key, member() returns an empty target, so the next value and everything
        // inside it are skipped. In a skipped frame, pending stays empty.
        if (f.target.codec) f.pending = f.target.codec->member(f.target.obj, k);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        // Returning false makes sax_parse fail, and decodeInto reports Invalid.
        return false;
    }

private:
    struct Frame {
        Target target;  // null codec: a skipped value
        bool object = false;
        std::size_t index = 0;       // next element of an array
        Target pending;              // target of the value after the last key
        std::shared_ptr<void> form;  // form object of a converted value
        Target finish;               // converted value that adopts `form` at the end
    };

    // Gives the target for the value about to start. The root is handed out once, a skipped frame
    // skips all its children, an object uses the target set by the last key, and an array asks its
    // codec for the next index.
    Target next() {
        if (stack_.empty()) {
            Target t = root_;
            root_ = {};
            return t;
        }
        Frame& f = stack_.back();
        if (!f.target.codec) return {};
        if (f.object) {
            Target t = f.pending;
            f.pending = {};
            return t;
        }
        return f.target.codec->element(f.target.obj, f.index++);
    }

    // Each handler still returns true after a stop, so the parser reads on and malformed text
    // after the misfit still yields Invalid. Popping every frame adopts any pending form objects,
    // so converted values decoded so far are kept.
    void stop() {
        stopped_ = true;
        while (!stack_.empty()) pop();
    }

    void pop() {
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        // The form object is adopted only after its frame is off the stack, once all of the form's
        // members have been decoded.
        if (f.finish.codec) f.finish.codec->adopt(f.form.get(), f.finish.obj);
    }

    template <class Fn>
    bool scalar(Fn&& fn) {
        if (stopped_) return true;
        Target t = next();
        if (!t.codec) return true;
        std::shared_ptr<void> form;
        Target conv;
        if (const TypeCodec* fc = t.codec->formCodec()) {
            form = t.codec->newForm();
            conv = t;
            t = {fc, form.get()};
        }
        // On Stop, a fresh form for this scalar is dropped without being adopted, leaving the
        // converted value as it was. On Zero, the target (the form object, if converted) is
        // cleared and then adopted.
        Fit fit = fn(t);
        if (fit == Fit::Stop) {
            stop();
            return true;
        }
        if (fit == Fit::Zero) t.codec->clear(t.obj);
        if (conv.codec) conv.codec->adopt(form.get(), conv.obj);
        return true;
    }

    bool begin(bool object) {
        if (stopped_) return true;
        Target t = next();
        Frame f;
        f.object = object;
        // A frame is pushed even for a skipped value, so the stack depth keeps matching the end
        // events.
        if (t.codec) {
            if (const TypeCodec* fc = t.codec->formCodec()) {
                f.form = t.codec->newForm();
                f.finish = t;
                t = {fc, f.form.get()};
            }
            Fit fit = object ? t.codec->beginObject(t.obj) : t.codec->beginArray(t.obj);
            if (fit == Fit::Stop) {
                // Unlike a scalar, a container refused at its start still adopts its fresh form
                // before stopping.
                if (f.finish.codec) f.finish.codec->adopt(f.form.get(), f.finish.obj);
                stop();
                return true;
            }
            if (fit == Fit::Zero) {
                t.codec->clear(t.obj);
                // Zero clears the field and skips the whole container.
                t = {};
            }
        }
        f.target = t;
        stack_.push_back(std::move(f));
        return true;
    }

    bool end() {
        if (stopped_) return true;
        pop();
        return true;
    }

    Target root_;
    std::vector<Frame> stack_;
    bool stopped_ = false;
    // This is held by reference, so the vector must outlive the Decoder; in decodeInto it is a
    // local that does.
    const std::vector<std::size_t>& overflowNulls_;
    std::size_t nulls_ = 0;
    std::size_t nextOverflow_ = 0;
};

}  // namespace

FieldTable::FieldTable(std::initializer_list<FieldDesc> fields) : fields_(fields) {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        exact_.emplace(std::string(fields_[i].key), i);
        // emplace never overwrites, so with keys "Id" and "ID", "ID" matches itself exactly while
        // "id" and "iD" find "Id".
        folded_.emplace(foldKey(fields_[i].key), i);  // the first field of a folded name wins
    }
}

const FieldDesc* FieldTable::find(std::string_view key) const {
    // The maps are keyed by std::string, so each lookup builds a temporary string.
    if (auto it = exact_.find(std::string(key)); it != exact_.end()) return &fields_[it->second];
    if (auto it = folded_.find(foldKey(key)); it != folded_.end()) return &fields_[it->second];
    return nullptr;
}

const TypeCodec* boolCodec() {
    // Each codec is a function-local static, built on first use and returned as the same pointer
    // on every call.
    static const BoolCodec c;
    return &c;
}
const TypeCodec* int64Codec() {
    static const IntCodec<std::int64_t> c;
    return &c;
}
const TypeCodec* int32Codec() {
    static const IntCodec<std::int32_t> c;
    return &c;
}
const TypeCodec* uint32Codec() {
    static const IntCodec<std::uint32_t> c;
    return &c;
}
const TypeCodec* uint64Codec() {
    static const IntCodec<std::uint64_t> c;
    return &c;
}
const TypeCodec* float64Codec() {
    static const Float64Codec c;
    return &c;
}
const TypeCodec* float32Codec() {
    static const Float32Codec c;
    return &c;
}
const TypeCodec* stringCodec() {
    static const StringCodec c;
    return &c;
}
const TypeCodec* timeCodec() {
    static const TimeCodec c;
    return &c;
}
const TypeCodec* quotedIntCodec() {
    static const QuotedIntCodec c;
    return &c;
}
const TypeCodec* pathSegmentCodec() {
    static const PathSegmentCodec c;
    return &c;
}

namespace detail {
void writeKey(std::string& out, std::string_view key) {
    // The key is copied unescaped, so it only yields valid JSON if it has no quote, backslash or
    // control character.
    out += '"';
    out += key;
    out += "\":";
}
}  // namespace detail

DecodeStatus decodeInto(std::string_view text, Target root) {
    // A byte-order mark is not JSON; a document nested deeper than outside documents may be is
    // refused before it is read. Nor is a NUL byte, which the parser would take for the end of the
    // text, reading a document followed by a NUL and anything at all as that document.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return DecodeStatus::Invalid;
    if (text.find('\0') != std::string_view::npos) return DecodeStatus::Invalid;
    if (!platform::jsonDepthWithin(text)) return DecodeStatus::Invalid;
    std::string repaired;
    std::vector<std::size_t> overflowNulls;
    // repaired is filled only when repairText returns true; otherwise the original text is parsed
    // and overflowNulls is presumably left empty.
    if (repairText(text, repaired, &overflowNulls)) text = repaired;
    Decoder d(root, overflowNulls);
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &d)) return DecodeStatus::Invalid;
    // Stopped still means the whole text was well-formed, since the parse continues to the end
    // after a stop.
    return d.stopped() ? DecodeStatus::Stopped : DecodeStatus::Ok;
}

}  // namespace vesk::loclib::json
