/*
 * Checks that each ProtocolError case maps to one fixed wire code and to a description rendering
 * its arguments, that what() returns that description, that equality compares both the case and
 * its values, and that ErrorMessage::from takes the wire code and either the given text or the
 * description.
 */
#include "protocol/ErrorMessage.hpp"
#include "protocol/ProtocolError.hpp"

#include <gtest/gtest.h>

namespace quillsway {
namespace {

TEST(ProtocolError, CodesAndDescriptions) {
    struct Case {
        ProtocolError error;
        std::string code;
        std::string description;
    };
    // Arguments show up in descriptions by label: sequenceOutOfOrder(5, 3) renders as
    // "expectedGreaterThan: 5, got: 3", and string arguments are quoted.
    const std::vector<Case> cases = {
        {ProtocolError::frameTooLarge(65537), "frame_too_large", "frameTooLarge(declared: 65537)"},
        {ProtocolError::unsupportedMajorVersion(2), "unsupported_major", "unsupportedMajorVersion(2)"},
        {ProtocolError::unknownMessageType("Ping"), "unknown_type", "unknownMessageType(\"Ping\")"},
        {ProtocolError::sequenceOutOfOrder(5, 3), "sequence", "sequenceOutOfOrder(expectedGreaterThan: 5, got: 3)"},
        {ProtocolError::unknownMappingVersion(4), "mapping_version", "unknownMappingVersion(4)"},
        {ProtocolError::nonFiniteNumber("y"), "non_finite", "nonFiniteNumber(field: \"y\")"},
        {ProtocolError::invalidPayload("x range"), "invalid_payload", "invalidPayload(reason: \"x range\")"},
        {ProtocolError::notPermitted("pairing mode"), "not_permitted", "notPermitted(\"pairing mode\")"},
        {ProtocolError::invalidJSON(), "invalid_json", "invalidJSON"},
        {ProtocolError::sessionMismatch(), "session_mismatch", "sessionMismatch"},
        {ProtocolError::missingSession(), "missing_session", "missingSession"},
        {ProtocolError::rateLimited(), "rate_limited", "rateLimited"},
        {ProtocolError::busy(), "busy", "busy"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.code(), c.code);
        EXPECT_EQ(c.error.description(), c.description);
        // what() must give the same text as description(), so a caught std::exception reports what
        // the wire error says.
        EXPECT_STREQ(c.error.what(), c.description.c_str());
    }
    // A quote inside a string argument is escaped with a backslash: a"b is written as "a\"b"
    // inside the quotes.
    EXPECT_EQ(ProtocolError::unknownMessageType("a\"b").description(), "unknownMessageType(\"a\\\"b\")");
}

TEST(ProtocolError, EqualityComparesCaseAndValues) {
    EXPECT_EQ(ProtocolError::sequenceOutOfOrder(5, 3), ProtocolError::sequenceOutOfOrder(5, 3));
    EXPECT_NE(ProtocolError::sequenceOutOfOrder(5, 3), ProtocolError::sequenceOutOfOrder(5, 4));
    // The same string in two different cases is unequal, so equality checks the case as well as
    // the values.
    EXPECT_NE(ProtocolError::invalidPayload("x"), ProtocolError::nonFiniteNumber("x"));
}

TEST(ErrorMessage, CarriesTheWireCodeAndTheGivenTextOrTheDescription) {
    EXPECT_EQ(ErrorMessage::from(ProtocolError::busy()), (ErrorMessage{"busy", "busy"}));
    EXPECT_EQ(ErrorMessage::from(ProtocolError::sequenceOutOfOrder(5, 3)),
              (ErrorMessage{"sequence", "sequenceOutOfOrder(expectedGreaterThan: 5, got: 3)"}));
    EXPECT_EQ(ErrorMessage::from(ProtocolError::unknownMessageType("x"), "Unknown message."),
              (ErrorMessage{"unknown_type", "Unknown message."}));
    // An empty given text is kept as empty rather than replaced by the description; only leaving
    // the text out uses the description.
    EXPECT_EQ(ErrorMessage::from(ProtocolError::invalidJSON(), ""), (ErrorMessage{"invalid_json", ""}));
}

} // namespace
} // namespace quillsway
