/*
 * Keeps the app's typed defaults in memory under one mutex and rewrites the whole JSON file
 * through AtomicFile inside the same critical section as each change. The setters return nothing,
 * and a failed save is only logged. The constructor loads the file once. A file that cannot be
 * read, or whose content does not decode, is moved aside, and the defaults start empty.
 */
#include "pairing/UserDefaults.hpp"

#include "pairing/AtomicFile.hpp"
#include "pairing/Utf8Scalars.hpp"
#include "protocol/JsonReading.hpp"
#include "protocol/JsonWriter.hpp"
#include "support/Log.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>

namespace quillsway::JsonReading {

// Each value is what its JSON type says; data is {"data": "<base64>"} and nothing else.
template <>
struct Read<UserDefaults::Value> {
    // The order matters: IsInt64 comes before IsNumber, so whole numbers within int64 stay
    // integers and other numbers become doubles; a data entry must be an object whose only member
    // is "data".
    static UserDefaults::Value from(const Value& v) {
        if (v.IsBool()) return v.GetBool();
        if (v.IsInt64()) return v.GetInt64();
        if (v.IsNumber()) return v.GetDouble();
        if (v.IsString()) return read<std::string>(v);
        if (!v.IsObject() || v.MemberCount() != 1 || !v.HasMember("data")) fail();
        return read<Bytes>(v["data"]);
    }
};

} // namespace quillsway::JsonReading

namespace quillsway {
namespace {

// The stamp has the form YYYYMMDDTHHMMSSZ with one-second resolution, so moveAside numbers the
// names that collide.
std::string utcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

} // namespace

UserDefaults::UserDefaults(std::filesystem::path folder) : folder_(std::move(folder)) {
    // Leftover temporaries are removed before the read so that none is taken for the file.
    AtomicFile::removeStaleTemporaries(folder_);
    std::optional<Bytes> file;
    try {
        file = AtomicFile::read(folder_, fileName);
    } catch (const std::system_error& error) {
        // A read that the system refuses is handled like bad content: the file is renamed aside
        // with the error text as the reason. If the rename fails as well, the file stays and later
        // saves write over it.
        moveAside(error.what());
        return;
    }
    // No file is the normal first start: the entries stay empty and nothing is logged.
    if (!file) return;
    auto entries = decode(*file);
    if (!entries) {
        moveAside("it is not a valid defaults file");
        return;
    }
    entries_ = std::move(*entries);
}

template <typename T>
std::optional<T> UserDefaults::get(std::string_view key) const {
    std::lock_guard guard(lock_);
    // std::less<> lets find take the string_view directly; a value of another type gives an absent
    // result.
    const auto entry = entries_.find(key);
    if (entry == entries_.end()) return std::nullopt;
    if (const auto* value = std::get_if<T>(&entry->second)) return *value;
    return std::nullopt;
}

std::optional<bool> UserDefaults::boolean(std::string_view key) const { return get<bool>(key); }
std::optional<std::int64_t> UserDefaults::integer(std::string_view key) const { return get<std::int64_t>(key); }
std::optional<std::string> UserDefaults::string(std::string_view key) const { return get<std::string>(key); }
std::optional<Bytes> UserDefaults::data(std::string_view key) const { return get<Bytes>(key); }

std::optional<double> UserDefaults::real(std::string_view key) const {
    // An integer entry reads as a double, e.g. 3 as 3.0.
    if (const auto value = integer(key)) return static_cast<double>(*value);
    return get<double>(key);
}

void UserDefaults::setBoolean(std::string_view key, bool value) { set(key, value); }
void UserDefaults::setInteger(std::string_view key, std::int64_t value) { set(key, value); }
void UserDefaults::setString(std::string_view key, std::string_view value) { set(key, Utf8Scalars::sanitized(value)); }
void UserDefaults::setData(std::string_view key, std::span<const std::uint8_t> value) {
    set(key, Bytes(value.begin(), value.end()));
}

void UserDefaults::setReal(std::string_view key, double value) {
    // The value is refused before any change, so neither the entries nor the file are touched.
    if (!std::isfinite(value)) throw std::invalid_argument("defaults hold finite numbers only");
    set(key, value);
}

void UserDefaults::remove(std::string_view key) {
    std::lock_guard guard(lock_);
    const auto entry = entries_.find(key);
    // A missing key changes nothing, and no save runs.
    if (entry == entries_.end()) return;
    entries_.erase(entry);
    save();
}

void UserDefaults::set(std::string_view key, Value value) {
    // The lock is held through save, so readers wait while the file is written.
    std::lock_guard guard(lock_);
    // Keys are sanitized like string values; an existing key of any type is replaced.
    entries_.insert_or_assign(Utf8Scalars::sanitized(key), std::move(value));
    save();
}

// Called with the lock held, so the file always follows the order of the changes.
void UserDefaults::save() {
    try {
        AtomicFile::createPrivateFolder(folder_);
        // The whole map is encoded under the lock, so every save writes one consistent state. A
        // failure is logged and dropped, and the change stays only in memory.
        AtomicFile::write(folder_, fileName, encode(entries_));
    } catch (const std::system_error& error) {
        Log::error("defaults: could not save: " + std::string(error.what()));
    }
}

void UserDefaults::moveAside(const std::string& reason) {
    const auto path = folder_ / std::string(fileName);
    const std::string aside = path.string() + ".corrupt-" + utcStamp();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string target = attempt == 0 ? aside : aside + "-" + std::to_string(attempt);
        // RENAME_NOREPLACE refuses to overwrite an earlier aside file; a clash (EEXIST) moves on
        // to the next numbered name, up to "-99".
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            Log::error("defaults: cannot read " + path.string() + " (" + reason + "); moved it to " + target +
                       " and started from empty defaults");
            return;
        }
        // Any other error ends the attempts, and the log below reports it.
        if (errno != EEXIST) break;
    }
    Log::error("defaults: cannot read " + path.string() + " (" + reason + ") nor move it aside (" +
               std::strerror(errno) + "); started from empty defaults");
}

std::optional<UserDefaults::Entries> UserDefaults::decode(std::span<const std::uint8_t> file) {
    const auto* root = JsonParser::forThisThread().parse(file);
    // A text that does not parse is not a defaults file.
    if (root == nullptr) return std::nullopt;
    try {
        Entries entries;
        JsonReading::readObject(*root, 0, [&](std::string_view key, const JsonReading::Value& value) {
            // A \u escape can name a lone surrogate: such a key could not be written back.
            if (!Utf8::isValid(key)) JsonReading::fail();
            // For a repeated key, the last value wins.
            entries.insert_or_assign(std::string(key), JsonReading::read<Value>(value));
            return 0u;
        });
        return entries;
    } catch (const ProtocolError&) {
        return std::nullopt;
    }
}

Bytes UserDefaults::encode(const Entries& entries) {
    Bytes file;
    JsonWriter w(file);
    w.beginObject();
    // The map is sorted, so the keys are written in byte order and the output is the same for the
    // same entries.
    for (const auto& [key, value] : entries) {
        w.key(key);
        std::visit(
            [&](const auto& v) {
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Bytes>) {
                    w.beginObject();
                    w.field("data", v);
                    w.endObject();
                } else {
                    w.value(v);
                }
            },
            value);
    }
    w.endObject();
    return file;
}

} // namespace quillsway
