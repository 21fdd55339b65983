// One JSON codec for every engine record.
//
// Each record type declares a field table (key, member, codec); decoding drives those
// tables from nlohmann-json's SAX events and encoding walks them in table order. The
// reading and writing rules are the engine's own:
//  - keys match a field exactly or, failing that, without regard to ASCII letter case;
//    unknown keys are skipped; a repeated key is decoded on top of the earlier value;
//  - a value of the wrong kind, or a number out of the field's range (a number too large
//    for a double is out of every numeric field's range), leaves its field at zero and
//    decoding goes on, except a
//    number where a string, bool, object or list is expected (and a few field-specific
//    misfits), which ends decoding with the earlier fields kept;
//  - text that is not well-formed JSON, or nested more than kMaxJsonDepth levels deep,
//    decodes to an all-zero record;
//  - lists distinguish absent/null (written `null`) from empty (written `[]`);
//  - numbers are written in the shortest form that reads back to the same value, plain
//    decimal unless below 1e-6 or at least 1e21; non-finite numbers are written as 0;
//  - strings escape <, >, &, U+2028, U+2029 and replace invalid UTF-8 by U+FFFD.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "location/location_json/time_value.h"

namespace vesk::loclib::json {

// A list that remembers whether it was present: std::nullopt is written as `null`.
template <class T>
using List = std::optional<std::vector<T>>;

// How a decoded value fits its field.
enum class Fit { Ok, Zero, Stop };

enum class DecodeStatus {
    Ok,       // the whole document was decoded
    Stopped,  // a misfit ended decoding; fields before it kept their values
    Invalid,  // not well-formed JSON, or nested too deeply; the record is all zero
};

class TypeCodec;

// Where the next decoded value goes; a null codec means "skip this value".
struct Target {
    const TypeCodec* codec = nullptr;
    void* obj = nullptr;
};

class TypeCodec {
public:
    virtual ~TypeCodec() = default;

    virtual void encode(const void* obj, std::string& out) const = 0;
    virtual void clear(void* obj) const = 0;
    // True when an omit-empty field holding this value is left out.
    virtual bool isEmpty(const void*) const { return false; }

    virtual Fit fromNull(void* obj) const {
        clear(obj);
        return Fit::Ok;
    }
    virtual Fit fromBool(void*, bool) const { return Fit::Zero; }
    virtual Fit fromInt(void*, std::int64_t) const { return Fit::Stop; }
    virtual Fit fromUint(void*, std::uint64_t) const { return Fit::Stop; }
    virtual Fit fromFloat(void*, double, std::string_view /*text*/) const { return Fit::Stop; }
    virtual Fit fromString(void*, std::string_view) const { return Fit::Zero; }

    virtual Fit beginObject(void*) const { return Fit::Zero; }
    virtual Target member(void*, std::string_view /*key*/) const { return {}; }
    virtual Fit beginArray(void*) const { return Fit::Zero; }
    virtual Target element(void*, std::size_t /*index*/) const { return {}; }

