/*
 * Plays the pairing and script on a Plasma session after granting the computer program KWin's
 * fake-input permission, which it needs to inject clicks.
 */
#include "KWinGrant.hpp"
#include "PadWaylandEndToEnd.hpp"
#include "transport/DnsSdTestSupport.hpp"
#include "wayland/WaylandTestSupport.hpp"

namespace quillsway::test {
namespace {

TEST(PadEndToEnd, PairsAtTheAppsPromptAndItsScriptClicksOnPlasma) {
    QUILLSWAY_REQUIRE_KDE();
    QUILLSWAY_REQUIRE_AVAHI();
    // ASSERT stops the test here if the grant fails, since every later click would then be lost.
    ASSERT_TRUE(grantKWinFakeInput(testKdeDisplay(), testKdeApplications(), {QUILLSWAY_COMPUTER}));
    pairAtPromptAndPlayScriptOn(testKdeDisplay(), {});
}

} // namespace
} // namespace quillsway::test
