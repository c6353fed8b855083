/*
 * Tests the JSON form of DiagnosticsSnapshot. toJson writes twelve always-present fields in a
 * fixed order, then the optional statistics, peer name and remote capabilities only when they are
 * set. It throws invalid_argument for non-finite numbers or a peer name that is not UTF-8.
 * fromJson yields an empty result for anything that is not a complete, correctly typed snapshot;
 * it treats null as absent and skips unknown keys. A snapshot written and read back must compare
 * equal.
 */
#include "session/DiagnosticsSnapshot.hpp"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillsway {
namespace {

// Lists top-level keys in document order, which is how the tests check the field order. GetObject
// expects the text to parse as an object.
std::vector<std::string> keysOf(const std::string& json) {
    rapidjson::Document document;
    document.Parse(json.c_str());
    std::vector<std::string> keys;
    for (const auto& member : document.GetObject()) keys.emplace_back(member.name.GetString());
    return keys;
}

// The values stress writing: int64 max bytes, a 1e-6 duration, and a peer name with a slash,
// embedded quotes and non-ASCII bytes.
DiagnosticsSnapshot everyFieldSet() {
    DiagnosticsSnapshot s;
    s.state = SessionState::awaitingApproval;
    s.framesSent = 1;
    s.framesReceived = 2;
    s.bytesSent = std::numeric_limits<std::int64_t>::max();
    s.bytesReceived = 4;
    s.samplesCaptured = 5;
    s.samplesCoalesced = 6;
    s.rejectedFrames = 7;
    s.queueDepth = 8;
    s.failedHandshakes = 9;
    s.inputRateHz = 120.5;
    s.lastRTTMs = 0.1;
    s.medianRTTMs = 2.25;
    s.p95ProcessingMs = 1e-6;
    s.peerName = "Ana's tablet / \xC3\xA9\"quoted\"";
    s.remoteCapabilities =
        Capabilities{CaptureCapabilities{true, false, true, false}, InjectionCapabilities{true, "none", 2},
                     TransportCapabilities{65536, 8, 500, 2000}};
    return s;
}

TEST(DiagnosticsSnapshot, DefaultJsonHoldsOnlyTheFieldsThatAreAlwaysPresent) {
    const auto json = DiagnosticsSnapshot().toJson();
    const std::vector<std::string> expected = {
        "state",           "protocolVersion",  "framesSent",     "framesReceived", "bytesSent",        "bytesReceived",
        "samplesCaptured", "samplesCoalesced", "rejectedFrames", "queueDepth",     "failedHandshakes", "inputRateHz",
    };
    EXPECT_EQ(keysOf(json), expected);
    EXPECT_NE(json.find("\"state\":\"idle\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"protocolVersion\":\"1.0\""), std::string::npos) << json;
    // The default reads back equal, so absent optionals stay absent through a round trip.
    EXPECT_EQ(DiagnosticsSnapshot::fromJson(json), DiagnosticsSnapshot());
}

TEST(DiagnosticsSnapshot, EveryFieldSurvivesJson) {
    const auto snapshot = everyFieldSet();
    const auto json = snapshot.toJson();
    EXPECT_EQ(DiagnosticsSnapshot::fromJson(json), snapshot) << json;
    EXPECT_NE(json.find("tablet / "), std::string::npos) << "a slash is written as it stands: " << json;
    // The 12 fixed keys plus lastRTTMs, medianRTTMs, p95ProcessingMs, peerName and
    // remoteCapabilities make 17.
    EXPECT_EQ(keysOf(json).size(), 17u);
    // The exact text pins the key order, 1e-6 written as 0.000001 rather than in exponent form,
    // and escaping limited to the quotes inside the name.
    EXPECT_EQ(json, R"({"state":"awaitingApproval","protocolVersion":"1.0","framesSent":1,"framesReceived":2,)"
                    R"("bytesSent":9223372036854775807,"bytesReceived":4,"samplesCaptured":5,"samplesCoalesced":6,)"
                    R"("rejectedFrames":7,"queueDepth":8,"failedHandshakes":9,"inputRateHz":120.5,"lastRTTMs":0.1,)"
                    R"("medianRTTMs":2.25,"p95ProcessingMs":0.000001,)"
                    "\"peerName\":\"Ana's tablet / \xC3\xA9\\\"quoted\\\"\","
                    R"("remoteCapabilities":{"capture":{"pencil":true,"hover":false,"pressure":true,"tilt":false},)"
                    R"("injection":{"eventPostingAllowed":true,"pressureSupport":"none","displayCount":2},)"
                    R"("transport":{"maxFrameBytes":65536,"batchIntervalMs":8,"heartbeatIntervalMs":500,)"
                    R"("watchdogTimeoutMs":2000}}})");

    DiagnosticsSnapshot transportOnly;
    // Capabilities without capture and injection write only their transport part.
    transportOnly.remoteCapabilities =
        Capabilities{std::nullopt, std::nullopt, TransportCapabilities{65536, 8, 500, 2000}};
    const auto shortJson = transportOnly.toJson();
    EXPECT_NE(shortJson.find("\"remoteCapabilities\":{\"transport\":{"), std::string::npos) << shortJson;
    EXPECT_EQ(DiagnosticsSnapshot::fromJson(shortJson), transportOnly);
}

TEST(DiagnosticsSnapshot, ReadsNullAsAbsentAndIgnoresUnknownKeys) {
    const std::string base = R"({"state":"active","protocolVersion":"1.0","framesSent":1,"framesReceived":2,)"
                             R"("bytesSent":3,"bytesReceived":4,"samplesCaptured":5,"samplesCoalesced":6,)"
                             R"("rejectedFrames":7,"queueDepth":8,"failedHandshakes":10,"inputRateHz":9)";
    // Unknown keys are skipped even when they hold 100,000 levels of nested arrays; the read must
    // still succeed.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    const auto read = DiagnosticsSnapshot::fromJson(
        base + R"(,"lastRTTMs":null,"peerName":null,"remoteCapabilities":null,"extra":)" + deep + "}");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->state, SessionState::active);
    EXPECT_EQ(read->queueDepth, 8);
    EXPECT_EQ(read->failedHandshakes, 10);
    EXPECT_EQ(read->inputRateHz, 9.0);
    EXPECT_FALSE(read->lastRTTMs || read->peerName || read->remoteCapabilities);
}

