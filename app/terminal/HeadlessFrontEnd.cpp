#include "terminal/HeadlessFrontEnd.hpp"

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

std::vector<std::string_view> wordsOf(std::string_view line) {
    std::vector<std::string_view> words;
    while (!line.empty()) {
        const auto start = line.find_first_not_of(" \t\r");
        if (start == std::string_view::npos) break;
        line.remove_prefix(start);
        const auto end = line.find_first_of(" \t\r");
        words.push_back(line.substr(0, end));
        line = end == std::string_view::npos ? std::string_view() : line.substr(end);
    }
    return words;
}

std::optional<bool> onOff(std::string_view word) {
    if (word == "on") return true;
    if (word == "off") return false;
    return std::nullopt;
}

template <typename T>
std::optional<T> number(std::string_view word) {
    T value{};
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return value;
}

std::string quoted(const std::string& name) { return "\u201C" + name + "\u201D"; }

std::string dateText(const KnownDevice::Timestamp& timestamp) {
    const auto seconds = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(
        std::chrono::sys_time<std::chrono::microseconds>(timestamp)));
    std::tm parts{};
    localtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts);
    return text;
}

// Two rows of modules per line of text, a quiet zone of four modules around them.
std::vector<std::string> halfBlockRows(const QRCodeMatrix& matrix) {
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

const std::string_view plainCommands[] = {"help",   "pair",       "cancel", "approve", "decline", "pause",
                                          "resume", "disconnect", "stop",   "devices", "status",  "quit"};
const std::pair<std::string_view, std::string_view> argumentUsage[] = {
    {"input", "input on|off"},
    {"p2p", "p2p on|off"},
    {"login", "login on|off"},
    {"port", "port N (0 lets the system choose)"},
    {"unpair", "unpair N (the number in the devices list)"},
};

const char* help = R"(Commands:
  pair            open a pairing window: a code and a QR code to scan on the tablet (5 minutes)
  cancel          close the pairing window
  approve         let the tablet that asks to pair do so (or answer y at the prompt)
  decline         refuse it (or answer n)
  pause, resume   pause or resume the session's input
  disconnect      end the session
  stop            emergency stop: release everything, end the session, turn input off
  input on|off    receive input from tablets, or not (off stops listening)
  port N          listen on port N; 0 lets the system choose
  p2p on|off      include peer-to-peer interfaces
  login on|off    start Quillsway Computer when you log in to the desktop, or not
  devices         list the paired devices
  unpair N        forget device number N of that list
  status          connection details and diagnostics
  help            this list
  quit            end Quillsway Computer
)";

} // namespace

HeadlessFrontEnd::HeadlessFrontEnd(AppModel& model, int input, std::FILE* output, QObject* parent)
    : QObject(parent),
      model_(model),
      input_(input),
      output_(output),
      colour_(::isatty(::fileno(output)) == 1) {
    for (auto changed : {&AppModel::stateChanged, &AppModel::peerChanged, &AppModel::knownDevicesChanged,
                         &AppModel::displaysChanged, &AppModel::mappingChanged, &AppModel::portChanged,
                         &AppModel::listenerErrorChanged, &AppModel::lastNoticeChanged, &AppModel::inputEnabledChanged,
                         &AppModel::publicationErrorChanged, &AppModel::problemChanged}) {
        connect(&model_, changed, this, &HeadlessFrontEnd::scheduleStatus);
    }
    connect(model_.permission(), &PermissionManager::isTrustedChanged, this, &HeadlessFrontEnd::scheduleStatus);
    connect(&model_, &AppModel::pairingURLChanged, this, &HeadlessFrontEnd::printPairing);
    connect(&model_, &AppModel::approvalRequested, this, &HeadlessFrontEnd::printApprovalPrompt);
    connect(&model_, &AppModel::pairingRequestChanged, this, [this] {
        if (promptOpen_ && !model_.pairingRequest()) {
            promptOpen_ = false;
            print("The pairing request is no longer waiting.\n");
        }
    });
    if (input_ >= 0 && ::fcntl(input_, F_GETFL) != -1) {
        notifier_ = std::make_unique<QSocketNotifier>(input_, QSocketNotifier::Read);
        connect(notifier_.get(), &QSocketNotifier::activated, this, &HeadlessFrontEnd::readInput);
    }
}

