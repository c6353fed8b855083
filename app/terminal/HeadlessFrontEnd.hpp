#pragma once

#include "model/AppModel.hpp"

#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillsway {

// The terminal face of the model, for machines without a display and for scripts: a
// status line printed whenever it changes, the pairing code with its QR code, the
// approval prompt, and one command per input line. Reads a pipe, a file or a terminal;
// after the end of input the app keeps running.
class HeadlessFrontEnd : public QObject {
    Q_OBJECT

public:
    // Reads commands from `input` (a file descriptor it does not own) and writes to
    // `output`; colours the QR code when `output` is a terminal.
    HeadlessFrontEnd(AppModel& model, int input, std::FILE* output, QObject* parent = nullptr);

    void printWelcome();
    // One command line, as if it had been typed.
    void execute(std::string_view line);

Q_SIGNALS:
    void quitRequested();

private:
    // One command: dispatch, help and usage all come from the same entry.
    struct Command {
        std::string_view name;
        const char* arguments;    // null when the command takes none
        const char* argumentNote; // said after the usage, or null
        const char* help;
        // False when the argument is not understood, for the usage to be printed.
        bool (*run)(HeadlessFrontEnd& frontEnd, std::string_view argument);
    };
    static std::span<const Command> commands();
    void printHelp();
    void printUsage(const Command& command);

    void readInput();
    void scheduleStatus();
    void printStatus(bool always);
    // Problems in `told` stand as their first sentence: the whole was printed already.
    QString statusLine(const std::vector<std::string>& told) const;
    void printPairing();
    void printApprovalPrompt();
    void printDevices();
    void printDiagnostics();
    void print(const QString& text);
    bool answerPrompt(std::string_view word);

    AppModel& model_;
    int input_;
    std::FILE* output_;
    bool colour_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::string pending_;
    bool discarding_ = false;
    bool statusScheduled_ = false;
    QString lastStatus_;
    // The problems the last status line carried; each was printed whole once.
    std::vector<std::string> toldProblems_;
    std::string lastPrintedURL_;
    bool promptOpen_ = false;
    QString prompt_;
};

} // namespace quillsway
