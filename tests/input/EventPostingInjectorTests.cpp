/*
 * Tests an injector that turns pointer, button, wheel and modifier calls into system events posted
 * through a Sink. Each test hands it a RecordingSink, which stores every posted event and answers
 * the pointer-location query from a settable field. The test drives the injector, drains the sink
 * with take() and compares the whole event list, so both extra and missing events fail. The cases
 * pin which held button a motion drags, how modifiers ride on events, how fractional scrolls carry
 * over, what releaseAll lifts and in which order, and where currentLocation comes from.
 */
#include "input/EventPostingInjector.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace quillsway {

using Sink = EventPostingInjector::Sink;

// Declared in namespace quillsway so gtest finds it by argument-dependent lookup and prints events
// readably on a mismatch. Modifiers are printed in allCases order, so two equal sets always print
// alike.
void PrintTo(const Sink::Event& event, std::ostream* os) {
    const auto printModifiers = [os](EnumSet<ModifierKey> modifiers) {
        *os << " {";
        for (const auto key : allCases<ModifierKey>()) {
            if (modifiers.contains(key)) *os << " " << rawValue(key);
        }
        *os << " }";
    };
    // The if constexpr chain ends in a plain else that handles the key-change alternative. Every
    // alternative has a modifiers field, so the set is printed after any of them.
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, Sink::Motion>) {
                *os << "motion(" << e.position.x << ", " << e.position.y << ", "
                    << (e.dragged ? rawValue(*e.dragged) : "none") << ")";
            } else if constexpr (std::is_same_v<T, Sink::ButtonChange>) {
                *os << "button(" << rawValue(e.button) << ", " << rawValue(e.action) << ", " << e.clickCount << ", "
                    << e.position.x << ", " << e.position.y << ")";
            } else if constexpr (std::is_same_v<T, Sink::Wheel>) {
                *os << "wheel(" << e.vertical << ", " << e.horizontal << ", " << e.position.x << ", " << e.position.y
                    << ")";
            } else {
                *os << "key(" << rawValue(e.key) << ", " << rawValue(e.action) << ")";
            }
            printModifiers(e.modifiers);
        },
        event);
}

namespace {

// Keeps what would have reached the system.
struct RecordingSink final : Sink {
    std::optional<Point> location;
    std::vector<Event> events;

    // An empty location makes the injector fall back on positions it placed itself, as the last
    // test shows.
    std::optional<Point> pointerLocation() override { return location; }
    void post(const Event& event) override { events.push_back(event); }

    // Swapping in an empty vector means each check sees only the events posted since the previous
    // take().
    std::vector<Event> take() { return std::exchange(events, {}); }
};

using Events = std::vector<Sink::Event>;
using Modifiers = EnumSet<ModifierKey>;
constexpr auto down = ButtonAction::down;
constexpr auto up = ButtonAction::up;
constexpr Point p{300, 200};

struct EventPostingInjectorTest : testing::Test {
    // The sink is shared with the injector and kept here to read what was posted. It is declared
    // before injector, so it is initialised first and is ready when the injector is built from it.
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    EventPostingInjector injector{sink};
};

// The dragged button is the first held one in the order left, right, middle, whatever the press
// order: pressing middle, right, then left still drags left.
TEST_F(EventPostingInjectorTest, MotionDragsTheFirstHeldButtonOfLeftRightMiddle) {
    struct Case {
        std::vector<MouseButton> held;
        std::optional<MouseButton> dragged;
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{MouseButton::left}, MouseButton::left},
        {{MouseButton::middle, MouseButton::right, MouseButton::left}, MouseButton::left},
        {{MouseButton::middle, MouseButton::right}, MouseButton::right},
        {{MouseButton::middle}, MouseButton::middle},
    };
    for (const auto& c : cases) {
        for (const auto button : c.held) injector.button(button, down, 1, p);
        // Drops the button-down events so that only the motion is compared.
        sink->take();
        injector.move({10, 20});
        EXPECT_EQ(sink->take(), (Events{Sink::Motion{{10, 20}, c.dragged, {}}})) << c.held.size() << " held";
        // Clears the held buttons so that the next case starts with none.
        injector.releaseAll();
    }
}

