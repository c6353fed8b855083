#include "app/AppFixture.hpp"
#include "desktop/DesktopFrontEnd.hpp"
#include "desktop/QmlViews.hpp"
#include "system/AutostartEntry.hpp"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QQuickItem>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace quillsway {
namespace {

using namespace test;

// Views render offscreen with the software backend, as in screenshot mode; the model is a
// real one (AppFixture) that tablets reach over loopback TLS.
QApplication& guiApplication() {
    static int argc = 1;
    static char name[] = "desktop_tests";
    static char* argv[] = {name, nullptr};
    static const bool offscreen = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        return true;
    }();
    // Never destroyed: Qt GUI's own statics are gone by the time a static would be.
    static auto* app = new QApplication(argc, argv);
    (void)offscreen;
    return *app;
}

struct GuiFirst {
    GuiFirst() { guiApplication(); }
};

class Views : public ::testing::Test, protected GuiFirst, protected AppFixture {
protected:
    AppModel& start(const Adjust& adjust = {}) {
        auto& model = AppFixture::start(adjust);
        views = std::make_unique<QmlViews>(model);
        return model;
    }
    std::unique_ptr<QQuickWindow> show(QQuickWindow* window) {
        window->show();
        return std::unique_ptr<QQuickWindow>(window);
    }

    // The items as they are drawn: delegates of repeaters and lists hang in this tree only.
    static QList<QQuickItem*> items(QQuickItem* root) {
        QList<QQuickItem*> found{root};
        for (auto* child : root->childItems()) found += items(child);
        return found;
    }
    static QQuickItem* item(QQuickItem* root, const QString& name) {
        for (auto* candidate : items(root)) {
            if (candidate->objectName() == name) return candidate;
        }
        return nullptr;
    }
    static QQuickItem* item(QQuickWindow& window, const QString& name) { return item(window.contentItem(), name); }
    static QString text(QQuickWindow& window, const QString& name) {
        auto* found = item(window, name);
        return found ? found->property("text").toString() : QStringLiteral("<no %1>").arg(name);
    }
    static bool shown(QQuickWindow& window, const QString& name) {
        auto* found = item(window, name);
        return found && found->isVisible();
    }
    static void click(QQuickWindow& window, const QString& name) {
        auto* button = item(window, name);
        ASSERT_TRUE(button) << name.toStdString();
        QMetaObject::invokeMethod(button, "clicked");
    }
    // The control the keys go to, by its own name or its nearest named enclosing item's.
    static QString focusedName(QQuickWindow& window) {
        for (auto* at = window.activeFocusItem(); at; at = at->parentItem()) {
            if (!at->objectName().isEmpty()) return at->objectName();
        }
        return QStringLiteral("<nothing>");
    }
    static QRectF sceneRect(QQuickItem* target) {
        return target->mapRectToScene(QRectF(0, 0, target->width(), target->height()));
    }
    // Within the window and within every clipping item around it: a person can see it.
    static bool inView(QQuickItem* target) {
        const auto place = sceneRect(target);
        const auto holds = [&place](const QRectF& area) { return area.adjusted(-0.5, -0.5, 0.5, 0.5).contains(place); };
        for (auto* at = target->parentItem(); at; at = at->parentItem()) {
            if (at->clip() && !holds(sceneRect(at))) return false;
        }
        return holds(QRectF(0, 0, target->window()->width(), target->window()->height()));
    }
    static void activate(QQuickWindow& window) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    // Every text a person can see in the window.
    static QStringList visibleTexts(QQuickWindow& window) {
        QStringList texts;
        for (auto* child : items(window.contentItem())) {
            const auto value = child->property("text");
            if (child->isVisible() && value.isValid()) texts.append(value.toString());
        }
        return texts;
    }

    std::unique_ptr<QmlViews> views;
};

// Names of another system's services have no place on this one, and any tablet may connect.
void expectLinuxWording(const QStringList& texts) {
    static const QRegularExpression foreign(QStringLiteral(
        "macOS|System Settings|Keychain|Bonjour|Accessibility|\u2318|\\bMac\\b|code signature|menu bar|iPad"));
    for (const auto& text : texts) EXPECT_FALSE(foreign.match(text).hasMatch()) << text.toStdString();
}

