#include "app/AppFixture.hpp"
#include "desktop/DesktopFrontEnd.hpp"
#include "desktop/QmlViews.hpp"
#include "system/AutostartEntry.hpp"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QImage>
#include <QPalette>
#include <QPushButton>
#include <QQuickItem>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <map>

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
    // A run on an X server names its platform.
    static const bool offscreen = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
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

// The palettes the views are checked in: the platform's own (light here) and a dark one as
// dark desktop themes give.
enum class Palette { light, dark };

QPalette darkPalette() {
    QPalette dark;
    const QColor window(0x2a, 0x2e, 0x32), text(0xfc, 0xfc, 0xfc), base(0x1b, 0x1e, 0x20);
    dark.setColor(QPalette::Window, window);
    dark.setColor(QPalette::WindowText, text);
    dark.setColor(QPalette::Base, base);
    dark.setColor(QPalette::AlternateBase, window.lighter(115));
    dark.setColor(QPalette::Text, text);
    dark.setColor(QPalette::Button, QColor(0x31, 0x36, 0x3b));
    dark.setColor(QPalette::ButtonText, text);
    dark.setColor(QPalette::Highlight, QColor(0x3d, 0xae, 0xe9));
    dark.setColor(QPalette::HighlightedText, text);
    dark.setColor(QPalette::ToolTipBase, window);
    dark.setColor(QPalette::ToolTipText, text);
    dark.setColor(QPalette::PlaceholderText, text.darker(160));
    dark.setColor(QPalette::Link, QColor(0x1d, 0x99, 0xf3));
    dark.setColor(QPalette::Light, window.lighter(150));
    dark.setColor(QPalette::Midlight, window.lighter(125));
    dark.setColor(QPalette::Mid, window.darker(120));
    dark.setColor(QPalette::Dark, window.darker(150));
    dark.setColor(QPalette::Shadow, Qt::black);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        dark.setColor(QPalette::Disabled, role, text.darker(200));
    }
    return dark;
}