    // Codecs whose JSON form is another record: decoding fills a fresh form object,
    // which adopt() then turns into the value.
    virtual const TypeCodec* formCodec() const { return nullptr; }
    virtual std::shared_ptr<void> newForm() const { return nullptr; }
    virtual void adopt(void* /*form*/, void* /*obj*/) const {}
};

// One entry of a record's field table.
struct FieldDesc {
    std::string_view key;
    const TypeCodec* codec;
    void* (*access)(void*);
    bool omitEmpty = false;
};

class FieldTable {
public:
    FieldTable(std::initializer_list<FieldDesc> fields);
    const std::vector<FieldDesc>& fields() const { return fields_; }
    // The field for a key: exact match first, then ASCII case-insensitive; null if none.
    const FieldDesc* find(std::string_view key) const;

private:
    std::vector<FieldDesc> fields_;
    std::unordered_map<std::string, std::size_t> exact_;
    std::unordered_map<std::string, std::size_t> folded_;
};

// Specialised for each record type (see JSON_RECORD below).
template <class T>
struct RecordTraits;

// Specialised for types written through a JSON form record:
//   using Form = ...; static Form toForm(const T&); static void fromForm(Form&&, T&);
template <class T>
struct FormTraits;

// Specialised for types with a hand-written codec: `static const TypeCodec* get();`.
template <class T>
struct CustomCodec;

template <class T, class = void>
struct HasCustomCodec : std::false_type {};
template <class T>
struct HasCustomCodec<T, std::void_t<decltype(CustomCodec<T>::get())>> : std::true_type {};

template <class T, class = void>
struct IsRecord : std::false_type {};
template <class T>
struct IsRecord<T, std::void_t<decltype(RecordTraits<T>::fields())>> : std::true_type {};

template <class T, class = void>
struct HasForm : std::false_type {};
template <class T>
struct HasForm<T, std::void_t<typename FormTraits<T>::Form>> : std::true_type {};

template <class T>
struct IsOptionalVector : std::false_type {};
template <class E>
struct IsOptionalVector<std::optional<std::vector<E>>> : std::true_type {
    using Element = E;
};

template <class T>
struct IsVector : std::false_type {};
template <class E>
struct IsVector<std::vector<E>> : std::true_type {
    using Element = E;
};

template <class T>
struct IsStdArray : std::false_type {};
template <class E, std::size_t N>
struct IsStdArray<std::array<E, N>> : std::true_type {
    using Element = E;
    static constexpr std::size_t size = N;
};

template <class T>
struct IsStringMap : std::false_type {};
template <class E>
struct IsStringMap<std::map<std::string, E>> : std::true_type {
    using Element = E;
};

// Scalar codecs (defined in codec.cc).
const TypeCodec* boolCodec();
const TypeCodec* int64Codec();
const TypeCodec* int32Codec();
const TypeCodec* uint32Codec();
const TypeCodec* uint64Codec();
const TypeCodec* float64Codec();
const TypeCodec* float32Codec();
const TypeCodec* stringCodec();
const TypeCodec* timeCodec();
// An int64 carried as a JSON string of decimal digits.
const TypeCodec* quotedIntCodec();
// A flat list of float64 carried as an array of three-number arrays.
const TypeCodec* pathSegmentCodec();

template <class T>
const TypeCodec* codecOf();

// ---- containers and records ----------------------------------------------------------

namespace detail {

void writeKey(std::string& out, std::string_view key);

template <class E>
class ListCodec final : public TypeCodec {
    using V = std::optional<std::vector<E>>;

public:
    void encode(const void* obj, std::string& out) const override {
        const V& v = *static_cast<const V*>(obj);
        if (!v) {
            out += "null";
            return;
        }
        out += '[';
        const TypeCodec* ec = codecOf<E>();
        for (std::size_t i = 0; i < v->size(); ++i) {
            if (i) out += ',';
            ec->encode(&(*v)[i], out);
        }
        out += ']';
    }
    void clear(void* obj) const override { static_cast<V*>(obj)->reset(); }
    Fit beginArray(void* obj) const override {
        static_cast<V*>(obj)->emplace();
        return Fit::Ok;
    }
    Target element(void* obj, std::size_t) const override {
        auto& v = **static_cast<V*>(obj);
        v.emplace_back();
        return {codecOf<E>(), &v.back()};
    }
};

// A list that is always present: read from null as empty, written as [] when empty.
template <class E>
class VectorCodec final : public TypeCodec {
    using V = std::vector<E>;

public:
    void encode(const void* obj, std::string& out) const override {
        const V& v = *static_cast<const V*>(obj);
        out += '[';
        const TypeCodec* ec = codecOf<E>();
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out += ',';
            ec->encode(&v[i], out);
        }
        out += ']';
    }
    void clear(void* obj) const override { static_cast<V*>(obj)->clear(); }
    Fit beginArray(void* obj) const override {
        clear(obj);
        return Fit::Ok;
    }
    Target element(void* obj, std::size_t) const override {
        auto& v = *static_cast<V*>(obj);
        v.emplace_back();
        return {codecOf<E>(), &v.back()};
    }
};

template <class E, std::size_t N>
class ArrayCodec final : public TypeCodec {
    using V = std::array<E, N>;

public:
    void encode(const void* obj, std::string& out) const override {
        const V& v = *static_cast<const V*>(obj);
        out += '[';
        for (std::size_t i = 0; i < N; ++i) {
            if (i) out += ',';
            codecOf<E>()->encode(&v[i], out);
        }
        out += ']';
    }
    void clear(void* obj) const override { *static_cast<V*>(obj) = V{}; }
    Fit beginArray(void* obj) const override {
        clear(obj);
        return Fit::Ok;
    }
    Target element(void* obj, std::size_t i) const override {
        if (i >= N) return {};  // extra elements are ignored
        return {codecOf<E>(), &(*static_cast<V*>(obj))[i]};
    }
};

// Object from string keys to values, written with its keys in byte order.
template <class E>
class MapCodec final : public TypeCodec {
    using V = std::map<std::string, E>;

public:
    void encode(const void* obj, std::string& out) const override {
        const V& v = *static_cast<const V*>(obj);
        out += '{';
        bool first = true;
        for (const auto& [k, e] : v) {
            if (!first) out += ',';
            first = false;
            stringCodec()->encode(&k, out);
            out += ':';
            codecOf<E>()->encode(&e, out);
        }
        out += '}';
    }
    void clear(void* obj) const override { static_cast<V*>(obj)->clear(); }
    Fit beginObject(void*) const override { return Fit::Ok; }
    Target member(void* obj, std::string_view key) const override {
        E& e = (*static_cast<V*>(obj))[std::string(key)];
        e = E{};
        return {codecOf<E>(), &e};
    }
};

// Writes the record `obj` of type T as its codec does, each member's value by
// `writeValue(field, member, out)`.
template <class T, class WriteValue>
void encodeRecord(const void* obj, std::string& out, WriteValue&& writeValue) {
    void* o = const_cast<void*>(obj);
    out += '{';
    bool first = true;
    for (const FieldDesc& f : RecordTraits<T>::fields().fields()) {
        void* m = f.access(o);
        if (f.omitEmpty && f.codec->isEmpty(m)) continue;
        if (!first) out += ',';
        first = false;
        writeKey(out, f.key);
        writeValue(f, m, out);
    }
    out += '}';
}

template <class T>
class RecordCodec final : public TypeCodec {
public:
    void encode(const void* obj, std::string& out) const override {
        encodeRecord<T>(obj, out, [](const FieldDesc& f, void* m, std::string& text) {
            f.codec->encode(m, text);
        });
    }
    void clear(void* obj) const override { *static_cast<T*>(obj) = T{}; }
    Fit beginObject(void*) const override { return Fit::Ok; }
    Target member(void* obj, std::string_view key) const override {
        const FieldDesc* f = RecordTraits<T>::fields().find(key);
        if (!f) return {};
        return {f->codec, f->access(obj)};
    }
};

template <class T>
class FormCodec final : public TypeCodec {
    using Traits = FormTraits<T>;
    using Form = typename Traits::Form;

public:
    void encode(const void* obj, std::string& out) const override {
        Form f = Traits::toForm(*static_cast<const T*>(obj));
        codecOf<Form>()->encode(&f, out);
    }
    void clear(void* obj) const override { *static_cast<T*>(obj) = T{}; }
    const TypeCodec* formCodec() const override { return codecOf<Form>(); }
    std::shared_ptr<void> newForm() const override { return std::make_shared<Form>(); }
    void adopt(void* form, void* obj) const override {
        Traits::fromForm(std::move(*static_cast<Form*>(form)), *static_cast<T*>(obj));
    }
};

}  // namespace detail

