#pragma once

#include <string_view>
#include <tuple>

namespace quillsway {

// One member of a record as JSON carries it: its key and where the record keeps it.
// The member's type says how its value is checked; a std::optional member is an
// optional field (omitted when empty; an absent key or null reads as empty), any
// other member is required.
template <typename Record, typename T>
struct RecordField {
    using Value = T;

    std::string_view name;
    T Record::*member;
};

template <typename Record, typename T>
RecordField(std::string_view, T Record::*) -> RecordField<Record, T>;

// A record declares its fields once, in the order they are written:
//     static constexpr auto fields() { return std::tuple{RecordField{"nonce", &Ping::nonce}}; }
// Reading and writing both follow that one list.
template <typename T>
concept FieldRecord = requires {
    T::fields();
};

} // namespace quillsway
