#pragma once

#include "protocol/Bytes.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace quillsway {

// The app's small persistent settings: one JSON file in a folder, rewritten atomically
// after every change. Safe to use from any thread; readers never wait for the disk.
// A file whose content is not a defaults file is moved aside (".corrupt-<UTC time>"),
// logged as an error, and the defaults start empty. A file the system refuses to read
// (permissions, a symbolic link, an I/O error) stays where it is: the failure is
// logged and kept in readFailure(), the defaults start empty, and no save writes over
// that file while this object lives.
class SettingsFile {
    struct Token {
        explicit Token() = default;
    };

public:
    using Value = std::variant<bool, std::int64_t, double, std::string, Bytes>;
    using Entries = std::map<std::string, Value, std::less<>>;

    static constexpr std::string_view fileName = "defaults.json";

    // The one object for the file in `folder` in this process: callers naming the same
    // folder share it, so none overwrites another's keys. Once the last holder lets go,
    // the next open reads the file again.
    static std::shared_ptr<SettingsFile> open(const std::filesystem::path& folder);

    // Only through open.
    SettingsFile(Token, std::filesystem::path folder);
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    // Why an existing file could not be read at construction; nothing is saved then.
    std::optional<std::error_code> readFailure() const;
    // Where a file that was not a defaults file went at construction.
    std::optional<std::filesystem::path> movedAsideTo() const;

    // Each is absent when the key is missing or holds another type; `real` also
    // reads integers.
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;
    std::optional<double> real(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    std::optional<Bytes> data(std::string_view key) const;

    // Each change is saved before the call returns; a failed or refused save is logged
    // and the value stays in memory. Texts that are not UTF-8
    // are stored with U+FFFD in place of the broken bytes; `setReal` refuses
    // infinities and NaN with std::invalid_argument.
    void setBoolean(std::string_view key, bool value);
    void setInteger(std::string_view key, std::int64_t value);
    void setReal(std::string_view key, double value);
    void setString(std::string_view key, std::string_view value);
    void setData(std::string_view key, std::span<const std::uint8_t> value);
    void remove(std::string_view key);

    // The file's form: one JSON object; numbers, booleans and strings as themselves,
    // data as {"data": "<base64>"}. Absent when the bytes are not such a file.
    static std::optional<Entries> decode(std::span<const std::uint8_t> file);
    static Bytes encode(const Entries& entries);

private:
    template <typename T>
    std::optional<T> get(std::string_view key) const;
    void set(std::string_view key, Value value);
    void save();
    void moveAside(const std::string& reason);

    std::filesystem::path folder_;
    std::optional<std::error_code> readFailure_;
    std::optional<std::filesystem::path> movedAsideTo_;
    mutable std::mutex lock_;
    Entries entries_;
    std::uint64_t changes_ = 0;
    // Taken before lock_, around one save at a time.
    std::mutex fileLock_;
    std::uint64_t saved_ = 0;
};

} // namespace quillsway
