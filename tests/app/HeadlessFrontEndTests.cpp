/*
 * Tests the terminal front end by feeding it commands through a pipe and reading what it prints
 * into a memory stream. A test types lines or calls execute directly, marks the printed length,
 * then waits on the fixture until the expected text appears after that mark. The cases check that
 * bad commands are answered without changing the model, that pairing prints the code, link and
 * approval prompt, and that a standing problem is told whole once, then recalled.
 */
#include "AppFixture.hpp"
#include "terminal/HeadlessFrontEnd.hpp"

#include <cstdio>
#include <unistd.h>

namespace quillsway::test {
namespace {

// The front end reading a pipe the test writes to, printing into memory.
class Terminal {
public:
    // The front end is built last because it is handed the pipe's read end and the stream; a
    // failing pipe throws before anything else is opened.
    explicit Terminal(AppModel& model) {
        if (::pipe(ends_) != 0) throw std::runtime_error("pipe");
        output_ = ::open_memstream(&buffer_, &size_);
        frontEnd = std::make_unique<HeadlessFrontEnd>(model, ends_[0], output_);
    }
    // The front end goes first, before the read end and stream it uses are closed; the write end
    // is closed only if endInput has not already done so.
    ~Terminal() {
        frontEnd.reset();
        std::fclose(output_);
        std::free(buffer_);
        ::close(ends_[0]);
        if (ends_[1] >= 0) ::close(ends_[1]);
    }

