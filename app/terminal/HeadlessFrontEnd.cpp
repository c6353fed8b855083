/*
 * Runs the app from a terminal. Command lines read from an input descriptor are dispatched through
 * a static table of commands that also yields the help text, and status, pairing codes with QR
 * codes, approval prompts and diagnostics are printed to a FILE stream. AppModel signals drive the
 * output: most changes coalesce into one status line per event-loop turn, while pairing URL and
 * approval signals print at once. While an approval prompt is open, the next line is first tried
 * as its answer, and the prompt is kept as the last printed line.
 */
#include "terminal/HeadlessFrontEnd.hpp"

#include "commandline/CommandLine.hpp"
#include "model/QRCodeMatrix.hpp"
#include "model/ViewTexts.hpp"

#include <QTimer>

#include <algorithm>
#include <fcntl.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <unistd.h>
#include <vector>

namespace quillsway {
namespace {

// A person types a few words; anything longer is not a command.
constexpr std::size_t maximumLineLength = 1024;

// Only the exact lowercase words count; anything else gives nullopt, which the commands treat as
// misuse.
std::optional<bool> onOff(std::string_view word) {
    if (word == "on") return true;
    if (word == "off") return false;
    return std::nullopt;
}

template <typename T>
std::optional<T> number(std::string_view word) {
    T value{};
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    // The whole word must parse, so "12x", an empty word or an out-of-range value give nullopt; a
    // minus sign parses only for a signed T.
    if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return value;
}

QString quoted(const std::string& name) { return QStringLiteral("\u201C%1\u201D").arg(QString::fromStdString(name)); }

QString dateText(const KnownDevice::Timestamp& timestamp) {
    // The timestamp is made a microsecond system-clock time, truncated to whole seconds and
    // formatted in local time to the minute; 32 bytes hold that format.
    const auto seconds = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(
        std::chrono::sys_time<std::chrono::microseconds>(timestamp)));
    std::tm parts{};
    localtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts);
    return QString::fromLatin1(text);
}

