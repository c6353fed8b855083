/*
 * Parses a script with one JSON object per line into numbered steps. parse reads the lines, drops
 * a trailing CR, skips blank and '#' lines, and hands each remaining line to parseLine. parseLine
 * bounds the length and parses the JSON. step() then picks the kind by which key is present and
 * checks the allowed keys, words and ranges. The helpers throw Refusal, which parseLine turns into
 * the returned message, and parse stops at the first bad line with its number.
 */
#include "PadScript.hpp"

#include "protocol/ProtocolVersion.hpp"
#include "support/JsonReading.hpp"

#include <cmath>
#include <initializer_list>
#include <limits>
#include <set>
#include <span>

namespace quillsway {
namespace {

using JsonReading::textOf;
using JsonReading::Value;

// Lines over 4096 bytes are refused before any JSON parsing.
constexpr std::size_t longestLine = 4096;
// 3,600,000 milliseconds is one hour.
constexpr std::int64_t longestWaitMs = 3'600'000;

// A refusal of one line, with the words the user reads.
struct Refusal {
    std::string message;
};

// Returns null when the key is absent, which lets callers tell "missing" apart from "wrong".
const Value* member(const Value& object, const char* key) {
    const auto found = object.FindMember(key);
    return found == object.MemberEnd() ? nullptr : &found->value;
}

// A missing key returns the fallback when one is given; otherwise it is refused with the allowed
// words listed. A present value must be a string that names a value of E and is one of `allowed`,
// even if E has other values.
template <typename E>
E word(const Value& object, const char* key, std::initializer_list<E> allowed, std::optional<E> fallback = {}) {
    const Value* value = member(object, key);
    if (value == nullptr && fallback) return *fallback;
    std::string choices;
    for (const auto e : allowed) choices += (choices.empty() ? "" : ", ") + std::string(rawValue(e));
    if (value == nullptr) throw Refusal{"\"" + std::string(key) + "\" is missing (" + choices + ")"};
    if (value->IsString()) {
        if (const auto e = fromRawValue<E>(textOf(*value))) {
            for (const auto a : allowed) {
                if (a == *e) return *e;
            }
        }
    }
    throw Refusal{"\"" + std::string(key) + "\" must be one of " + choices};
}

// Rejects non-numbers, infinities, NaN and out-of-range values. The bounds in the message are cut
// to whole numbers.
double number(const Value& value, const std::string& name, double low, double high) {
    if (!value.IsNumber() || !std::isfinite(value.GetDouble()) || value.GetDouble() < low || value.GetDouble() > high) {
        throw Refusal{"\"" + name + "\" must be a number from " + std::to_string(static_cast<long long>(low)) + " to " +
                      std::to_string(static_cast<long long>(high))};
    }
    return value.GetDouble();
}

double numberAt(const Value& object, const char* key, double low, double high) {
    const Value* value = member(object, key);
    if (value == nullptr) throw Refusal{"\"" + std::string(key) + "\" is missing"};
    return number(*value, key, low, high);
}

// An absent key gives the fallback. A present value must be an int64 within the bounds.
std::int64_t integer(const Value& object, const char* key, std::int64_t low, std::int64_t high, std::int64_t fallback) {
    const Value* value = member(object, key);
    if (value == nullptr) return fallback;
    if (!value->IsInt64() || value->GetInt64() < low || value->GetInt64() > high) {
        throw Refusal{"\"" + std::string(key) + "\" must be a whole number from " + std::to_string(low) + " to " +
                      std::to_string(high)};
    }
    return value->GetInt64();
}

// Every key of the object must be in `keys`; the first unknown key is refused.
void onlyKeys(const Value& object, std::initializer_list<std::string_view> keys) {
    for (const auto& entry : object.GetObject()) {
        const auto name = textOf(entry.name);
        bool known = false;
        for (const auto key : keys) known = known || key == name;
        if (!known) throw Refusal{"unknown key \"" + std::string(name) + "\""};
    }
}

// Pencil steps accept all five phases, while touch steps leave out hover.
constexpr auto allPhases = {ContactPhase::began, ContactPhase::moved, ContactPhase::ended, ContactPhase::cancelled,
                            ContactPhase::hover};

// Exactly one of the six kind keys must be present. Two present keys are refused by name, and none
// falls through to the final refusal.
PadScript::Step step(const Value& object) {
    constexpr std::string_view kinds[] = {"touch", "pencil", "button", "scroll", "modifier", "wait"};
    std::string_view kind;
    for (const auto candidate : kinds) {
        if (member(object, std::string(candidate).c_str()) == nullptr) continue;
        if (!kind.empty())
            throw Refusal{"one step per line: both \"" + std::string(kind) + "\" and \"" + std::string(candidate) +
                          "\""};
        kind = candidate;
    }
    if (kind == "touch") {
        onlyKeys(object, {"touch", "id", "x", "y"});
        // The touch id defaults to 0, and x and y are bounded by the surface size.
        return PadScript::Touch{
            word(object, "touch",
                 {ContactPhase::began, ContactPhase::moved, ContactPhase::ended, ContactPhase::cancelled}),
            static_cast<std::uint32_t>(integer(object, "id", 0, std::numeric_limits<std::uint32_t>::max(), 0)),
            numberAt(object, "x", 0, PadScript::surfaceWidth), numberAt(object, "y", 0, PadScript::surfaceHeight)};
    }
    if (kind == "pencil") {
        onlyKeys(object, {"pencil", "x", "y", "pressure"});
        std::optional<double> pressure;
        if (const Value* value = member(object, "pressure")) pressure = number(*value, "pressure", 0, 1);
        return PadScript::Pencil{word(object, "pencil", allPhases), numberAt(object, "x", 0, PadScript::surfaceWidth),
                                 numberAt(object, "y", 0, PadScript::surfaceHeight), pressure};
    }
    if (kind == "button") {
        onlyKeys(object, {"button", "action", "count"});
        std::optional<ButtonAction> action;
        // An absent action or the word "click" leaves the action empty; any other value must be
        // down or up. The count defaults to 1 and must be from 1 to 3.
        if (const Value* value = member(object, "action"); value && !(value->IsString() && textOf(*value) == "click")) {
            action = word(object, "action", {ButtonAction::down, ButtonAction::up});
        }
        return PadScript::Button{word(object, "button", {MouseButton::left, MouseButton::right, MouseButton::middle}),
                                 action, integer(object, "count", 1, 3, 1)};
    }
    if (kind == "scroll") {
        onlyKeys(object, {"scroll"});
        // Dereferencing is sound here because the kind loop found this key.
        const Value& pair = *member(object, "scroll");
        if (!pair.IsArray() || pair.Size() != 2) throw Refusal{"\"scroll\" must be [dx, dy]"};
        // Both deltas are bounded by ProtocolVersion::maxDelta in each direction.
        constexpr double far = ProtocolVersion::maxDelta;
        return PadScript::Scroll{number(pair[0], "dx", -far, far), number(pair[1], "dy", -far, far)};
    }
    if (kind == "modifier") {
        onlyKeys(object, {"modifier", "action"});
        return PadScript::Modifier{
            word(object, "modifier",
                 {ModifierKey::shift, ModifierKey::option, ModifierKey::command, ModifierKey::control}),
            word(object, "action", {ButtonAction::down, ButtonAction::up})};
    }
    if (kind == "wait") {
        onlyKeys(object, {"wait"});
        const Value& value = *member(object, "wait");
        // The wait must be whole milliseconds from 0 to longestWaitMs, checked here directly
        // rather than through integer().
        if (!value.IsInt64() || value.GetInt64() < 0 || value.GetInt64() > longestWaitMs) {
            throw Refusal{"\"wait\" must be whole milliseconds from 0 to " + std::to_string(longestWaitMs)};
        }
        return PadScript::Wait{std::chrono::milliseconds(value.GetInt64())};
    }
    throw Refusal{"expected one of \"touch\", \"pencil\", \"button\", \"scroll\", \"modifier\", \"wait\""};
}

} // namespace

std::variant<PadScript::Step, std::string> PadScript::parseLine(std::string_view text) {
    if (text.size() > longestLine) return "longer than " + std::to_string(longestLine) + " bytes";
    const Value* root =
        JsonParser::forThisThread().parse(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (root == nullptr) return std::string("not JSON");
    if (!root->IsObject()) return std::string("not a JSON object");
    // Only Refusal is turned into a message; any other exception propagates to the caller.
    try {
        return step(*root);
    } catch (const Refusal& refusal) {
        return refusal.message;
    }
}

std::variant<PadScript, PadScript::Error> PadScript::parse(std::istream& input) {
    PadScript script;
    std::string text;
    std::size_t number = 0;
    while (std::getline(input, text)) {
        ++number;
        // Dropping the CR lets files with CRLF line ends parse like LF files.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        const auto first = text.find_first_not_of(" \t");
        if (first == std::string::npos || text[first] == '#') continue;
        auto parsed = parseLine(text);
        if (auto* message = std::get_if<std::string>(&parsed)) return Error{number, std::move(*message)};
        // Each step keeps the line number it came from.
        script.lines.push_back({number, std::get<Step>(parsed)});
    }
    return script;
}

} // namespace quillsway
