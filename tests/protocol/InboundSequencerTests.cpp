/*
 * These tests check InboundSequencer.accept. Each envelope's sequence must be greater than
 * lastSequence, which starts at 0, and a number that arrives out of order leaves lastSequence
 * unchanged. Input kinds must name expectedSessionID: they fail with missingSession when no
 * session is expected and with sessionMismatch when the session is absent or different. A session
 * failure still uses up the envelope's number. reset sets the number back to 0 and clears the
 * expected session.
 */
#include "protocol/InboundSequencer.hpp"
#include "protocol/ThrownBy.hpp"

#include <gtest/gtest.h>

namespace quillsway {
namespace {

const Uuid current = *Uuid::parse("11111111-2222-4333-8444-555555555555");
const Uuid other = *Uuid::parse("99999999-2222-4333-8444-555555555555");

Envelope envelope(std::uint64_t sequence, Message message, std::optional<Uuid> sessionID = std::nullopt) {
    return Envelope{.sessionID = sessionID, .sequence = sequence, .message = std::move(message)};
}

TEST(InboundSequencer, RequiresStrictlyIncreasingSequenceNumbers) {
    InboundSequencer sequencer;
    // Sequence 0 is rejected because lastSequence starts at 0. The error carries the last accepted
    // number and then the received one.
    EXPECT_EQ(thrownBy([&] { sequencer.accept(envelope(0, Ping{})); }), ProtocolError::sequenceOutOfOrder(0, 0));
    sequencer.accept(envelope(1, Ping{}));
    // Gaps are allowed: 1 then 5 is fine, and the rejected 5 and 4 leave lastSequence at 5.
    sequencer.accept(envelope(5, Pong{}));
    EXPECT_EQ(thrownBy([&] { sequencer.accept(envelope(5, Ping{})); }), ProtocolError::sequenceOutOfOrder(5, 5));
    EXPECT_EQ(thrownBy([&] { sequencer.accept(envelope(4, Ping{})); }), ProtocolError::sequenceOutOfOrder(5, 4));
    EXPECT_EQ(sequencer.lastSequence, 5u);
    sequencer.accept(envelope(9, Ping{}));
    EXPECT_EQ(sequencer.lastSequence, 9u);
}

TEST(InboundSequencer, InputWithoutExpectedSessionUsesUpItsNumber) {
    InboundSequencer sequencer;
    // No expectedSessionID is set, so the input fails even though it names a session. Its number 7
    // is still recorded, so a second 7 is out of order while 8 passes.
    EXPECT_EQ(thrownBy([&] { sequencer.accept(envelope(7, PointerBatch{}, current)); }),
              ProtocolError::missingSession());
    EXPECT_EQ(thrownBy([&] { sequencer.accept(envelope(7, Ping{})); }), ProtocolError::sequenceOutOfOrder(7, 7));
    sequencer.accept(envelope(8, Ping{}));
}

TEST(InboundSequencer, BindsOnlyInputKindsToTheSession) {
    InboundSequencer sequencer;
    sequencer.expectedSessionID = current;
    std::uint64_t sequence = 0;
    // Other kinds pass whatever session they name.
    for (const auto& sessionID : {std::optional<Uuid>(), std::optional<Uuid>(other)}) {
        for (const Message& message :
             {Message(Ping{}), Message(Hello{}), Message(ReleaseAll{}), Message(SessionStart{})}) {
            // Ping, Hello, ReleaseAll and SessionStart are accepted with no session and with a
            // different one, and they take the numbers 1 to 8.
            sequencer.accept(envelope(++sequence, message, sessionID));
        }
    }
    for (const Message& input :
         {Message(PointerBatch{}), Message(ButtonEvent{}), Message(ScrollEvent{}), Message(ModifierEvent{})}) {
        SCOPED_TRACE(std::string(input.wireType()));
        // A missing session and a different session both give sessionMismatch once a session is
        // expected. Each failed try still uses up a number, so the accepted envelope's number
        // skips ahead.
        EXPECT_EQ(thrownBy([&] { sequencer.accept(envelope(++sequence, input)); }), ProtocolError::sessionMismatch());
        EXPECT_EQ(thrownBy([&] { sequencer.accept(envelope(++sequence, input, other)); }),
                  ProtocolError::sessionMismatch());
        sequencer.accept(envelope(++sequence, input, current));
        EXPECT_EQ(sequencer.lastSequence, sequence);
    }
    sequencer.reset();
    EXPECT_EQ(sequencer.lastSequence, 0u);
    EXPECT_FALSE(sequencer.expectedSessionID);
}

} // namespace
} // namespace quillsway