void HeadlessFrontEnd::printWelcome() {
    print("Quillsway Computer " + model_.appVersion() + " on " + quoted(model_.computerName()) +
          ", in the terminal. Type help for the commands.\n");
    printStatus(true);
}

void HeadlessFrontEnd::print(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), output_);
    std::fflush(output_);
}

// Input.

void HeadlessFrontEnd::readInput() {
    char buffer[4096];
    const auto count = ::read(input_, buffer, sizeof buffer);
    if (count < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (count <= 0) {
        // End of input: a service has no terminal, so the app goes on.
        notifier_->setEnabled(false);
        if (!pending_.empty() && !discarding_) execute(pending_);
        pending_.clear();
        print("No more commands can be read; Quillsway Computer keeps running until it gets SIGINT or SIGTERM.\n");
        return;
    }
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
            print("That line is too long to be a command; ignored it.\n");
        } else {
            const auto line = std::move(pending_);
            pending_.clear();
            execute(line);
        }
        discarding_ = false;
        rest.remove_prefix(end + 1);
    }
}

bool HeadlessFrontEnd::answerPrompt(std::string_view word) {
    bool approve;
    if (word == "y" || word == "yes") {
        approve = true;
    } else if (word.empty() || word == "n" || word == "no") {
        approve = false;
    } else {
        return false;
    }
    promptOpen_ = false;
    if (!model_.answerApprovalPrompt(approve)) {
        print("The pairing request is no longer waiting; nothing to answer.\n");
    }
    return true;
}

void HeadlessFrontEnd::execute(std::string_view line) {
    const auto words = wordsOf(line);
    if (promptOpen_ && answerPrompt(words.empty() ? std::string_view() : words[0])) return;
    if (words.empty()) return;
    const std::string command(words[0]);
    const auto usage = std::find_if(std::begin(argumentUsage), std::end(argumentUsage),
                                    [&](const auto& entry) { return command == entry.first; });
    const bool takesArgument = usage != std::end(argumentUsage);
    if (!takesArgument &&
        std::find(std::begin(plainCommands), std::end(plainCommands), command) == std::end(plainCommands)) {
        return print("Unknown command " + quoted(command) + "; type help for the list.\n");
    }
    if (!takesArgument && words.size() != 1) return print(command + " takes no arguments.\n");
    if (takesArgument && words.size() != 2) return print("Usage: " + std::string(usage->second) + "\n");
    const auto argument = takesArgument ? words[1] : std::string_view();

    if (command == "help") {
        print(help);
    } else if (command == "pair") {
        if (!model_.inputEnabled()) return print("Input is off; type input on first.\n");
        model_.startPairing();
        print("Pairing code: " + model_.pairingCode()->grouped() +
              "\nIt expires after 5 minutes. The QR code follows once the listener has its port.\n");
        printPairing();
    } else if (command == "cancel") {
        if (!model_.pairingCode()) return print("No pairing window is open.\n");
        model_.cancelPairing();
        print("Pairing window closed.\n");
    } else if (command == "approve" || command == "decline") {
        if (!model_.pairingRequest()) return print("No pairing request is waiting.\n");
        promptOpen_ = false;
        command == "approve" ? model_.approvePairing() : model_.declinePairing();
    } else if (command == "pause" || command == "resume") {
        const auto needed = command == "pause" ? SessionState::active : SessionState::suspended;
        if (model_.state() != needed) {
            return print(command == "pause" ? "Nothing to pause: no input is being received.\n"
                                            : "Nothing to resume: the session is not paused.\n");
        }
        model_.togglePause();
    } else if (command == "disconnect") {
        if (!model_.peer()) return print("No device is connected.\n");
        model_.disconnect();
    } else if (command == "stop") {
        model_.stopAllInput();
    } else if (command == "input" || command == "p2p") {
        const auto value = onOff(argument);
        if (!value) return print("Usage: " + std::string(usage->second) + "\n");
        command == "input" ? model_.setInputEnabled(*value) : model_.setIncludePeerToPeer(*value);
    } else if (command == "login") {
        const auto value = onOff(argument);
        if (!value) return print("Usage: " + std::string(usage->second) + "\n");
        model_.setStartAtLogin(*value);
        print(std::string("Start at login: ") + (model_.startAtLogin() ? "on" : "off") + ".\n");
    } else if (command == "port") {
        const auto port = number<std::int64_t>(argument);
        if (!port) return print("Usage: " + std::string(usage->second) + "\n");
        if (*port < 0 || *port > 65535) {
            print(std::string("Ports run up to 65535; listening on ") + (*port < 0 ? "a free port" : "65535") + ".\n");
        }
        model_.setPreferredPort(*port);
    } else if (command == "unpair") {
        const auto& devices = model_.knownDevices();
        const auto index = number<std::size_t>(argument);
        if (devices.empty()) return print("No device is paired.\n");
        if (!index || *index < 1 || *index > devices.size()) {
            return print("Usage: unpair N, with N from 1 to " + std::to_string(devices.size()) + " (see devices)\n");
        }
        const auto device = devices[*index - 1];
        if (!model_.unpair(device.id)) {
            return print("Could not unpair " + quoted(device.name) + ": the device list cannot be saved.\n");
        }
        print("Unpaired " + quoted(device.name) + ".\n");
    } else if (command == "devices") {
        printDevices();
    } else if (command == "status") {
        printDiagnostics();
    } else if (command == "quit") {
        Q_EMIT quitRequested();
    }
}

