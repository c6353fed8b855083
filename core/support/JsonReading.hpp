#pragma once

#include "support/JsonParser.hpp"
#include "support/RecordField.hpp"
#include "support/Utf8.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

// Reading records out of a parsed JSON value. Every refusal throws Refused; a record
// joins by declaring its fields, any other type by specialising Read.
namespace quillsway::JsonReading {

using Value = JsonParser::Value;

// The value is not what the reader asked for. Callers turn it into their own error.
class Refused : public std::exception {
public:
    const char* what() const noexcept override { return "JSON value refused"; }
};

[[noreturn]] inline void fail() { throw Refused(); }

inline std::string_view textOf(const Value& v) { return {v.GetString(), v.GetStringLength()}; }

// Text kept from the peer. The parser checks raw bytes, but a \u escape can still
// name a lone surrogate, which is not text and could not be written back.
inline std::string_view storedTextOf(const Value& v) {
    if (!v.IsString()) fail();
    const std::string_view text = textOf(v);
    if (!Utf8::isValid(text)) fail();
    return text;
}

// How a T is read: `static T from(const Value&)`, failing for any other value.
template <typename T>
struct Read;

template <typename T>
T read(const Value& v) {
    return Read<T>::from(v);
}

template <>
struct Read<bool> {
    static bool from(const Value& v) {
        if (!v.IsBool()) fail();
        return v.GetBool();
    }
};

// Integers must be written as integers: 1.0 is not a whole-number field's value.
template <>
struct Read<std::int64_t> {
    static std::int64_t from(const Value& v) {
        if (!v.IsInt64()) fail();
        return v.GetInt64();
    }
};

template <>
struct Read<std::uint32_t> {
    static std::uint32_t from(const Value& v) {
        if (!v.IsUint()) fail();
        return v.GetUint();
    }
};

// Read from the integer's digits: never through a double.
template <>
struct Read<std::uint64_t> {
    static std::uint64_t from(const Value& v) {
        if (!v.IsUint64()) fail();
        return v.GetUint64();
    }
};

template <>
struct Read<double> {
    static double from(const Value& v) {
        if (!v.IsNumber()) fail();
        return v.GetDouble();
    }
};

template <>
struct Read<std::string> {
    static std::string from(const Value& v) { return std::string(storedTextOf(v)); }
};

// JSON null and an absent key alike mean no value.
template <typename T>
struct Read<std::optional<T>> {
    static std::optional<T> from(const Value& v) {
        if (v.IsNull()) return std::nullopt;
        return read<T>(v);
    }
};

template <typename T>
inline constexpr bool isOptional = false;
template <typename T>
inline constexpr bool isOptional<std::optional<T>> = true;

template <FieldRecord Record>
inline constexpr std::size_t fieldCount = std::tuple_size_v<decltype(Record::fields())>;

// One bit per required field, the field's index.
template <FieldRecord Record>
constexpr unsigned requiredBits() {
    static_assert(fieldCount<Record> <= 32, "one bit per field");
    return []<std::size_t... I>(std::index_sequence<I...>) {
        return ((isOptional<typename std::tuple_element_t<I, decltype(Record::fields())>::Value> ? 0u : 1u << I) | ... |
                0u);
    }
    (std::make_index_sequence<fieldCount<Record>>{});
}

// Reads `v` into field I of `record` when `key` names it; `bit` gets the field's
// bit when the field is required.
template <std::size_t I, typename Record>
bool takeField(std::string_view key, const Value& v, Record& record, unsigned& bit) {
    constexpr auto field = std::get<I>(Record::fields());
    if (key != field.name) return false;
    using T = typename decltype(field)::Value;
    record.*field.member = read<T>(v);
    if constexpr (!isOptional<T>) bit = 1u << I;
    return true;
}

// Reads an object's members, once each in their order, into the fields of `record`
// that they name. Every occurrence of a key is read, so each must be well typed and
// the last one wins; members that name no field go to `onOtherKey`. Fails unless
// every required field was present.
template <FieldRecord Record, typename OnOtherKey>
void readFields(const Value& v, Record& record, OnOtherKey&& onOtherKey) {
    if (!v.IsObject()) fail();
    unsigned seen = 0;
    for (const auto& member : v.GetObject()) {
        const std::string_view key = textOf(member.name);
        seen |= [&]<std::size_t... I>(std::index_sequence<I...>) {
            unsigned bit = 0;
            if (!(takeField<I>(key, member.value, record, bit) || ...)) onOtherKey(key, member.value);
            return bit;
        }
        (std::make_index_sequence<fieldCount<Record>>{});
    }
    constexpr unsigned required = requiredBits<Record>();
    if ((seen & required) != required) fail();
}

// Keys a record does not define are ignored. A record without fields is only a
// signal: its value is not examined.
template <FieldRecord Record>
struct Read<Record> {
    static Record from(const Value& v) {
        Record record;
        if constexpr (fieldCount < Record >> 0) readFields(v, record, [](std::string_view, const Value&) {});
        return record;
    }
};

template <typename T>
struct Read<std::vector<T>> {
    static std::vector<T> from(const Value& v) {
        if (!v.IsArray()) fail();
        std::vector<T> items;
        items.reserve(v.Size());
        for (const auto& item : v.GetArray()) items.push_back(read<T>(item));
        return items;
    }
};

} // namespace quillsway::JsonReading