TEST_F(Views, PanelFollowsInputPermissionAndPairing) {
    permissions = {true, false};
    auto& model = start();
    auto panel = show(views->createPanel(QmlViews::PanelMode::capture));
    ASSERT_TRUE(panel);
    EXPECT_TRUE(shown(*panel, "permissionWarning"));
    expectLinuxWording(visibleTexts(*panel));

    model.setInputEnabled(false);
    EXPECT_EQ(text(*panel, "statusTitle"), "Input disabled");
    EXPECT_FALSE(shown(*panel, "statusLine"));
    EXPECT_FALSE(item(*panel, "pairButton")->isEnabled());

    model.setInputEnabled(true);
    EXPECT_EQ(text(*panel, "statusTitle"), "No paired tablet yet");
    click(*panel, "pairButton");
    ASSERT_TRUE(model.pairingCode());
    EXPECT_TRUE(shown(*panel, "pairingPanel"));
    EXPECT_FALSE(shown(*panel, "pairButton"));
    // The code wraps in its narrow column rather than being cut off.
    EXPECT_EQ(text(*panel, "pairingCode"), QString::fromStdString(model.pairingCode()->grouped()));
    EXPECT_GT(item(*panel, "pairingCode")->property("lineCount").toInt(), 1);
    ASSERT_TRUE(awaitPort());
    EXPECT_EQ(item(*panel, "qrCode")->property("string").toString(), QString::fromStdString(*model.pairingURL()));
    expectLinuxWording(visibleTexts(*panel));

    // Ctrl+. anywhere in the panel is the emergency stop.
    panel->requestActivate();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Period, Qt::ControlModifier, QStringLiteral("."));
    QCoreApplication::sendEvent(panel.get(), &press);
    EXPECT_TRUE(waitUntil([&] { return !model.inputEnabled(); }));
    EXPECT_EQ(text(*panel, "notice"), "Emergency stop: re-enable input to continue.");
}

TEST_F(Views, ApprovalDialogSaysWhichDeviceItReplacesAndThePanelCanAnswerFirst) {
    auto& model = start();
    DesktopFrontEnd desktop(model, *views);
    // No tray offscreen: the panel is an ordinary window, and closing it quits.
    ASSERT_FALSE(desktop.hasTray());
    ASSERT_TRUE(desktop.panel() && desktop.panel()->isVisible());

    model.deviceStore()->registerDevice(newTabletID, "Old Pad", tabletKey);
    ASSERT_TRUE(waitUntil([&] { return model.knownDevices().size() == 1; }));
    auto peer = pairingRequest(newTabletID, "New Pad");
    ASSERT_TRUE(waitUntil([&] { return desktop.approvalPrompt() && desktop.approvalPrompt()->isVisible(); }));
    auto* prompt = desktop.approvalPrompt();
    EXPECT_EQ(prompt->text(), "Pair \u201CNew Pad\u201D?");
    EXPECT_TRUE(prompt->informativeText().contains("\u201COld Pad\u201D")) << prompt->informativeText().toStdString();
    EXPECT_EQ(prompt->defaultButton()->text(), "Approve");
    // The panel answers too: the dialog must not block it.
    EXPECT_EQ(prompt->windowModality(), Qt::NonModal);

    auto& panel = *desktop.panel();
    EXPECT_EQ(text(panel, "requestText"), "\u201CNew Pad\u201D wants to pair");
    click(panel, "approve");
    EXPECT_TRUE(waitUntil([&] { return peer->has<PairConfirm>(); }));
    EXPECT_TRUE(waitUntil([&] { return desktop.approvalPrompt() == nullptr; }));

    bool quit = false;
    QObject::connect(&desktop, &DesktopFrontEnd::quitRequested, [&] { quit = true; });
    panel.close();
    EXPECT_TRUE(quit);
}

