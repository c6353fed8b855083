/*
 * Plays the same pairing and script on a GNOME session while a helper answers its consent dialog
 * with allow, and also requires that the dialog was answered.
 */
#include "PadWaylandEndToEnd.hpp"
#include "app/GnomeConsent.hpp"
#include "transport/DnsSdTestSupport.hpp"

namespace quillsway::test {
namespace {

TEST(PadEndToEnd, PairsAtTheAppsPromptAndItsScriptClicksOnGnome) {
    QUILLSWAY_REQUIRE_GNOME_PORTAL();
    QUILLSWAY_REQUIRE_AVAHI();
    auto consent = answerDialog("allow");
    pairAtPromptAndPlayScriptOn(testGnomeDisplay(), gnomeSession(), grantedText);
    // The consent helper's output is printed on failure, to show what the dialog did instead.
    EXPECT_TRUE(answered(consent)) << consent.output();
}

} // namespace
} // namespace quillsway::test
