/*
 * Tests SettingsFile, a typed key-value store for one folder kept in defaults.json, together with
 * the device store built on it through SettingsFileMetadataStore. Values keep their type across
 * reopening, and asking for another type reads as absent. On open, content that cannot be parsed
 * is renamed to a defaults.json.corrupt- copy and logged. A file the system refuses to read stays
 * in place and makes later writes throw. The tests force these failures with symlinks, folders,
 * file modes, seccomp filters, a small mount, and a writer killed by a forked child.
 */
#include "LogCapture.hpp"
#include "MountedFolder.hpp"
#include "RequiredService.hpp"
#include "RestrictedThread.hpp"
#include "TemporaryFolder.hpp"
#include "pairing/DeviceKey.hpp"
#include "pairing/DeviceStore.hpp"
#include "pairing/FileSecretStore.hpp"
#include "pairing/SettingsFile.hpp"
#include "pairing/SettingsFileMetadataStore.hpp"

#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits>
#include <numeric>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace quillsway {
namespace {

// Bare names, sorted, so that comparisons do not depend on the order of directory iteration.
std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path().filename());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(SettingsFile, KeepsTypedValuesAcrossInstances) {
    TemporaryFolder temporary;
    const auto folder = temporary.path() / "config" / "quillsway";
    Bytes everyByte(256);
    // Data holding each byte value 0 to 255 once, to show any byte survives storage.
    std::iota(everyByte.begin(), everyByte.end(), 0);
    {
        // The block ends this handle before the folder is reopened, so the values below must come
        // back from the file.
        auto defaults = SettingsFile::open(folder);
        defaults->setBoolean("inputEnabled", false);
        defaults->setInteger("min", std::numeric_limits<std::int64_t>::min());
        defaults->setInteger("max", std::numeric_limits<std::int64_t>::max());
        defaults->setReal("ratio", 0.1);
        defaults->setReal("whole", 2.0);
        defaults->setString("name", "Zoë's \"tablet\"\n\u2603");
        // 0xFF is not valid UTF-8; below it reads back as U+FFFD between the a and the z.
        defaults->setString("broken", "a\xFFz");
        defaults->setData("blob", everyByte);
        // Empty data must stay present and distinct from a missing key.
        defaults->setData("empty", Bytes{});
        defaults->setString("gone", "soon");
        // A removed key must not reach the file, even though it was set earlier.
        defaults->remove("gone");
    }
    // open created the nested config/quillsway path, with the folder private to the owner and the
    // file readable only by its owner.
    EXPECT_EQ(TemporaryFolder::mode(folder), 0700u);
    EXPECT_EQ(TemporaryFolder::mode(folder / "defaults.json"), 0600u);

    const auto defaults = SettingsFile::open(folder);
    EXPECT_EQ(defaults->boolean("inputEnabled"), false);
    EXPECT_EQ(defaults->integer("min"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(defaults->integer("max"), std::numeric_limits<std::int64_t>::max());
    // 0.1 must return bit-exact, so the text form must round-trip a double.
    EXPECT_EQ(defaults->real("ratio"), 0.1);
    EXPECT_EQ(defaults->real("whole"), 2.0);
    // A whole-valued real keeps its real type and is not offered as an integer.
    EXPECT_EQ(defaults->integer("whole"), std::nullopt);
    // An integer can be read as a real: INT64_MAX becomes the nearest double, 2^63, which the
    // literal also rounds to.
    EXPECT_EQ(defaults->real("max"), 9223372036854775807.0);
    EXPECT_EQ(defaults->string("name"), "Zoë's \"tablet\"\n\u2603");
    EXPECT_EQ(defaults->string("broken"), "a\uFFFDz");
    EXPECT_EQ(defaults->data("blob"), everyByte);
    EXPECT_EQ(defaults->data("empty"), Bytes{});
    EXPECT_EQ(defaults->string("gone"), std::nullopt);
    // Another type under the key, or no key, reads as absent.
    EXPECT_EQ(defaults->boolean("name"), std::nullopt);
    EXPECT_EQ(defaults->string("blob"), std::nullopt);
    EXPECT_EQ(defaults->data("name"), std::nullopt);
    EXPECT_EQ(defaults->integer("missing"), std::nullopt);
}

TEST(SettingsFile, MovesContentItCannotParseAsideAndStartsEmpty) {
    // Unparseable cases include a truncated object, a top-level array, array or null values, bad
    // base64, a data object with an extra field, invalid UTF-8, 1e400 (beyond a double, unlike
    // -1e-400 below), and lone surrogate escapes in a value or a key.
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
    for (const auto& contents : cases) {
        TemporaryFolder temporary;
        TemporaryFolder::writeFile(temporary.path() / "defaults.json", contents);
        LogCapture log;
        auto defaults = SettingsFile::open(temporary.path());
        EXPECT_EQ(defaults->string("a"), std::nullopt) << contents;

        const auto files = filesIn(temporary.path());
        // The corrupt copy is the only file, so opening did not write a new defaults.json.
        ASSERT_EQ(files.size(), 1u) << contents;
        EXPECT_TRUE(files[0].string().starts_with("defaults.json.corrupt-")) << files[0];
        // The copy keeps the original bytes, so it can be inspected or restored by hand.
        EXPECT_EQ(TemporaryFolder::readFile(temporary.path() / files[0]), contents);
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u) << contents;
        EXPECT_EQ(lines[0].first, Log::Level::error);
        // Exactly one error line, and it names the copy so it can be found.
        EXPECT_NE(lines[0].second.find(files[0].string()), std::string::npos) << lines[0].second;

        // The instance still works after the move, and its next save creates a fresh, readable
        // file.
        defaults->setInteger("fresh", 1);
        defaults.reset();
        EXPECT_EQ(SettingsFile::open(temporary.path())->integer("fresh"), 1);
    }
}

// Whatever the system will not read may still hold every pairing: it stays where it
// is, untouched by later saves, and its devices are back once it can be read.
TEST(SettingsFile, AFileTheSystemRefusesIsNeverMovedOrWrittenOver) {
    using Runner = std::function<void(const std::function<void()>&)>;
    // Runs the body on the calling thread, for cases that need no kernel restriction.
    const auto direct = [](const std::function<void()>& body) { body(); };
    // refuse makes defaults.json unreadable and restore undoes it; error is the errno readFailure
    // must report, and run wraps the part that meets the failure.
    struct Case {
        const char* what;
        int error;
        std::function<void(const std::filesystem::path&)> refuse, restore;
        Runner run;
    };
    const auto file = [](const std::filesystem::path& config) { return config / "defaults.json"; };
    // kept.json lies outside config, so listing config afterwards sees only defaults.json.
    const auto kept = [](const std::filesystem::path& config) { return config.parent_path() / "kept.json"; };
    const Case cases[] = {
        {"a symbolic link", ELOOP,
         [&](const auto& config) {
             // The real file moves aside under a symlink; an open with O_NOFOLLOW is answered with
             // ELOOP.
             std::filesystem::rename(file(config), kept(config));
             std::filesystem::create_symlink(kept(config), file(config));
         },
         [&](const auto& config) {
             std::filesystem::remove(file(config));
             std::filesystem::rename(kept(config), file(config));
         },
         direct},
        {"a folder", EISDIR,
         [&](const auto& config) {
             // A directory in the file's place makes reading it fail with EISDIR.
             std::filesystem::rename(file(config), kept(config));
             std::filesystem::create_directory(file(config));
         },
         [&](const auto& config) {
             std::filesystem::remove(file(config));
             std::filesystem::rename(kept(config), file(config));
         },
         direct},
        {"a file of mode 0000", EACCES, [&](const auto& config) { ::chmod(file(config).c_str(), 0); },
         [&](const auto& config) { ::chmod(file(config).c_str(), 0600); },
         RestrictedThread::withoutPermissionOverrides},
        {"an I/O error", EIO, [](const auto&) {}, [](const auto&) {},
         [](const std::function<void()>& body) { RestrictedThread::withFailingOpens(O_NOFOLLOW, EIO, body); }},
    };
    const auto paired = Uuid::random(), another = Uuid::random(), newcomer = Uuid::random();
    const std::string entry = "quillsway.knownDevices";
    for (const auto& c : cases) {
        TemporaryFolder temporary;
        const auto config = temporary.path() / "config";
        const auto keys = temporary.path() / "keys";
        // Each call builds a fresh device store whose keys live apart from the config folder.
        const auto openStore = [&] {
            return DeviceStore(std::make_unique<FileSecretStore>(keys),
                               std::make_unique<SettingsFileMetadataStore>(SettingsFile::open(config), entry));
        };
        std::vector<KnownDevice> before;
        {
            auto store = openStore();
            store.registerDevice(paired, "Paired", DeviceKey::generate());
            store.registerDevice(another, "Another", DeviceKey::generate());
            before = store.devices();
        }
        // Kept to prove the refused file is never rewritten.
        const auto bytes = TemporaryFolder::readFile(file(config));

        c.refuse(config);
        c.run([&] {
            LogCapture log;
            auto store = openStore();
            // A second open of the same folder reports the same read failure the store met.
            EXPECT_EQ(SettingsFile::open(config)->readFailure(), std::error_code(c.error, std::generic_category()))
                << c.what;
            EXPECT_TRUE(store.devices().empty()) << c.what;
            // Registering must throw rather than save over a file whose pairings could not be
            // read.
            EXPECT_THROW(store.registerDevice(newcomer, "Newcomer", DeviceKey::generate()), std::system_error)
                << c.what;
            // The failed registration leaves nothing behind in memory either.
            EXPECT_TRUE(store.devices().empty()) << c.what;
            const auto lines = log.lines();
            ASSERT_FALSE(lines.empty()) << c.what;
            EXPECT_EQ(lines[0].first, Log::Level::error);
            EXPECT_NE(lines[0].second.find("defaults.json"), std::string::npos) << lines[0].second;
        });
        // No corrupt copy and no temporaries: the refused file was neither moved nor replaced.
        EXPECT_EQ(filesIn(config), std::vector<std::filesystem::path>{"defaults.json"}) << c.what;
        c.restore(config);
        // Byte-identical to the file as it was before refuse.
        EXPECT_EQ(TemporaryFolder::readFile(file(config)), bytes) << c.what;
        // Once readable again, the two earlier devices are back exactly as they were.
        EXPECT_EQ(openStore().devices(), before) << c.what;
    }
}

// Every part of the program that opens the defaults of one folder shares one object,
// so changes made through either are all in the file.
TEST(SettingsFile, OneFolderHasOneOwner) {
    TemporaryFolder temporary;
    const auto folder = temporary.path() / "config";
    std::filesystem::create_directory(folder);
    std::filesystem::create_directory_symlink(folder, temporary.path() / "link");
    {
        const auto settings = SettingsFile::open(folder);
        // The "..", "." and symlink spellings all resolve to the same folder.
        const auto devices = SettingsFile::open(temporary.path() / "link" / ".." / "config" / ".");
        const auto linked = SettingsFile::open(temporary.path() / "link");
        // Pointer equality: all three opens return one shared object.
        EXPECT_EQ(settings, devices);
        EXPECT_EQ(settings, linked);
        settings->setBoolean("inputEnabled", true);
        devices->setString("quillsway.macID", "ID");
    }
    const auto text = TemporaryFolder::readFile(folder / "defaults.json");
    const auto entries = SettingsFile::decode(Bytes(text.begin(), text.end()));
    ASSERT_TRUE(entries);
    // Both keys are in the file, so the two writes reached one shared state.
    EXPECT_EQ(entries->size(), 2u);
}

TEST(SettingsFile, ASecondCorruptionInTheSameSecondKeepsBothCopies) {
    TemporaryFolder temporary;
    // Neither text is JSON, so each open moves the file aside.
    for (const char* contents : {"first", "second"}) {
        TemporaryFolder::writeFile(temporary.path() / "defaults.json", contents);
        LogCapture log;
        auto defaults = SettingsFile::open(temporary.path());
    }
    // Two copies and no defaults.json: the second copy did not overwrite the first, though both
    // came in the same second.
    EXPECT_EQ(filesIn(temporary.path()).size(), 2u);
}

TEST(SettingsFile, IgnoresAndCleansUpTemporariesOfInterruptedWrites) {
    TemporaryFolder temporary;
    SettingsFile::open(temporary.path())->setInteger("n", 7);
    // Named like a temporary from an interrupted save, with truncated JSON inside.
    const auto stale = temporary.path() / ".tmp-defaults.json-x1Y2z3";
    TemporaryFolder::writeFile(stale, "{\"n\": 8, \"tor");
    LogCapture log;
    auto defaults = SettingsFile::open(temporary.path());
    // Only defaults.json is read, so the stale 8 is ignored.
    EXPECT_EQ(defaults->integer("n"), 7);
    EXPECT_FALSE(std::filesystem::exists(stale));
    // The cleanup is silent, with no log line.
    EXPECT_TRUE(log.lines().empty());
}

// A writer killed at an arbitrary moment leaves a complete file: the old or the new one.
TEST(SettingsFile, AWriterKilledMidwayLeavesACompleteFile) {
    for (int round = 0; round < 5; ++round) {
        TemporaryFolder temporary;
        // 64 KiB of padding makes each save long enough for the kill to land inside one.
        SettingsFile::open(temporary.path())->setString("padding", std::string(64 * 1024, 'p'));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto defaults = SettingsFile::open(temporary.path());
            // The child loops until killed and never returns into the test body.
            for (std::int64_t n = 1;; ++n) defaults->setInteger("n", n);
        }
        ::usleep(static_cast<useconds_t>(20000 + round * 7000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);

        LogCapture log;
        auto defaults = SettingsFile::open(temporary.path());
        // No log line means the file parsed, so nothing was moved aside as corrupt.
        EXPECT_TRUE(log.lines().empty()) << "round " << round;
        EXPECT_EQ(defaults->string("padding"), std::string(64 * 1024, 'p'));
    }
}

TEST(SettingsFile, NumbersSurviveTheFileExactly) {
    TemporaryFolder temporary;
    // A fixed seed keeps the values the same on every run.
    std::mt19937_64 random(7);
    std::vector<double> values;
    {
        auto defaults = SettingsFile::open(temporary.path());
        while (values.size() < 100) {
            const auto bits = random();
            double value;
            std::memcpy(&value, &bits, sizeof value);
            // Non-finite bit patterns are skipped, since setReal refuses them.
            if (!std::isfinite(value)) continue;
            // Odd slots hold a 53-bit integer scaled by 2^-40, a fraction with many decimal
            // digits; even slots keep raw bit patterns of any exponent.
            if (values.size() % 2 == 1) value = std::ldexp(static_cast<double>(bits >> 11), -40);
            defaults->setReal("r" + std::to_string(values.size()), value);
            values.push_back(value);
        }
    }
    {
        const auto defaults = SettingsFile::open(temporary.path());
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Each value must return bit-exact, not just close.
            EXPECT_EQ(defaults->real("r" + std::to_string(i)), values[i]) << i;
        }
    }

    // Numbers that crash some JSON number parsers, and ones past a double's range.
    const std::string crasher = "888" + std::string(28, '0') + "333.1" + std::string(42, '0') + "3" +
                                std::string(11, '0') + std::string(260, '7') + "6E-666";
    TemporaryFolder::writeFile(temporary.path() / "defaults.json",
                               "{\"tiny\": " + crasher + ", \"big\": 18446744073709551616, \"small\": -1e-400}");
    LogCapture log;
    const auto reread = SettingsFile::open(temporary.path());
    EXPECT_TRUE(log.lines().empty());
    // The long mantissa with exponent -666 underflows to zero instead of failing the parse.
    EXPECT_EQ(reread->real("tiny"), 0.0);
    // -1e-400 underflows to -0.0, which compares equal to 0.0.
    EXPECT_EQ(reread->real("small"), 0.0);
    EXPECT_EQ(reread->real("big"), 18446744073709551616.0);
    // 2^64 is too large for int64, so it reads only as a real.
    EXPECT_EQ(reread->integer("big"), std::nullopt);
}