TEST_F(Views, SessionControlsAndTheConnectedDeviceRow) {
    auto& model = start();
    model.deviceStore()->registerDevice(otherTabletID, "Other Pad", otherTabletKey);
    auto peer = activeSession();
    auto panel = show(views->createPanel(QmlViews::PanelMode::capture));
    EXPECT_EQ(text(*panel, "peerName"), "Pad");
    EXPECT_TRUE(shown(*panel, "pauseButton"));
    EXPECT_TRUE(shown(*panel, "disconnectButton"));
    EXPECT_EQ(text(*panel, "pauseButton"), "Pause");
    EXPECT_EQ(text(*panel, "mappedDisplay"), "Main");

    // The mapped display goes away before the session hears of it.
    displays = {sideDisplay()};
    model.refreshDisplays();
    EXPECT_EQ(text(*panel, "mappedDisplay"), "\u2014");

    auto devices = show(views->createSettings("devices"));
    // The list makes its rows once it is laid out.
    const auto dots = [&] {
        QList<QQuickItem*> found;
        for (auto* candidate : items(devices->contentItem())) {
            if (candidate->objectName() == "connectedDot") found.append(candidate);
        }
        return found;
    };
    ASSERT_TRUE(waitUntil([&] { return dots().size() == static_cast<qsizetype>(model.knownDevices().size()); }));
    QStringList withDot;
    for (auto* dot : dots()) {
        if (dot->isVisible()) {
            withDot.append(item(dot->parentItem(), "deviceName")->property("text").toString());
        }
    }
    EXPECT_EQ(withDot, QStringList{"Pad"});

    auto diagnostics = show(views->createSettings("diagnostics"));
    EXPECT_EQ(item(*diagnostics, "mappingRow")->property("value").toString(), "v1 \u00B7 absolute \u00B7 ?");
    auto* displayRow = item(*diagnostics, "displayRow");
    ASSERT_TRUE(displayRow);
    EXPECT_EQ(displayRow->property("title").toString(), "Side");
    EXPECT_EQ(displayRow->property("value").toString(), "1280\u00D7800 pixels at 1920,0, scale 1");

    model.togglePause();
    ASSERT_TRUE(waitUntil([&] { return model.state() == SessionState::suspended; }));
    EXPECT_TRUE(shown(*panel, "resumeButton"));
    EXPECT_FALSE(shown(*panel, "pauseButton"));
}

TEST_F(Views, PairingPanelNamesTheWindowsLength) {
    auto& model = start([](AppModel::Setup& setup) { setup.pairingWindow = std::chrono::minutes(2); });
    auto panel = show(views->createPanel(QmlViews::PanelMode::capture));
    ASSERT_TRUE(panel);
    model.startPairing();
    ASSERT_TRUE(shown(*panel, "codeExpiry"));
    EXPECT_EQ(text(*panel, "codeExpiry"),
              "The code expires after 2 minutes and is replaced by a device key once you approve.");
}

// Both views that offer the guide show where it is once it cannot be opened, and copy it.
TEST_F(Views, GuideThatCannotBeOpenedShowsItsPathToCopy) {
    permissions = {true, false};
    const QString guide = QStringLiteral("/usr/share/doc/quillsway/input-permission.html");
    auto& model = start([&guide](AppModel::Setup& setup) { setup.permissionGuide = guide; });
    auto panel = show(views->createPanel(QmlViews::PanelMode::capture));
    auto settings = show(views->createSettings(QStringLiteral("general")));
    for (auto* window : {panel.get(), settings.get()}) {
        ASSERT_TRUE(window);
        EXPECT_FALSE(shown(*window, "guidePath"));
    }
    Q_EMIT model.permission()->guideNotOpened();
    for (auto* window : {panel.get(), settings.get()}) {
        ASSERT_TRUE(shown(*window, "guidePath"));
        EXPECT_EQ(text(*window, "guidePath"), guide);
        QGuiApplication::clipboard()->clear();
        click(*window, "copyGuidePath");
        EXPECT_EQ(QGuiApplication::clipboard()->text(), guide);
    }
}

TEST_F(Views, SettingsSpeakOfThisSystem) {
    permissions = {true, false};
    auto& model = start();
    model.deviceStore()->registerDevice(tabletID, "Pad", tabletKey);
    // The words of the code that measures, not of the person who reads.
    static const QRegularExpression jargon(
        QStringLiteral("\\bpt\\b|p95|injector|\\bpeer\\b|\\bframes?\\b|extension|\\byes\\b|\\bno\\b|ADRs"));
    for (const auto& tab : QmlViews::settingsTabs()) {
        auto window = show(views->createSettings(tab));
        ASSERT_TRUE(window) << tab.toStdString();
        const auto texts = visibleTexts(*window);
        expectLinuxWording(texts);
        for (const auto& text : texts) EXPECT_FALSE(jargon.match(text).hasMatch()) << text.toStdString();
        if (tab == QLatin1String("general")) {
            EXPECT_EQ(item(*window, "displayReachableRow")->property("value").toString(), "Yes");
            EXPECT_EQ(item(*window, "inputExtensionRow")->property("value").toString(), "No");
        }
    }
}

