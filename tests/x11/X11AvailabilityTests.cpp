/*
 * Tests X11 input parts when a display is missing, lacks XTEST, or goes away. One test checks
 * permissions by name, through DISPLAY, and with no display at all, where enumeration is empty,
 * the watcher throws and the sink starts unconnected. The other test posts from a thread while a
 * PrivateXServer stops. It expects posting, the watcher and reconnect to fail without throwing,
 * then starts a successor on the same display number and expects reconnect, observation and a new
 * watcher to work.
 */
#include "x11/X11DisplayWatcher.hpp"
#include "x11/X11Displays.hpp"
#include "x11/X11EventSink.hpp"
#include "x11/X11InputPermissions.hpp"

#include "X11TestSupport.hpp"

#include "input/EventPostingInjector.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

namespace quillsway {

// Found by the test framework beside the type.
void PrintTo(const InputPermissions& permissions, std::ostream* out) {
    *out << "{displayReachable " << permissions.displayReachable << ", inputExtension " << permissions.inputExtension
         << "}";
}

namespace {

using test::eventually;
using test::PrivateXServer;
using test::testDisplay;

constexpr InputPermissions granted{true, true};
constexpr InputPermissions denied{false, false};

// Sets or unsets one environment variable while it lives.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        // The previous value is saved before the change, so the destructor restores it, or unsets
        // the variable when there was none.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    // Keeps only the pointer, so the name must outlive this object; only string literals are
    // passed here.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(InputPermissionsCheck, TrueExactlyWhenADisplayOpensAndHasXTest) {
    QUILLSWAY_REQUIRE_DISPLAY();
    EXPECT_EQ(checkX11InputPermissions(testDisplay()), granted);
    EXPECT_EQ(checkX11InputPermissions("no display here"), denied);
    {
        // A server started without XTEST is reachable but has no input extension.
        PrivateXServer withoutXTest(std::nullopt, "-extension XTEST");
        EXPECT_EQ(checkX11InputPermissions(withoutXTest.name()), (InputPermissions{true, false}));
    }
    {
        ScopedEnvironment display("DISPLAY", testDisplay());
        EXPECT_EQ(checkX11InputPermissions(), granted);
    }
    // DISPLAY is unset for the rest of the test, so the four checks that follow see no display at
    // all.
    ScopedEnvironment noDisplay("DISPLAY", nullptr);
    EXPECT_EQ(checkX11InputPermissions(), denied);
    EXPECT_TRUE(enumerateDisplays().empty());
    EXPECT_THROW(X11DisplayWatcher{}, std::runtime_error);
    EXPECT_FALSE(X11EventSink().isConnected());
}

// A server of the test's own goes away while a session posts to it, and another comes up
// on the same display number.
TEST(X11ServerLoss, PostingOutlivesTheServerAndReconnectingFindsItsSuccessor) {
    QUILLSWAY_REQUIRE_DISPLAY();
    // Held in an optional, so reset can end this server before its successor takes the display
    // number.
    std::optional<PrivateXServer> server(std::in_place);
    const std::string name = server->name();
    auto sink = std::make_shared<X11EventSink>(name);
    ASSERT_TRUE(sink->isConnected());
    EventPostingInjector injector(sink);
    X11DisplayWatcher watcher(name);
    {
        X11Observer observer(name);
        injector.move({100, 200});
        ASSERT_TRUE(eventually([&] {
            const auto state = observer.pointer();
            return state.x == 100 && state.y == 200;
        }));
    }

    std::atomic<bool> done = false;
    // Keeps posting moves and toggling shift while the server stops. It is told to finish only
    // after the sink reports the loss.
    std::thread session([&] {
        for (int i = 0; !done; ++i) {
            injector.move({double(i % 1000), 300});
            injector.modifier(ModifierKey::shift, i % 2 == 0 ? ButtonAction::down : ButtonAction::up);
        }
    });
    server->stop();
    EXPECT_TRUE(eventually([&] { return !sink->isConnected(); }));
    done = true;
    session.join();

    injector.button(MouseButton::left, ButtonAction::down, 1, {5, 6});
    injector.releaseAll();
    // The injector still records the location of the last button post even though nothing reached
    // a server.
    EXPECT_EQ(injector.currentLocation(), (Point{5, 6}));
    EXPECT_EQ(checkX11InputPermissions(name), denied);
    EXPECT_TRUE(enumerateDisplays(name).empty());
    // The watcher's descriptor becomes readable at the loss and takeChanges reports it once. After
    // that the watcher is lost and reports no further changes.
    EXPECT_TRUE(test::readableUntil(watcher.fileDescriptor(), [&] { return watcher.takeChanges(); }));
    EXPECT_TRUE(watcher.isLost());
    EXPECT_FALSE(watcher.takeChanges());
    EXPECT_THROW(X11DisplayWatcher{name}, std::runtime_error);
    EXPECT_FALSE(sink->reconnect());
    X11EventSink startedWithoutServer(name);
    EXPECT_FALSE(startedWithoutServer.isConnected());

    server.reset();
    // name has the form ":N", and substr(1) yields the number the successor must reuse.
    PrivateXServer successor(std::stoi(name.substr(1)));
    EXPECT_EQ(checkX11InputPermissions(name), granted);
    ASSERT_TRUE(sink->reconnect());
    EXPECT_TRUE(sink->isConnected());
    // A sink created while no server existed connects on reconnect just as the original one does.
    EXPECT_TRUE(startedWithoutServer.reconnect());
    X11Observer observer(name);
    injector.move({640, 360});
    EXPECT_TRUE(eventually([&] {
        const auto state = observer.pointer();
        return state.x == 640 && state.y == 360;
    }));
    EXPECT_EQ(injector.currentLocation(), (Point{640, 360}));
    EXPECT_NO_THROW(X11DisplayWatcher{name});
}

} // namespace
} // namespace quillsway
