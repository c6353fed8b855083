#include "pairing/UserDefaults.hpp"

#include "pairing/AtomicFile.hpp"
#include "pairing/Utf8.hpp"
#include "protocol/Base64.hpp"
#include "support/Log.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cstdlib>
#include <fcntl.h>
#include <locale.h>
#include <charconv>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <stdexcept>
#include <system_error>

namespace quillsway {
namespace {

std::optional<UserDefaults::Value> numberFrom(std::string_view text) {
    if (text.find_first_of(".eE") == std::string_view::npos) {
        std::int64_t integer = 0;
        const auto* end = text.data() + text.size();
        const auto [last, error] = std::from_chars(text.data(), end, integer);
        if (error == std::errc() && last == end) return integer;
    }
    // Correctly rounded, so every double the writer wrote reads back unchanged; tiny
    // values become zero as they should, too large ones refuse the file.
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", nullptr);
    const std::string terminated(text);
    char* last = nullptr;
    const double real = ::strtod_l(terminated.c_str(), &last, cLocale);
    if (last != terminated.c_str() + terminated.size() || !std::isfinite(real)) return std::nullopt;
    return real;
}

// Reads the file's one object of plain values and {"data": "<base64>"} objects;
// refuses anything else at once, so no nesting is ever built up.
class EntriesReader : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, EntriesReader> {
public:
    UserDefaults::Entries entries;

    bool Default() { return false; }
    bool Bool(bool value) { return add(value); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        auto value = numberFrom({text, length});
        return value && add(std::move(*value));
    }
    // The parser lets escaped lone surrogates through as bytes that are not UTF-8.
    bool String(const char* text, rapidjson::SizeType length, bool) {
        if (!Utf8::isValid({text, length})) return false;
        if (depth_ == 2) {
            if (!inData_ || data_) return false;
            data_ = Base64::decode({text, length});
            return data_.has_value();
        }
        return add(std::string(text, length));
    }
    bool StartObject() {
        if (depth_ == 1) inData_ = false, data_.reset();
        return ++depth_ <= 2;
    }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        if (!Utf8::isValid({text, length})) return false;
        if (depth_ == 1) {
            key_.assign(text, length);
            return true;
        }
        if (inData_ || std::string_view(text, length) != "data") return false;
        inData_ = true;
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        if (--depth_ == 1) {
            if (!data_) return false;
            return add(std::move(*data_));
        }
        return true;
    }

private:
    bool add(UserDefaults::Value value) {
        if (depth_ != 1) return false;
        entries.insert_or_assign(key_, std::move(value));
        return true;
    }

    int depth_ = 0;
    std::string key_;
    bool inData_ = false;
    std::optional<Bytes> data_;
};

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
    constexpr unsigned flags = rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag |
                               rapidjson::kParseNumbersAsStringsFlag;
    rapidjson::MemoryStream stream(reinterpret_cast<const char*>(file.data()), file.size());
    EntriesReader handler;
    rapidjson::Reader reader;
    if (reader.Parse<flags>(stream, handler).IsError()) return std::nullopt;
    return std::move(handler.entries);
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
