#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace quillsway {

// The one error of the protocol layer: a case with its values, a fixed wire code
// and a description such as sequenceOutOfOrder(expectedGreaterThan: 5, got: 3).
class ProtocolError : public std::exception {
public:
    enum class Case {
        frameTooLarge,
        unsupportedMajorVersion,
        unknownMessageType,
        sequenceOutOfOrder,
        unknownMappingVersion,
        nonFiniteNumber,
        invalidPayload,
        notPermitted,
        invalidJSON,
        sessionMismatch,
        missingSession,
        rateLimited,
        busy,
    };

    static ProtocolError frameTooLarge(std::int64_t declared);
    static ProtocolError unsupportedMajorVersion(std::int64_t major);
    static ProtocolError unknownMessageType(std::string type);
    static ProtocolError sequenceOutOfOrder(std::uint64_t expectedGreaterThan, std::uint64_t got);
    static ProtocolError unknownMappingVersion(std::uint32_t version);
    static ProtocolError nonFiniteNumber(std::string field);
    static ProtocolError invalidPayload(std::string reason);
    static ProtocolError notPermitted(std::string missing);
    static ProtocolError invalidJSON();
    static ProtocolError sessionMismatch();
    static ProtocolError missingSession();
    static ProtocolError rateLimited();
    static ProtocolError busy();

    Case kind() const { return case_; }

    // Values by case: `signedValue` holds frameTooLarge's declared length and
    // unsupportedMajorVersion's major; `text` the type, field, reason or what is missing;
    // `expectedGreaterThan`/`got` the sequence numbers; `mappingVersion` the version.
    std::int64_t signedValue() const { return signed_; }
    const std::string& text() const { return text_; }
    std::uint64_t expectedGreaterThan() const { return first_; }
    std::uint64_t got() const { return second_; }
    std::uint32_t mappingVersion() const { return static_cast<std::uint32_t>(first_); }

    std::string_view code() const;
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const ProtocolError& a, const ProtocolError& b) {
        return a.case_ == b.case_ && a.signed_ == b.signed_ && a.text_ == b.text_ && a.first_ == b.first_ &&
               a.second_ == b.second_;
    }

private:
    explicit ProtocolError(Case kind) : case_(kind) {}
    void describe();

    Case case_;
    std::int64_t signed_ = 0;
    std::string text_;
    std::uint64_t first_ = 0;
    std::uint64_t second_ = 0;
    std::string description_;
};

} // namespace quillsway
