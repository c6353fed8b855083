#pragma once

#include "protocol/Capabilities.hpp"
#include "protocol/DisplayList.hpp"
#include "protocol/ErrorMessage.hpp"
#include "protocol/Hello.hpp"
#include "protocol/InputEvents.hpp"
#include "protocol/MappingConfig.hpp"
#include "protocol/PairingMessages.hpp"
#include "protocol/Ping.hpp"
#include "protocol/PointerBatch.hpp"
#include "protocol/SessionMessages.hpp"
#include "support/RecordField.hpp"

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace quillsway {

// A message whose wire type this side does not know; only the type text is kept.
struct UnknownMessage {
    std::string type{};

    // Its payload carries nothing: the type text travels as the envelope's type.
    static constexpr auto fields() { return std::tuple{}; }

    friend bool operator==(const UnknownMessage&, const UnknownMessage&) = default;
};

template <typename T, typename Variant>
inline constexpr bool isAlternativeOf = false;
template <typename T, typename... Alternatives>
inline constexpr bool isAlternativeOf<T, std::variant<Alternatives...>> = (std::is_same_v<T, Alternatives> || ...);

// Exactly one message of the protocol.
class Message {
public:
    // Alternatives in the same order as Kind.
    using Payload = std::variant<Hello, PairRequest, PairConfirm, PairReject, Capabilities, DisplayList, MappingConfig,
                                 MappingAck, SessionStart, SessionPause, SessionStop, PointerBatch, ButtonEvent,
                                 ScrollEvent, ModifierEvent, ReleaseAll, Ping, Pong, ErrorMessage, UnknownMessage>;

    enum class Kind {
        hello,
        pairRequest,
        pairConfirm,
        pairReject,
        capabilities,
        displayList,
        mappingConfig,
        mappingAck,
        sessionStart,
        sessionPause,
        sessionStop,
        pointerBatch,
        button,
        scroll,
        modifier,
        releaseAll,
        ping,
        pong,
        error,
        unknown,
    };

    // Built from any one payload record: Message m = Ping{7};
    template <typename T>
    requires isAlternativeOf<std::remove_cvref_t<T>, Payload> Message(T&& payload)
        : payload_(std::forward<T>(payload)) {}

    Kind kind() const { return static_cast<Kind>(payload_.index()); }
    const Payload& payload() const { return payload_; }
    Payload& payload() { return payload_; }

    // The payload if it is a T, else null.
    template <typename T>
    const T* get() const {
        return std::get_if<T>(&payload_);
    }
    template <typename T>
    T* get() {
        return std::get_if<T>(&payload_);
    }

    // The type text that names this kind in an envelope (for unknown, the stored text).
    std::string_view wireType() const;
    // pointerBatch, button, scroll and modifier: the kinds bound to a session.
    bool isInput() const;
    // Every kind except pointerBatch, ping and pong.
    bool isDiscrete() const;

    // The wire type texts of the known kinds, in Kind order.
    static std::string_view wireTypeOf(Kind kind);
    static constexpr std::size_t knownKindCount = static_cast<std::size_t>(Kind::unknown);

    friend bool operator==(const Message&, const Message&) = default;

private:
    Payload payload_;
};

} // namespace quillsway