template <class T>
const TypeCodec* codecOf() {
    if constexpr (HasCustomCodec<T>::value) {
        return CustomCodec<T>::get();
    } else if constexpr (std::is_same_v<T, bool>) {
        return boolCodec();
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return int64Codec();
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        return int32Codec();
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        return uint32Codec();
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        return uint64Codec();
    } else if constexpr (std::is_same_v<T, double>) {
        return float64Codec();
    } else if constexpr (std::is_same_v<T, float>) {
        return float32Codec();
    } else if constexpr (std::is_same_v<T, std::string>) {
        return stringCodec();
    } else if constexpr (std::is_same_v<T, Time>) {
        return timeCodec();
    } else if constexpr (IsOptionalVector<T>::value) {
        static const detail::ListCodec<typename IsOptionalVector<T>::Element> c;
        return &c;
    } else if constexpr (IsVector<T>::value) {
        static const detail::VectorCodec<typename IsVector<T>::Element> c;
        return &c;
    } else if constexpr (IsStdArray<T>::value) {
        static const detail::ArrayCodec<typename IsStdArray<T>::Element, IsStdArray<T>::size> c;
        return &c;
    } else if constexpr (IsStringMap<T>::value) {
        static const detail::MapCodec<typename IsStringMap<T>::Element> c;
        return &c;
    } else if constexpr (IsRecord<T>::value) {
        static const detail::RecordCodec<T> c;
        return &c;
    } else if constexpr (HasForm<T>::value) {
        static const detail::FormCodec<T> c;
        return &c;
    } else {
        static_assert(sizeof(T) == 0, "no JSON codec for this type");
    }
}