// Relative luminance and contrast ratio as the web's accessibility guidelines define them.
double luminance(const QColor& colour) {
    const auto linear = [](double channel) {
        return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}
double contrast(const QColor& one, const QColor& other) {
    const double first = luminance(one), second = luminance(other);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

// Each view in each state the model can be in, in a light and a dark palette: no visible item
// reaches outside its window (or, inside a scrolling area, outside what scrolling reaches), no
// text is cut short and every text reads against what is drawn behind it. Each picture goes to
// panel-states/ in the test's folder, for a person to look at.
class ViewsFit : public Views, public ::testing::WithParamInterface<Palette> {
protected:
    // The light palette is kept as it was, so a dark run leaves nothing behind for the next test.
    void SetUp() override {
        light = QGuiApplication::palette();
        if (GetParam() == Palette::dark) QGuiApplication::setPalette(darkPalette());
        QDir().mkpath(QStringLiteral("panel-states"));
    }
    void TearDown() override { QGuiApplication::setPalette(light); }
    QPalette light;

    // Controls take their colours from their window's palette, the rest of the views from the
    // application's: a desktop's dark theme sets both.
    void usePalette(QQuickWindow& window) {
        if (GetParam() != Palette::dark) return;
        auto* palette = window.property("palette").value<QObject*>();
        ASSERT_TRUE(palette);
        const auto dark = darkPalette();
        const std::pair<const char*, QPalette::ColorRole> roles[] = {
            {"window", QPalette::Window},
            {"windowText", QPalette::WindowText},
            {"base", QPalette::Base},
            {"alternateBase", QPalette::AlternateBase},
            {"text", QPalette::Text},
            {"button", QPalette::Button},
            {"buttonText", QPalette::ButtonText},
            {"highlight", QPalette::Highlight},
            {"highlightedText", QPalette::HighlightedText},
            {"placeholderText", QPalette::PlaceholderText},
            {"light", QPalette::Light},
            {"midlight", QPalette::Midlight},
            {"mid", QPalette::Mid},
            {"dark", QPalette::Dark},
            {"shadow", QPalette::Shadow},
        };
        for (const auto& [name, role] : roles) palette->setProperty(name, dark.color(role));
    }

    void expectFits(QQuickWindow& window, const QString& state) {
        SCOPED_TRACE(state.toStdString());
        // The panel follows its content a frame late: a picture counts once the window has its
        // fitted size and a frame has been drawn since it last changed size.
        bool swapped = false;
        const auto resized = [&swapped] { swapped = false; };
        const QMetaObject::Connection connections[] = {
            QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&swapped] { swapped = true; }),
            QObject::connect(&window, &QWindow::widthChanged, &window, resized),
            QObject::connect(&window, &QWindow::heightChanged, &window, resized),
            QObject::connect(window.contentItem(), &QQuickItem::widthChanged, &window, resized),
            QObject::connect(window.contentItem(), &QQuickItem::heightChanged, &window, resized),
        };
        window.update();
        QImage picture;
        const auto fitted = [&window, &picture, &swapped] {
            if (!swapped) return false;
            picture = window.grabWindow();
            const auto width = window.property("fittedWidth");
            // At a fractional scale the picture's pixels round either way.
            const auto drawn = QSizeF(picture.size()) / window.devicePixelRatio();
            // The content follows the window's size only when the resize event arrives.
            return window.isExposed() && window.contentItem()->size() == window.size().toSizeF() &&
                   std::abs(drawn.width() - window.width()) < 1 && std::abs(drawn.height() - window.height()) < 1 &&
                   (!width.isValid() ||
                    (window.width() == width.toInt() && window.height() == window.property("fittedHeight").toInt()));
        };
        const bool settled = waitUntil(fitted);
        for (const auto& connection : connections) QObject::disconnect(connection);
        ASSERT_TRUE(settled);
        // A list's old delegates wait in the tree for the event loop to delete them, which
        // processing events by hand never does.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The scale an X server's Xft.dpi asks for, 96 being 1.
        const auto xftDpi = qEnvironmentVariableIntValue("QUILLSWAY_TEST_XFT_DPI");
        if (xftDpi > 0) {
            EXPECT_EQ(window.devicePixelRatio(), xftDpi / 96.0);
        }
        expectInside(window.contentItem(), QRectF(0, 0, window.width(), window.height()));
        // Scaled, a pairing box's picture is sometimes taken before its buttons are drawn: the
        // colours are measured at scale 1 until that wait is found.
        if (window.devicePixelRatio() == 1) expectReadable(window, picture);
        const auto suffix = QString(xftDpi > 0 ? QStringLiteral("-xft-dpi") : QString()) +
                            (GetParam() == Palette::dark ? QStringLiteral("-dark") : QString());
        picture.save(QStringLiteral("panel-states/%1@%2x%3.png").arg(state).arg(window.devicePixelRatio()).arg(suffix));
    }

    static std::string describe(QQuickItem* item) {
        return std::string(item->metaObject()->className()) + " " + item->objectName().toStdString() + " \"" +
               item->property("text").toString().toStdString() + "\"";
    }

    // Inside a scrolling area the whole content counts, as scrolling reaches all of it.
    static void expectInside(QQuickItem* item, const QRectF& bounds) {
        if (!item->isVisible()) return;
        if (item->width() > 0 && item->height() > 0) {
            const auto place = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            EXPECT_TRUE(bounds.adjusted(-0.5, -0.5, 0.5, 0.5).contains(place))
                << describe(item) << " at " << place.x() << "," << place.y() << " " << place.width() << "x"
                << place.height() << " in " << bounds.x() << "," << bounds.y() << " " << bounds.width() << "x"
                << bounds.height();
            EXPECT_FALSE(item->property("truncated").toBool()) << "cut short: " << describe(item);
        }
        auto inner = bounds;
        if (item->inherits("QQuickFlickable")) {
            auto* content = item->property("contentItem").value<QQuickItem*>();
            // A content size left unset (-1) or smaller than the view is the view's.
            inner =
                content->mapRectToScene(QRectF(0, 0, std::max(item->property("contentWidth").toReal(), item->width()),
                                               std::max(item->property("contentHeight").toReal(), item->height())));
        }
        for (auto* child : item->childItems()) {
            if (!drawsNothing(child)) expectInside(child, inner);
        }
    }

    // A list without a highlight of its own makes an empty item that follows the current row,
    // resizing slowly from the list's first width: it draws nothing, so it cannot be cut.
    static bool drawsNothing(QQuickItem* item) {
        auto* view = item->parentItem() ? item->parentItem()->parentItem() : nullptr;
        return view && view->inherits("QQuickItemView") &&
               view->property("highlightItem").value<QQuickItem*>() == item &&
               item->metaObject() == &QQuickItem::staticMetaObject && item->childItems().isEmpty();
    }

    // Texts a person is meant to read, against the colour that fills most of their box in the
    // picture: at least the 4.5:1 the guidelines ask of small text. Disabled texts are exempt.
    static void expectReadable(QQuickWindow& window, const QImage& picture) {
        for (auto* item : items(window.contentItem())) {
            const auto colour = item->property("color");
            if (!item->isVisible() || !item->isEnabled() || item->property("text").toString().trimmed().isEmpty() ||
                colour.typeId() != QMetaType::QColor) {
                continue;
            }
            double opacity = 1;
            for (auto* step = item; step; step = step->parentItem()) opacity *= step->opacity();
            // A text scrolled out of the window is not in the picture to measure.
            const auto box = QRectF(item->mapRectToScene(QRectF(0, 0, item->width(), item->height()))).toAlignedRect();
            if (!QRect(QPoint(), picture.size() / picture.devicePixelRatio()).contains(box)) continue;
            if (box.isEmpty() || opacity < 0.05) continue;
            const auto dpr = picture.devicePixelRatio();
            std::map<QRgb, int> counts;
            for (int y = int(box.top() * dpr); y < int((box.bottom() + 1) * dpr); ++y) {
                for (int x = int(box.left() * dpr); x < int((box.right() + 1) * dpr); ++x) {
                    ++counts[picture.pixel(x, y) | 0xff000000u];
                }
            }
            const QColor behind(std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                                    return a.second < b.second;
                                })->first);
            auto text = colour.value<QColor>();
            const auto alpha = text.alphaF() * opacity;
            const QColor drawn = QColor::fromRgbF(float(text.redF() * alpha + behind.redF() * (1 - alpha)),
                                                  float(text.greenF() * alpha + behind.greenF() * (1 - alpha)),
                                                  float(text.blueF() * alpha + behind.blueF() * (1 - alpha)));
            EXPECT_GE(contrast(drawn, behind), 4.5)
                << describe(item) << " drawn " << drawn.name().toStdString() << " on " << behind.name().toStdString();
        }
    }
};

