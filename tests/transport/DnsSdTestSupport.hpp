#pragma once

#include "ChildProcess.hpp"
#include "RequiredService.hpp"
#include "TransportTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillsway::test {

// DNS-SD tests need the avahi-daemon of scripts/with-test-services.sh.
#define QUILLSWAY_REQUIRE_AVAHI()                                                                                      \
    QUILLSWAY_REQUIRE_SERVICE(std::getenv("QUILLSWAY_TEST_AVAHI") != nullptr, "avahi-daemon")

} // namespace quillsway::test