TEST_F(Views, StartAtLoginSwitchWritesTheAutostartEntryAndFollowsTheModel) {
    const AutostartEntry entry(home.path() / "autostart", "org.example.Quillsway", "/usr/bin/quillsway-computer");
    auto& model = start([&entry](AppModel::Setup& setup) {
        setup.platform.startsAtLogin = [&entry] { return entry.exists(); };
        setup.platform.setStartAtLogin = [&entry](bool start) { start ? entry.write() : entry.remove(); };
    });
    auto window = show(views->createSettings(QStringLiteral("general")));
    ASSERT_TRUE(window);
    auto* row = item(*window, "startAtLogin");
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->property("checked").toBool());

    QMetaObject::invokeMethod(row, "toggled", Q_ARG(bool, true));
    EXPECT_TRUE(model.startAtLogin());
    EXPECT_TRUE(std::filesystem::exists(entry.path()));

    model.setStartAtLogin(false);
    EXPECT_FALSE(std::filesystem::exists(entry.path()));
    EXPECT_FALSE(row->property("checked").toBool());
}

// Every state the panel can show fits its window: no visible item reaches outside it and no
// text is cut short. Each state's picture goes to panel-states/ in the test's folder, for a
// person to look at.
TEST_F(Views, EveryPanelStateFitsItsWindow) {
    auto& model = start();
    auto panel = show(views->createPanel(QmlViews::PanelMode::capture));
    QDir().mkpath(QStringLiteral("panel-states"));
    const auto check = [&](const QString& state) {
        SCOPED_TRACE(state.toStdString());
        // The window follows its content one frame late.
        waitUntil([] { return false; }, std::chrono::milliseconds(100));
        // Taller than the screen's free area, the panel scrolls: what lies below can be reached.
        auto* scroller = item(*panel, "panelScroller");
        ASSERT_TRUE(scroller);
        const auto below = std::max(0.0, scroller->property("contentHeight").toReal() - scroller->height());
        EXPECT_EQ(scroller->property("interactive").toBool(), below > 0);
        const QRectF window(0, 0, panel->width(), panel->height() + below);
        for (auto* candidate : items(panel->contentItem())) {
            if (!candidate->isVisible() || candidate->width() <= 0 || candidate->height() <= 0) continue;
            const auto place = candidate->mapRectToScene(QRectF(0, 0, candidate->width(), candidate->height()));
            EXPECT_TRUE(window.adjusted(-0.5, -0.5, 0.5, 0.5).contains(place))
                << candidate->metaObject()->className() << " " << candidate->objectName().toStdString() << " "
                << candidate->property("text").toString().toStdString() << " at " << place.x() << "," << place.y()
                << " " << place.width() << "x" << place.height() << " in " << window.width() << "x" << window.height();
            EXPECT_FALSE(candidate->property("truncated").toBool())
                << "cut short: " << candidate->property("text").toString().toStdString();
        }
        panel->grabWindow().save(QStringLiteral("panel-states/%1@%2x.png").arg(state).arg(panel->devicePixelRatio()));
    };

    check(QStringLiteral("idle-0-devices"));
    model.deviceStore()->registerDevice(otherTabletID, "Other Pad", otherTabletKey);
    ASSERT_TRUE(waitUntil([&] { return model.knownDevices().size() == 1; }));
    check(QStringLiteral("idle-1-device"));
    model.setProblem(AppModel::ProblemSource::display,
                     "The display server cannot be reached: input waits until it comes back.");
    check(QStringLiteral("problem-shown"));
    model.setProblem(AppModel::ProblemSource::display, {});
    model.startPairing();
    ASSERT_TRUE(waitUntil([&] { return !model.pairingURL().value_or("").empty() && model.port() != 0; }));
    check(QStringLiteral("pairing"));
    auto request = pairingRequest(newTabletID, "A tablet with a rather long name of its own");
    check(QStringLiteral("request-pending"));
    model.declinePairing();
    model.cancelPairing();
    request.reset();
    auto peer = activeSession();
    ASSERT_TRUE(waitUntil([&] { return model.knownDevices().size() == 2; }));
    check(QStringLiteral("active"));
    model.togglePause();
    ASSERT_TRUE(waitUntil([&] { return model.state() == SessionState::suspended; }));
    check(QStringLiteral("paused"));
    model.deviceStore()->registerDevice(newTabletID, "Third Pad", DeviceKey::generate());
    ASSERT_TRUE(waitUntil([&] { return model.knownDevices().size() == 3; }));
    model.stopAllInput();
    ASSERT_TRUE(waitUntil([&] { return model.state() == SessionState::idle; }));
    check(QStringLiteral("emergency-stop-3-devices"));
}

