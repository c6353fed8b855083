/*
 * Stores each secret as a file in one folder, named by its account, through AtomicFile. Every call
 * first checks that the account has the allowed form, then runs its filesystem work in
 * translatingErrors, which turns std::system_error into SecretStoreError with the same errno.
 * Construction clears temporary files that a crash left behind.
 */
#include "pairing/FileSecretStore.hpp"

#include "pairing/AtomicFile.hpp"
#include "protocol/Uuid.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace quillsway {
namespace {

// Upper-case UUID text, optionally followed by a dot and lower-case letters.
bool isAccount(const std::string& name) {
    const auto dot = name.find('.');
    // Without a dot, find returns npos and substr keeps the whole name.
    const auto id = name.substr(0, dot);
    const auto uuid = Uuid::parse(id);
    if (!uuid || uuid->toString() != id) return false;
    if (dot == std::string::npos) return true;
    const auto suffix = std::string_view(name).substr(dot + 1);
    // A suffix must be non-empty and contain only a to z: "ID.staged" passes, while "ID." and
    // "ID.a.b" fail.
    return !suffix.empty() && std::all_of(suffix.begin(), suffix.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

const std::string& checkedAccount(const std::string& account) {
    // A bad account fails with EINVAL before any path is built from it.
    if (!isAccount(account)) throw SecretStoreError::osStatus(EINVAL);
    return account;
}

template <typename Operation>
auto translatingErrors(Operation operation) {
    try {
        return operation();
    } catch (const std::system_error& error) {
        // Only std::system_error is translated; any other exception passes through unchanged.
        throw SecretStoreError::osStatus(error.code().value());
    }
}

} // namespace

FileSecretStore::FileSecretStore(std::filesystem::path folder) : folder_(std::move(folder)) {
    AtomicFile::removeStaleTemporaries(folder_);
}

std::optional<Bytes> FileSecretStore::read(const std::string& account) {
    const auto& name = checkedAccount(account);
    return translatingErrors([&] { return AtomicFile::read(folder_, name); });
}

void FileSecretStore::write(std::span<const std::uint8_t> secret, const std::string& account) {
    const auto& name = checkedAccount(account);
    translatingErrors([&] {
        // The folder is created on each write, so the first write also works on a missing folder.
        AtomicFile::createPrivateFolder(folder_);
        AtomicFile::write(folder_, name, secret);
    });
}

void FileSecretStore::remove(const std::string& account) {
    const auto& name = checkedAccount(account);
    translatingErrors([&] { AtomicFile::remove(folder_, name); });
}

std::vector<std::string> FileSecretStore::accounts() {
    return translatingErrors([&] {
        std::vector<std::string> names;
        std::error_code error;
        std::filesystem::directory_iterator entry(folder_, error), end;
        // No folder yet: nothing was ever written.
        if (error == std::errc::no_such_file_or_directory) return names;
        for (; !error && entry != end; entry.increment(error)) {
            const auto name = entry->path().filename().string();
            std::error_code ignored;
            // symlink_status looks at the entry itself, so links, folders and stray names are
            // never listed.
            if (isAccount(name) && entry->symlink_status(ignored).type() == std::filesystem::file_type::regular) {
                names.push_back(name);
            }
        }
        if (error) throw std::system_error(error, "list " + folder_.string());
        // Sorting makes the order independent of the directory's iteration order.
        std::sort(names.begin(), names.end());
        return names;
    });
}

} // namespace quillsway
