#pragma once

#include "pairing/SecretStore.hpp"

#include <filesystem>

namespace quillsway {

// The secret store on Linux: one file per account (mode 0600) in a private
// folder (mode 0700), each replaced atomically. Accounts must be upper-case UUID text,
// optionally followed by a dot and lower-case letters ("….staged"), so no account can
// name a path outside the folder; anything else fails with
// osStatus(EINVAL). Failures carry the errno of the failed call.
class FileSecretStore : public SecretStore {
public:
    // The folder is created on the first write. Temporary files that an interrupted
    // write left behind are deleted here.
    explicit FileSecretStore(std::filesystem::path folder);

    std::optional<Bytes> read(const std::string& account) override;
    void write(std::span<const std::uint8_t> secret, const std::string& account) override;
    void remove(const std::string& account) override;
    // The regular files named by an account; anything else in the folder is not an item.
    std::vector<std::string> accounts() override;

private:
    std::filesystem::path folder_;
};

} // namespace quillsway
