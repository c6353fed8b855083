#include "AppFixture.hpp"
#include "displays/DisplayChangeNotifier.hpp"
#include "x11/X11DisplayWatcher.hpp"
#include "x11/X11TestSupport.hpp"

namespace quillsway::test {
namespace {

// The X server going away is reported once; when one is back on that display the
// notifier says so and that the displays changed.
TEST(DisplayChangeNotifier, ReportsAVanishedServerAndFindsItsSuccessor) {
    application();
    auto server = std::make_optional<PrivateXServer>();
    const int number = server->number();
    DisplayChangeNotifier notifier([name = server->name()] { return std::make_unique<X11DisplayWatcher>(name); });
    ASSERT_TRUE(notifier.isConnected());
    std::vector<std::string> heard;
    QObject::connect(&notifier, &DisplayChangeNotifier::connectionChanged,
                     [&](bool connected) { heard.push_back(connected ? "back" : "lost"); });
    QObject::connect(&notifier, &DisplayChangeNotifier::displaysChanged, [&] { heard.push_back("changed"); });
    AppFixture f;

    server.reset();
    ASSERT_TRUE(f.waitUntil([&] { return !heard.empty() && heard.back() == "lost"; }));
    EXPECT_FALSE(notifier.isConnected());
    PrivateXServer successor(number);
    EXPECT_TRUE(f.waitUntil([&] { return heard.back() == "changed"; }));
    EXPECT_TRUE(notifier.isConnected());
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "lost"), 1);
    EXPECT_EQ(heard.end()[-2], "back");
}

} // namespace
} // namespace quillsway::test
