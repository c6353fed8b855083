/*
 * Declares the exception for a move the state machine refuses. It carries both states and a
 * prebuilt description.
 */
#pragma once

#include "session/SessionState.hpp"

#include <exception>
#include <string>

namespace quillsway {

// A move the session state machine refuses; what() reads "invalid_transition:idle->active".
class InvalidTransition : public std::exception {
public:
    InvalidTransition(SessionState from, SessionState to);

    SessionState from() const { return from_; }
    SessionState to() const { return to_; }
    // The pointer stays valid as long as this exception object lives.
    const char* what() const noexcept override { return description_.c_str(); }

    // Only the states are compared, since the description follows from them.
    friend bool operator==(const InvalidTransition& a, const InvalidTransition& b) {
        return a.from_ == b.from_ && a.to_ == b.to_;
    }

private:
    SessionState from_;
    SessionState to_;
    std::string description_;
};

} // namespace quillsway
