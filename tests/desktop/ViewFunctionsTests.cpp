/*
 * Checks the text and number helpers of ViewFunctions that the views show, each against exact
 * expected strings, with no model or window involved. Table cases are walked with structured
 * bindings, and each failure prints its input so the failing row is named. Display and mapping
 * texts are built from plain DisplayValue, MappingValue and QVariant values.
 */
#include "desktop/ViewFunctions.hpp"
#include "model/ModelValues.hpp"

#include <gtest/gtest.h>

namespace quillsway {
namespace {

// Only four codes map to sentences and five come back unchanged; an empty code, an unknown one, a
// bare "failed" or a listed code with a suffix such as "watchdog_extra" all give nothing, so
// matching is exact, not by prefix.
TEST(ViewFunctions, NoticesShowTheirSentenceTheCodeItselfOrNothing) {
    const struct {
        QString code;
        QString shown;
    } cases[] = {
        {"", ""},
        {"emergency_stop", "Emergency stop: re-enable input to continue."},
        {"not_permitted", "Session start refused: permission to post input is missing."},
        {"busy_rejected", "A second device tried to connect and was rejected."},
        {"failed:tls", "failed:tls"},
        {"connection_failed_reset", "connection_failed_reset"},
        {"watchdog", "watchdog"},
        {"rate_limited", "rate_limited"},
        {"displays_changed", "displays_changed"},
        {"watchdog_extra", ""},
        {"failed", ""},
        {"unknown_code", ""},
    };
    for (const auto& [code, shown] : cases) EXPECT_EQ(ViewFunctions::notice(code), shown) << code.toStdString();
}

// Only an optional plus and decimal digits count: spaces, a minus, hex, exponents and values above
// 65535 (even past int range) give 0, the same as an empty field.
TEST(ViewFunctions, PortFieldAcceptsOnlySignedDecimalsInRange) {
    const struct {
        QString text;
        int port;
    } cases[] = {
        {"8080", 8080}, {"+8080", 8080},
        {"0", 0},       {"65535", 65535},
        {"65536", 0},   {"-5", 0},
        {" 8080", 0},   {"80a0", 0},
        {"", 0},        {"+", 0},
        {"8080 ", 0},   {"0x50", 0},
        {"1e3", 0},     {"99999999999999999999", 0},
    };
    for (const auto& [text, port] : cases) EXPECT_EQ(ViewFunctions::portValue(text), port) << text.toStdString();
    // Zero and negative ports show as an empty field, matching what portValue returns for one.
    EXPECT_EQ(ViewFunctions::portFieldText(0), "");
    EXPECT_EQ(ViewFunctions::portFieldText(-3), "");
    EXPECT_EQ(ViewFunctions::portFieldText(5000), "5000");
}

// Minutes are named only when the window divides into whole minutes: 120000 gives "2 minutes" but
// 90000 stays "90 seconds"; 1500 ms truncates to one second, and a count of one takes the
// singular.
TEST(ViewFunctions, CodeExpiryNamesTheWindowInMinutesOnlyWhenWhole) {
    const struct {
        qint64 windowMs;
        QString length;
    } cases[] = {
        {300'000, "5 minutes"}, {60'000, "1 minute"}, {90'000, "90 seconds"},
        {1'000, "1 second"},    {1'500, "1 second"},  {120'000, "2 minutes"},
    };
    for (const auto& [windowMs, length] : cases) {
        EXPECT_EQ(
            ViewFunctions::codeExpiry(windowMs),
            QStringLiteral("The code expires after %1 and is replaced by a device key once you approve.").arg(length))
            << windowMs;
    }
}

TEST(ViewFunctions, StatusAndSessionControlsFollowTheState) {
    // Disabled input wins over the paired count; with input on, zero devices and one or more
    // devices give different titles.
    EXPECT_EQ(ViewFunctions::statusTitle(false, 2), "Input disabled");
    EXPECT_EQ(ViewFunctions::statusTitle(true, 0), "No paired tablet yet");
    EXPECT_EQ(ViewFunctions::statusTitle(true, 1), "Visible to paired tablets");
    EXPECT_EQ(ViewFunctions::portLine(5000, 2), "Port 5000 \u00B7 2 paired");
    EXPECT_EQ(ViewFunctions::listeningText(0), "not listening");
    EXPECT_EQ(ViewFunctions::listeningText(5000), "listening on 5000");

    // Every state other than active and suspended offers only disconnect.
    const QStringList disconnect{"disconnect"};
    EXPECT_EQ(ViewFunctions::sessionActions("active"), QStringList({"pause", "disconnect"}));
    EXPECT_EQ(ViewFunctions::sessionActions("suspended"), QStringList({"resume", "disconnect"}));
    EXPECT_EQ(ViewFunctions::sessionActions("ready"), disconnect);
    EXPECT_EQ(ViewFunctions::sessionActions("awaitingApproval"), disconnect);

    EXPECT_EQ(ViewFunctions::stateTitle("ready"), "Connected, idle");
    EXPECT_EQ(ViewFunctions::stateTitle("awaitingApproval"), "Pairing request");
    EXPECT_EQ(ViewFunctions::stateTitle("nonsense"), "");
}

TEST(ViewFunctions, MappingAndDisplayTextsNameTheDisplayOrSayItIsGone) {
    // The first display's fractional rectangle and negative x test truncation; the second's last
    // field marks it main.
    const QList<DisplayValue> displays{DisplayValue(DisplayInfo{7, "Left", {-1512.4, 0, 1512.9, 982}, 2, false}),
                                       DisplayValue(DisplayInfo{9, "Main", {0, 0, 1920, 1080}, 1, true})};
    MappingConfig mapping;
    mapping.mappingVersion = 3;
    mapping.mode = PointerMode::absolute;
    mapping.displayID = 9;
    EXPECT_EQ(ViewFunctions::mappedDisplayName(MappingValue(mapping), displays, "\u2014"), "Main");
    EXPECT_EQ(ViewFunctions::mappingSummary(MappingValue(mapping), displays), "v3 \u00B7 absolute \u00B7 Main");
    // ID 8 matches no display: the name falls back to the given placeholder while the summary
    // shows "?", and an empty mapping gives only the dash.
    mapping.displayID = 8;
    EXPECT_EQ(ViewFunctions::mappedDisplayName(MappingValue(mapping), displays, "\u2014"), "\u2014");
    EXPECT_EQ(ViewFunctions::mappingSummary(MappingValue(mapping), displays), "v3 \u00B7 absolute \u00B7 ?");
    EXPECT_EQ(ViewFunctions::mappingSummary(MappingValue(), displays), "\u2014");

    // Fractions are dropped, not rounded.
    EXPECT_EQ(ViewFunctions::displaySummary(displays[0]), "1512\u00D7982 pixels at -1512,0, scale 2");
    EXPECT_EQ(ViewFunctions::displaySummary(displays[1]), "1920\u00D71080 pixels at 0,0, scale 1 \u00B7 main");
    // An empty QVariant shows a dash; 1.236 rounds to two decimals.
    EXPECT_EQ(ViewFunctions::milliseconds(QVariant()), "\u2014");
    EXPECT_EQ(ViewFunctions::milliseconds(1.236), "1.24 ms");
}

} // namespace
} // namespace quillsway
