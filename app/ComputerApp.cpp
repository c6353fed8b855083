/*
 * Wires the app for either face and runs it. It reads the command line and the user's folders,
 * then takes the one-instance lock; if another copy holds it, it asks that copy through its socket
 * where it runs and reports that. Otherwise it opens the settings and picks an input backend, then
 * fills the model's platform callbacks with lambdas that read the current backend at call time. It
 * ties display changes to the model and to the portal's messages, shows the face and listens for
 * later starts. Once the event loop ends it tears all of this down in a fixed order. The lambdas
 * capture locals of run by reference, so those locals must outlive the model, the face and the
 * socket.
 */
#include "ComputerApp.hpp"

#include "SignalQuitter.hpp"
#include "backend/ChosenBackend.hpp"
#include "displays/DisplayChangeNotifier.hpp"
#include "input/EventPostingInjector.hpp"
#include "pairing/AtomicFile.hpp"
#include "pairing/FileSecretStore.hpp"
#include "pairing/SettingsFile.hpp"
#include "support/Log.hpp"
#include "system/AutostartEntry.hpp"
#include "system/InstanceLock.hpp"
#include "system/MachineName.hpp"
#include "system/XdgFolders.hpp"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace quillsway::ComputerApp {
namespace {

// A service manager must not restart a copy that another one already makes redundant.
constexpr int alreadyRunningStatus = 3;

// Prints the message to standard error with the program's prefix and returns the status, so
// callers can write return fail(...); the status defaults to 1.
int fail(const std::string& message, int status = 1) {
    std::fprintf(stderr, "quillsway-computer: %s\n", message.c_str());
    return status;
}

// An installed program reads the installed guide; one run from its build tree, the source's.
std::string permissionGuide(const std::filesystem::path& program) {
    // lexically_normal folds any ".." in the guide's relative path. The error_code overload of
    // exists keeps it from throwing, and an error counts as not installed, which falls back to the
    // source tree's guide.
    const auto installed = (program.parent_path() / QUILLSWAY_INSTALLED_GUIDE).lexically_normal();
    std::error_code error;
    return std::filesystem::exists(installed, error) ? installed.string() : QUILLSWAY_PERMISSION_GUIDE;
}

// The same name is used to ask a running copy and to listen as the running copy, so both sides
// meet at one path in the runtime folder.
constexpr const char* instanceSocketName = "instance.socket";

// The stored key of the portal's restore token.
constexpr std::string_view portalTokenKey = "quillsway.portalRestoreToken";

// What the person is told of the desktop's remote-desktop dialog, in the words it uses; empty
// once input is granted.
QString portalAccessText(RemoteDesktopPortal::Access access) {
    using Access = RemoteDesktopPortal::Access;
    // notAsked and granted both give empty text, which say treats as clearing the input-backend
    // problem.
    switch (access) {
    case Access::notAsked:
    case Access::granted: return {};
    case Access::asking:
        return QCoreApplication::translate(
            "main", "Quillsway waits for your desktop's permission. Your desktop is about to ask whether "
                    "Quillsway may control it remotely, so that a paired tablet can move the pointer, click and "
                    "hold modifier keys: in its dialog choose your screens, switch on \u201CAllow remote "
                    "interaction\u201D and press Share.");
    case Access::refused:
        return QCoreApplication::translate(
            "main", "Your desktop did not let Quillsway control it, so the tablet's input is not posted. The "
                    "dialog was cancelled, or \u201CAllow remote interaction\u201D was left off: ask again (the "
                    "ask command, or Check again in the panel) and switch it on.");
    case Access::closed:
        return QCoreApplication::translate(
            "main", "Your desktop stopped Quillsway's remote control, so the tablet's input is not posted. Ask "
                    "again (the ask command, or Check again in the panel) to share the screens again.");
    case Access::gone:
        return QCoreApplication::translate(
            "main", "Your desktop's portal went away with Quillsway's remote control, so the tablet's input is "
                    "not posted until a new session is allowed; Quillsway asks for one.");
    case Access::unavailable:
        return QCoreApplication::translate(
            "main", "Your desktop's portal offers no remote control, so the tablet's input cannot be posted.");
    }
    // Reached only for a value outside the listed enumerators.
    return {};
}

// Another start finds this one running: from the desktop it asks for the panel, in the
// terminal it only asks where the running one is; either way it says so and is done.
int alreadyRunning(const XdgFolders& folders, Face& face, const InstanceLock::Held& held) {
    using Request = InstanceSocket::Request;
    const bool inTerminal = face.inTerminal();
    // With no runtime folder there is no socket to ask, so the answer is empty. A terminal start
    // asks only where the copy runs, while a desktop start asks for show so that the running
    // copy's panel opens. The wait is at most three seconds.
    const auto answer = folders.runtime
                            ? InstanceSocket::ask(*folders.runtime / instanceSocketName,
                                                  inTerminal ? Request::where : Request::show, std::chrono::seconds(3))
                            : std::nullopt;
    // No answer, either because there is no runtime folder or because the socket did not reply.
    // The message falls back to the lock holder's pid when it is known; for example, holder 1234
    // gives "...for this user (process 1234); only one may run at a time." The exit status is
    // alreadyRunningStatus.
    if (!answer) {
        return fail("Quillsway Computer is already running for this user" +
                        (held.holder ? " (process " + std::to_string(*held.holder) + ")" : std::string()) +
                        "; only one may run at a time.",
                    alreadyRunningStatus);
    }
    const auto process = " (process " + std::to_string(answer->pid) + ")";
    std::string where;
    // Example: a desktop copy on place ":0" with pid 42, asked from a terminal, prints "...already
    // runs on the desktop of display :0 (process 42); its panel opens from the tray icon." The
    // same copy asked from the desktop has already opened its panel in answer to show.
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
    // The question was answered, so this start exits with 0 rather than alreadyRunningStatus.
    std::printf("%s\n", where.c_str());
    face.toldAlreadyRunning(where, *answer);
    return 0;
}

// Unset and set-to-empty both give "", which choose treats as no display of that kind.
std::string environment(const char* name) { return std::getenv(name) ? std::getenv(name) : ""; }

} // namespace

