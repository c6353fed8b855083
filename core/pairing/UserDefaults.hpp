#pragma once

#include "protocol/Bytes.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace quillsway {

// The app's small persistent settings: one JSON file in a folder, rewritten atomically
// after every change. Safe to use from any thread. A file that cannot be read is moved
// aside (".corrupt-<UTC time>"), logged as an error, and the defaults start empty.
class UserDefaults {
public:
    using Value = std::variant<bool, std::int64_t, double, std::string, Bytes>;
    using Entries = std::map<std::string, Value, std::less<>>;

    static constexpr std::string_view fileName = "defaults.json";

    explicit UserDefaults(std::filesystem::path folder);

    // Each is absent when the key is missing or holds another type; `real` also
    // reads integers.
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;
    std::optional<double> real(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    std::optional<Bytes> data(std::string_view key) const;

    // A failed save is logged; the value stays in memory. Texts that are not UTF-8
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
    mutable std::mutex lock_;
    Entries entries_;
};

} // namespace quillsway