    // Writes the whole line at once; a short write fails the test.
    void type(const std::string& text) {
        ASSERT_EQ(::write(ends_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Closing the write end gives the front end end of input; -1 keeps the destructor from closing
    // it twice.
    void endInput() {
        ::close(ends_[1]);
        ends_[1] = -1;
    }
    // Everything printed from `from` on.
    std::string printed(std::size_t from = 0) {
        // open_memstream updates buffer_ and size_ only on flush or close, so this flushes first;
        // a from at or past the end gives an empty string.
        std::fflush(output_);
        return from < size_ ? std::string(buffer_ + from, size_ - from) : std::string();
    }
    // Returns the current printed length, to pass to printed later so that only what comes after
    // it is read.
    std::size_t mark() { return printed().size(); }

    std::unique_ptr<HeadlessFrontEnd> frontEnd;

private:
    // Read end at index 0, write end at index 1; -1 marks an end as closed.
    int ends_[2] = {-1, -1};
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* output_ = nullptr;
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Mistyped commands get an answer and change nothing.
TEST(HeadlessFrontEnd, BadCommandsAreAnsweredAndChangeNothing) {
    AppFixture f;
    auto& model = f.start();
    Terminal terminal(model);
    // Each row pairs a line typed with text its answer must contain; the last is a 5000-character
    // line.
    const std::pair<std::string, std::string> rows[] = {
        {"fly\n", "Unknown command \u201Cfly\u201D; type help for the list."},
        {"pair now\n", "pair takes no arguments."},
        {"port\n", "Usage: port N (0 lets the system choose)"},
        {"port 80x\n", "Usage: port N"},
        {"input maybe\n", "Usage: input on|off"},
        {"login\n", "Usage: login on|off"},
        {"unpair 1\n", "No device is paired."},
        {"approve\n", "No pairing request is waiting."},
        {"pause\n", "Nothing to pause"},
        {"disconnect\n", "No device is connected."},
        {std::string(5000, 'x') + "\n", "too long"},
    };
    for (const auto& [line, answer] : rows) {
        // Marking before typing keeps earlier answers from satisfying this row's wait.
        const auto from = terminal.mark();
        terminal.type(line);
        EXPECT_TRUE(f.waitUntil([&] { return contains(terminal.printed(from), answer); }))
            << line << " printed " << terminal.printed(from);
    }
    // After every bad row, input is still on and the preferred port is still 0.
    EXPECT_TRUE(model.inputEnabled());
    EXPECT_EQ(model.preferredPort(), 0);

    // The end of input ends nothing; commands given directly still work.
    terminal.endInput();
    terminal.frontEnd->execute("input off");
    EXPECT_FALSE(model.inputEnabled());
    EXPECT_TRUE(
        f.waitUntil([&] { return contains(terminal.printed(), "status: Waiting for tablet \u00B7 Input disabled"); }));
}

TEST(HeadlessFrontEnd, PairingShowsTheCodeThenTheQRCodeWithTheBoundPortAndAsksForApproval) {
    AppFixture f;
    auto& model = f.start([](AppModel::Setup& setup) { setup.pairingWindow = std::chrono::minutes(2); });
    // Stores a device under the ID the new request will use, so the approval prompt must name it
    // by its old name.
    model.deviceStore()->registerDevice(newTabletID, "Old Pad", tabletKey);
    ASSERT_TRUE(f.waitUntil([&] { return model.knownDevices().size() == 1; }));
    Terminal terminal(model);
    terminal.type("pair\n");
    ASSERT_TRUE(f.waitUntil([&] { return contains(terminal.printed(), "quillsway://pair?"); }));
    const auto printed = terminal.printed();
    const auto code = model.pairingCode()->grouped();
    EXPECT_TRUE(contains(printed, "Pairing code: " + code));
    EXPECT_TRUE(contains(printed, "It expires after 2 minutes."));
    EXPECT_TRUE(contains(printed, "\u2588"));
    const auto urlStart = printed.find("quillsway://pair?");
    // The link runs from its scheme to the end of its line; parsing it back must give the model's
    // code, port and computer ID.
    const auto payload =
        PairingCode::Payload::fromURL(printed.substr(urlStart, printed.find('\n', urlStart) - urlStart));
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->code, *model.pairingCode());
    EXPECT_EQ(payload->port, model.port());
    EXPECT_EQ(payload->computerID, model.computerID());

    auto peer = f.pairingRequest(newTabletID, "New Pad");
    ASSERT_TRUE(f.waitUntil([&] { return contains(terminal.printed(), "Pair \u201CNew Pad\u201D? [y/N] "); }));
    EXPECT_TRUE(contains(terminal.printed(), "already paired as \u201COld Pad\u201D"));
    terminal.type("y\n");
    EXPECT_TRUE(f.waitUntil([&] { return peer->has<PairConfirm>(); }));
    EXPECT_TRUE(
        f.waitUntil([&] { return contains(terminal.printed(), "status: Negotiating \u00B7 \u201CNew Pad\u201D"); }));
    // Any tablet that speaks the protocol may pair, and the computer is not a Mac.
    terminal.frontEnd->execute("help");
    for (const auto* foreign : {"iPad", "Mac "}) EXPECT_FALSE(contains(terminal.printed(), foreign)) << foreign;
}

// A long explanation is printed whole once; while it stands, later status lines recall its first
// sentence, and once gone and back it is told whole again.
TEST(HeadlessFrontEnd, AStandingProblemIsToldWholeOnceThenRecalled) {
    AppFixture f;
    auto& model = f.start();
    Terminal terminal(model);
    const std::string recall = "Your desktop did not let Quillsway control it.";
    const std::string problem = recall + " Ask again and switch it on.";
    const auto lines = [&](std::size_t from) {
        std::vector<std::string> found;
        const auto text = terminal.printed(from);
        // Collects each status line printed after from, each up to its newline.
        for (std::size_t at = text.find("status: "); at != std::string::npos; at = text.find("status: ", at + 1)) {
            found.push_back(text.substr(at, text.find('\n', at) - at));
        }
        return found;
    };
    // Runs a command and returns the status lines printed after from, failing if none appear.
    const auto told = [&](const std::string& command, std::size_t from) {
        terminal.frontEnd->execute(command);
        EXPECT_TRUE(f.waitUntil([&] { return !lines(from).empty(); })) << command;
        return lines(from);
    };

    auto from = terminal.mark();
    model.setProblem(AppModel::ProblemSource::inputBackend, problem);
    EXPECT_TRUE(f.waitUntil([&] { return !lines(from).empty(); }));
    EXPECT_TRUE(contains(lines(from).back(), problem)) << terminal.printed(from);
    // While the problem stands, each command's status line must hold its first sentence only, not
    // the whole problem.
    for (const auto* command : {"input off", "input on"}) {
        from = terminal.mark();
        const auto printed = told(command, from);
        ASSERT_FALSE(printed.empty());
        EXPECT_TRUE(contains(printed.back(), recall)) << printed.back();
        EXPECT_FALSE(contains(printed.back(), problem)) << printed.back();
    }
    from = terminal.mark();
    // An empty text clears the problem, so the next status drops the recall; setting it again
    // prints it whole.
    model.setProblem(AppModel::ProblemSource::inputBackend, {});
    EXPECT_TRUE(f.waitUntil([&] { return !lines(from).empty() && !contains(lines(from).back(), recall); }));
    from = terminal.mark();
    model.setProblem(AppModel::ProblemSource::inputBackend, problem);
    EXPECT_TRUE(f.waitUntil([&] { return !lines(from).empty() && contains(lines(from).back(), problem); }))
        << terminal.printed(from);
}

} // namespace
} // namespace quillsway::test
