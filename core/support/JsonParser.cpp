#include "support/JsonParser.hpp"

#include "support/Utf8.hpp"

#include <rapidjson/reader.h>

#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

namespace quillsway {
namespace {

using Pool = rapidjson::MemoryPoolAllocator<>;
using Document = rapidjson::GenericDocument<rapidjson::UTF8<>, Pool, Pool>;
using Reader = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, Pool>;

// Numbers arrive as their text, so they are converted here rather than by the
// library's own number conversion. Parsing happens in a private copy of the text,
// so strings need not be copied again.
constexpr unsigned parseFlags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag;

bool isIntegerText(std::string_view text) {
    for (char c : text) {
        if (c == '.' || c == 'e' || c == 'E') return false;
    }
    return true;
}

// Whether a number's magnitude is below 1, judged from its text: the decimal
// exponent of its first non-zero digit.
bool belowOne(std::string_view text) {
    std::size_t i = text[0] == '-' ? 1 : 0;
    long position = 0; // decimal exponent of the digit at i
    std::size_t integerDigits = 0;
    while (i + integerDigits < text.size() && text[i + integerDigits] >= '0' && text[i + integerDigits] <= '9') {
        ++integerDigits;
    }
    bool found = false;
    long digit = static_cast<long>(integerDigits) - 1;
    for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
        if (text[i] == '.') continue;
        if (text[i] != '0') {
            found = true;
            position = digit;
            break;
        }
        --digit;
    }
    while (i < text.size() && text[i] != 'e' && text[i] != 'E') ++i;
    long exponent = 0;
    if (i < text.size()) {
        ++i;
        const bool negative = text[i] == '-';
        if (text[i] == '-' || text[i] == '+') ++i;
        for (; i < text.size(); ++i) exponent = std::min(exponent * 10 + (text[i] - '0'), 1'000'000'000L);
        if (negative) exponent = -exponent;
    }
    return !found || position + exponent < 0;
}

// Forwards every event to the document, typing each number from its text.
struct ExactNumbers {
    Document& document;

    bool Null() { return document.Null(); }
    bool Bool(bool b) { return document.Bool(b); }
    bool Int(int i) { return document.Int(i); }
    bool Uint(unsigned u) { return document.Uint(u); }
    bool Int64(std::int64_t i) { return document.Int64(i); }
    bool Uint64(std::uint64_t u) { return document.Uint64(u); }
    bool Double(double d) { return document.Double(d); }
    bool String(const char* s, rapidjson::SizeType length, bool copy) { return document.String(s, length, copy); }
    bool StartObject() { return document.StartObject(); }
    bool Key(const char* s, rapidjson::SizeType length, bool copy) { return document.Key(s, length, copy); }
    bool EndObject(rapidjson::SizeType members) { return document.EndObject(members); }
    bool StartArray() { return document.StartArray(); }
    bool EndArray(rapidjson::SizeType elements) { return document.EndArray(elements); }

    bool RawNumber(const char* s, rapidjson::SizeType length, bool) {
        const std::string_view text(s, length);
        const char* end = s + length;
        if (isIntegerText(text)) {
            if (text[0] == '-') {
                std::int64_t value = 0;
                if (std::from_chars(s, end, value).ec == std::errc{}) return document.Int64(value);
            } else {
                std::uint64_t value = 0;
                if (std::from_chars(s, end, value).ec == std::errc{}) return document.Uint64(value);
            }
        }
        double value = 0;
        const auto result = std::from_chars(s, end, value);
        if (result.ec == std::errc::result_out_of_range && belowOne(text)) {
            return document.Double(text[0] == '-' ? -0.0 : 0.0);
        }
        if (result.ec != std::errc{} || result.ptr != end || !std::isfinite(value)) return false;
        return document.Double(value);
    }
};

} // namespace

// Fixed buffers hold a typical frame's tree and stacks; what a large frame needs
// beyond them is given back at the next parse.
struct JsonParser::Memory {
    static constexpr std::size_t initialStackBytes = 1024;
    // Room for the largest frame the protocol allows, and its terminating NUL.
    static constexpr std::size_t textBytes = 64 * 1024 + 1;

    Memory() { text.reserve(textBytes); }

    std::vector<char> text; // the text being parsed, NUL-terminated

    alignas(16) char valueBuffer[32 * 1024];
    alignas(16) char documentStackBuffer[8 * 1024];
    alignas(16) char readerStackBuffer[4 * 1024];
    Pool values{valueBuffer, sizeof valueBuffer};
    Pool documentStack{documentStackBuffer, sizeof documentStackBuffer};
    Pool readerStack{readerStackBuffer, sizeof readerStackBuffer};
    Document document{&values, initialStackBytes, &documentStack};
    std::optional<Reader> reader{std::in_place, &readerStack, initialStackBytes};

    // The document's stack is empty between parses; the reader's keeps its storage,
    // which is dropped once it outgrows its buffer.
    void release() {
        if (text.capacity() > textBytes) {
            text.clear();
            text.shrink_to_fit();
            text.reserve(textBytes);
        }
        document.SetNull();
        values.Clear();
        documentStack.Clear();
        if (readerStack.Size() > sizeof readerStackBuffer) {
            reader.reset();
            readerStack.Clear();
            reader.emplace(&readerStack, initialStackBytes);
        }
    }
};

JsonParser::JsonParser() : memory_(std::make_unique<Memory>()) {}

JsonParser::~JsonParser() = default;

const JsonParser::Value* JsonParser::parse(std::span<const std::uint8_t> bytes) {
    Memory& m = *memory_;
    m.release();
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!Utf8::isValid(text)) return nullptr;
    m.text.assign(text.begin(), text.end());
    m.text.push_back('\0');
    bool parsed = false;
    auto generate = [&](Document& document) {
        rapidjson::InsituStringStream stream(m.text.data());
        ExactNumbers handler{document};
        // A NUL byte reads as the end of input, so the whole text must have been consumed.
        parsed = !m.reader->Parse<parseFlags>(stream, handler).IsError() && stream.Tell() == text.size();
        return parsed;
    };
    m.document.Populate(generate);
    return parsed ? &m.document : nullptr;
}

JsonParser& JsonParser::forThisThread() {
    thread_local JsonParser parser;
    return parser;
}

} // namespace quillsway