// Output.

void HeadlessFrontEnd::scheduleStatus() {
    if (statusScheduled_) return;
    statusScheduled_ = true;
    // A burst of changes (a session ending) prints one line.
    QTimer::singleShot(0, this, [this] {
        statusScheduled_ = false;
        printStatus(false);
    });
}

void HeadlessFrontEnd::printStatus(bool always) {
    auto line = statusLine();
    if (!always && line == lastStatus_) return;
    lastStatus_ = line;
    // The open question stays the last line, where the answer is typed.
    print(promptOpen_ ? "\nstatus: " + line + "\n" + prompt_ : "status: " + line + "\n");
}

std::string HeadlessFrontEnd::statusLine() const {
    std::string line(ViewTexts::stateTitle(model_.state()));
    if (const auto& peer = model_.peer()) {
        line += " \u00B7 " + quoted(peer->name);
        if (peer->isBootstrap) line += " (pairing)";
        if (const auto& mapping = model_.mapping()) {
            std::string display = "\u2014";
            for (const auto& candidate : model_.displays()) {
                if (candidate.id == mapping->displayID) {
                    display = candidate.name;
                    break;
                }
            }
            line += std::string(" \u00B7 ") + (mapping->mode == PointerMode::relative ? "Trackpad" : "Tablet") +
                    " on " + display;
        }
    }
    if (!model_.inputEnabled()) {
        line += " \u00B7 Input disabled";
    } else if (model_.port() != 0) {
        line += " \u00B7 " + ViewTexts::portLine(model_.port(), model_.knownDevices().size());
    } else if (const auto& error = model_.listenerError()) {
        line += " \u00B7 listener failed: " + *error;
    } else if (model_.knownDevices().empty() && !model_.pairingCode()) {
        line += " \u00B7 No paired iPad yet: type pair";
    }
    if (const auto& error = model_.publicationError()) line += " \u00B7 " + *error;
    // A problem outside the app explains a missing right better than the guide does.
    if (!model_.permission()->isTrusted() && model_.problems().empty()) {
        line += " \u00B7 input cannot be posted (see " + model_.permission()->guide().toStdString() + ")";
    }
    if (const auto notice = ViewTexts::noticeText(model_.lastNotice())) line += " \u00B7 " + *notice;
    for (const auto& problem : model_.problems()) line += " \u00B7 " + problem;
    return line;
}