// Two rows of modules per line of text, a quiet zone of four modules around them.
std::vector<std::string> halfBlockRows(const QRCodeMatrix& matrix) {
    // Each character covers one column and two module rows: a full block when both are dark, an
    // upper half for the top only, a lower half for the bottom only, a space for neither. The
    // border is light, and with an odd size the last row's bottom half is light too; e.g. a
    // 21-module code becomes 29 columns and 15 text rows.
    constexpr std::size_t quiet = 4;
    const auto size = matrix.size() + 2 * quiet;
    auto dark = [&](std::size_t x, std::size_t y) {
        if (x < quiet || y < quiet || x >= size - quiet || y >= size - quiet) return false;
        return matrix.isDark(x - quiet, y - quiet);
    };
    std::vector<std::string> rows;
    for (std::size_t y = 0; y < size; y += 2) {
        std::string row;
        for (std::size_t x = 0; x < size; ++x) {
            const bool top = dark(x, y);
            const bool bottom = y + 1 < size && dark(x, y + 1);
            row += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Wide enough for the longest name with its arguments, and for "pause, resume".
constexpr qsizetype helpColumn = 16;

} // namespace

HeadlessFrontEnd::HeadlessFrontEnd(AppModel& model, int input, std::FILE* output, QObject* parent)
    : QObject(parent),
      model_(model),
      input_(input),
      output_(output),
      colour_(::isatty(::fileno(output)) == 1) {
    // Every one of these signals only schedules a status line, so several firing together print
    // once.
    for (auto changed : {&AppModel::stateChanged, &AppModel::peerChanged, &AppModel::knownDevicesChanged,
                         &AppModel::displaysChanged, &AppModel::mappingChanged, &AppModel::portChanged,
                         &AppModel::listenerErrorChanged, &AppModel::lastNoticeChanged, &AppModel::inputEnabledChanged,
                         &AppModel::publicationErrorChanged, &AppModel::problemChanged}) {
        connect(&model_, changed, this, &HeadlessFrontEnd::scheduleStatus);
    }
    connect(model_.permission(), &PermissionManager::isTrustedChanged, this, &HeadlessFrontEnd::scheduleStatus);
    connect(&model_, &AppModel::pairingURLChanged, this, &HeadlessFrontEnd::printPairing);
    connect(&model_, &AppModel::approvalRequested, this, &HeadlessFrontEnd::printApprovalPrompt);
    // When the waited-on request goes away with no answer typed here, the prompt is withdrawn and
    // said to be, so later lines are read as commands again.
    connect(&model_, &AppModel::pairingRequestChanged, this, [this] {
        if (promptOpen_ && !model_.pairingRequest()) {
            promptOpen_ = false;
            print(tr("The pairing request is no longer waiting.\n"));
        }
    });
    // F_GETFL checks that input is an open descriptor; without one no notifier is made and no
    // command is ever read.
    if (input_ >= 0 && ::fcntl(input_, F_GETFL) != -1) {
        notifier_ = std::make_unique<QSocketNotifier>(input_, QSocketNotifier::Read);
        connect(notifier_.get(), &QSocketNotifier::activated, this, &HeadlessFrontEnd::readInput);
    }
}

void HeadlessFrontEnd::printWelcome() {
    print(tr("Quillsway Computer %1 on %2, in the terminal. Type help for the commands.\n")
              .arg(QString::fromStdString(model_.appVersion()), quoted(model_.computerName())));
    printStatus(true);
}

void HeadlessFrontEnd::print(const QString& text) {
    const auto bytes = text.toUtf8();
    std::fwrite(bytes.data(), 1, static_cast<std::size_t>(bytes.size()), output_);
    // Flushed on every print so a prompt without a trailing newline shows at once.
    std::fflush(output_);
}

// Input.

void HeadlessFrontEnd::readInput() {
    char buffer[4096];
    const auto count = ::read(input_, buffer, sizeof buffer);
    // A retryable read changes nothing; the line waits for the next notification.
    if (count < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (count <= 0) {
        // End of input: a service has no terminal, so the app goes on.
        notifier_->setEnabled(false);
        // A last line without a newline still runs, unless it had already grown too long.
        if (!pending_.empty() && !discarding_) execute(pending_);
        pending_.clear();
        print(tr("No more commands can be read; Quillsway Computer keeps running until it gets SIGINT or SIGTERM.\n"));
        return;
    }
    // Splits the chunk at newlines, joining pieces across reads in pending_. Once a line passes
    // maximumLineLength, discarding_ drops the rest of it up to its newline, prints one notice and
    // resets for the next line; e.g. a 3000-byte line arriving over several reads runs nothing and
    // prints the notice once.
    for (std::string_view rest(buffer, static_cast<std::size_t>(count)); !rest.empty();) {
        const auto end = rest.find('\n');
        const auto piece = rest.substr(0, end);
        if (!discarding_) pending_.append(piece);
        if (pending_.size() > maximumLineLength) {
            pending_.clear();
            discarding_ = true;
        }
        if (end == std::string_view::npos) break;
        if (discarding_) {
            print(tr("That line is too long to be a command; ignored it.\n"));
        } else {
            // A moved-from string is only valid but unspecified, so clear makes pending_ empty for
            // the next line.
            const auto line = std::move(pending_);
            pending_.clear();
            execute(line);
        }
        discarding_ = false;
        rest.remove_prefix(end + 1);
    }
}

bool HeadlessFrontEnd::answerPrompt(std::string_view word) {
    // Returns false when the word is no answer, so execute reads the line as a command with the
    // prompt still open; an answer closes the prompt even when the request has gone.
    const auto approve = CommandLine::answer(word);
    if (!approve) return false;
    promptOpen_ = false;
    if (!model_.answerApprovalPrompt(*approve)) {
        print(tr("The pairing request is no longer waiting; nothing to answer.\n"));
    }
    return true;
}

// Each entry holds a name, argument text, an argument note, help text and a run function whose
// false return makes execute print usage; the text fields are translation keys resolved with tr
// when printed.
std::span<const HeadlessFrontEnd::Command> HeadlessFrontEnd::commands() {
    // Shared by approve and decline: with nothing waiting it only prints, otherwise it closes the
    // prompt before answering the model.
    static constexpr auto decide = [](HeadlessFrontEnd& f, bool approve) {
        if (!f.model_.pairingRequest()) return f.print(tr("No pairing request is waiting.\n"));
        f.promptOpen_ = false;
        approve ? f.model_.approvePairing() : f.model_.declinePairing();
    };
    // In the order help lists them; neighbours with the same help share its line.
    static const Command table[] = {
        {"pair", nullptr, nullptr,
         QT_TRANSLATE_NOOP("HeadlessFrontEnd",
                           "open a pairing window: a code and a QR code to scan on the tablet (%1)"),
         [](HeadlessFrontEnd& f, std::string_view) {
             if (!f.model_.inputEnabled()) {
                 f.print(tr("Input is off; type input on first.\n"));
                 return true;
             }
             // The QR code prints now only if the URL and port are already known; otherwise
             // pairingURLChanged prints it later.
             f.model_.startPairing();
             f.print(tr("Pairing code: %1\nIt expires after %2. The QR code follows once the listener has its port.\n")
                         .arg(QString::fromStdString(f.model_.pairingCode()->grouped()),
                              ViewTexts::duration(f.model_.pairingWindow())));
             f.printPairing();
             return true;
         }},
        {"cancel", nullptr, nullptr, QT_TRANSLATE_NOOP("HeadlessFrontEnd", "close the pairing window"),
         [](HeadlessFrontEnd& f, std::string_view) {
             if (!f.model_.pairingCode()) {
                 f.print(tr("No pairing window is open.\n"));
                 return true;
             }
             f.model_.cancelPairing();
             f.print(tr("Pairing window closed.\n"));
             return true;
         }},
        {"approve", nullptr, nullptr,
         QT_TRANSLATE_NOOP("HeadlessFrontEnd", "let the tablet that asks to pair do so (or answer y at the prompt)"),
         [](HeadlessFrontEnd& f, std::string_view) {
             decide(f, true);
             return true;
         }},
        {"decline", nullptr, nullptr, QT_TRANSLATE_NOOP("HeadlessFrontEnd", "refuse it (or answer n)"),
         [](HeadlessFrontEnd& f, std::string_view) {
             decide(f, false);
             return true;
         }},
        {"pause", nullptr, nullptr, QT_TRANSLATE_NOOP("HeadlessFrontEnd", "pause or resume the session's input"),
         [](HeadlessFrontEnd& f, std::string_view) {
             // pause and resume both toggle, so each checks the state first to keep the typed word
             // from doing the opposite.
             if (f.model_.state() != SessionState::active) {
                 f.print(tr("Nothing to pause: no input is being received.\n"));
             } else {
                 f.model_.togglePause();
             }
             return true;
         }},
        {"resume", nullptr, nullptr, QT_TRANSLATE_NOOP("HeadlessFrontEnd", "pause or resume the session's input"),
         [](HeadlessFrontEnd& f, std::string_view) {
             if (f.model_.state() != SessionState::suspended) {
                 f.print(tr("Nothing to resume: the session is not paused.\n"));
             } else {
                 f.model_.togglePause();
             }
             return true;
         }},
        {"disconnect", nullptr, nullptr, QT_TRANSLATE_NOOP("HeadlessFrontEnd", "end the session"),
         [](HeadlessFrontEnd& f, std::string_view) {
             if (!f.model_.peer()) {
                 f.print(tr("No device is connected.\n"));
             } else {
                 f.model_.disconnect();
             }
             return true;
         }},
        {"stop", nullptr, nullptr,
         QT_TRANSLATE_NOOP("HeadlessFrontEnd", "emergency stop: release everything, end the session, turn input off"),
         [](HeadlessFrontEnd& f, std::string_view) {
             f.model_.stopAllInput();
             return true;
         }},
        {"input", QT_TRANSLATE_NOOP("HeadlessFrontEnd", "on|off"), nullptr,
         QT_TRANSLATE_NOOP("HeadlessFrontEnd", "receive input from tablets, or not (off stops listening)"),
         [](HeadlessFrontEnd& f, std::string_view argument) {
             const auto value = onOff(argument);
             if (value) f.model_.setInputEnabled(*value);
             // A missing or unknown argument returns false, so usage is printed.
             return value.has_value();
         }},
        {"port", QT_TRANSLATE_NOOP("HeadlessFrontEnd", "N"),
         QT_TRANSLATE_NOOP("HeadlessFrontEnd", "(0 lets the system choose)"),
         QT_TRANSLATE_NOOP("HeadlessFrontEnd", "listen on port N; 0 lets the system choose"),
         [](HeadlessFrontEnd& f, std::string_view argument) {
             const auto port = number<std::int64_t>(argument);
             if (!port) return false;
             // The messages say how an out-of-range value turns out, while the number itself is
             // passed to setPreferredPort as typed.
             if (*port < 0) f.print(tr("Ports run up to 65535; listening on a free port.\n"));
             if (*port > 65535) f.print(tr("Ports run up to 65535; listening on 65535.\n"));
             f.model_.setPreferredPort(*port);
             return true;
         }},
        {"login", QT_TRANSLATE_NOOP("HeadlessFrontEnd", "on|off"), nullptr,
         QT_TRANSLATE_NOOP("HeadlessFrontEnd", "start Quillsway Computer when you log in to the desktop, or not"),
         [](HeadlessFrontEnd& f, std::string_view argument) {
             const auto value = onOff(argument);
             if (!value) return false;
             f.model_.setStartAtLogin(*value);
             // The printed setting is read back from the model, so it shows the state as it stands
             // even if the change did not take.
             f.print(f.model_.startAtLogin() ? tr("Start at login: on.\n") : tr("Start at login: off.\n"));
             return true;
         }},
        {"devices", nullptr, nullptr, QT_TRANSLATE_NOOP("HeadlessFrontEnd", "list the paired devices"),
         [](HeadlessFrontEnd& f, std::string_view) {
             f.printDevices();
             return true;
         }},
        {"unpair", QT_TRANSLATE_NOOP("HeadlessFrontEnd", "N"),
         QT_TRANSLATE_NOOP("HeadlessFrontEnd", "(the number in the devices list)"),
         QT_TRANSLATE_NOOP("HeadlessFrontEnd", "forget device number N of that list"),
         [](HeadlessFrontEnd& f, std::string_view argument) {
             const auto& devices = f.model_.knownDevices();
             // N counts from 1 as in printDevices; 0, a number too large, a negative number or a
             // non-number prints usage with the real range.
             const auto index = number<std::size_t>(argument);
             if (devices.empty()) {
                 f.print(tr("No device is paired.\n"));
             } else if (!index || *index < 1 || *index > devices.size()) {
                 f.print(tr("Usage: unpair N, with N from 1 to %1 (see devices)\n").arg(devices.size()));
             } else if (const auto device = devices[*index - 1]; !f.model_.unpair(device.id)) {
                 f.print(tr("Could not unpair %1: the device list cannot be saved.\n").arg(quoted(device.name)));
             } else {
                 f.print(tr("Unpaired %1.\n").arg(quoted(device.name)));
             }
             return true;
         }},
        {"ask", nullptr, nullptr,
         QT_TRANSLATE_NOOP("HeadlessFrontEnd", "ask the desktop again to let Quillsway post input, where it asks in a "
                                               "dialog; elsewhere check the rights again"),
         [](HeadlessFrontEnd& f, std::string_view) {
             f.model_.permission()->checkAgain();
             return true;
         }},
        {"status", nullptr, nullptr, QT_TRANSLATE_NOOP("HeadlessFrontEnd", "connection details and diagnostics"),
         [](HeadlessFrontEnd& f, std::string_view) {
             f.printDiagnostics();
             return true;
         }},
        {"help", nullptr, nullptr, QT_TRANSLATE_NOOP("HeadlessFrontEnd", "this list"),
         [](HeadlessFrontEnd& f, std::string_view) {
             f.printHelp();
             return true;
         }},
        {"quit", nullptr, nullptr, QT_TRANSLATE_NOOP("HeadlessFrontEnd", "end Quillsway Computer"),
         [](HeadlessFrontEnd& f, std::string_view) {
             // Only emits the signal; ending the app is left to whatever is connected to it.
             Q_EMIT f.quitRequested();
             return true;
         }},
    };
    return table;
}

void HeadlessFrontEnd::execute(std::string_view line) {
    const auto words = CommandLine::words(line);
    // While a prompt is open, an answer word uses up the whole line; an empty line is passed on as
    // an empty word.
    if (promptOpen_ && answerPrompt(words.empty() ? std::string_view() : words[0])) return;
    const auto all = commands();
    // read yields Unknown, Misused or Call, the last two carrying the command's index into the
    // table; any other outcome prints nothing.
    const auto reading = CommandLine::read(words, all);
    if (const auto* unknown = std::get_if<CommandLine::Unknown>(&reading)) {
        return print(tr("Unknown command %1; type help for the list.\n").arg(quoted(std::string(unknown->name))));
    }
    if (const auto* misused = std::get_if<CommandLine::Misused>(&reading)) {
        const auto& command = all[misused->command];
        // A command that takes arguments shows its usage; one that takes none says so.
        if (command.arguments) return printUsage(command);
        return print(tr("%1 takes no arguments.\n")
                         .arg(QString::fromUtf8(command.name.data(), static_cast<qsizetype>(command.name.size()))));
    }
    if (const auto* call = std::get_if<CommandLine::Call>(&reading)) {
        const auto& command = all[call->command];
        if (!command.run(*this, call->argument)) printUsage(command);
    }
}

// Every command without arguments returns true from run, so only commands with argument text reach
// here and tr always has a key.
void HeadlessFrontEnd::printUsage(const Command& command) {
    auto usage = QString::fromUtf8(command.name.data(), static_cast<qsizetype>(command.name.size())) +
                 QLatin1Char(' ') + tr(command.arguments);
    if (command.argumentNote) usage += QLatin1Char(' ') + tr(command.argumentNote);
    print(tr("Usage: %1\n").arg(usage));
}

void HeadlessFrontEnd::printHelp() {
    auto text = tr("Commands:\n");
    const auto all = commands();
    for (auto command = all.begin(); command != all.end();) {
        QStringList names;
        const auto help = command->help;
        // Neighbouring entries with the same help text, such as pause and resume, join into one
        // line as "pause, resume", padded to helpColumn.
        for (; command != all.end() && std::string_view(command->help) == help; ++command) {
            auto name = QString::fromUtf8(command->name.data(), static_cast<qsizetype>(command->name.size()));
            if (command->arguments) name += QLatin1Char(' ') + tr(command->arguments);
            names.append(name);
        }
        text += QStringLiteral("  ") + names.join(QStringLiteral(", ")).leftJustified(helpColumn) + tr(help) +
                QLatin1Char('\n');
    }
    // Only pair's help contains %1, so this fills in the length of the pairing window.
    print(text.arg(ViewTexts::duration(model_.pairingWindow())));
}

// Output.

void HeadlessFrontEnd::scheduleStatus() {
    // The flag keeps a single zero-delay timer pending; it is cleared when the timer fires, just
    // before printing.
    if (statusScheduled_) return;
    statusScheduled_ = true;
    // A burst of changes (a session ending) prints one line.
    QTimer::singleShot(0, this, [this] {
        statusScheduled_ = false;
        printStatus(false);
    });
}

void HeadlessFrontEnd::printStatus(bool always) {
    // A long explanation is read once; the lines after it only recall it while it stands.
    const auto whole = statusLine({});
    if (!always && whole == lastStatus_) return;
    lastStatus_ = whole;
    // Problems listed last time are shortened this time, and toldProblems_ then becomes the
    // current list; with a prompt open the status goes above it and the prompt is printed again
    // after it.
    const auto line = statusLine(toldProblems_);
    toldProblems_ = model_.problems();
    // The open question stays the last line, where the answer is typed.
    print(promptOpen_ ? tr("\nstatus: %1\n").arg(line) + prompt_ : tr("status: %1\n").arg(line));
}

QString HeadlessFrontEnd::statusLine(const std::vector<std::string>& told) const {
    static const auto separator = QStringLiteral(" \u00B7 ");
    auto line = ViewTexts::stateTitle(model_.state());
    if (const auto& peer = model_.peer()) {
        line += separator + quoted(peer->name);
        if (peer->isBootstrap) line += tr(" (pairing)");
        if (const auto& mapping = model_.mapping()) {
            // An em dash stands in when the mapped display is not among the known displays.
            auto display = QStringLiteral("\u2014");
            for (const auto& candidate : model_.displays()) {
                if (candidate.id == mapping->displayID) {
                    display = QString::fromStdString(candidate.name);
                    break;
                }
            }
            line += separator +
                    (mapping->mode == PointerMode::relative ? tr("Trackpad on %1") : tr("Tablet on %1")).arg(display);
        }
    }
    // Only the first matching case adds a part: input off comes before a port, a port before a
    // listener error, and the hint to pair appears only with none of those, no paired device and
    // no open window.
    if (!model_.inputEnabled()) {
        line += separator + tr("Input disabled");
    } else if (model_.port() != 0) {
        line += separator + ViewTexts::portLine(model_.port(), model_.knownDevices().size());
    } else if (const auto& error = model_.listenerError()) {
        line += separator + tr("listener failed: %1").arg(QString::fromStdString(*error));
    } else if (model_.knownDevices().empty() && !model_.pairingCode()) {
        line += separator + tr("No paired tablet yet: type pair");
    }
    if (const auto& error = model_.publicationError()) line += separator + QString::fromStdString(*error);
    // A problem outside the app explains a missing right better than the guide does.
    if (!model_.permission()->isTrusted() && model_.problems().empty()) {
        line += separator + tr("input cannot be posted (see %1)").arg(model_.permission()->guide());
    }
    if (const auto notice = ViewTexts::noticeText(model_.lastNotice()); !notice.isEmpty()) line += separator + notice;
    for (const auto& problem : model_.problems()) {
        // A problem already told that has more than one sentence shrinks to its first sentence and
        // full stop; e.g. "X is off. Turn it on." becomes "X is off." on the next print.
        const auto sentenceEnd = problem.find(". ");
        const bool recalled = sentenceEnd != std::string::npos && std::ranges::find(told, problem) != told.end();
        line += separator + QString::fromStdString(recalled ? problem.substr(0, sentenceEnd + 1) : problem);
    }
    return line;
}

void HeadlessFrontEnd::printPairing() {
    const auto url = model_.pairingURL();
    // Nothing prints without a URL or before the listener has a port, and each URL prints once;
    // the pair command and pairingURLChanged both call this, so whichever comes after the port
    // prints it.
    if (!url || model_.port() == 0 || *url == lastPrintedURL_) return;
    lastPrintedURL_ = *url;
    auto text = tr("Scan this on the tablet, or type the code %1:\n")
                    .arg(QString::fromStdString(model_.pairingCode()->grouped()));
    // If encoding fails, only the code and the URL print.
    if (const auto matrix = QRCodeMatrix::encode(*url)) {
        for (const auto& row : halfBlockRows(*matrix)) {
            // Dark on light whatever the terminal's colours, or scanners cannot read it.
            text += QString::fromStdString(colour_ ? "\x1b[30;107m" + row + "\x1b[0m\n" : row + "\n");
        }
    }
    text += QString::fromStdString(*url) + QLatin1Char('\n');
    print(text);
}

void HeadlessFrontEnd::printApprovalPrompt() {
    const auto& request = model_.pairingRequest();
    if (!request) return;
    auto text = QLatin1Char('\n') + ViewTexts::approvalExplanation() + QLatin1Char('\n');
    if (request->replacesPairedDevice) {
        const auto replaced = model_.replacedDeviceName(*request).value_or(request->name);
        text += ViewTexts::replacedKeyWarning(QString::fromStdString(replaced)) + QLatin1Char('\n');
    }
    // Any pending status change prints first, so the prompt ends the output.
    printStatus(false);
    prompt_ = tr("Pair %1? [y/N] ").arg(quoted(request->name));
    // From here the next typed line is first tried as an answer.
    promptOpen_ = true;
    print(text + prompt_);
}

void HeadlessFrontEnd::printDevices() {
    const auto& devices = model_.knownDevices();
    if (devices.empty()) return print(tr("No device is paired. Type pair to pair one.\n"));
    QString text;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const auto& device = devices[i];
        const bool connected = model_.peer() && model_.peer()->id == device.id;
        // Numbers start at 1, the N that unpair takes.
        text += (connected ? tr("%1. %2  paired %3, last seen %4  key %5  (connected)\n")
                           : tr("%1. %2  paired %3, last seen %4  key %5\n"))
                    .arg(QString::number(i + 1), quoted(device.name), dateText(device.pairedAt),
                         device.lastSeen ? dateText(*device.lastSeen) : tr("never"),
                         QString::fromStdString(device.keyFingerprint));
    }
    print(text);
}

void HeadlessFrontEnd::printDiagnostics() {
    const auto& d = model_.diagnostics();
    auto optionalMs = [](const std::optional<double>& value) {
        // Two decimals, or an em dash when there is no measurement.
        return value ? tr("%1 ms").arg(*value, 0, 'f', 2) : QStringLiteral("\u2014");
    };
    // This lambda shadows the file's onOff parser and turns a bool into words.
    auto onOff = [](bool value) { return value ? tr("on") : tr("off"); };
    auto text = tr("Computer %1, id %2, version %3\n")
                    .arg(quoted(model_.computerName()), QString::fromStdString(model_.computerID().toString()),
                         QString::fromStdString(model_.appVersion()));
    text += tr("Input %1, preferred port %2, listening on %3, start at login %4\n")
                .arg(onOff(model_.inputEnabled()), QString::number(model_.preferredPort()),
                     model_.port() != 0 ? QString::number(model_.port()) : QStringLiteral("\u2014"),
                     onOff(model_.startAtLogin()));
    text += model_.permission()->isTrusted() ? tr("Posting input: allowed\n") : tr("Posting input: not possible\n");
    QStringList displays;
    for (const auto& display : model_.displays()) {
        displays.append((display.isMain ? tr("%1 (%2x%3, main)") : tr("%1 (%2x%3)"))
                            .arg(QString::fromStdString(display.name))
                            .arg(static_cast<long>(display.frame.width))
                            .arg(static_cast<long>(display.frame.height)));
    }
    // Names have spaces of their own.
    text += displays.isEmpty() ? tr("Displays: none found\n") : tr("Displays: %1\n").arg(displays.join("; "));
    // The figures stay those of the last session once it has ended, and say so.
    const bool live = model_.state() != SessionState::idle && model_.state() != SessionState::failed;
    // Uses the state as rawValue names it, not the ViewTexts title shown in the status line.
    const auto state = QString::fromStdString(std::string(rawValue(model_.state())));
    text += live && model_.peer() ? tr("Session: %1, peer %2\n").arg(state, quoted(model_.peer()->name))
                                  : tr("Session: %1\n").arg(state);
    const auto figures = tr("protocol %1, frames sent %2, received %3, rejected %4; bytes sent %5, received %6")
                             .arg(QString::fromStdString(d.protocolVersion))
                             .arg(d.framesSent)
                             .arg(d.framesReceived)
                             .arg(d.rejectedFrames)
                             .arg(d.bytesSent)
                             .arg(d.bytesReceived);
    // The same figures are labelled as this session's while one runs, or else as the last one's,
    // naming its peer when the diagnostics kept one.
    if (live) {
        text += tr("This session: %1\n").arg(figures);
    } else if (d.peerName) {
        text += tr("Last session (peer %1): %2\n").arg(quoted(*d.peerName), figures);
    } else {
        text += tr("Last session: %1\n").arg(figures);
    }
    text += tr("Input rate %1 Hz, round trip %2 (median %3), processing p95 %4\n")
                .arg(QString::number(d.inputRateHz, 'f', 1), optionalMs(d.lastRTTMs), optionalMs(d.medianRTTMs),
                     optionalMs(d.p95ProcessingMs));
    text += tr("Failed handshakes since the listener started: %1\n").arg(d.failedHandshakes);
    print(text);
}

} // namespace quillsway
