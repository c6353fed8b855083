#pragma once

#include "protocol/Uuid.hpp"
#include "transport/AvahiHandles.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillsway {

// The hints of a computer's DNS-SD TXT record: the protocol's major version and the
// computer's identifier. Anyone on the network can publish one, so each value is taken
// only when well formed.
struct ServiceTxt {
    static constexpr std::string_view versionKey = "v";
    static constexpr std::string_view idKey = "id";

    std::optional<Uuid> computerID;
    std::optional<std::int64_t> protocolMajor;

    // Keys match ignoring case and only the first entry of a key counts (RFC 6763,
    // section 6.4); an entry without "=" has no value.
    static ServiceTxt read(AvahiStringList* txt);
    // The record this computer publishes.
    static AvahiStringListHandle record(const Uuid& computerID);

    friend bool operator==(const ServiceTxt&, const ServiceTxt&) = default;
};

} // namespace quillsway