void HeadlessFrontEnd::printPairing() {
    const auto url = model_.pairingURL();
    if (!url || model_.port() == 0 || *url == lastPrintedURL_) return;
    lastPrintedURL_ = *url;
    std::string text = "Scan this on the tablet, or type the code " + model_.pairingCode()->grouped() + ":\n";
    if (const auto matrix = QRCodeMatrix::encode(*url)) {
        for (const auto& row : halfBlockRows(*matrix)) {
            // Dark on light whatever the terminal's colours, or scanners cannot read it.
            text += colour_ ? "\x1b[30;107m" + row + "\x1b[0m\n" : row + "\n";
        }
    }
    text += *url + "\n";
    print(text);
}

void HeadlessFrontEnd::printApprovalPrompt() {
    const auto& request = model_.pairingRequest();
    if (!request) return;
    std::string text = "\n" + std::string(ViewTexts::approvalExplanation()) + "\n";
    if (request->replacesPairedDevice) {
        text += ViewTexts::replacedKeyWarning(model_.replacedDeviceName(*request).value_or(request->name)) + "\n";
    }
    printStatus(false);
    prompt_ = "Pair " + quoted(request->name) + "? [y/N] ";
    promptOpen_ = true;
    print(text + prompt_);
}

void HeadlessFrontEnd::printDevices() {
    const auto& devices = model_.knownDevices();
    if (devices.empty()) return print("No device is paired. Type pair to pair one.\n");
    std::string text;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const auto& device = devices[i];
        text += std::to_string(i + 1) + ". " + quoted(device.name) + "  paired " + dateText(device.pairedAt) +
                ", last seen " + (device.lastSeen ? dateText(*device.lastSeen) : std::string("never")) + "  key " +
                device.keyFingerprint + (model_.peer() && model_.peer()->id == device.id ? "  (connected)" : "") + "\n";
    }
    print(text);
}

void HeadlessFrontEnd::printDiagnostics() {
    const auto& d = model_.diagnostics();
    auto optionalMs = [](const std::optional<double>& value) {
        if (!value) return std::string("\u2014");
        char text[32];
        std::snprintf(text, sizeof text, "%.2f ms", *value);
        return std::string(text);
    };
    std::string text = "Computer " + quoted(model_.computerName()) + ", id " + model_.computerID().toString() +
                       ", version " + model_.appVersion() + "\n";
    text += "Input " + std::string(model_.inputEnabled() ? "on" : "off") + ", preferred port " +
            std::to_string(model_.preferredPort()) + ", listening on " +
            (model_.port() != 0 ? std::to_string(model_.port()) : std::string("\u2014")) + ", peer-to-peer " +
            (model_.includePeerToPeer() ? "on" : "off") + ", start at login " + (model_.startAtLogin() ? "on" : "off") +
            "\n";
    text += std::string("Posting input: ") + (model_.permission()->isTrusted() ? "allowed" : "not possible") + "\n";
    text += "Displays:";
    if (model_.displays().empty()) text += " none found";
    // Names have spaces of their own.
    const char* separator = " ";
    for (const auto& display : model_.displays()) {
        text += separator + display.name + " (" + std::to_string(static_cast<long>(display.frame.width)) + "x" +
                std::to_string(static_cast<long>(display.frame.height)) + (display.isMain ? ", main" : "") + ")";
        separator = "; ";
    }
    text += "\nSession: " + std::string(rawValue(d.state)) + ", protocol " + d.protocolVersion +
            (d.peerName ? ", peer " + quoted(*d.peerName) : std::string()) + "\n";
    text += "Frames sent " + std::to_string(d.framesSent) + ", received " + std::to_string(d.framesReceived) +
            ", rejected " + std::to_string(d.rejectedFrames) + "; bytes sent " + std::to_string(d.bytesSent) +
            ", received " + std::to_string(d.bytesReceived) + "\n";
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", d.inputRateHz);
    text += "Input rate " + std::string(rate) + " Hz, round trip " + optionalMs(d.lastRTTMs) + " (median " +
            optionalMs(d.medianRTTMs) + "), processing p95 " + optionalMs(d.p95ProcessingMs) + ", failed handshakes " +
            std::to_string(d.failedHandshakes) + "\n";
    print(text);
}

} // namespace quillsway
