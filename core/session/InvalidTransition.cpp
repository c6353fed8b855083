/*
 * Builds the message once from both states' raw texts, so what() returns stored text.
 */
#include "session/InvalidTransition.hpp"

namespace quillsway {

InvalidTransition::InvalidTransition(SessionState from, SessionState to)
    : from_(from),
      to_(to),
      description_("invalid_transition:" + std::string(rawValue(from)) + "->" + std::string(rawValue(to))) {}

} // namespace quillsway
