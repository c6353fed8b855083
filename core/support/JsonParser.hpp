#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace quillsway {

// Strict JSON parsing for peer input. Nesting depth cannot exhaust the call stack;
// the text must be UTF-8 (a \u escape may still name a lone surrogate: callers
// check the strings they keep); integers are read exactly from their digits (never through
// a double) and other numbers are rounded correctly; NaN, Infinity and numbers
// beyond the double range are refused. Parse memory is kept and reused, so a
// typical frame parses without touching the heap.
class JsonParser {
public:
    using Value = rapidjson::Value;

    JsonParser();
    ~JsonParser();
    JsonParser(const JsonParser&) = delete;
    JsonParser& operator=(const JsonParser&) = delete;

    // The root value of `text`, or null when `text` is not exactly one JSON value
    // (surrounding whitespace allowed). Valid until the next call.
    const Value* parse(std::span<const std::uint8_t> text);

    // One parser per thread, created on first use.
    static JsonParser& forThisThread();

private:
    struct Memory;
    std::unique_ptr<Memory> memory_;
};

} // namespace quillsway