// A down for a button already held is posted as an up followed by the down. Both take the position
// and click count of the new call ({7, 8}, 1), not those of the first press.
TEST_F(EventPostingInjectorTest, ASecondDownIsPrecededByItsUp) {
    injector.modifier(ModifierKey::option, down);
    sink->take();
    injector.button(MouseButton::left, down, 2, p);
    injector.button(MouseButton::left, down, 1, {7, 8});
    injector.button(MouseButton::left, up, 1, {7, 8});
    injector.button(MouseButton::right, up, 3, p); // never pressed: still released
    const Modifiers option{ModifierKey::option};
    EXPECT_EQ(sink->take(), (Events{
                                Sink::ButtonChange{MouseButton::left, down, 2, p, option},
                                Sink::ButtonChange{MouseButton::left, up, 1, {7, 8}, option},
                                Sink::ButtonChange{MouseButton::left, down, 1, {7, 8}, option},
                                Sink::ButtonChange{MouseButton::left, up, 1, {7, 8}, option},
                                Sink::ButtonChange{MouseButton::right, up, 3, p, option},
                            }));
    injector.move(p);
    // After left's up nothing is held, so the motion drags no button but still carries option.
    EXPECT_EQ(sink->take(), (Events{Sink::Motion{p, std::nullopt, option}})); // nothing held any more
}

// A key change carries the modifier set as it stands after that change: shift down carries
// {shift}, shift up carries {control}. An up for a key never pressed is still posted.
TEST_F(EventPostingInjectorTest, ModifierKeysCarryTheSetAfterTheirOwnChangeAndRideOnLaterEvents) {
    injector.modifier(ModifierKey::shift, down);
    injector.modifier(ModifierKey::control, down);
    injector.move(p);
    injector.scroll(0, 3, p);
    injector.modifier(ModifierKey::shift, up);
    injector.modifier(ModifierKey::command, up); // never pressed
    const Modifiers shift{ModifierKey::shift};
    const Modifiers both{ModifierKey::shift, ModifierKey::control};
    const Modifiers control{ModifierKey::control};
    EXPECT_EQ(sink->take(), (Events{
                                Sink::KeyChange{ModifierKey::shift, down, shift},
                                Sink::KeyChange{ModifierKey::control, down, both},
                                Sink::Motion{p, std::nullopt, both},
                                Sink::Wheel{3, 0, p, both},
                                Sink::KeyChange{ModifierKey::shift, up, control},
                                Sink::KeyChange{ModifierKey::command, up, control},
                            }));
}

// scroll takes the horizontal amount first and the vertical second, while Wheel holds vertical
// first. The whole part is posted and the fraction is kept: 0.4 + 0.4 + 0.4 = 1.2 posts 1 on each
// axis and leaves 0.2.
TEST_F(EventPostingInjectorTest, ScrollPostsWholeUnitsAndCarriesTheFractions) {
    injector.scroll(0.4, 0.4, p);
    injector.scroll(0.4, 0.4, p);
    EXPECT_TRUE(sink->take().empty());
    injector.scroll(0.4, 0.4, {1, 2});
    EXPECT_EQ(sink->take(), (Events{Sink::Wheel{1, 1, {1, 2}, {}}}));
    // 0.2 + 0.79 = 0.99 on each axis is still short of a whole unit, so nothing is posted.
    injector.scroll(0.79, 0.79, p); // about 0.2 was left
    EXPECT_TRUE(sink->take().empty());
    // Horizontal 0.99 + 0.02 = 1.01 posts 1, while vertical stays at 0.99 and is not posted.
    injector.scroll(0.02, 0, p);
    EXPECT_EQ(sink->take(), (Events{Sink::Wheel{0, 1, p, {}}})); // only the horizontal fraction added up

    // A new injector on the same sink starts with no carried fraction. Negative amounts cut toward
    // zero: -1.5 posts -1 and keeps -0.5, then -0.5 - 1.5 = -2 posts -2.
    EventPostingInjector fresh(sink);
    fresh.scroll(-1.5, 0, p);
    fresh.scroll(-1.5, 0, p);
    EXPECT_EQ(sink->take(), (Events{Sink::Wheel{0, -1, p, {}}, Sink::Wheel{0, -2, p, {}}}));
}

// Amounts the validator would refuse still post nothing undefined and leave later
// scrolls intact.
TEST_F(EventPostingInjectorTest, ScrollSurvivesAmountsNoWheelEventHolds) {
    // nan and inf are non-finite; most and least are the 32-bit limits a Wheel field can hold.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr auto most = std::numeric_limits<std::int32_t>::max();
    constexpr auto least = std::numeric_limits<std::int32_t>::min();
    injector.scroll(nan, inf, p);
    injector.scroll(1e300, -1e300, p);
    injector.scroll(2.5, -2.5, p);
    // Three calls give only two events. The nan/inf call posts nothing, and ±1e300 posts the int32
    // extremes (vertical -1e300 becomes least). The 2.5/-2.5 call then posts -2 and 2, showing no
    // garbage fraction was kept from the earlier calls.
    EXPECT_EQ(sink->take(), (Events{Sink::Wheel{least, most, p, {}}, Sink::Wheel{-2, 2, p, {}}}));
}

