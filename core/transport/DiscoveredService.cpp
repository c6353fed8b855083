/*
 * Parses the TXT protocol version and hashes a service by the fields its equality compares: the
 * name and the computer ID.
 */
#include "transport/DiscoveredService.hpp"

#include <charconv>

namespace quillsway {

std::optional<std::int64_t> DiscoveredService::parseProtocolMajor(std::string_view text) {
    // A single leading '+' is stripped because from_chars rejects it; '+-5' is refused rather than
    // read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    std::int64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // Overflow, trailing text such as "3x", and an empty or '+'-only string all give no value.
    if (text.empty() || error != std::errc{} || stop != end) {
        return std::nullopt;
    }
    return value;
}

} // namespace quillsway

std::size_t
std::hash<quillsway::DiscoveredService>::operator()(const quillsway::DiscoveredService& service) const noexcept {
    const auto name = std::hash<std::string>{}(service.name);
    const auto id = service.computerID ? std::hash<quillsway::Uuid>{}(*service.computerID) : 0;
    // Mixes the two hashes in the boost hash_combine style; an absent ID contributes 0.
    return name ^ (id + 0x9e3779b97f4a7c15ULL + (name << 6) + (name >> 2));
}
