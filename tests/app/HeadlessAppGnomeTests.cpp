#include "CompositorEndToEnd.hpp"
#include "wayland/WaylandTestSupport.hpp"

#include <chrono>

namespace quillsway::test {
namespace {

using namespace std::chrono_literals;

// What the app prints once GNOME lets it post input, and when the person refuses.
constexpr const char* grantedText = "portal: the desktop lets Quillsway post input";
constexpr const char* refusedText = "Your desktop did not let Quillsway control it";

std::vector<std::string> gnomeSession() {
    return {"DBUS_SESSION_BUS_ADDRESS=" + std::string(testGnomeBus()), "XDG_CURRENT_DESKTOP=GNOME"};
}

// Answers the next dialog of the portal as a person would; ends by itself.
ChildProcess answerDialog(const std::string& answer) {
    return ChildProcess({"sh", "-c", std::string(testGnomeConsent()) + " " + answer});
}

bool answered(ChildProcess& consent) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        consent.readFor(50ms);
        if (const auto status = consent.ended()) return WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    }
    return false;
}

// On GNOME the person allows remote interaction in the portal's dialog; the app then reaches
// native windows through the portal's session.
TEST(HeadlessApp, PairsDrivesTheGnomePointerThroughThePortalAndStopsCleanly) {
    QUILLSWAY_REQUIRE_GNOME_PORTAL();
    auto consent = answerDialog("allow");
    pairDriveAndStopOnCompositor(testGnomeDisplay(), gnomeSession(), grantedText);
    EXPECT_TRUE(answered(consent)) << consent.output();
}

// Refused, the app says so plainly and posts nothing; asked again and allowed, input flows.
TEST(HeadlessApp, SaysWhenGnomeRefusesAndAsksAgain) {
    QUILLSWAY_REQUIRE_GNOME_PORTAL();
    for (const std::string refusal : {"switch-off", "cancel"}) {
        SCOPED_TRACE(refusal);
        TemporaryFolder home;
        std::vector<std::string> variables{"HOME=" + home.path().string(),
                                           "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
                                           "XDG_DATA_HOME=" + (home.path() / "data").string(), "PATH=/usr/bin:/bin",
                                           "WAYLAND_DISPLAY=" + std::string(testGnomeDisplay())};
        for (const auto& variable : gnomeSession()) variables.push_back(variable);
        auto consent = answerDialog(refusal);
        ChildProcess app({QUILLSWAY_COMPUTER, "--headless"}, ChildProcess::Terminal{variables});
        asio::io_context io;
        const auto dump = [&] { return "the app printed:\n" + app.output(); };
        ASSERT_TRUE(until(
            app, io, [&] { return app.output().find(refusedText) != std::string::npos; }, 60s))
            << dump() << consent.output();
        EXPECT_TRUE(answered(consent)) << consent.output();
        EXPECT_EQ(app.output().find(grantedText), std::string::npos) << dump();

        auto again = answerDialog("allow");
        ASSERT_TRUE(app.write("ask\n"));
        EXPECT_TRUE(until(
            app, io, [&] { return app.output().find(grantedText) != std::string::npos; }, 60s))
            << dump();
        EXPECT_TRUE(answered(again)) << again.output();
        ASSERT_TRUE(app.write("quit\n"));
        ASSERT_TRUE(until(app, io, [&] { return app.ended().has_value(); })) << dump();
    }
}

} // namespace
} // namespace quillsway::test