TEST(SettingsFile, RefusesNumbersJsonCannotHold) {
    TemporaryFolder temporary;
    auto defaults = SettingsFile::open(temporary.path());
    EXPECT_THROW(defaults->setReal("x", std::numeric_limits<double>::infinity()), std::invalid_argument);
    EXPECT_THROW(defaults->setReal("x", std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
    // Both refusals leave nothing stored under the key.
    EXPECT_EQ(defaults->real("x"), std::nullopt);
}

} // namespace
} // namespace quillsway

namespace quillsway {
namespace {

// A change the disk refuses stays in memory and is reported as not saved until a later
// save succeeds; a committed value that cannot be saved is not kept at all.
TEST(SettingsFileOnAFailingDisk, UnsavedChangesAreReportedUntilASaveLands) {
    // Decodes the file as it is on disk, with an unreadable file counting as empty.
    const auto onDisk = [](const std::filesystem::path& folder) {
        const auto text = TemporaryFolder::readFile(folder / SettingsFile::fileName);
        return SettingsFile::decode(Bytes(text.begin(), text.end())).value_or(SettingsFile::Entries{});
    };
    for (const auto& c : test::diskFailures) {
        SCOPED_TRACE(c.what);
        TemporaryFolder temporary;
        const auto config = temporary.path() / "config";
        // A 128 KiB mount that each diskFailures case can make fail and then mend.
        test::MountedFolder mounted(config, 128 * 1024);
        // Skips unless the private mount namespace is available, which needs root.
        QUILLSWAY_REQUIRE_SERVICE(mounted.available(), "a private mount namespace (root)");
        auto defaults = SettingsFile::open(config);
        // A setter returns true only when its save reached the disk.
        ASSERT_TRUE(defaults->setInteger("port", 1));
        EXPECT_EQ(defaults->saveFailure(), std::nullopt);

        c.fail(mounted);
        LogCapture log;
        // The save fails, but the new value stays in memory and saveFailure reports it.
        EXPECT_FALSE(defaults->setInteger("port", 2));
        EXPECT_EQ(defaults->integer("port"), 2);
        EXPECT_TRUE(defaults->saveFailure());
        const Bytes list{'[', ']'};
        // commitData throws on failure and does not keep the value.
        EXPECT_THROW(defaults->commitData("list", list), std::system_error);
        EXPECT_EQ(defaults->data("list"), std::nullopt);
        EXPECT_FALSE(defaults->saveNow());
        EXPECT_FALSE(log.lines().empty());
        // The disk still holds the last successful save.
        EXPECT_EQ(onDisk(config), (SettingsFile::Entries{{"port", std::int64_t{1}}}));

        c.mend(mounted);
        // Once mended, saveNow writes the pending port 2 and clears the failure.
        EXPECT_TRUE(defaults->saveNow());
        EXPECT_EQ(defaults->saveFailure(), std::nullopt);
        EXPECT_EQ(onDisk(config), (SettingsFile::Entries{{"port", std::int64_t{2}}}));
    }
}

} // namespace
} // namespace quillsway