namespace detail {
template <class C, class M>
C classOf(M C::*);
template <class C, class M>
M memberOf(M C::*);
}  // namespace detail

// fieldOf<&Rec::Member>("Key"): the codec follows from the member's type unless given.
template <auto MP>
FieldDesc fieldOf(std::string_view key, const TypeCodec* codec = nullptr, bool omitEmpty = false) {
    using C = decltype(detail::classOf(MP));
    using M = decltype(detail::memberOf(MP));
    return FieldDesc{key, codec ? codec : codecOf<M>(),
                     [](void* rec) -> void* { return &(static_cast<C*>(rec)->*MP); }, omitEmpty};
}

// fieldAt<&Rec::part, &Part::Member>("Key"): a member of a nested record written inline.
template <auto Outer, auto Inner>
FieldDesc fieldAt(std::string_view key, const TypeCodec* codec = nullptr) {
    using C = decltype(detail::classOf(Outer));
    using M = decltype(detail::memberOf(Inner));
    return FieldDesc{key, codec ? codec : codecOf<M>(),
                     [](void* rec) -> void* { return &((static_cast<C*>(rec)->*Outer).*Inner); },
                     false};
}

// ---- entry points -------------------------------------------------------------------

DecodeStatus decodeInto(std::string_view text, Target root);

// Decodes text into value (reset to zero first). See the rules at the top of this file.
template <class T>
DecodeStatus decode(std::string_view text, T& value) {
    T tmp{};
    DecodeStatus st = decodeInto(text, Target{codecOf<T>(), &tmp});
    value = st == DecodeStatus::Invalid ? T{} : std::move(tmp);
    return st;
}

template <class T>
std::string encode(const T& value) {
    std::string out;
    codecOf<T>()->encode(&value, out);
    return out;
}

template <class T>
void encodeTo(const T& value, std::string& out) {
    codecOf<T>()->encode(&value, out);
}

}  // namespace vesk::loclib::json

// Declares the field table of a record type. Use inside namespace vesk::loclib::json;
// define the table with VESK_JSON_FIELDS in the same namespace.
#define VESK_JSON_RECORD(T)                \
    template <>                            \
    struct RecordTraits<T> {               \
        static const FieldTable& fields(); \
    }

#define VESK_JSON_FIELDS(T, ...)                    \
    const FieldTable& RecordTraits<T>::fields() {   \
        static const FieldTable table{__VA_ARGS__}; \
        return table;                               \
    }
