/*
 * Checks FileSecretStore, which keeps one key file per upper-case UUID account in a folder and
 * reports failures as SecretStoreError carrying an errno status. The tests cover file and folder
 * modes, account checks that run before any file-system work, and errno values for misplaced
 * entries and symlinks. They also check that folder-sync failures are only logged, and that a new
 * store removes leftover ".tmp-" files and lists only real key files. failureOf turns each
 * expected throw into a status that can be compared.
 */
#include "LogCapture.hpp"
#include "RestrictedThread.hpp"
#include "TemporaryFolder.hpp"
#include "pairing/FileSecretStore.hpp"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>

namespace quillsway {
namespace {

const std::string account = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
// The zero and 255 bytes show that the file holds raw bytes, not text.
const Bytes key{1, 2, 3, 0, 255};

// Returns the thrown SecretStoreError's status, or 0 when the operation returns normally; any
// other exception passes through and fails the test.
int failureOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const SecretStoreError& error) {
        return error.status();
    }
    return 0;
}

TEST(FileSecretStore, KeepsOnePrivateFilePerAccount) {
    TemporaryFolder temporary;
    const auto folder = temporary.path() / "data" / "quillsway";
    FileSecretStore store(folder);
    // The folder does not exist yet, so a read gives nullopt and removing an absent account is not
    // an error.
    EXPECT_EQ(store.read(account), std::nullopt);
    store.remove(account);

    store.write(key, account);
    EXPECT_EQ(store.read(account), key);
    // The store creates the folder owner-only (0700) and each key file owner read/write (0600).
    EXPECT_EQ(TemporaryFolder::mode(folder), 0700u);
    EXPECT_EQ(TemporaryFolder::mode(folder / account), 0600u);

    const Bytes newer{9, 9};
    store.write(newer, account);
    EXPECT_EQ(FileSecretStore(folder).read(account), newer);
    // After an overwrite the folder holds exactly one entry, so no temporary or second copy
    // remains.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);

    store.remove(account);
    EXPECT_EQ(store.read(account), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(folder / account));
}

TEST(FileSecretStore, TightensAWiderFolder) {
    TemporaryFolder temporary;
    const auto folder = temporary.path() / "keys";
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), 0755);
    FileSecretStore(folder).write(key, account);
    EXPECT_EQ(TemporaryFolder::mode(folder), 0700u);
}

TEST(FileSecretStore, RefusesAccountsThatAreNotUpperCaseUuids) {
    TemporaryFolder temporary;
    const auto folder = temporary.path() / "keys";
    FileSecretStore store(folder);
    // The NUL case is 35 characters plus '\0', which is 36 in all, the same length as a valid
    // UUID, so only the character check can reject it.
    const std::string accounts[] = {
        "",
        ".",
        "..",
        "../" + account,
        account + "/..",
        "/etc/passwd",
        "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",
        account + "\n",
        std::string("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4") + '\0',
        "..%2F" + account,
    };
    for (const auto& hostile : accounts) {
        EXPECT_EQ(failureOf([&] { store.write(key, hostile); }), EINVAL) << hostile;
        EXPECT_EQ(failureOf([&] { store.read(hostile); }), EINVAL) << hostile;
        EXPECT_EQ(failureOf([&] { store.remove(hostile); }), EINVAL) << hostile;
    }
    // Rejected calls leave the parent empty, so validation runs before the folder is even created.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temporary.path()), {}), 0);
}

TEST(FileSecretStore, ReportsFileSystemFailuresWithTheirErrno) {
    TemporaryFolder temporary;
    const auto folder = temporary.path() / "keys";
    FileSecretStore store(folder);
    store.write(key, account);
    // Something that is not a key file sits where one belongs.
    const auto other = "11111111-2222-4333-8444-555555555555";
    std::filesystem::create_directory(folder / other);
    EXPECT_EQ(failureOf([&] { store.read(other); }), EISDIR);
    EXPECT_EQ(failureOf([&] { store.write(key, other); }), EISDIR);
    // A planted link is not followed.
    const auto linked = "22222222-2222-4333-8444-555555555555";
    // The link points at a valid key file, yet reading through it gives ELOOP, so the final path
    // component is opened without following links.
    std::filesystem::create_symlink(folder / account, folder / linked);
    EXPECT_EQ(failureOf([&] { store.read(linked); }), ELOOP);

    TemporaryFolder::writeFile(temporary.path() / "file", "");
    // A path that is a regular file cannot serve as the folder, and the store reports the errno
    // unchanged.
    EXPECT_EQ(failureOf([&] { FileSecretStore(temporary.path() / "file").write(key, account); }), ENOTDIR);
    EXPECT_EQ(SecretStoreError::osStatus(ENOTDIR).description(), "osStatus(20)");
}

// The rename or unlink is what readers see; a folder that cannot be synced after it
// is logged and does not turn a change that happened into a failure.
TEST(FileSecretStore, ChangesStandWhenTheFolderCannotBeSynced) {
    TemporaryFolder temporary;
    const auto folder = temporary.path() / "keys";
    FileSecretStore store(folder);
    store.write(key, account);
    LogCapture log;
    const Bytes newer{7};
    // Only opens with O_DIRECTORY fail here, so the file writes and the rename or unlink succeed
    // and only the folder sync fails.
    RestrictedThread::withFailingOpens(O_DIRECTORY, EIO, [&] {
        EXPECT_EQ(failureOf([&] { store.write(newer, account); }), 0);
        EXPECT_EQ(store.read(account), newer);
        EXPECT_EQ(failureOf([&] { store.remove(account); }), 0);
    });
    EXPECT_FALSE(std::filesystem::exists(folder / account));
    // One log line for the write's failed sync and one for the remove's.
    EXPECT_EQ(log.lines().size(), 2u);
}

TEST(FileSecretStore, IgnoresAndCleansUpTemporariesOfInterruptedWrites) {
    TemporaryFolder temporary;
    const auto folder = temporary.path() / "keys";
    FileSecretStore(folder).write(key, account);
    const auto stale = folder / (".tmp-" + account + "-Ab12Cd");
    TemporaryFolder::writeFile(stale, "half a ke");
    FileSecretStore store(folder);
    // Constructing the store alone deletes the stale temporary file, and the real key is
    // untouched.
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_EQ(store.read(account), key);
}

// Only what the store itself would have written counts as an item.
TEST(FileSecretStore, ListsTheAccountsOfItsKeyFilesOnly) {
    TemporaryFolder temporary;
    const auto folder = temporary.path() / "keys";
    FileSecretStore store(folder);
    EXPECT_TRUE(store.accounts().empty());

    const std::string later = "FFFFFFFF-2222-4333-8444-555555555555";
    store.write(key, later);
    store.write(key, account);
    TemporaryFolder::writeFile(folder / "notes.txt", "");
    TemporaryFolder::writeFile(folder / "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4e", "");
    TemporaryFolder::writeFile(folder / (".tmp-" + account + "-Ab12Cd"), "half a ke");
    std::filesystem::create_directory(folder / "11111111-2222-4333-8444-555555555555");
    std::filesystem::create_symlink(folder / account, folder / "22222222-2222-4333-8444-555555555555");
    // "0A1B…" comes before "FFFF…" although it was written second, so the list comes back sorted.
    const std::vector<std::string> expected{account, later};
    EXPECT_EQ(store.accounts(), expected);

    // A key file given as the folder path makes listing fail with ENOTDIR instead of returning an
    // empty list.
    EXPECT_EQ(failureOf([&] { FileSecretStore(folder / account).accounts(); }), ENOTDIR);
}

} // namespace
} // namespace quillsway
