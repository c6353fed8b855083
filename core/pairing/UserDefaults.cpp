#include "pairing/UserDefaults.hpp"

#include "pairing/AtomicFile.hpp"
#include "protocol/Base64.hpp"
#include "support/JsonParser.hpp"
#include "support/Utf8.hpp"
#include "support/Log.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <stdexcept>
#include <system_error>

namespace quillsway {
namespace {

// Escaped lone surrogates decode to bytes that are not UTF-8; such texts could not be
// written back, so they refuse the file.
std::optional<std::string> textFrom(const JsonParser::Value& json) {
    if (!json.IsString()) return std::nullopt;
    std::string text(json.GetString(), json.GetStringLength());
    if (!Utf8::isValid(text)) return std::nullopt;
    return text;
}

std::optional<UserDefaults::Value> valueFrom(const JsonParser::Value& json) {
    if (json.IsBool()) return json.GetBool();
    if (json.IsInt64()) return json.GetInt64();
    if (json.IsNumber()) return json.GetDouble();
    if (json.IsString()) {
        if (auto text = textFrom(json)) return std::move(*text);
        return std::nullopt;
    }
    if (json.IsObject() && json.MemberCount() == 1 && json.HasMember("data")) {
        if (const auto text = textFrom(json["data"])) {
            if (auto bytes = Base64::decode(*text)) return std::move(*bytes);
        }
    }
    return std::nullopt;
}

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
    AtomicFile::removeStaleTemporaries(folder_);
    std::optional<Bytes> file;
    try {
        file = AtomicFile::read(folder_, fileName);
    } catch (const std::system_error& error) {
        moveAside(error.what());
        return;
    }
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
    if (const auto value = integer(key)) return static_cast<double>(*value);
    return get<double>(key);
}

void UserDefaults::setBoolean(std::string_view key, bool value) { set(key, value); }
void UserDefaults::setInteger(std::string_view key, std::int64_t value) { set(key, value); }
void UserDefaults::setString(std::string_view key, std::string_view value) { set(key, Utf8::sanitized(value)); }
void UserDefaults::setData(std::string_view key, std::span<const std::uint8_t> value) {
    set(key, Bytes(value.begin(), value.end()));
}

void UserDefaults::setReal(std::string_view key, double value) {
    if (!std::isfinite(value)) throw std::invalid_argument("defaults hold finite numbers only");
    set(key, value);
}

void UserDefaults::remove(std::string_view key) {
    std::lock_guard guard(lock_);
    const auto entry = entries_.find(key);
    if (entry == entries_.end()) return;
    entries_.erase(entry);
    save();
}

void UserDefaults::set(std::string_view key, Value value) {
    std::lock_guard guard(lock_);
    entries_.insert_or_assign(Utf8::sanitized(key), std::move(value));
    save();
}

// Called with the lock held, so the file always follows the order of the changes.
void UserDefaults::save() {
    try {
        AtomicFile::createPrivateFolder(folder_);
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
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            Log::error("defaults: cannot read " + path.string() + " (" + reason + "); moved it to " + target +
                       " and started from empty defaults");
            return;
        }
        if (errno != EEXIST) break;
    }
    Log::error("defaults: cannot read " + path.string() + " (" + reason + ") nor move it aside (" +
               std::strerror(errno) + "); started from empty defaults");
}

std::optional<UserDefaults::Entries> UserDefaults::decode(std::span<const std::uint8_t> file) {
    const auto* root = JsonParser::forThisThread().parse(file);
    if (root == nullptr || !root->IsObject()) return std::nullopt;
    Entries entries;
    // Indexed: clang finds rapidjson's member iterator comparisons ambiguous in C++20.
    for (rapidjson::SizeType i = 0; i < root->MemberCount(); ++i) {
        const auto& member = root->MemberBegin()[i];
        auto key = textFrom(member.name);
        auto value = valueFrom(member.value);
        if (!key || !value) return std::nullopt;
        entries.insert_or_assign(std::move(*key), std::move(*value));
    }
    return entries;
}

Bytes UserDefaults::encode(const Entries& entries) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    const auto string = [&](std::string_view text) {
        writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    };
    writer.StartObject();
    for (const auto& [key, value] : entries) {
        writer.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, bool>) {
                    writer.Bool(v);
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    writer.Int64(v);
                } else if constexpr (std::is_same_v<T, double>) {
                    writer.Double(v);
                } else if constexpr (std::is_same_v<T, std::string>) {
                    string(v);
                } else {
                    writer.StartObject();
                    writer.Key("data");
                    string(Base64::encode(v));
                    writer.EndObject();
                }
            },
            value);
    }
    writer.EndObject();
    const auto* text = reinterpret_cast<const std::uint8_t*>(buffer.GetString());
    return Bytes(text, text + buffer.GetSize());
}

} // namespace quillsway
