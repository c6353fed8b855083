#include "pairing/FileSecretStore.hpp"

#include "pairing/AtomicFile.hpp"
#include "protocol/Uuid.hpp"

#include <cerrno>
#include <system_error>

namespace quillsway {
namespace {

const std::string& checkedAccount(const std::string& account) {
    const auto uuid = Uuid::parse(account);
    if (!uuid || uuid->toString() != account) throw SecretStoreError::osStatus(EINVAL);
    return account;
}

template <typename Operation>
auto translatingErrors(Operation operation) {
    try {
        return operation();
    } catch (const std::system_error& error) {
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
        AtomicFile::createPrivateFolder(folder_);
        AtomicFile::write(folder_, name, secret);
    });
}

void FileSecretStore::remove(const std::string& account) {
    const auto& name = checkedAccount(account);
    translatingErrors([&] { AtomicFile::remove(folder_, name); });
}

} // namespace quillsway
