#include "SignalQuitter.hpp"
#include "backend/InputBackend.hpp"
#include "desktop/DesktopFrontEnd.hpp"
#include "desktop/QmlViews.hpp"
#include "desktop/ScreenshotMode.hpp"
#include "displays/DisplayChangeNotifier.hpp"
#include "input/EventPostingInjector.hpp"
#include "model/AppModel.hpp"
#include "pairing/AtomicFile.hpp"
#include "pairing/FileSecretStore.hpp"
#include "support/Log.hpp"
#include "system/AutostartEntry.hpp"
#include "system/InstanceLock.hpp"
#include "system/MachineName.hpp"
#include "system/XdgFolders.hpp"
#include "terminal/HeadlessFrontEnd.hpp"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QQuickWindow>

#include <cstdio>
#include <cstdlib>
#include <system_error>

using namespace quillsway;

namespace {

// A service manager must not restart a copy that another one already makes redundant.
constexpr int alreadyRunningStatus = 3;

int fail(const std::string& message, int status = 1) {
    std::fprintf(stderr, "quillsway-computer: %s\n", message.c_str());
    return status;
}

// An installed program reads the installed guide; one run from its build tree, the source's.
QString permissionGuide() {
    const auto installed = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QUILLSWAY_INSTALLED_GUIDE);
    return QFileInfo::exists(installed) ? QDir::cleanPath(installed) : QString(QUILLSWAY_PERMISSION_GUIDE);
}

bool hasArgument(int argc, char** argv, std::string_view argument) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == argument) return true;
    }
    return false;
}

bool displayExists() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

int main(int argc, char** argv) {
    // The kind of application depends on the face the app shows, so this is decided before
    // the command line is parsed in full.
    const auto screenshots = ScreenshotMode::directoryFromEnvironment();
    const bool headless = screenshots.isEmpty() && (hasArgument(argc, argv, "--headless") || !displayExists());
    if (!screenshots.isEmpty()) {
        // Screenshots render the views offscreen with the software backend, display or not.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
    std::unique_ptr<QCoreApplication> application;
    if (headless) {
        application = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        application = std::make_unique<QApplication>(argc, argv);
        // The tray icon and the settings window keep the app alive, not its last window.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    QCoreApplication& app = *application;
    QCoreApplication::setApplicationName("quillsway-computer");
    QCoreApplication::setApplicationVersion(QUILLSWAY_VERSION);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Quillsway Computer: lets a paired tablet drive this computer's pointer over the local network.\n"
        "In the terminal it reads commands from standard input; type help once it runs.\n"
        "How to let it post input: " +
        permissionGuide());
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({"headless", "Run in the terminal even where a display exists."});
    parser.process(app);

    const auto folders = XdgFolders::forThisUser();
    if (!folders) return fail("cannot find where to keep settings: set HOME or XDG_CONFIG_HOME and XDG_DATA_HOME");
    std::unique_ptr<InstanceLock> lock;
    try {
        AtomicFile::createPrivateFolder(folders->config);
        InstanceLock::Held held;
        lock = InstanceLock::acquire(folders->config / "instance.lock", held);
        if (!lock) {
            return fail("Quillsway Computer is already running for this user" +
                            (held.holder ? " (process " + std::to_string(*held.holder) + ")" : std::string()) +
                            "; only one may run at a time.",
                        alreadyRunningStatus);
        }
    } catch (const std::system_error& error) {
        return fail(std::string("cannot use the settings folder: ") + error.what());
    }

    SignalQuitter quitter;
    QObject::connect(&quitter, &SignalQuitter::signalled, &app, &QCoreApplication::quit);

    // Without a display server the app still runs; posting waits for one.
    auto environment = [](const char* name) { return std::string(std::getenv(name) ? std::getenv(name) : ""); };
    auto backend = InputBackend::choose(environment("DISPLAY"), environment("WAYLAND_DISPLAY"));
    if (backend.limitation) Log::notice("input: " + *backend.limitation);
    AppModel::Setup setup;
    setup.defaults = SettingsFile::open(folders->config);
    setup.secrets = std::make_unique<FileSecretStore>(folders->data / "keys");
    setup.computerName = MachineName::ofThisComputer();
    setup.appVersion = QUILLSWAY_VERSION;
    setup.permissionGuide = permissionGuide();
    const AutostartEntry autostart(folders->autostart, QUILLSWAY_APP_ID,
                                   QCoreApplication::applicationFilePath().toStdString());
    setup.platform.startsAtLogin = [&autostart] { return autostart.exists(); };
    setup.platform.setStartAtLogin = [&autostart](bool start) { start ? autostart.write() : autostart.remove(); };
    auto injector = std::make_shared<EventPostingInjector>(backend.sink);
    setup.platform.injector = injector;
    setup.platform.heldInputs = [injector] { return injector->held(); };
    setup.platform.enumerateDisplays = backend.enumerateDisplays;
    setup.platform.checkPermissions = backend.checkPermissions;
    setup.platform.reconnectInput = backend.reconnect;
    AppModel model(std::move(setup));
    if (backend.limitation) model.setProblem(AppModel::ProblemSource::inputBackend, *backend.limitation);

    DisplayChangeNotifier displays(backend.watchDisplays);
    QObject::connect(&displays, &DisplayChangeNotifier::displaysChanged, &model, &AppModel::displayLayoutChanged);
    QObject::connect(&displays, &DisplayChangeNotifier::connectionChanged, &model,
                     [&model, unreachable = backend.unreachable](bool connected) {
                         if (connected) {
                             Log::notice("display: the display server is back");
                             model.setProblem(AppModel::ProblemSource::display, {});
                         } else {
                             Log::error("display: " + unreachable);
                             model.setProblem(AppModel::ProblemSource::display, unreachable);
                         }
                     });
    // The sink has already logged why it could not connect.
    if (!displays.isConnected()) model.setProblem(AppModel::ProblemSource::display, backend.unreachable);

    std::unique_ptr<HeadlessFrontEnd> terminal;
    std::unique_ptr<QmlViews> views;
    std::unique_ptr<DesktopFrontEnd> desktop;
    std::unique_ptr<ScreenshotMode> screenshotMode;
    if (headless) {
        terminal = std::make_unique<HeadlessFrontEnd>(model, STDIN_FILENO, stdout);
        QObject::connect(terminal.get(), &HeadlessFrontEnd::quitRequested, &app, &QCoreApplication::quit);
        terminal->printWelcome();
    } else if (!screenshots.isEmpty()) {
        views = std::make_unique<QmlViews>(model);
        screenshotMode = std::make_unique<ScreenshotMode>(model, *views, screenshots);
        QObject::connect(screenshotMode.get(), &ScreenshotMode::finished, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        screenshotMode->start();
    } else {
        views = std::make_unique<QmlViews>(model);
        desktop = std::make_unique<DesktopFrontEnd>(model, *views);
        QObject::connect(desktop.get(), &DesktopFrontEnd::quitRequested, &app, &QCoreApplication::quit);
    }

    const int status = QCoreApplication::exec();
    screenshotMode.reset();
    desktop.reset();
    views.reset();
    model.shutdown();
    Log::notice("Quillsway Computer stopped");
    return status;
}
