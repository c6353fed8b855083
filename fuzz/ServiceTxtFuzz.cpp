// A TXT record's bytes as they come off the network, read into a computer's hints. The
// hints are those of the first entry of each key, whatever case it is spelled in and
// whatever bytes follow; and the record this computer publishes reads back as itself.
#include "protocol/ProtocolVersion.hpp"
#include "transport/DiscoveredService.hpp"
#include "transport/ServiceTxt.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

using namespace quillsway;

namespace {

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    for (auto& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// The record's entries as sent: each a length byte and that many bytes.
std::vector<std::string_view> entriesOf(std::string_view record) {
    std::vector<std::string_view> entries;
    while (!record.empty()) {
        const std::size_t length = static_cast<unsigned char>(record[0]);
        entries.push_back(record.substr(1, length));
        record.remove_prefix(std::min(record.size(), 1 + length));
    }
    return entries;
}

// Absent when the key is missing or its first entry has no "=".
std::optional<std::string_view> firstValue(const std::vector<std::string_view>& entries, std::string_view key) {
    for (const auto entry : entries) {
        const auto separator = entry.find('=');
        if (lowerCase(entry.substr(0, separator)) != key) continue;
        if (separator == std::string_view::npos) return std::nullopt;
        return entry.substr(separator + 1);
    }
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    AvahiStringList* parsed = nullptr;
    if (avahi_string_list_parse(data, size, &parsed) != 0) return 0;
    // Parsing gives the last entry first; the resolver hands them over in the record's order.
    const AvahiStringListHandle list(avahi_string_list_reverse(parsed));
    const auto hints = ServiceTxt::read(list.get());

    const auto entries = entriesOf({reinterpret_cast<const char*>(data), size});
    ServiceTxt expected;
    if (const auto id = firstValue(entries, ServiceTxt::idKey)) expected.computerID = Uuid::parse(*id);
    if (const auto version = firstValue(entries, ServiceTxt::versionKey)) {
        expected.protocolMajor = DiscoveredService::parseProtocolMajor(*version);
    }
    if (hints != expected) std::abort();

    if (hints.computerID) {
        const auto published = ServiceTxt::record(*hints.computerID);
        if (ServiceTxt::read(published.get()) != ServiceTxt{hints.computerID, ProtocolVersion::major}) std::abort();
    }
    return 0;
}
