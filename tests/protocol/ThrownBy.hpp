#pragma once

#include "protocol/ProtocolError.hpp"

#include <gtest/gtest.h>

namespace quillsway {

// The ProtocolError that `action` throws; a test failure when it throws none.
inline ProtocolError thrownBy(auto&& action) {
    try {
        action();
    } catch (const ProtocolError& error) {
        return error;
    }
    ADD_FAILURE() << "no ProtocolError thrown";
    return ProtocolError::busy();
}

} // namespace quillsway
