#include "ComputerApp.hpp"
#include "DesktopFace.hpp"

#include <QApplication>
#include <QQuickWindow>

#include <filesystem>

using namespace quillsway;

namespace {

// A GPU the desktop can render with shows as a render node.
bool hasRenderNode() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        if (entry.path().filename().string().starts_with("renderD")) return true;
    }
    return false;
}

} // namespace

// The desktop face, which quillsway-computer becomes where a display is used; its first
// argument is the file a person starts.
int main(int argc, char** argv) {
    const auto program = std::filesystem::absolute(argv[0]);
    const auto screenshots = ScreenshotMode::directoryFromEnvironment();
    // Screenshots render the views offscreen, display or not.
    if (!screenshots.isEmpty() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Without a GPU, OpenGL is drawn by the CPU (llvmpipe) with a thread per core and tens of
    // megabytes; Qt's own software renderer draws these few still views with neither.
    if (!screenshots.isEmpty() || (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") && !hasRenderNode())) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
    QApplication app(argc, argv);
    // The tray icon and the settings window keep the app alive, not its last window.
    QApplication::setQuitOnLastWindowClosed(false);
    DesktopFace face(screenshots);
    return ComputerApp::run(face, program);
}