// Lambdas below capture backend, autostart, model and face by reference. They stay valid because
// everything that calls them is stopped before run returns.
int run(Face& face, const std::filesystem::path& program) {
    // Dereferenced without a check, so the face's application object must already be constructed.
    QCoreApplication& app = *QCoreApplication::instance();
    QCoreApplication::setApplicationName("quillsway-computer");
    QCoreApplication::setApplicationVersion(QUILLSWAY_VERSION);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QString::fromStdString("Quillsway Computer: lets a paired tablet drive this computer's pointer over the local "
                               "network.\nIn the terminal it reads commands from standard input; type help once it "
                               "runs.\nHow to let it post input: " +
                               permissionGuide(program)));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({"headless", "Run in the terminal even where a display exists."});
    // process prints and exits for --help, --version and unknown options, so none of them takes
    // the lock.
    parser.process(app);

    const auto folders = XdgFolders::forThisUser();
    if (!folders) return fail("cannot find where to keep settings: set HOME or XDG_CONFIG_HOME and XDG_DATA_HOME");
    std::unique_ptr<InstanceLock> lock;
    try {
        // The lock file lives in the config folder, so the folder is made first. A system_error
        // from either step ends the start with status 1.
        AtomicFile::createPrivateFolder(folders->config);
        InstanceLock::Held held;
        // The lock stays held for the whole run because its owner lives until run returns. A null
        // result means another process holds it, and held then names that process when it can be
        // known.
        lock = InstanceLock::acquire(folders->config / "instance.lock", held);
        if (!lock) return alreadyRunning(*folders, face, held);
    } catch (const std::system_error& error) {
        return fail(std::string("cannot use the settings folder: ") + error.what());
    }

    // SIGINT and SIGTERM only quit the event loop, so the teardown after exec still runs.
    SignalQuitter quitter;
    QObject::connect(&quitter, &SignalQuitter::signalled, &app, &QCoreApplication::quit);

    // Without a display server the app still runs; posting waits for one.
    const auto defaults = SettingsFile::open(folders->config);
    // Where the portal keeps a grant, its token spares the person the dialog at the next start.
    const RemoteDesktopPortal::Tokens portalTokens{
        [defaults] { return defaults->string(portalTokenKey); },
        [defaults](const std::string& token) { defaults->setString(portalTokenKey, token); },
    };
    // ChosenBackend calls this again whenever the display server answers anew, and the environment
    // is read afresh on each call.
    ChosenBackend backend([portalTokens] {
        return InputBackend::choose(environment("DISPLAY"), environment("WAYLAND_DISPLAY"), portalTokens);
    });
    Log::notice("input: posting through " + backend.current().means);
    if (backend.current().limitation) Log::notice("input: " + *backend.current().limitation);
    AppModel::Setup setup;
    setup.defaults = defaults;
    setup.secrets = std::make_unique<FileSecretStore>(folders->data / "keys");
    setup.computerName = MachineName::ofThisComputer();
    setup.appVersion = QUILLSWAY_VERSION;
    setup.permissionGuide = QString::fromStdString(permissionGuide(program));
    // A screenshot run keeps to loopback.
    setup.loopbackOnly = face.rendersScreenshots();
    const AutostartEntry autostart(folders->autostart, QUILLSWAY_APP_ID, program.string());
    setup.platform.startsAtLogin = [&autostart] { return autostart.exists(); };
    setup.platform.setStartAtLogin = [&autostart](bool start) { start ? autostart.write() : autostart.remove(); };
    // The injector stays the same object across backend changes, so the model's pointer to it
    // never goes stale.
    const auto injector = backend.injector();
    setup.platform.injector = injector;
    setup.platform.heldInputs = [injector] { return injector->held(); };
    // These call backend.current() when they run rather than when they are made, so they follow a
    // change of backend.
    setup.platform.enumerateDisplays = [&backend] { return backend.current().enumerateDisplays(); };
    setup.platform.checkPermissions = [&backend] { return backend.current().checkPermissions(); };
    setup.platform.reconnectInput = [&backend] { backend.current().reconnect(); };
    // Does nothing unless the current backend has a portal.
    setup.platform.askForInput = [&backend] {
        if (const auto& portal = backend.current().portal) portal->ask();
    };
    AppModel model(std::move(setup));
    // A limitation found at start is shown as a problem right away; changed clears or replaces it
    // later.
    if (backend.current().limitation)
        model.setProblem(AppModel::ProblemSource::inputBackend, *backend.current().limitation);

    // The notifier gets a factory rather than a watcher. From its second call onwards,
    // ChosenBackend may pick another backend.
    DisplayChangeNotifier displays([&backend] { return backend.watchDisplays(); });
    QObject::connect(&displays, &DisplayChangeNotifier::displaysChanged, &model, &AppModel::displayLayoutChanged);
    // An empty text clears the display problem; the backend's unreachable text sets it.
    QObject::connect(&displays, &DisplayChangeNotifier::connectionChanged, &model, [&model, &backend](bool connected) {
        if (connected) {
            Log::notice("display: the display server is back");
            model.setProblem(AppModel::ProblemSource::display, {});
        } else {
            Log::error("display: " + backend.current().unreachable);
            model.setProblem(AppModel::ProblemSource::display, backend.current().unreachable);
        }
    });
    // The sink has already logged why it could not connect.
    if (!displays.isConnected()) model.setProblem(AppModel::ProblemSource::display, backend.current().unreachable);
    // The person hears what the desktop's dialog will ask before it opens, and plainly what a
    // refusal leaves; the session's changes come as display changes.
    const auto said = std::make_shared<QString>();
    const auto say = [&model, said](const QString& text) {
        // Repeated display changes with an unchanged portal state neither log again nor set the
        // problem again; for example, two changes while asking log once.
        if (text == *said) return;
        *said = text;
        // Empty text logs nothing but still clears the input-backend problem.
        if (!text.isEmpty()) Log::notice("input: " + text.toStdString());
        model.setProblem(AppModel::ProblemSource::inputBackend, text.toStdString());
    };
    // Connected after displayLayoutChanged, so Qt calls it after the model has seen the new
    // layout.
    QObject::connect(&displays, &DisplayChangeNotifier::displaysChanged, &model, [&model, &backend, say] {
        const auto& portal = backend.current().portal;
        // Backends without a portal have no access state to report.
        if (!portal) return;
        say(portalAccessText(portal->access()));
        // A session granted or ended changes the rights now, not at the next check.
        model.permission()->refresh();
    });
    // The asking text is set before ask, so the person reads it before the desktop's dialog
    // appears.
    const auto askPortal = [say](RemoteDesktopPortal& portal) {
        say(portalAccessText(RemoteDesktopPortal::Access::asking));
        portal.ask();
    };
    if (backend.current().portal) askPortal(*backend.current().portal);
    // Runs from inside watchDisplays when another backend took over. A backend with no limitation
    // clears the old text, and a new portal is asked afresh because an ended session does not come
    // back.
    backend.changed = [&model, say, askPortal](const InputBackend& now) {
        Log::notice("input: the display server answers anew; posting through " + now.means);
        say(QString::fromStdString(now.limitation.value_or("")));
        if (now.portal) askPortal(*now.portal);
        model.permission()->refresh();
    };

    face.show(model);

    // Later starts knock here; without a runtime folder they only learn that one runs.
    std::unique_ptr<InstanceSocket> door;
    std::unique_ptr<QSocketNotifier> doorbell;
    try {
        // A screenshot run does not listen, so the real instance keeps the socket.
        if (folders->runtime && !face.rendersScreenshots())
            door = InstanceSocket::listen(*folders->runtime / instanceSocketName);
    } catch (const std::system_error& error) {
        // A failure is only logged: this copy runs on, and a later start then falls back to the
        // lock holder's pid.
        Log::error(std::string("instance: later starts cannot reach this one: ") + error.what());
    }
    if (door) {
        // Fires when a later start connects; serve answers it with face.answer. The [&] capture of
        // door and face holds only while both are alive, which the reset order below keeps.
        doorbell = std::make_unique<QSocketNotifier>(door->descriptor(), QSocketNotifier::Read);
        QObject::connect(doorbell.get(), &QSocketNotifier::activated,
                         [&] { door->serve([&](InstanceSocket::Request request) { return face.answer(request); }); });
    }

    const int status = QCoreApplication::exec();
    // The notifier goes before the socket, so it never watches a closed descriptor.
    doorbell.reset();
    door.reset();
    // The face goes before the model, because its views and front ends are built over the model.
    face.close();
    model.shutdown();
    Log::notice("Quillsway Computer stopped");
    // After this return the remaining locals, including the lock, are destroyed in reverse order
    // of construction.
    return status;
}

} // namespace quillsway::ComputerApp
