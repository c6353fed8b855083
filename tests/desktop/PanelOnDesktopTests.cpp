#include "ChildProcess.hpp"
#include "RequiredService.hpp"
#include "app/AppFixture.hpp"
#include "desktop/DesktopFrontEnd.hpp"
#include "desktop/QmlViews.hpp"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace quillsway {
namespace {

using namespace test;
using namespace std::chrono_literals;

// The X desktop of scripts/test-desktop.sh: openbox, no compositing manager, and trayer.
const char* testDesktop() { return std::getenv("QUILLSWAY_TEST_DESKTOP_DISPLAY"); }

// The panel as a person sees it there: the app's own tray and panel window in this process,
// drawn by the X server and read back from the screen, at the scale of the run.
class PanelOnDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        QUILLSWAY_REQUIRE_SERVICE(testDesktop() != nullptr, "the test desktop");
        static int argc = 1;
        static char name[] = "panel_desktop_tests";
        static char* argv[] = {name, nullptr};
        // Never destroyed: Qt GUI's own statics are gone by the time a static would be.
        static auto* app = [] {
            qputenv("DISPLAY", testDesktop());
            qputenv("QT_QPA_PLATFORM", "xcb");
            return new QApplication(argc, argv);
        }();
        (void)app;
        fixture.emplace();
        QDir().mkpath(QStringLiteral("panel-states"));
    }

    // What zbarimg reads in the picture at `path`; its complaints about a missing bus go elsewhere.
    static std::string decoded(const QString& path) {
        ChildProcess scanner({"sh", "-c", "exec zbarimg -q --raw \"$1\" 2>/dev/null", "sh", path.toStdString()});
        const auto text = scanner.readAll();
        return scanner.wait() == 0 ? text.substr(0, text.find_first_of("\r\n")) : std::string();
    }

    std::optional<AppFixture> fixture;
};

// The QR code is read from the screen, not from an offscreen render; and the corners, which
// no compositing manager blends here, show the panel's edge rather than black.
TEST_F(PanelOnDesktop, ItsQRCodeDecodesFromTheScreenAndItsCornersAreNotBlack) {
    auto& model = fixture->start();
    QmlViews views(model);
    DesktopFrontEnd desktop(model, views);
    ASSERT_TRUE(desktop.hasTray());
    model.startPairing();
    ASSERT_TRUE(fixture->waitUntil([&] { return model.port() != 0 && model.pairingURL(); }));
    desktop.showPanel();
    auto& panel = *desktop.panel();

    const auto file = QStringLiteral("panel-states/desktop-pairing@%1x.png").arg(panel.devicePixelRatio());
    QImage shot;
    std::string text;
    // Until the window manager has mapped it at its fitted size and the server shows it drawn.
    fixture->waitUntil(
        [&] {
            if (!panel.isExposed() || panel.width() != panel.property("fittedWidth").toInt() ||
                panel.height() != panel.property("fittedHeight").toInt()) {
                return false;
            }
            shot = panel.screen()->grabWindow(0, panel.x(), panel.y(), panel.width(), panel.height()).toImage();
            shot.save(file);
            text = decoded(file);
            return !text.empty();
        },
        30s);
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(text, model.pairingURL().value_or("none")) << file.toStdString();

    // What the screen shows, whatever alpha the window asked for: the left edge halfway down
    // is the panel's border, and each corner is the same.
    const auto screen = shot.convertToFormat(QImage::Format_RGB32);
    const auto edge = screen.pixelColor(0, screen.height() / 2).name().toStdString();
    for (const auto& corner : {QPoint(0, 0), QPoint(screen.width() - 1, 0), QPoint(0, screen.height() - 1),
                               QPoint(screen.width() - 1, screen.height() - 1)}) {
        const auto shown = screen.pixelColor(corner).name().toStdString();
        EXPECT_NE(shown, "#000000") << corner.x() << "," << corner.y() << " in " << file.toStdString();
        EXPECT_EQ(shown, edge) << corner.x() << "," << corner.y() << " in " << file.toStdString();
    }
}

} // namespace
} // namespace quillsway
