#pragma once

#include "protocol/Message.hpp"

namespace quillsway::PayloadValidator {

// Checks every number and size of a decoded message before anything acts on it.
// Throws the first failure as nonFiniteNumber or invalidPayload.
void validate(const Message& message);

} // namespace quillsway::PayloadValidator
