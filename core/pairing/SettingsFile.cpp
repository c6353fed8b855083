/*
 * Keeps one shared object per settings folder. Each object holds typed entries in memory under
 * lock_ and persists them as one JSON file through AtomicFile. Every change bumps changes_. save
 * then takes fileLock_, encodes a snapshot under lock_ and hands it to write, which records the
 * saved count or the failure. The constructor loads the file once. A read error is kept in
 * readFailure_, and write then refuses every save; content that does not decode is moved aside.
 * commitData differs from the other setters by undoing its change when the write fails.
 */
#include "pairing/SettingsFile.hpp"

#include "pairing/AtomicFile.hpp"
#include "protocol/JsonValues.hpp"
#include "support/JsonParser.hpp"
#include "support/JsonReading.hpp"
#include "support/JsonWriter.hpp"
#include "support/Log.hpp"
#include "support/Utf8.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace quillsway::JsonReading {

// Each value is what its JSON type says; data is {"data": "<base64>"} and nothing else.
template <>
struct Read<SettingsFile::Value> {
    // The order matters: IsInt64 comes before IsNumber, so whole numbers within int64 stay
    // integers, while 1.5, or 1e20 (beyond int64), becomes a double.
    static SettingsFile::Value from(const Value& v) {
        if (v.IsBool()) return v.GetBool();
        if (v.IsInt64()) return v.GetInt64();
        if (v.IsNumber()) return v.GetDouble();
        if (v.IsString()) return read<std::string>(v);
        // A data entry must be an object with exactly one member, "data"; any other object, an
        // array or null fails the read.
        if (!v.IsObject() || v.MemberCount() != 1 || !v.HasMember("data")) fail();
        return read<Bytes>(v["data"]);
    }
};

} // namespace quillsway::JsonReading

