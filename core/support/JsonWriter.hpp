#pragma once

#include "support/RecordField.hpp"

#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace quillsway {

class JsonWriter;

namespace JsonWriting {

// How a T is written: `static void to(JsonWriter&, const T&)`. Records with
// declared fields and lists are written here; other types specialise it.
template <typename T>
struct Write;

} // namespace JsonWriting

// Compact JSON appended to bytes, there once the outermost value is closed; a value
// JSON cannot carry throws Refused.
class JsonWriter {
public:
    class Refused : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    explicit JsonWriter(std::vector<std::uint8_t>& out)
        : stream_{out},
          levels_(levelBuffer_, sizeof levelBuffer_),
          writer_(stream_, &levels_) {}

    void beginObject() { check(writer_.StartObject()); }
    void endObject() { check(writer_.EndObject()); }
    void beginArray() { check(writer_.StartArray()); }
    void endArray() { check(writer_.EndArray()); }
    // One of our own keys: ASCII letters, digits and underscores, which JSON carries as they
    // are, so it is written without the escaping and UTF-8 checks any other text needs.
    // Checked when made, at compile time.
    class Name {
    public:
        consteval Name(const char* text) : text_(text) {
            if (!isPlain(text_)) throw "a key of ours is plain ASCII";
        }
        std::string_view text() const { return text_; }

    private:
        friend class JsonWriter;
        struct Checked {};
        constexpr Name(std::string_view text, Checked) : text_(text) {}
        std::string_view text_;
    };

    void key(Name name) {
        char quoted[maxNameLength + 2];
        quoted[0] = '"';
        std::copy(name.text().begin(), name.text().end(), quoted + 1);
        quoted[name.text().size() + 1] = '"';
        check(writer_.RawValue(quoted, name.text().size() + 2, rapidjson::kStringType));
    }
    // A key that may be any text, escaped and checked like a value.
    void textKey(std::string_view text) {
        if (text.size() > rapidjson::SizeType(-1) ||
            !writer_.Key(text.data(), static_cast<rapidjson::SizeType>(text.size()))) {
            throw Refused("a key is not valid UTF-8");
        }
    }

    void value(bool v) { check(writer_.Bool(v)); }
    void value(std::int64_t v) { check(writer_.Int64(v)); }
    void value(std::uint64_t v) { check(writer_.Uint64(v)); }
    void value(std::uint32_t v) { check(writer_.Uint(v)); }
    void value(double v) {
        if (!writer_.Double(v)) throw Refused("a number is not finite");
    }
    // A number already in JSON's form, such as an exact decimal the caller wrote out.
    void number(std::string_view digits) {
        check(writer_.RawValue(digits.data(), digits.size(), rapidjson::kNumberType));
    }
    void value(std::string_view v) {
        if (v.size() > rapidjson::SizeType(-1) ||
            !writer_.String(v.data(), static_cast<rapidjson::SizeType>(v.size()))) {
            throw Refused("a text is not valid UTF-8");
        }
    }
    void value(const std::string& v) { value(std::string_view(v)); }
    template <typename T>
    void value(const T& v) {
        JsonWriting::Write<T>::to(*this, v);
    }

    // The record's fields in their declared order, absent optionals left out, into
    // an object already begun.
    template <FieldRecord Record>
    void members(const Record& record) {
        static constexpr auto fields = Record::fields();
        static_assert(std::apply([](const auto&... f) { return (isPlain(f.name) && ...); }, fields),
                      "a record's keys are plain ASCII");
        std::apply([&](const auto&... f) { (field(Name(f.name, Name::Checked{}), record.*f.member), ...); }, fields);
    }

    template <typename T>
    void field(Name name, const T& v) {
        key(name);
        value(v);
    }
    template <typename T>
    void field(Name name, const std::optional<T>& v) {
        if (v) field(name, *v);
    }

private:
    // Appends to the output bytes in blocks, so writing a character never costs a
    // call. The writer flushes once the outermost value is complete.
    struct BytesStream {
        using Ch = char;

        explicit BytesStream(std::vector<std::uint8_t>& out) : out(out) {}
        void Put(char c) {
            if (count == sizeof pending) Flush();
            pending[count++] = static_cast<std::uint8_t>(c);
        }
        void Flush() {
            out.insert(out.end(), pending, pending + count);
            count = 0;
        }

        std::vector<std::uint8_t>& out;
        std::size_t count = 0;
        std::uint8_t pending[256];
    };

    // Refuses NaN and infinities (RapidJSON's default) and text that is not UTF-8;
    // leaves '/' unescaped.
    using Writer = rapidjson::Writer<BytesStream, rapidjson::UTF8<>, rapidjson::UTF8<>,
                                     rapidjson::MemoryPoolAllocator<>, rapidjson::kWriteValidateEncodingFlag>;

    static constexpr std::size_t maxNameLength = 64;
    static constexpr bool isPlain(std::string_view text) {
        if (text.empty() || text.size() > maxNameLength) return false;
        return std::all_of(text.begin(), text.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        });
    }

    static void check(bool ok) {
        if (!ok) throw Refused("JSON writer refused a value");
    }

    BytesStream stream_;
    alignas(16) char levelBuffer_[1024];
    rapidjson::MemoryPoolAllocator<> levels_;
    Writer writer_;
};

namespace JsonWriting {

template <typename T>
struct Write<std::vector<T>> {
    static void to(JsonWriter& w, const std::vector<T>& items) {
        w.beginArray();
        for (const auto& item : items) w.value(item);
        w.endArray();
    }
};

template <FieldRecord Record>
struct Write<Record> {
    static void to(JsonWriter& w, const Record& record) {
        w.beginObject();
        w.members(record);
        w.endObject();
    }
};

} // namespace JsonWriting
} // namespace quillsway