// releaseAll lifts the left button at {50, 60}, the last moved position rather than the press
// position p. The button keeps command in its set, and only then is command released with an empty
// set.
TEST_F(EventPostingInjectorTest, ReleaseAllLiftsButtonsWithTheirModifiersThenTheKeys) {
    injector.modifier(ModifierKey::command, down);
    injector.button(MouseButton::left, down, 1, p);
    injector.move({50, 60});
    injector.scroll(0.6, 0, p); // a fraction to be forgotten
    sink->take();
    injector.releaseAll();
    EXPECT_EQ(sink->take(), (Events{
                                Sink::ButtonChange{MouseButton::left, up, 1, {50, 60}, {ModifierKey::command}},
                                Sink::KeyChange{ModifierKey::command, up, {}},
                            }));
    // A second releaseAll with nothing held posts nothing. The 0.6 scroll posts nothing as well,
    // so the earlier 0.6 was dropped by releaseAll; kept, it would have reached 1.2 and posted a
    // wheel event.
    injector.releaseAll(); // nothing held: nothing to post
    injector.scroll(0.6, 0, p);
    injector.move(p);
    EXPECT_EQ(sink->take(), (Events{Sink::Motion{p, std::nullopt, {}}}));
}

TEST_F(EventPostingInjectorTest, ReleaseAllLiftsEveryHeldKeyKeepingTheOthersInTheSet) {
    injector.button(MouseButton::middle, down, 1, p);
    injector.button(MouseButton::right, down, 1, {3, 4});
    injector.modifier(ModifierKey::control, down);
    injector.modifier(ModifierKey::shift, down);
    injector.scroll(5, 5, {9, 9}); // not a place to release at
    sink->take();
    // Held{2, 2} matches the two buttons and two keys held at this point.
    EXPECT_EQ(injector.held(), (EventPostingInjector::Held{2, 2}));
    injector.releaseAll();
    EXPECT_EQ(injector.held(), EventPostingInjector::Held{});
    const Modifiers both{ModifierKey::shift, ModifierKey::control};
    // Buttons are released at {3, 4}, the last button position, since the scroll at {9, 9} does
    // not count as a place. Each key's up carries the keys still held after it.
    EXPECT_EQ(sink->take(), (Events{
                                Sink::ButtonChange{MouseButton::right, up, 1, {3, 4}, both},
                                Sink::ButtonChange{MouseButton::middle, up, 1, {3, 4}, both},
                                Sink::KeyChange{ModifierKey::shift, up, {ModifierKey::control}},
                                Sink::KeyChange{ModifierKey::control, up, {}},
                            }));
}

// currentLocation prefers the sink's pointerLocation. Without it, the location is the last
// position given to move or button, seeded from the sink at creation, or {0, 0} when the sink has
// none.
TEST(EventPostingInjector, LocationComesFromTheSystemElseFromTheLastPlacedPosition) {
    const auto sink = std::make_shared<RecordingSink>();
    EXPECT_EQ(EventPostingInjector(sink).currentLocation(), (Point{0, 0}));

    sink->location = Point{640, 480};
    EventPostingInjector injector(sink);
    EXPECT_EQ(injector.currentLocation(), (Point{640, 480}));
    sink->location.reset();
    EXPECT_EQ(injector.currentLocation(), (Point{640, 480})); // where it was at creation
    injector.move({1, 2});
    EXPECT_EQ(injector.currentLocation(), (Point{1, 2}));
    injector.button(MouseButton::left, up, 1, {3, 4});
    // A scroll position does not update the remembered location, so it stays at the button's {3,
    // 4}.
    injector.scroll(5, 5, {9, 9});
    EXPECT_EQ(injector.currentLocation(), (Point{3, 4}));
    sink->location = Point{5, 6};
    EXPECT_EQ(injector.currentLocation(), (Point{5, 6}));

    // A null sink is refused when the injector is constructed.
    EXPECT_THROW(EventPostingInjector(nullptr), std::invalid_argument);
}

} // namespace
} // namespace quillsway
