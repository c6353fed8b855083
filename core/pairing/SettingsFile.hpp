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

    // Each change is saved before the call returns, which says whether everything is
    // now on disk. A failed or refused save is logged, the value stays in memory and
    // saveFailure() tells why until a later save succeeds. Texts that are not UTF-8
    // are stored with U+FFFD in place of the broken bytes; `setReal` refuses
    // infinities and NaN with std::invalid_argument.
    bool setBoolean(std::string_view key, bool value);
    bool setInteger(std::string_view key, std::int64_t value);
    bool setReal(std::string_view key, double value);
    bool setString(std::string_view key, std::string_view value);
    bool setData(std::string_view key, std::span<const std::uint8_t> value);
    bool remove(std::string_view key);

    // For a value that must not stay in memory unless it is on disk: saves the file
    // with it, or puts the previous value back and throws std::system_error.
    void commitData(std::string_view key, std::span<const std::uint8_t> value);

    // Why changes held in memory are not on disk; absent once everything is saved.
    std::optional<std::error_code> saveFailure() const;
    // Tries again to save what is held in memory; true once everything is on disk.
    bool saveNow();

    // The file's form: one JSON object; numbers, booleans and strings as themselves,
    // data as {"data": "<base64>"}. Absent when the bytes are not such a file.
    static std::optional<Entries> decode(std::span<const std::uint8_t> file);
    static Bytes encode(const Entries& entries);

private:
    template <typename T>
    std::optional<T> get(std::string_view key) const;
    bool set(std::string_view key, Value value);
    bool save();
    void write(const Bytes& file, std::uint64_t changes);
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
    // Under lock_: the error of the latest failed save, cleared by a successful one.
    std::optional<std::error_code> saveFailure_;
};

} // namespace quillsway