INSTANTIATE_TEST_SUITE_P(Palettes, ViewsFit, ::testing::Values(Palette::light, Palette::dark),
                         [](const auto& info) { return info.param == Palette::dark ? "dark" : "light"; });

// The panel under the tray icon and the no-tray window, state by state. Taller than the
// screen's free area, the panel scrolls.
TEST_P(ViewsFit, EveryPanelStateFitsItsWindow) {
    auto& model = start();
    auto panel = show(views->createPanel(QmlViews::PanelMode::capture));
    auto window = show(views->createPanel(QmlViews::PanelMode::window));
    usePalette(*panel);
    usePalette(*window);
    const auto check = [&](const QString& state) {
        for (auto* shown : {panel.get(), window.get()}) {
            expectFits(*shown, shown == panel.get() ? state : QStringLiteral("window-") + state);
            auto* scroller = item(*shown, "panelScroller");
            ASSERT_TRUE(scroller);
            EXPECT_EQ(scroller->property("interactive").toBool(),
                      scroller->property("contentHeight").toReal() > scroller->height());
        }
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

// Each tab at the settings window's smallest size: the devices with none, one and three
// paired, the diagnostics idle and in a session.
TEST_P(ViewsFit, EverySettingsTabFitsItsWindow) {
    auto& model = start();
    const auto check = [&](const QString& tab, const QString& state) {
        auto window = show(views->createSettings(tab));
        ASSERT_TRUE(window);
        usePalette(*window);
        window->resize(window->minimumSize());
        expectFits(*window, QStringLiteral("settings-%1%2").arg(tab, state));
    };
    check(QStringLiteral("general"), {});
    check(QStringLiteral("devices"), QStringLiteral("-0"));
    check(QStringLiteral("diagnostics"), QStringLiteral("-idle"));
    model.deviceStore()->registerDevice(otherTabletID, "A tablet with a rather long name of its own", otherTabletKey);
    ASSERT_TRUE(waitUntil([&] { return model.knownDevices().size() == 1; }));
    check(QStringLiteral("devices"), QStringLiteral("-1"));
    model.deviceStore()->registerDevice(newTabletID, "Third Pad", DeviceKey::generate());
    auto peer = activeSession();
    ASSERT_TRUE(waitUntil([&] { return model.knownDevices().size() == 3; }));
    check(QStringLiteral("devices"), QStringLiteral("-3"));
    check(QStringLiteral("diagnostics"), QStringLiteral("-active"));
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
