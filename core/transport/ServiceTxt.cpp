/*
 * Reads and writes the service's TXT record. read finds the id and version entries, matching keys
 * case-insensitively in ASCII, and parses their values into hints; record builds the "version=…"
 * and "id=…" entries that are published.
 */
#include "transport/ServiceTxt.hpp"

#include "protocol/ProtocolVersion.hpp"
#include "transport/DiscoveredService.hpp"

#include <algorithm>
#include <string>

namespace quillsway {
namespace {

bool sameKey(std::string_view a, std::string_view b) {
    // Lengths must match as well, so a key that only starts with the other does not count. Only
    // A–Z are folded, so "ID" matches "id".
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// The entry's whole bytes: a key may not hold a NUL, yet a peer can send one.
std::string_view entryOf(AvahiStringList* item) {
    return {reinterpret_cast<const char*>(avahi_string_list_get_text(item)), avahi_string_list_get_size(item)};
}

// The resolver hands the entries over in the record's order.
std::optional<std::string_view> value(AvahiStringList* txt, std::string_view key) {
    for (auto* item = txt; item != nullptr; item = avahi_string_list_get_next(item)) {
        const auto entry = entryOf(item);
        // Without '=', substr(0, npos) makes the whole entry the key.
        const auto separator = entry.find('=');
        // The first entry with a matching key decides; later duplicates are never looked at.
        if (!sameKey(entry.substr(0, separator), key)) continue;
        // A key without '=' counts as absent and ends the search, so a later entry with the same
        // key and a value is not used.
        if (separator == std::string_view::npos) return std::nullopt;
        // "key=" gives an empty value, which is still present.
        return entry.substr(separator + 1);
    }
    return std::nullopt;
}

} // namespace

ServiceTxt ServiceTxt::read(AvahiStringList* txt) {
    ServiceTxt hints;
    if (const auto id = value(txt, idKey)) hints.computerID = Uuid::parse(*id);
    if (const auto version = value(txt, versionKey))
        hints.protocolMajor = DiscoveredService::parseProtocolMajor(*version);
    return hints;
}

AvahiStringListHandle ServiceTxt::record(const Uuid& computerID) {
    const auto version = std::string(versionKey) + "=" + std::to_string(ProtocolVersion::major);
    const auto id = std::string(idKey) + "=" + computerID.toString();
    return AvahiStringListHandle(avahi_string_list_new(version.c_str(), id.c_str(), nullptr));
}

} // namespace quillsway
