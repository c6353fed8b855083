#pragma once

#include "protocol/Base64.hpp"
#include "protocol/Bytes.hpp"
#include "protocol/ProtocolEnums.hpp"
#include "protocol/Uuid.hpp"
#include "support/JsonReading.hpp"
#include "support/JsonWriter.hpp"

#include <type_traits>
#include <utility>

// The protocol's own values in JSON: an identifier as its text, bytes as Base64, an
// enumeration as its raw value. Include this wherever a record holding one is read
// or written.
namespace quillsway::JsonReading {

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

} // namespace quillsway::JsonReading

namespace quillsway::JsonWriting {

template <>
struct Write<Uuid> {
    static void to(JsonWriter& w, const Uuid& v) { w.value(v.toString()); }
};

template <>
struct Write<Bytes> {
    static void to(JsonWriter& w, const Bytes& v) { w.value(Base64::encode(v)); }
};

template <typename E>
requires std::is_enum_v<E>
struct Write<E> {
    static void to(JsonWriter& w, E v) { w.value(rawValue(v)); }
};

} // namespace quillsway::JsonWriting
