/*
 * Maps message kinds to their wire type texts and sorts kinds into input and discrete ones.
 */
#include "protocol/Message.hpp"

#include <array>

namespace quillsway {
namespace {

// Indexed both by Kind and by the variant index, which must stay in the same order; unknown has no
// entry.
constexpr std::array<std::string_view, Message::knownKindCount> wireTypes{
    "hello",      "pairRequest",  "pairConfirm",  "pairReject",  "capabilities", "displayList", "mappingConfig",
    "mappingAck", "sessionStart", "sessionPause", "sessionStop", "pointerBatch", "button",      "scroll",
    "modifier",   "releaseAll",   "ping",         "pong",        "error",
};

// Stops the build if a payload alternative is added without a matching Kind and table entry.
static_assert(std::variant_size_v<Message::Payload> == Message::knownKindCount + 1);

} // namespace

// .at throws std::out_of_range for Kind::unknown, index 19, one past the table.
std::string_view Message::wireTypeOf(Kind kind) { return wireTypes.at(static_cast<std::size_t>(kind)); }

std::string_view Message::wireType() const {
    if (const auto* unknown = get<UnknownMessage>()) return unknown->type;
    // Unknown returned above, so the index here is always below knownKindCount.
    return wireTypes[payload_.index()];
}

bool Message::isInput() const {
    switch (kind()) {
    case Kind::pointerBatch:
    case Kind::button:
    case Kind::scroll:
    case Kind::modifier: return true;
    default: return false;
    }
}

bool Message::isDiscrete() const {
    switch (kind()) {
    case Kind::pointerBatch:
    case Kind::ping:
    case Kind::pong: return false;
    default: return true;
    }
}

} // namespace quillsway
