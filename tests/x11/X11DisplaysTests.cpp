/*
 * Tests enumerateDisplays and X11DisplayWatcher against monitors set on the shared Xvfb with the
 * xrandr tool. The fixture opens an X11Observer for its own requests, sets LEFT and RIGHT side by
 * side on one wide screen, and can write an EDID on the first output. After each test it removes
 * those monitors and the EDID. summary reduces each display to name, frame and main flag while
 * checking for a nonzero id and scale 1. The tests cover order, the main flag and stable ids, EDID
 * names, and watcher notices.
 */
#include "x11/X11DisplayWatcher.hpp"
#include "x11/X11Displays.hpp"

#include "EdidBlock.hpp"
#include "X11TestSupport.hpp"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quillsway {
namespace {

using test::testDisplay;

// Changes the shared Xvfb's monitors with the xrandr tool, as a user would, and gives the
// server back its one automatic monitor (over its one output, "screen") afterwards.
class MonitorLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUILLSWAY_REQUIRE_DISPLAY();
        observer_.emplace(testDisplay());
    }

    void TearDown() override {
        // SetUp set nothing when no display was found, so there is nothing to undo.
        if (testDisplay() == nullptr) return;
        removeMonitors();
        if (observer_) {
            // Deletes any EDID that setEdid left on the first output. XSync waits until the server
            // has done it, so the next test starts clean.
            XRRDeleteOutputProperty(observer_->display(), output(), XInternAtom(observer_->display(), "EDID", False));
            XSync(observer_->display(), False);
        }
    }

    // Fails the test with the tool's output on a nonzero exit. The ASSERT returns only from this
    // helper, so the caller carries on after a failure.
    static void xrandr(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"xrandr", "-d", testDisplay()});
        test::ChildProcess tool(arguments);
        const std::string output = tool.readAll();
        ASSERT_EQ(tool.wait(), 0) << output;
    }

    // The server refuses to set a monitor again under a name it has.
    static void removeMonitors() {
        for (const char* name : {"LEFT", "RIGHT", "MIDDLE"}) {
            test::ChildProcess deletion({"xrandr", "-d", testDisplay(), "--delmonitor", name});
            // The exit status is ignored, because deleting a name that is not set fails and that
            // is expected here.
            deletion.wait();
        }
    }

    // The two monitors of one wide screen; `primary` is "LEFT", "RIGHT" or empty.
    static void setTwoMonitors(const std::string& primary) {
        removeMonitors();
        // In xrandr's setmonitor, a leading * makes the monitor primary, and geometry is
        // pixels/millimetres for width and height, then +x+y. LEFT is set over the output
        // "screen"; RIGHT over none.
        xrandr(
            {"--setmonitor", (primary == "LEFT" ? "*" : "") + std::string("LEFT"), "1920/508x1080/286+0+0", "screen"});
        xrandr({"--setmonitor", (primary == "RIGHT" ? "*" : "") + std::string("RIGHT"), "1920/508x1080/286+1920+0",
                "none"});
    }

    // Returns the first output in the root window's screen resources, or None when there are none;
    // the resources are freed before returning.
    RROutput output() {
        XRRScreenResources* resources =
            XRRGetScreenResources(observer_->display(), DefaultRootWindow(observer_->display()));
        const RROutput first = resources->noutput > 0 ? resources->outputs[0] : None;
        XRRFreeScreenResources(resources);
        return first;
    }

    void setEdid(const std::vector<std::uint8_t>& edid) {
        Display* display = observer_->display();
        // Writes the block as 8-bit items, replacing any EDID already there; XSync makes the
        // change visible before enumeration.
        XRRChangeOutputProperty(display, output(), XInternAtom(display, "EDID", False), XA_INTEGER, 8, PropModeReplace,
                                edid.data(), static_cast<int>(edid.size()));
        XSync(display, False);
    }

    std::optional<X11Observer> observer_;
};

struct Expected {
    std::string name;
    Rect frame;
    bool isMain;
    friend bool operator==(const Expected&, const Expected&) = default;
};

// The EXPECTs inside check each display's id and scale while building the list that is compared.
std::vector<Expected> summary(const std::vector<DisplayInfo>& displays) {
    std::vector<Expected> result;
    for (const auto& display : displays) {
        EXPECT_NE(display.id, 0u) << display.name;
        EXPECT_EQ(display.scale, 1) << display.name;
        result.push_back({display.name, display.frame, display.isMain});
    }
    return result;
}