// The settings window's keys: the tabs in turn both ways round, and two ways to close it.
TEST_F(Views, SettingsKeysSwitchTabsAndClose) {
    start();
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* selection;
    } steps[] = {
        {Qt::Key_Tab, Qt::ControlModifier, "devices"},
        {Qt::Key_PageDown, Qt::ControlModifier, "diagnostics"},
        {Qt::Key_PageDown, Qt::ControlModifier, "general"},
        {Qt::Key_PageUp, Qt::ControlModifier, "diagnostics"},
        {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, "devices"},
    };
    for (const auto closing : {Qt::Key_Escape, Qt::Key_W}) {
        auto settings = show(views->createSettings());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(settings.get()));
        settings->requestActivate();
        if (closing == Qt::Key_Escape) {
            for (const auto& step : steps) {
                QTest::keyClick(settings.get(), step.key, step.modifiers);
                EXPECT_EQ(settings->property("selection").toString(), step.selection);
            }
        }
        QTest::keyClick(settings.get(), closing, closing == Qt::Key_W ? Qt::ControlModifier : Qt::NoModifier);
        EXPECT_FALSE(settings->isVisible()) << closing;
    }
}

// The keys every window of the app answers, pressed in each: the panel (here the ordinary
// window of a desktop without a tray), the settings and the approval dialog.
TEST_F(Views, EveryWindowAnswersQuitAndTheEmergencyStop) {
    auto& model = start();
    DesktopFrontEnd desktop(model, *views);
    int quits = 0;
    QObject::connect(&desktop, &DesktopFrontEnd::quitRequested, [&quits] { ++quits; });
    desktop.openSettings();
    auto request = pairingRequest();
    ASSERT_TRUE(waitUntil([&] { return desktop.approvalPrompt() && desktop.approvalPrompt()->isVisible(); }));

    const auto pressIn = [](QQuickWindow* window) {
        return [window](Qt::Key key) {
            activate(*window);
            QTest::keyClick(window, key, Qt::ControlModifier);
        };
    };
    const struct {
        const char* window;
        std::function<void(Qt::Key)> press;
    } windows[] = {
        // The dialog first: the emergency stop ends the request it asks about.
        {"approval dialog",
         [prompt = desktop.approvalPrompt()](Qt::Key key) {
             prompt->activateWindow();
             ASSERT_TRUE(QTest::qWaitForWindowActive(prompt));
             QTest::keyClick(prompt, key, Qt::ControlModifier);
         }},
        {"panel", pressIn(desktop.panel())},
        {"settings", pressIn(desktop.settings())},
    };
    for (const auto& window : windows) {
        SCOPED_TRACE(window.window);
        const int before = quits;
        window.press(Qt::Key_Q);
        EXPECT_EQ(quits, before + 1);

        model.setInputEnabled(true);
        window.press(Qt::Key_Period);
        EXPECT_TRUE(waitUntil([&] { return !model.inputEnabled(); }));
    }
    // The stop took the request away, and the dialog that asked about it.
    EXPECT_TRUE(waitUntil([&] { return desktop.approvalPrompt() == nullptr; }));
}

