/*
 * Builds ProtocolError values and their two texts. Each factory sets only the field its case uses,
 * leaving the rest at zero or empty, and then calls describe(). The description is therefore fixed
 * when the error is made, and equality can ignore it. code() gives the short snake_case code sent
 * on the wire, while the description uses the case name followed by its values in parentheses.
 */
#include "protocol/ProtocolError.hpp"

#include <utility>

namespace quillsway {
namespace {

// Wraps text in double quotes and puts a backslash before every quote or backslash inside it, so a
// value such as a"b is shown as "a\"b" and cannot be mistaken for the closing quote.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// Spells each case exactly as its enumerator; this is the prefix of every description.
std::string_view caseName(ProtocolError::Case kind) {
    using C = ProtocolError::Case;
    switch (kind) {
    case C::frameTooLarge: return "frameTooLarge";
    case C::unsupportedMajorVersion: return "unsupportedMajorVersion";
    case C::unknownMessageType: return "unknownMessageType";
    case C::sequenceOutOfOrder: return "sequenceOutOfOrder";
    case C::unknownMappingVersion: return "unknownMappingVersion";
    case C::nonFiniteNumber: return "nonFiniteNumber";
    case C::invalidPayload: return "invalidPayload";
    case C::notPermitted: return "notPermitted";
    case C::invalidJSON: return "invalidJSON";
    case C::sessionMismatch: return "sessionMismatch";
    case C::missingSession: return "missingSession";
    case C::rateLimited: return "rateLimited";
    case C::busy: return "busy";
    }
    return "unknown";
}

} // namespace

ProtocolError ProtocolError::frameTooLarge(std::int64_t declared) {
    ProtocolError e(Case::frameTooLarge);
    e.signed_ = declared;
    e.describe();
    return e;
}

ProtocolError ProtocolError::unsupportedMajorVersion(std::int64_t major) {
    ProtocolError e(Case::unsupportedMajorVersion);
    e.signed_ = major;
    e.describe();
    return e;
}

ProtocolError ProtocolError::unknownMessageType(std::string type) {
    ProtocolError e(Case::unknownMessageType);
    e.text_ = std::move(type);
    e.describe();
    return e;
}

// Both numbers go into the two unsigned fields and are read back through expectedGreaterThan() and
// got().
ProtocolError ProtocolError::sequenceOutOfOrder(std::uint64_t expectedGreaterThan, std::uint64_t got) {
    ProtocolError e(Case::sequenceOutOfOrder);
    e.first_ = expectedGreaterThan;
    e.second_ = got;
    e.describe();
    return e;
}

// The version is widened into first_, the field sequenceOutOfOrder also uses; mappingVersion()
// narrows it back without loss.
ProtocolError ProtocolError::unknownMappingVersion(std::uint32_t version) {
    ProtocolError e(Case::unknownMappingVersion);
    e.first_ = version;
    e.describe();
    return e;
}

ProtocolError ProtocolError::nonFiniteNumber(std::string field) {
    ProtocolError e(Case::nonFiniteNumber);
    e.text_ = std::move(field);
    e.describe();
    return e;
}

ProtocolError ProtocolError::invalidPayload(std::string reason) {
    ProtocolError e(Case::invalidPayload);
    e.text_ = std::move(reason);
    e.describe();
    return e;
}

ProtocolError ProtocolError::notPermitted(std::string missing) {
    ProtocolError e(Case::notPermitted);
    e.text_ = std::move(missing);
    e.describe();
    return e;
}

// Cases without values leave every field at its default, so two errors of such a case always
// compare equal.
ProtocolError ProtocolError::invalidJSON() {
    ProtocolError e(Case::invalidJSON);
    e.describe();
    return e;
}

ProtocolError ProtocolError::sessionMismatch() {
    ProtocolError e(Case::sessionMismatch);
    e.describe();
    return e;
}

ProtocolError ProtocolError::missingSession() {
    ProtocolError e(Case::missingSession);
    e.describe();
    return e;
}

ProtocolError ProtocolError::rateLimited() {
    ProtocolError e(Case::rateLimited);
    e.describe();
    return e;
}

ProtocolError ProtocolError::busy() {
    ProtocolError e(Case::busy);
    e.describe();
    return e;
}

// Wire codes differ from the case names and are not derived from them: sequenceOutOfOrder becomes
// sequence, and unknownMappingVersion becomes mapping_version.
std::string_view ProtocolError::code() const {
    switch (case_) {
    case Case::frameTooLarge: return "frame_too_large";
    case Case::unsupportedMajorVersion: return "unsupported_major";
    case Case::unknownMessageType: return "unknown_type";
    case Case::sequenceOutOfOrder: return "sequence";
    case Case::unknownMappingVersion: return "mapping_version";
    case Case::nonFiniteNumber: return "non_finite";
    case Case::invalidPayload: return "invalid_payload";
    case Case::notPermitted: return "not_permitted";
    case Case::invalidJSON: return "invalid_json";
    case Case::sessionMismatch: return "session_mismatch";
    case Case::missingSession: return "missing_session";
    case Case::rateLimited: return "rate_limited";
    case Case::busy: return "busy";
    }
    return "invalid_json";
}

// Formats the case's values and appends them in parentheses only when there are any.
// sequenceOutOfOrder(5, 3) reads sequenceOutOfOrder(expectedGreaterThan: 5, got: 3),
// unsupportedMajorVersion(2) reads unsupportedMajorVersion(2), and busy reads just busy.
void ProtocolError::describe() {
    std::string values;
    switch (case_) {
    case Case::frameTooLarge: values = "declared: " + std::to_string(signed_); break;
    case Case::unsupportedMajorVersion: values = std::to_string(signed_); break;
    case Case::unknownMessageType: values = quoted(text_); break;
    case Case::sequenceOutOfOrder:
        values = "expectedGreaterThan: " + std::to_string(first_) + ", got: " + std::to_string(second_);
        break;
    case Case::unknownMappingVersion: values = std::to_string(first_); break;
    case Case::nonFiniteNumber: values = "field: " + quoted(text_); break;
    case Case::invalidPayload: values = "reason: " + quoted(text_); break;
    case Case::notPermitted: values = quoted(text_); break;
    // The five cases without values fall through here and leave values empty.
    default: break;
    }
    description_ = std::string(caseName(case_));
    if (!values.empty()) {
        description_ += "(" + values + ")";
    }
}

} // namespace quillsway
