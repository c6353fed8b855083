/*
 * Generates pairing codes, normalizes typed or scanned text into one, formats codes for display
 * and for a URL, and parses pairing URLs back into a payload. generate draws random bytes, maps
 * each to a symbol and passes the text through fromText. fromText decodes UTF-8 one character at a
 * time, upper-cases it with upperCased, maps each resulting letter through symbolFor and drops
 * separators. fromURL parses the URL with uriparser, checks scheme and host, splits the query into
 * percent-decoded items and takes the first value of "code", the identifier key and "port".
 */
#include "pairing/PairingCode.hpp"

#include "support/SecureRandom.hpp"
#include "support/Utf8.hpp"

#include <array>
#include <memory>
#include <uriparser/Uri.h>

namespace quillsway {
namespace {

// Full upper-casing, reduced to what can still become a code: ASCII, plus the few
// other characters whose upper case is made of ASCII letters. Everything else is
// outside the alphabet whatever its case, so it has no entry and rejects the text.
std::optional<std::string_view> upperCased(char32_t c, char& ascii) {
    // Lower-case ASCII letters become capitals; any other ASCII byte passes unchanged so that
    // symbolFor decides on it. The returned view points at `ascii`, so the caller's variable must
    // outlive its use.
    if (c < 0x80) {
        ascii = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c);
        return std::string_view(&ascii, 1);
    }
    // Each listed character expands to ASCII capitals, e.g. U+00DF gives "SS", which counts as two
    // symbols toward the length.
    switch (c) {
    case 0x00DF: return "SS"; // sharp s
    case 0x0131: return "I";  // dotless i
    case 0x017F: return "S";  // long s
    case 0xFB00: return "FF";
    case 0xFB01: return "FI";
    case 0xFB02: return "FL";
    case 0xFB03: return "FFI";
    case 0xFB04: return "FFL";
    case 0xFB05: return "ST"; // long s t
    case 0xFB06: return "ST";
    default: return std::nullopt;
    }
}

// The symbol an upper-case character stands for: '\0' for a separator,
// absent for a character that makes the text invalid.
std::optional<char> symbolFor(char c) {
    // Separators become '\0' so that fromText drops them. Look-alikes read as the symbol they
    // resemble, e.g. "IL0O" normalizes to "1100".
    switch (c) {
    case '-':
    case ' ': return '\0';
    case 'O': return '0';
    case 'I':
    case 'L': return '1';
    case 'U': return 'V';
    default: break;
    }
    // Whatever remains must be an alphabet symbol; this also refuses other ASCII such as '_' or
    // '.'.
    if (PairingCode::alphabet.find(c) == std::string_view::npos) return std::nullopt;
    return c;
}

std::optional<std::uint16_t> parsePort(std::string_view text) {
    // One leading '+' is allowed; an empty text, or "+" alone, gives no port.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after every digit, so value stays at most 65535 before the next multiply and
        // cannot overflow. "65536" is refused at its last digit, and "080" gives 80.
        if (value > 0xFFFF) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// Percent-decoded; "%00" stays in the text as a NUL, which no item accepts.
std::string decoded(std::string_view raw) {
    std::string text(raw);
    // '+' is left as it is. The call returns the new end of the shortened text, and the resize
    // trims everything past it.
    const char* end = uriUnescapeInPlaceExA(text.data(), URI_FALSE, URI_BR_DONT_TOUCH);
    text.resize(static_cast<std::size_t>(end - text.data()));
    return text;
}

struct QueryItem {
    std::string name;
    std::optional<std::string> value;
};

// Items separated by "&"; an item without "=" has no value.
std::vector<QueryItem> queryItems(std::string_view query) {
    std::vector<QueryItem> items;
    while (true) {
        // "a&b=1" gives {a, no value} and {b, "1"}. An empty query, or a trailing '&', yields an
        // item with an empty name.
        const auto end = query.find('&');
        const auto item = query.substr(0, end);
        const auto equals = item.find('=');
        QueryItem parsed{decoded(item.substr(0, equals)), std::nullopt};
        if (equals != std::string_view::npos) parsed.value = decoded(item.substr(equals + 1));
        items.push_back(std::move(parsed));
        if (end == std::string_view::npos) return items;
        query.remove_prefix(end + 1);
    }
}

// The first item with the name wins, so a repeated "code" uses its first value. The result is null
// when no item has the name, and points to an empty optional when that item has no "=".
const std::optional<std::string>* firstValue(const std::vector<QueryItem>& items, std::string_view name) {
    for (const auto& item : items) {
        if (item.name == name) return &item.value;
    }
    return nullptr;
}

std::string_view rangeText(const UriTextRangeA& range) {
    if (range.first == nullptr) return {};
    return std::string_view(range.first, static_cast<std::size_t>(range.afterLast - range.first));
}

} // namespace

PairingCode PairingCode::generate() {
    // The top five bits of each byte (byte >> 3, 0..31) pick one of the 32 symbols, so the code
    // carries 160 random bits.
    std::array<std::uint8_t, length> random{};
    SecureRandom::fill(random);
    std::string text;
    text.reserve(length);
    for (auto byte : random) text.push_back(alphabet[byte >> 3]);
    // Every alphabet symbol maps to itself in symbolFor, so this always yields a code.
    return *fromText(text);
}

std::optional<PairingCode> PairingCode::fromText(std::string_view text) {
    std::string normalized;
    normalized.reserve(length);
    while (!text.empty()) {
        const auto character = Utf8::decodeFront(text);
        if (!character) return std::nullopt;
        char ascii;
        const auto upper = upperCased(*character, ascii);
        if (!upper) return std::nullopt;
        for (char c : *upper) {
            const auto symbol = symbolFor(c);
            if (!symbol) return std::nullopt;
            if (*symbol != '\0') normalized.push_back(*symbol);
        }
        // Already too long: no need to read further.
        if (normalized.size() > length) return std::nullopt;
    }
    // The length counts only symbols, after separators are dropped: "ABCD-EFGH" has 8 and is
    // refused.
    if (normalized.size() != length) return std::nullopt;
    return PairingCode(std::move(normalized));
}

std::string PairingCode::grouped() const {
    std::string text;
    // 32 symbols give eight groups and seven hyphens, 39 characters in all; append clamps a short
    // last group.
    for (std::size_t i = 0; i < normalized_.size(); i += 4) {
        if (i > 0) text.push_back('-');
        text.append(normalized_, i, 4);
    }
    return text;
}

std::string PairingCode::payloadURL(const Uuid& computerID, std::uint16_t port) const {
    // normalized_ holds only alphabet symbols, so the code needs no percent-escaping.
    return "quillsway://pair?v=1&" + std::string(Payload::computerIDKey) + "=" + computerID.toString() +
           "&port=" + std::to_string(port) + "&code=" + normalized_;
}

std::optional<PairingCode::Payload> PairingCode::Payload::fromURL(std::string_view url) {
    if (url.empty()) return std::nullopt;
    UriUriA uri;
    const char* errorPosition = nullptr;
    if (uriParseSingleUriExA(&uri, url.data(), url.data() + url.size(), &errorPosition) != URI_SUCCESS) {
        return std::nullopt;
    }
    // Frees the parsed URI's members on every return path below.
    const std::unique_ptr<UriUriA, void (*)(UriUriA*)> owner(&uri, [](UriUriA* u) { uriFreeUriMembersA(u); });

    if (rangeText(uri.scheme) != "quillsway" || rangeText(uri.hostText) != "pair") return std::nullopt;
    // A URL without "?" is refused here; an empty query after "?" still reaches queryItems.
    if (uri.query.first == nullptr) return std::nullopt;
    const auto items = queryItems(rangeText(uri.query));

    const auto code = firstValue(items, "code");
    // A missing code, a "code" item without "=", or a value that fromText refuses each reject the
    // whole payload.
    if (code == nullptr || !code->has_value()) return std::nullopt;
    auto parsedCode = PairingCode::fromText(**code);
    if (!parsedCode) return std::nullopt;

    Payload payload{std::move(*parsedCode), std::nullopt, std::nullopt};
    if (const auto computer = firstValue(items, computerIDKey); computer != nullptr && computer->has_value()) {
        payload.computerID = Uuid::parse(**computer);
    }
    if (const auto port = firstValue(items, "port"); port != nullptr && port->has_value()) {
        // A port that parsePort refuses only leaves this hint absent.
        payload.port = parsePort(**port);
    }
    return payload;
}

} // namespace quillsway
