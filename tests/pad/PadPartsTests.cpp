/*
 * Unit tests for the pad's parsers. TargetResolver::hostPort turns host:port text into an endpoint
 * and rejects anything ambiguous or out of range. TargetResolver::matches picks a discovered
 * computer by its exact name or by its id in either case. PairCommand::codeFrom accepts a pairing
 * code typed with groups or spaces in any case, or scanned as its payload URL. It refuses a short
 * code and any URL that is not the payload form.
 */
#include "PairCommand.hpp"
#include "TargetResolver.hpp"
#include "pairing/PairingCode.hpp"

#include <gtest/gtest.h>

namespace quillsway {
namespace {

TEST(TargetResolverTest, HostAndPortOrNothing) {
    struct Case {
        const char* text;
        std::optional<Endpoint::HostPort> expected;
    };
    // Ports run from 1 to 65535 and must be all digits. The host may not be empty. An IPv6 host
    // needs brackets, which are stripped from the result, so "[::1]:65535" gives host "::1".
    const Case cases[] = {
        {"127.0.0.1:4242", Endpoint::HostPort{"127.0.0.1", 4242}},
        {"desk.local:1", Endpoint::HostPort{"desk.local", 1}},
        {"[::1]:65535", Endpoint::HostPort{"::1", 65535}},
        {"::1:4242", std::nullopt}, // without brackets the port is ambiguous
        {"desk:0", std::nullopt},
        {"desk:65536", std::nullopt},
        {"desk:42x", std::nullopt},
        {"desk:", std::nullopt},
        {":4242", std::nullopt},
        {"[]:4242", std::nullopt},
        {"Living Room", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A name with no port, such as "Living Room", also gives nothing here, which leaves it to
        // be looked up by name.
        const auto endpoint = TargetResolver::hostPort(c.text);
        if (!c.expected) {
            EXPECT_FALSE(endpoint.has_value());
            continue;
        }
        ASSERT_TRUE(endpoint.has_value());
        // The endpoint holds a variant. std::get throws if it holds a Service instead, and gtest
        // then fails the test.
        EXPECT_EQ(std::get<Endpoint::HostPort>(endpoint->value), *c.expected);
    }
}

TEST(TargetResolverTest, ADiscoveredComputerIsNamedExactlyOrByItsIdInAnyCase) {
    const auto id = *Uuid::parse("0A0B0C0D-1111-4222-8333-444455556666");
    const DiscoveredService desk{"Desk", Endpoint{Endpoint::Service{"Desk", "_quillsway._tcp", "local"}}, id, 1};
    // A name match is exact: it is case-sensitive and the text is not trimmed, as the two refusals
    // below show. The id matches in lower case too.
    EXPECT_TRUE(TargetResolver::matches(desk, "Desk"));
    EXPECT_TRUE(TargetResolver::matches(desk, "0a0b0c0d-1111-4222-8333-444455556666"));
    EXPECT_FALSE(TargetResolver::matches(desk, "desk"));
    EXPECT_FALSE(TargetResolver::matches(desk, "Desk "));
}

TEST(PairCommandTest, TheCodeAsTypedOrScanned) {
    const auto code = PairingCode::generate();
    std::string spaced;
    // Each character is lower-cased and followed by a space, so codeFrom must both drop spaces and
    // fold case.
    for (const char c : code.normalized()) spaced += std::string(1, static_cast<char>(std::tolower(c))) + " ";
    EXPECT_EQ(PairCommand::codeFrom(code.grouped()), code);
    EXPECT_EQ(PairCommand::codeFrom(spaced), code);
    EXPECT_EQ(PairCommand::codeFrom(code.payloadURL(*Uuid::parse("0A0B0C0D-1111-4222-8333-444455556666"), 4242)), code);
    // A code one character short is refused rather than padded or accepted.
    EXPECT_FALSE(PairCommand::codeFrom(code.normalized().substr(1)));
    // The right code inside a URL that is not the code's own payload form is still refused.
    EXPECT_FALSE(PairCommand::codeFrom("https://pair?v=1&code=" + code.normalized()));
}

} // namespace
} // namespace quillsway
