#pragma once

#include "protocol/Base64.hpp"
#include "protocol/Bytes.hpp"
#include "support/JsonParser.hpp"
#include "protocol/ProtocolEnums.hpp"
#include "protocol/ProtocolError.hpp"
#include "protocol/RecordField.hpp"
#include "support/Utf8.hpp"
#include "protocol/Uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// Reading records out of a parsed JSON value. Every refusal throws
// ProtocolError::invalidJSON; a record joins by declaring its fields.
namespace quillsway::JsonReading {

using Value = JsonParser::Value;

[[noreturn]] inline void fail() { throw ProtocolError::invalidJSON(); }

inline std::string_view textOf(const Value& v) { return {v.GetString(), v.GetStringLength()}; }

// Text kept from the peer. The parser checks raw bytes, but a \u escape can still
// name a lone surrogate, which is not text and could not be written back.
inline std::string_view storedTextOf(const Value& v) {
    if (!v.IsString()) fail();
    const std::string_view text = textOf(v);
    if (!Utf8::isValid(text)) fail();
    return text;
}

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

template <>
struct Read<Uuid> {
    static Uuid from(const Value& v) {
        if (!v.IsString()) fail();
        const auto uuid = Uuid::parse(textOf(v));
        if (!uuid) fail();
        return *uuid;
    }
};

template <>
struct Read<Bytes> {
    static Bytes from(const Value& v) {
        if (!v.IsString()) fail();
        auto bytes = Base64::decode(textOf(v));
        if (!bytes) fail();
        return std::move(*bytes);
    }
};

template <typename E>
    requires std::is_enum_v<E>
struct Read<E> {
    static E from(const Value& v) {
        if (!v.IsString()) fail();
        const auto value = fromRawValue<E>(textOf(v));
        if (!value) fail();
        return *value;
    }
};

// JSON null and an absent key alike mean no value.
template <typename T>
struct Read<std::optional<T>> {
    static std::optional<T> from(const Value& v) {
        if (v.IsNull()) return std::nullopt;
        return read<T>(v);
    }
};

// Walks an object's members once, in their order. Each required field owns one
// bit of `required`; `onMember` returns the bit of the field it read, 0 for an
// optional or an unknown key (ignored). Fails unless every required bit was seen.
template <typename OnMember>
void readObject(const Value& v, unsigned required, OnMember&& onMember) {
    if (!v.IsObject()) fail();
    unsigned seen = 0;
    for (const auto& member : v.GetObject()) seen |= onMember(textOf(member.name), member.value);
    if ((seen & required) != required) fail();
}

// Reads `v` into `target` when `key` is `name`; returns `bit` if it did.
template <typename T>
unsigned take(std::string_view key, std::string_view name, const Value& v, T& target, unsigned bit) {
    if (key != name) return 0;
    target = read<T>(v);
    return bit;
}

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
        return ((isOptional<typename std::tuple_element_t<I, decltype(Record::fields())>::Value> ? 0u : 1u << I) |
                ... | 0u);
    }(std::make_index_sequence<fieldCount<Record>>{});
}

// Reads `v` into field I of `record` when `key` names it; `seen` gets the field's
// bit when the field is required.
template <std::size_t I, typename Record>
bool takeField(std::string_view key, const Value& v, Record& record, unsigned& seen) {
    constexpr auto field = std::get<I>(Record::fields());
    if (key != field.name) return false;
    using T = typename decltype(field)::Value;
    record.*field.member = read<T>(v);
    if constexpr (!isOptional<T>) seen = 1u << I;
    return true;
}

// Reads an object's members into the fields of `record` that they name. Every
// occurrence of a key is read, so each must be well typed and the last one wins;
// members that name no field go to `onOtherKey`. Fails unless every required field
// was present.
template <FieldRecord Record, typename OnOtherKey>
void readFields(const Value& v, Record& record, OnOtherKey&& onOtherKey) {
    readObject(v, requiredBits<Record>(), [&](std::string_view key, const Value& f) {
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            unsigned seen = 0;
            if (!(takeField<I>(key, f, record, seen) || ...)) onOtherKey(key, f);
            return seen;
        }(std::make_index_sequence<fieldCount<Record>>{});
    });
}

// Keys a record does not define are ignored. A record without fields is only a
// signal: its value is not examined.
template <FieldRecord Record>
struct Read<Record> {
    static Record from(const Value& v) {
        Record record;
        if constexpr (fieldCount<Record> > 0) readFields(v, record, [](std::string_view, const Value&) {});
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