TEST(DiagnosticsSnapshot, RefusesTextThatIsNotASnapshot) {
    const auto valid = DiagnosticsSnapshot().toJson();
    // replace depends on the default text holding each searched piece exactly, such as
    // "inputRateHz":0.0. If a piece were missing, find would return npos and replace would throw
    // out_of_range.
    const auto replaced = [&valid](const std::string& from, const std::string& to) {
        auto text = valid;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // Each text breaks one rule. The cases are: empty or non-object text, missing or truncated
    // content, a miscased or null state, and a fractional, quoted or beyond-int64 count. Others
    // are an infinite rate, a numeric version, a wrongly typed or incomplete-byte peer name, empty
    // or array capabilities, and a capture block holding only pencil.
    const std::vector<std::string> texts = {
        "",
        "[]",
        "{}",
        valid.substr(0, valid.size() - 1),
        replaced("\"state\":\"idle\"", "\"state\":\"Idle\""),
        replaced("\"state\":\"idle\"", "\"state\":null"),
        replaced("\"state\":\"idle\",", ""),
        replaced("\"framesSent\":0", "\"framesSent\":1.5"),
        replaced("\"framesSent\":0", "\"framesSent\":\"0\""),
        replaced("\"framesSent\":0", "\"framesSent\":9223372036854775808"),
        replaced("\"inputRateHz\":0.0", "\"inputRateHz\":1e999"),
        replaced("\"protocolVersion\":\"1.0\"", "\"protocolVersion\":1.0"),
        replaced("\"queueDepth\":0", "\"queueDepth\":0,\"peerName\":5"),
        replaced("\"queueDepth\":0", "\"queueDepth\":0,\"peerName\":\"\xC3\""),
        replaced("\"queueDepth\":0", "\"queueDepth\":0,\"remoteCapabilities\":{}"),
        replaced("\"queueDepth\":0", "\"queueDepth\":0,\"remoteCapabilities\":[]"),
        replaced("\"queueDepth\":0",
                 "\"queueDepth\":0,\"remoteCapabilities\":{\"capture\":{\"pencil\":true},\"transport\":"
                 "{\"maxFrameBytes\":1,\"batchIntervalMs\":1,\"heartbeatIntervalMs\":1,\"watchdogTimeoutMs\":1}}"),
    };
    for (const auto& text : texts) {
        EXPECT_FALSE(DiagnosticsSnapshot::fromJson(text)) << text;
    }
}

TEST(DiagnosticsSnapshot, WritingFailsForWhatJsonCannotCarry) {
    // Four full snapshots, each broken in one field: infinite rate, NaN RTT, negative-infinite
    // p95, and a peer name of bytes that do not form UTF-8.
    std::vector<DiagnosticsSnapshot> snapshots(4, everyFieldSet());
    snapshots[0].inputRateHz = std::numeric_limits<double>::infinity();
    snapshots[1].lastRTTMs = std::numeric_limits<double>::quiet_NaN();
    snapshots[2].p95ProcessingMs = -std::numeric_limits<double>::infinity();
    snapshots[3].peerName = "\xFF\xFE";
    for (const auto& snapshot : snapshots) {
        EXPECT_THROW(snapshot.toJson(), std::invalid_argument);
    }
}

} // namespace
} // namespace quillsway