// The Tab key in each window starts at the first control of what is shown, goes round every
// control once and back the same way with Shift+Tab; each control it stops at is marked and
// scrolled into view (the General tab is taller than its window, and at twice the scale so
// is the panel).
TEST_F(Views, TabGoesRoundTheShownControlsMarkingEachInView) {
    permissions = {true, false};
    auto& model = start();
    model.deviceStore()->registerDevice(tabletID, "Pad", tabletKey);
    ASSERT_TRUE(waitUntil([&] { return model.knownDevices().size() == 1; }));
    const struct {
        const char* window;
        const char* first;
    } cases[] = {
        {"panel", "inputSwitch"},
        {"general", "inputEnabled"},
        {"devices", "unpair"},
        // Nothing on it takes the keys: the tab bar does.
        {"diagnostics", "tab_general"},
    };
    for (const auto& view : cases) {
        SCOPED_TRACE(view.window);
        const QString name = QString::fromLatin1(view.window);
        auto window = show(name == QLatin1String("panel") ? views->createPanel(QmlViews::PanelMode::capture)
                                                          : views->createSettings(name));
        activate(*window);
        QList<QQuickItem*> stops;
        QStringList names;
        for (int press = 0; press < 40; ++press) {
            QTest::keyClick(window.get(), Qt::Key_Tab);
            auto* focused = window->activeFocusItem();
            ASSERT_TRUE(focused);
            if (!stops.isEmpty() && focused == stops.front()) break;
            stops.append(focused);
            names.append(focusedName(*window));
            auto* ring = item(focused, QStringLiteral("focusRing"));
            ASSERT_TRUE(ring) << names.back().toStdString();
            EXPECT_TRUE(ring->isVisible()) << names.back().toStdString();
            EXPECT_TRUE(focused->isVisible() && inView(ring)) << names.back().toStdString();
        }
        ASSERT_FALSE(names.isEmpty());
        EXPECT_EQ(names.front(), view.first) << names.join(' ').toStdString();

        QList<QQuickItem*> back;
        for (qsizetype press = 0; press < stops.size(); ++press) {
            QTest::keyClick(window.get(), Qt::Key_Backtab, Qt::ShiftModifier);
            back.prepend(window->activeFocusItem());
            EXPECT_TRUE(inView(window->activeFocusItem())) << focusedName(*window).toStdString();
        }
        EXPECT_EQ(back, stops) << names.join(' ').toStdString();
    }
}

// Every button centres its label, with a symbol or without, however wide it is laid out.
TEST_F(Views, ButtonsCentreTheirLabels) {
    permissions = {true, false};
    auto& model = start();
    model.deviceStore()->registerDevice(tabletID, "Pad", tabletKey);
    auto panel = show(views->createPanel(QmlViews::PanelMode::capture));
    auto general = show(views->createSettings(QStringLiteral("general")));
    auto devices = show(views->createSettings(QStringLiteral("devices")));
    ASSERT_TRUE(waitUntil([&] { return item(*devices, "unpair") != nullptr; }));

    const auto offCentre = [](QQuickWindow& window) {
        QStringList found;
        for (auto* button : items(window.contentItem())) {
            if (!button->inherits("QQuickButton") || !button->isVisible()) continue;
            auto* label = item(button, QStringLiteral("buttonLabel"));
            const auto name = button->property("text").toString();
            if (!label) {
                found.append(name + " has no label");
                continue;
            }
            const auto off = sceneRect(label).center().x() - sceneRect(button).center().x();
            if (std::abs(off) > 1) found.append(QStringLiteral("%1 off by %2").arg(name).arg(off));
        }
        return found;
    };
    const auto check = [&](QQuickWindow& window, int atLeast) {
        // Labels settle once the window is laid out.
        waitUntil([&] { return offCentre(window).isEmpty(); }, std::chrono::seconds(2));
        EXPECT_EQ(offCentre(window), QStringList());
        int buttons = 0;
        for (auto* candidate : items(window.contentItem()))
            buttons += candidate->inherits("QQuickButton") && candidate->isVisible();
        EXPECT_GE(buttons, atLeast);
    };
    // The pair button spans the panel: a label at its start would show at once.
    check(*panel, 6);
    check(*general, 1);
    check(*devices, 1);
    auto request = pairingRequest();
    check(*panel, 6);
}

// With no device the Devices tab's note stands in the middle of the window, however wide.
TEST_F(Views, EmptyDevicesTabIsCentred) {
    start();
    auto window = show(views->createSettings(QStringLiteral("devices")));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    for (const int width : {620, 900}) {
        window->resize(width, window->height());
        auto* empty = item(*window, "noDevices");
        ASSERT_TRUE(empty);
        const auto centred = [&] {
            for (auto* text : items(empty)) {
                if (text->inherits("QQuickText") && std::abs(sceneRect(text).center().x() - width / 2.0) > 1)
                    return false;
            }
            return true;
        };
        EXPECT_TRUE(waitUntil(centred, std::chrono::seconds(2))) << width;
    }
}

} // namespace
} // namespace quillsway