void PrintTo(const Expected& display, std::ostream* out) {
    *out << display.name << " " << display.frame.x << "," << display.frame.y << " " << display.frame.width << "x"
         << display.frame.height << (display.isMain ? " main" : "");
}

TEST_F(MonitorLayoutTest, TwoMonitorsListTheirNamesFramesAndTheMainOneWithIdsThatStay) {
    const Rect left{0, 0, 1920, 1080};
    const Rect right{1920, 0, 1920, 1080};
    const struct {
        std::string primary;
        std::vector<Expected> expected;
    } cases[] = {
        {"LEFT", {{"LEFT", left, true}, {"RIGHT", right, false}}},
        // The server lists the primary monitor first.
        {"RIGHT", {{"RIGHT", right, true}, {"LEFT", left, false}}},
        {"", {{"LEFT", left, true}, {"RIGHT", right, false}}},
    };
    // Maps each monitor name to the first id seen for it, across all three primary choices.
    std::map<std::string, std::uint32_t> ids;
    for (const auto& c : cases) {
        SCOPED_TRACE("primary: " + c.primary);
        setTwoMonitors(c.primary);
        const auto displays = enumerateDisplays(testDisplay());
        EXPECT_EQ(summary(displays), c.expected);
        // A second enumeration must return the same list, so the results are stable between calls.
        EXPECT_EQ(enumerateDisplays(testDisplay()), displays);
        for (const auto& display : displays) {
            // A monitor keeps its id while it keeps its name, whatever else changes.
            const auto [known, added] = ids.emplace(display.name, display.id);
            EXPECT_EQ(known->second, display.id) << display.name;
        }
    }
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_NE(ids["LEFT"], ids["RIGHT"]);
}

TEST_F(MonitorLayoutTest, AnOutputsEdidNamesItsMonitor) {
    setTwoMonitors("LEFT");
    const auto before = enumerateDisplays(testDisplay());
    setEdid(test::edidBlock({{0, ""}, {0xFF, "SN42\n"}, {0xFC, "Quillsway 27\n"}}));
    const auto after = enumerateDisplays(testDisplay());
    ASSERT_EQ(after.size(), 2u);
    ASSERT_EQ(before.size(), 2u);
    // LEFT shows the output "screen"; RIGHT has no output to ask.
    EXPECT_EQ(after[0].name, "Quillsway 27");
    // The EDID replaces the shown name, but the monitor keeps its id.
    EXPECT_EQ(after[0].id, before[0].id);
    EXPECT_EQ(after[1], before[1]);
}

TEST_F(MonitorLayoutTest, TheWatcherReportsAMonitorAddedAndRemoved) {
    setTwoMonitors("LEFT");
    X11DisplayWatcher watcher(testDisplay());
    // Nothing is pending right after the watcher is created.
    EXPECT_FALSE(watcher.takeChanges());
    const auto two = enumerateDisplays(testDisplay());
    const auto changeArrives = [&] {
        // Waits on the watcher's descriptor with takeChanges as the check for a reported change.
        return test::readableUntil(watcher.fileDescriptor(), [&] { return watcher.takeChanges(); });
    };

    // MIDDLE is 1280x720 at 1280,0, overlapping both LEFT and RIGHT, and is listed third.
    xrandr({"--setmonitor", "MIDDLE", "1280/338x720/190+1280+0", "none"});
    EXPECT_TRUE(changeArrives());
    const auto three = enumerateDisplays(testDisplay());
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[2].name, "MIDDLE");
    EXPECT_EQ(three[2].frame, (Rect{1280, 0, 1280, 720}));
    // The change has already been taken, so nothing further is pending.
    EXPECT_FALSE(watcher.takeChanges());

    xrandr({"--delmonitor", "MIDDLE"});
    EXPECT_TRUE(changeArrives());
    // Removing MIDDLE brings back exactly the two-monitor list seen before.
    EXPECT_EQ(enumerateDisplays(testDisplay()), two);
    EXPECT_FALSE(watcher.isLost());
}

} // namespace
} // namespace quillsway
