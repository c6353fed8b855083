/*
 * Checks UserDefaults as a store of typed values kept in a folder's defaults.json. Values set
 * through one instance must be read by a later instance on the same folder. An unreadable file is
 * renamed aside and an error is logged, and the leftovers of interrupted writes are deleted. A
 * writer killed partway through a write must still leave a complete file. LogCapture replaces the
 * log sink for its lifetime so each test can count logged lines, and TemporaryFolder gives every
 * case an empty folder.
 */
#include "pairing/UserDefaults.hpp"
#include "support/Log.hpp"
#include "TemporaryFolder.hpp"

#include <cmath>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <numeric>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace quillsway {
namespace {

// Collects what is logged while it lives.
class LogCapture {
public:
    LogCapture() {
        // The sink may be called from another thread, hence the mutex around lines_; the
        // destructor resets the sink so it never calls into a destroyed capture.
        Log::setSink([this](Log::Level level, std::string_view message) {
            std::lock_guard guard(lock_);
            lines_.emplace_back(level, std::string(message));
        });
    }
    ~LogCapture() { Log::setSink({}); }

    std::vector<std::pair<Log::Level, std::string>> lines() {
        std::lock_guard guard(lock_);
        return lines_;
    }

private:
    std::mutex lock_;
    std::vector<std::pair<Log::Level, std::string>> lines_;
};

std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path().filename());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(UserDefaults, KeepsTypedValuesAcrossInstances) {
    TemporaryFolder temporary;
    // Neither folder exists yet, so UserDefaults must create the path; the mode check below
    // expects the innermost folder to be 0700.
    const auto folder = temporary.path() / "config" / "quillsway";
    Bytes everyByte(256);
    std::iota(everyByte.begin(), everyByte.end(), 0);
    {
        UserDefaults defaults(folder);
        defaults.setBoolean("inputEnabled", false);
        defaults.setInteger("min", std::numeric_limits<std::int64_t>::min());
        defaults.setInteger("max", std::numeric_limits<std::int64_t>::max());
        defaults.setReal("ratio", 0.1);
        defaults.setReal("whole", 2.0);
        defaults.setString("name", "Zoë's \"tablet\"\n\u2603");
        // 0xFF can never appear in UTF-8; the read below expects it back as the replacement
        // character U+FFFD.
        defaults.setString("broken", "a\xFFz");
        defaults.setData("blob", everyByte);
        defaults.setData("empty", Bytes{});
        defaults.setString("gone", "soon");
        defaults.remove("gone");
    }
    EXPECT_EQ(TemporaryFolder::mode(folder), 0700u);
    EXPECT_EQ(TemporaryFolder::mode(folder / "defaults.json"), 0600u);

    const UserDefaults defaults(folder);
    EXPECT_EQ(defaults.boolean("inputEnabled"), false);
    EXPECT_EQ(defaults.integer("min"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(defaults.integer("max"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(defaults.real("ratio"), 0.1);
    EXPECT_EQ(defaults.real("whole"), 2.0);
    // 2.0 was stored as a real, so it is not an integer even though its value is whole, while the
    // integer max can be read as a real.
    EXPECT_EQ(defaults.integer("whole"), std::nullopt);
    EXPECT_EQ(defaults.real("max"), 9223372036854775807.0);
    EXPECT_EQ(defaults.string("name"), "Zoë's \"tablet\"\n\u2603");
    EXPECT_EQ(defaults.string("broken"), "a\uFFFDz");
    EXPECT_EQ(defaults.data("blob"), everyByte);
    EXPECT_EQ(defaults.data("empty"), Bytes{});
    EXPECT_EQ(defaults.string("gone"), std::nullopt);
    // Another type under the key, or no key, reads as absent.
    EXPECT_EQ(defaults.boolean("name"), std::nullopt);
    EXPECT_EQ(defaults.string("blob"), std::nullopt);
    EXPECT_EQ(defaults.data("name"), std::nullopt);
    EXPECT_EQ(defaults.integer("missing"), std::nullopt);
}

TEST(UserDefaults, MovesAnUnreadableFileAsideAndStartsEmpty) {
    // Each file must be rejected as a whole: empty, not JSON, truncated, a top level that is not
    // an object, array and null values, bad base64, an extra key beside data, invalid UTF-8, a
    // number past double range, and unpaired surrogate escapes in a value or a key.
    const std::string cases[] = {
        "",
        "not json",
        "{\"a\": 1",
        "[1, 2]",
        "{\"a\": [1]}",
        "{\"a\": null}",
        "{\"a\": {\"data\": \"not base64!\"}}",
        "{\"a\": {\"data\": \"QQ==\", \"more\": 1}}",
        "{\"a\": \"\xC3\x28\"}",
        "{\"a\": 1e400}",
        "{\"a\": \"\\udddd\"}",
        "{\"\\ud800x\": 1}",
    };
    // For each case the file must end up under a single defaults.json.corrupt- name with its bytes
    // unchanged, exactly one error line must name that copy, and the instance must still store and
    // persist new values.
    for (const auto& contents : cases) {
        TemporaryFolder temporary;
        TemporaryFolder::writeFile(temporary.path() / "defaults.json", contents);
        LogCapture log;
        UserDefaults defaults(temporary.path());
        EXPECT_EQ(defaults.string("a"), std::nullopt) << contents;

        const auto files = filesIn(temporary.path());
        ASSERT_EQ(files.size(), 1u) << contents;
        EXPECT_TRUE(files[0].string().starts_with("defaults.json.corrupt-")) << files[0];
        EXPECT_EQ(TemporaryFolder::readFile(temporary.path() / files[0]), contents);
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u) << contents;
        EXPECT_EQ(lines[0].first, Log::Level::error);
        EXPECT_NE(lines[0].second.find(files[0].string()), std::string::npos) << lines[0].second;

        defaults.setInteger("fresh", 1);
        EXPECT_EQ(UserDefaults(temporary.path()).integer("fresh"), 1);
    }
}

// The second rename must not overwrite the first corrupt copy, so two files remain.
TEST(UserDefaults, ASecondCorruptionInTheSameSecondKeepsBothCopies) {
    TemporaryFolder temporary;
    for (const char* contents : {"first", "second"}) {
        TemporaryFolder::writeFile(temporary.path() / "defaults.json", contents);
        LogCapture log;
        UserDefaults defaults(temporary.path());
    }
    EXPECT_EQ(filesIn(temporary.path()).size(), 2u);
}

// The stale file sits beside a valid defaults.json; opening reads only the real file, deletes the
// leftover and logs nothing.
TEST(UserDefaults, IgnoresAndCleansUpTemporariesOfInterruptedWrites) {
    TemporaryFolder temporary;
    UserDefaults(temporary.path()).setInteger("n", 7);
    const auto stale = temporary.path() / ".tmp-defaults.json-x1Y2z3";
    TemporaryFolder::writeFile(stale, "{\"n\": 8, \"tor");
    LogCapture log;
    UserDefaults defaults(temporary.path());
    EXPECT_EQ(defaults.integer("n"), 7);
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(log.lines().empty());
}

// A writer killed at an arbitrary moment leaves a complete file: the old or the new one.
TEST(UserDefaults, AWriterKilledMidwayLeavesACompleteFile) {
    // Each round waits longer before the kill: 20 ms in round 0, 48 ms in round 4, so the kills
    // land at different points of the write loop.
    for (int round = 0; round < 5; ++round) {
        TemporaryFolder temporary;
        // The 64 KiB padding makes each rewrite of the file slower, which widens the window in
        // which a kill can land.
        UserDefaults(temporary.path()).setString("padding", std::string(64 * 1024, 'p'));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            UserDefaults defaults(temporary.path());
            // The child rewrites the file without end, never returns to the test framework, and
            // ends only by SIGKILL.
            for (std::int64_t n = 1;; ++n) defaults.setInteger("n", n);
        }
        ::usleep(static_cast<useconds_t>(20000 + round * 7000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);

        LogCapture log;
        UserDefaults defaults(temporary.path());
        // No error logged means the file parsed; a torn file would have been moved aside with an
        // error.
        EXPECT_TRUE(log.lines().empty()) << "round " << round;
        EXPECT_EQ(defaults.string("padding"), std::string(64 * 1024, 'p'));
    }
}

TEST(UserDefaults, NumbersSurviveTheFileExactly) {
    TemporaryFolder temporary;
    std::mt19937_64 random(7);
    std::vector<double> values;
    {
        UserDefaults defaults(temporary.path());
        while (values.size() < 100) {
            const auto bits = random();
            double value;
            std::memcpy(&value, &bits, sizeof value);
            if (!std::isfinite(value)) continue;
            // Even slots keep raw random bit patterns, which reach subnormals and extreme
            // exponents; odd slots hold a 53-bit integer scaled by 2^-40, a value with a long
            // exact binary fraction.
            if (values.size() % 2 == 1) value = std::ldexp(static_cast<double>(bits >> 11), -40);
            defaults.setReal("r" + std::to_string(values.size()), value);
            values.push_back(value);
        }
    }
    const UserDefaults defaults(temporary.path());
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(defaults.real("r" + std::to_string(i)), values[i]) << i;

    // Numbers that crash some JSON number parsers, and ones past a double's range.
    const std::string crasher = "888" + std::string(28, '0') + "333.1" + std::string(42, '0') + "3" +
                                std::string(11, '0') + std::string(260, '7') + "6E-666";
    // Written directly to the file, bypassing setReal: both tiny and small underflow to zero
    // without an error, and big is 2^64, which is past the integer range and so reads only as a
    // real.
    TemporaryFolder::writeFile(temporary.path() / "defaults.json",
                               "{\"tiny\": " + crasher + ", \"big\": 18446744073709551616, \"small\": -1e-400}");
    LogCapture log;
    const UserDefaults reread(temporary.path());
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(reread.real("tiny"), 0.0);
    EXPECT_EQ(reread.real("small"), 0.0);
    EXPECT_EQ(reread.real("big"), 18446744073709551616.0);
    EXPECT_EQ(reread.integer("big"), std::nullopt);
}

TEST(UserDefaults, RefusesNumbersJsonCannotHold) {
    TemporaryFolder temporary;
    UserDefaults defaults(temporary.path());
    // Infinity and NaN have no JSON form, so setReal throws and the key stays unset.
    EXPECT_THROW(defaults.setReal("x", std::numeric_limits<double>::infinity()), std::invalid_argument);
    EXPECT_THROW(defaults.setReal("x", std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
    EXPECT_EQ(defaults.real("x"), std::nullopt);
}

} // namespace
} // namespace quillsway
