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
#include "pairing/SettingsFile.hpp"
#include "support/Log.hpp"
#include "system/AutostartEntry.hpp"
#include "system/InstanceLock.hpp"
#include "system/InstanceSocket.hpp"
#include "system/MachineName.hpp"
#include "system/XdgFolders.hpp"
#include "terminal/HeadlessFrontEnd.hpp"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QQuickWindow>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <unistd.h>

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

constexpr const char* instanceSocketName = "instance.socket";

// The stored key of the portal's restore token.
constexpr std::string_view portalTokenKey = "quillsway.portalRestoreToken";

// What the person is told of the desktop's remote-desktop dialog, in the words it uses; empty
// once input is granted.
QString portalAccessText(RemoteDesktopPortal::Access access) {
    using Access = RemoteDesktopPortal::Access;
    switch (access) {
    case Access::notAsked:
    case Access::granted: return {};
    case Access::asking:
        return QCoreApplication::translate(
            "main", "Your desktop is about to ask whether Quillsway may control it remotely, so that a paired "
                    "tablet can move the pointer, click and hold modifier keys. In its dialog choose your "
                    "screens, switch on \u201CAllow remote interaction\u201D and press Share.");
    case Access::refused:
        return QCoreApplication::translate(
            "main", "Your desktop did not let Quillsway control it: the dialog was cancelled, or \u201CAllow "
                    "remote interaction\u201D was left off. The tablet's input is not posted. Ask again (the "
                    "ask command, or Check again in the panel) and switch it on.");
    case Access::closed:
        return QCoreApplication::translate(
            "main", "Your desktop stopped Quillsway's remote control, so the tablet's input is not posted. Ask "
                    "again (the ask command, or Check again in the panel) to share the screens again.");
    case Access::unavailable:
        return QCoreApplication::translate(
            "main", "Your desktop's portal offers no remote control, so the tablet's input cannot be posted.");
    }
    return {};
}

// Another start finds this one running: from the desktop it asks for the panel, in the
// terminal it only asks where the running one is; either way it says so and is done.
int alreadyRunning(const XdgFolders& folders, bool inTerminal, const InstanceLock::Held& held) {
    using Request = InstanceSocket::Request;
    const auto answer = folders.runtime
                            ? InstanceSocket::ask(*folders.runtime / instanceSocketName,
                                                  inTerminal ? Request::where : Request::show, std::chrono::seconds(3))
                            : std::nullopt;
    if (!answer) {
        return fail("Quillsway Computer is already running for this user" +
                        (held.holder ? " (process " + std::to_string(*held.holder) + ")" : std::string()) +
                        "; only one may run at a time.",
                    alreadyRunningStatus);
    }
    const auto process = " (process " + std::to_string(answer->pid) + ")";
    std::string where;
    if (answer->face == "desktop") {
        where = inTerminal ? "Quillsway Computer already runs on the desktop" +
                                 (answer->place.empty() ? std::string() : " of display " + answer->place) + process +
                                 "; its panel opens from the tray icon."
                           : "Quillsway Computer already runs" + process + "; its panel is open.";
    } else if (!answer->place.empty()) {
        where =
            "Quillsway Computer already runs in the terminal " + answer->place + process + "; type its commands there.";
    } else {
        where = "Quillsway Computer already runs without a terminal" + process +
                ", as a service perhaps (systemctl --user status quillsway-computer).";
    }
    std::printf("%s\n", where.c_str());
    if (!inTerminal && answer->face != "desktop") {
        QMessageBox::information(nullptr, QStringLiteral("Quillsway"), QString::fromStdString(where));
    }
    return 0;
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
        if (!lock) return alreadyRunning(*folders, headless, held);
    } catch (const std::system_error& error) {
        return fail(std::string("cannot use the settings folder: ") + error.what());
    }

    SignalQuitter quitter;
    QObject::connect(&quitter, &SignalQuitter::signalled, &app, &QCoreApplication::quit);

    // Without a display server the app still runs; posting waits for one.
    auto environment = [](const char* name) { return std::string(std::getenv(name) ? std::getenv(name) : ""); };
    const auto defaults = SettingsFile::open(folders->config);
    // Where the portal keeps a grant, its token spares the person the dialog at the next start.
    const RemoteDesktopPortal::Tokens portalTokens{
        [defaults] { return defaults->string(portalTokenKey); },
        [defaults](const std::string& token) { defaults->setString(portalTokenKey, token); },
    };
    auto backend = InputBackend::choose(environment("DISPLAY"), environment("WAYLAND_DISPLAY"), portalTokens);
    if (backend.limitation) Log::notice("input: " + *backend.limitation);
    AppModel::Setup setup;
    setup.defaults = defaults;
    setup.secrets = std::make_unique<FileSecretStore>(folders->data / "keys");
    setup.computerName = MachineName::ofThisComputer();
    setup.appVersion = QUILLSWAY_VERSION;
    setup.permissionGuide = permissionGuide();
    setup.loopbackOnly = !screenshots.isEmpty();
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
    if (backend.portal) setup.platform.askForInput = [portal = backend.portal] { portal->ask(); };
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
    if (backend.portal) {
        // The person hears what the desktop's dialog will ask before it opens, and plainly what
        // a refusal leaves; the session's changes come as display changes.
        const auto said = std::make_shared<QString>();
        const auto say = [&model, said](const QString& text) {
            if (text == *said) return;
            *said = text;
            if (!text.isEmpty()) Log::notice("input: " + text.toStdString());
            model.setProblem(AppModel::ProblemSource::inputBackend, text.toStdString());
        };
        QObject::connect(&displays, &DisplayChangeNotifier::displaysChanged, &model,
                         [&model, say, portal = backend.portal] {
                             say(portalAccessText(portal->access()));
                             // A session granted or ended changes the rights now, not at the next check.
                             model.permission()->refresh();
                         });
        say(portalAccessText(RemoteDesktopPortal::Access::asking));
        backend.portal->ask();
    }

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

    // Later starts knock here; without a runtime folder they only learn that one runs.
    std::unique_ptr<InstanceSocket> door;
    std::unique_ptr<QSocketNotifier> doorbell;
    try {
        if (folders->runtime && screenshots.isEmpty())
            door = InstanceSocket::listen(*folders->runtime / instanceSocketName);
    } catch (const std::system_error& error) {
        Log::error(std::string("instance: later starts cannot reach this one: ") + error.what());
    }
    if (door) {
        doorbell = std::make_unique<QSocketNotifier>(door->descriptor(), QSocketNotifier::Read);
        QObject::connect(doorbell.get(), &QSocketNotifier::activated, [&] {
            door->serve([&](InstanceSocket::Request request) {
                if (request == InstanceSocket::Request::show && desktop) desktop->showPanel();
                if (desktop) {
                    auto place = environment("WAYLAND_DISPLAY");
                    return InstanceSocket::Answer{"desktop", ::getpid(),
                                                  place.empty() ? environment("DISPLAY") : place};
                }
                const char* terminalName = ::isatty(STDIN_FILENO) ? ::ttyname(STDIN_FILENO) : nullptr;
                return InstanceSocket::Answer{"terminal", ::getpid(), terminalName ? terminalName : ""};
            });
        });
    }

    const int status = QCoreApplication::exec();
    doorbell.reset();
    door.reset();
    screenshotMode.reset();
    desktop.reset();
    views.reset();
    model.shutdown();
    Log::notice("Quillsway Computer stopped");
    return status;
}