namespace quillsway {
namespace {

std::string utcStamp() {
    // The stamp has the form YYYYMMDDTHHMMSSZ, 16 characters, so 32 bytes hold it with its NUL. It
    // has one-second resolution, so moveAside adds suffixes when names collide.
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

} // namespace

// The static mutex and map make the sharing process-wide. Keying by the canonical path lets
// different spellings of one folder share an object; when canonicalization fails, the absolute
// normalized path is used instead.
std::shared_ptr<SettingsFile> SettingsFile::open(const std::filesystem::path& folder) {
    static std::mutex lock;
    static std::map<std::filesystem::path, std::weak_ptr<SettingsFile>> owners;
    std::error_code error;
    auto key = std::filesystem::weakly_canonical(folder, error);
    if (error) key = std::filesystem::absolute(folder).lexically_normal();

    std::lock_guard guard(lock);
    // Pruning expired owners on every call keeps the map from growing with folders that are no
    // longer open.
    std::erase_if(owners, [](const auto& owner) { return owner.second.expired(); });
    // operator[] inserts an empty weak_ptr for a new folder, so lock() yields null and a fresh
    // object is built. The build, and the file read inside it, run under the global lock.
    auto& owner = owners[key];
    if (auto existing = owner.lock()) return existing;
    auto created = std::make_shared<SettingsFile>(Token{}, folder);
    owner = created;
    return created;
}

SettingsFile::SettingsFile(Token, std::filesystem::path folder) : folder_(std::move(folder)) {
    // Temporaries are removed before the read, so a leftover from an interrupted write is never
    // taken for the file.
    AtomicFile::removeStaleTemporaries(folder_);
    std::optional<Bytes> file;
    try {
        file = AtomicFile::read(folder_, fileName);
    } catch (const std::system_error& error) {
        // The content may be sound; only the system refused it. Moving it aside or
        // saving over it would drop every value it holds.
        readFailure_ = error.code();
        Log::error("defaults: cannot read " + (folder_ / std::string(fileName)).string() + " (" + error.what() +
                   "); left it in place, started from empty defaults and will not save over it");
        return;
    }
    // No file at all is the normal first start: entries stay empty, nothing is logged and saves
    // are allowed.
    if (!file) return;
    auto entries = decode(*file);
    if (!entries) {
        moveAside("it is not a valid defaults file");
        return;
    }
    entries_ = std::move(*entries);
}

std::optional<std::error_code> SettingsFile::readFailure() const { return readFailure_; }

std::optional<std::filesystem::path> SettingsFile::movedAsideTo() const { return movedAsideTo_; }

template <typename T>
std::optional<T> SettingsFile::get(std::string_view key) const {
    std::lock_guard guard(lock_);
    // entries_ uses std::less<>, so find takes the string_view without building a std::string.
    const auto entry = entries_.find(key);
    if (entry == entries_.end()) return std::nullopt;
    // A value of another type gives an absent result, not a conversion.
    if (const auto* value = std::get_if<T>(&entry->second)) return *value;
    return std::nullopt;
}

std::optional<bool> SettingsFile::boolean(std::string_view key) const { return get<bool>(key); }
std::optional<std::int64_t> SettingsFile::integer(std::string_view key) const { return get<std::int64_t>(key); }
std::optional<std::string> SettingsFile::string(std::string_view key) const { return get<std::string>(key); }
std::optional<Bytes> SettingsFile::data(std::string_view key) const { return get<Bytes>(key); }

std::optional<double> SettingsFile::real(std::string_view key) const {
    // An integer entry is read first, so a stored 3 reads as 3.0.
    if (const auto value = integer(key)) return static_cast<double>(*value);
    return get<double>(key);
}

bool SettingsFile::setBoolean(std::string_view key, bool value) { return set(key, value); }
bool SettingsFile::setInteger(std::string_view key, std::int64_t value) { return set(key, value); }
bool SettingsFile::setString(std::string_view key, std::string_view value) { return set(key, Utf8::sanitized(value)); }
bool SettingsFile::setData(std::string_view key, std::span<const std::uint8_t> value) {
    return set(key, Bytes(value.begin(), value.end()));
}

bool SettingsFile::setReal(std::string_view key, double value) {
    // The check comes before any change, so a refused value leaves the entries and the file
    // untouched.
    if (!std::isfinite(value)) throw std::invalid_argument("defaults hold finite numbers only");
    return set(key, value);
}

bool SettingsFile::remove(std::string_view key) {
    {
        std::lock_guard guard(lock_);
        const auto entry = entries_.find(key);
        // Nothing changes for a missing key, so no save runs; the result still says whether
        // everything is on disk.
        if (entry == entries_.end()) return !saveFailure_;
        entries_.erase(entry);
        ++changes_;
    }
    // lock_ is released first because save takes fileLock_ before lock_; holding lock_ here would
    // invert that order.
    return save();
}

bool SettingsFile::set(std::string_view key, Value value) {
    {
        std::lock_guard guard(lock_);
        // Keys are sanitized the same way as string values, and a key holding another type is
        // simply replaced.
        entries_.insert_or_assign(Utf8::sanitized(key), std::move(value));
        ++changes_;
    }
    return save();
}

void SettingsFile::commitData(std::string_view key, std::span<const std::uint8_t> value) {
    // fileLock_ is held for the whole call, so no other save runs between this write and the
    // rollback.
    std::lock_guard writing(fileLock_);
    const std::string name = Utf8::sanitized(key);
    std::optional<Value> previous;
    Bytes file;
    std::uint64_t changes;
    {
        std::lock_guard guard(lock_);
        if (const auto entry = entries_.find(name); entry != entries_.end()) previous = entry->second;
        entries_.insert_or_assign(name, Bytes(value.begin(), value.end()));
        // changes_ is not decremented on failure, so saved_ stays behind it, saveFailure_ stays
        // set, and a later save rewrites the rolled-back entries.
        changes = ++changes_;
        file = encode(entries_);
    }
    try {
        write(file, changes);
    } catch (const std::system_error&) {
        std::lock_guard guard(lock_);
        // Only this key is restored: other setters may have changed their own keys in the
        // meantime, and those changes stay.
        if (previous) {
            entries_.insert_or_assign(name, std::move(*previous));
        } else {
            entries_.erase(name);
        }
        throw;
    }
}

std::optional<std::error_code> SettingsFile::saveFailure() const {
    std::lock_guard guard(lock_);
    return saveFailure_;
}

bool SettingsFile::saveNow() { return save(); }

// Writes the newest entries unless a save that began later already has: the file
// follows the order of the changes, and readers never wait for the disk.
bool SettingsFile::save() {
    std::lock_guard writing(fileLock_);
    Bytes file;
    std::uint64_t changes;
    {
        std::lock_guard guard(lock_);
        // A save that waited on fileLock_ can find its work done. Two sets raise changes_ to 5 and
        // 6; the first save to get the lock writes the snapshot at 6, and the second sees saved_
        // == 6 and returns true.
        if (changes_ == saved_) return true;
        file = encode(entries_);
        changes = changes_;
    }
    try {
        write(file, changes);
        return true;
    } catch (const std::system_error& error) {
        // saveFailure_ was already recorded by write; this only logs the failure and reports it.
        Log::error("defaults: could not save: " + std::string(error.what()));
        return false;
    }
}

// Under fileLock_. Keeps saveFailure_ true to the file's state, whoever saves.
void SettingsFile::write(const Bytes& file, std::uint64_t changes) {
    try {
        // The refusal is raised as a system_error with the read error's code, so it is recorded in
        // saveFailure_ like any failed write.
        if (readFailure_) {
            throw std::system_error(*readFailure_, "not saving over " + (folder_ / std::string(fileName)).string() +
                                                       ", which could not be read");
        }
        AtomicFile::createPrivateFolder(folder_);
        AtomicFile::write(folder_, fileName, file);
    } catch (const std::system_error& error) {
        std::lock_guard guard(lock_);
        saveFailure_ = error.code();
        throw;
    }
    std::lock_guard guard(lock_);
    saved_ = changes;
    // If a change arrived after the snapshot (snapshot at 4, changes_ now 5), the failure is not
    // cleared until the save for 5 succeeds.
    if (saved_ == changes_) saveFailure_.reset();
}

void SettingsFile::moveAside(const std::string& reason) {
    const auto path = folder_ / std::string(fileName);
    const std::string aside = path.string() + ".corrupt-" + utcStamp();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string target = attempt == 0 ? aside : aside + "-" + std::to_string(attempt);
        // RENAME_NOREPLACE makes the rename fail with EEXIST rather than overwrite an earlier
        // aside file. The attempts use the bare name, then "-1" up to "-99".
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            Log::error("defaults: cannot read " + path.string() + " (" + reason + "); moved it to " + target +
                       " and started from empty defaults");
            movedAsideTo_ = target;
            return;
        }
        // Any error other than a name clash ends the attempts; the log below then shows that
        // error.
        if (errno != EEXIST) break;
    }
    Log::error("defaults: cannot read " + path.string() + " (" + reason + ") nor move it aside (" +
               std::strerror(errno) + "); started from empty defaults");
}

std::optional<SettingsFile::Entries> SettingsFile::decode(std::span<const std::uint8_t> file) {
    const auto* root = JsonParser::forThisThread().parse(file);
    // The root must be a JSON object; an array or a scalar is not a defaults file.
    if (root == nullptr || !root->IsObject()) return std::nullopt;
    try {
        Entries entries;
        for (const auto& member : root->GetObject()) {
            // For a repeated key, the last value wins. One unreadable value rejects the whole
            // file.
            entries.insert_or_assign(std::string(JsonReading::storedTextOf(member.name)),
                                     JsonReading::read<Value>(member.value));
        }
        return entries;
    } catch (const JsonReading::Refused&) {
        return std::nullopt;
    }
}

Bytes SettingsFile::encode(const Entries& entries) {
    Bytes file;
    JsonWriter w(file);
    w.beginObject();
    // Entries are a sorted map, so the keys are written in byte order and the same entries always
    // encode to the same bytes.
    for (const auto& [key, value] : entries) {
        w.textKey(key);
        std::visit(
            [&](const auto& v) {
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Bytes>) {
                    // Data is wrapped as {"data": …}, the one object form Read<Value> accepts
                    // back.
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
