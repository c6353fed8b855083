#pragma once

#include "ChildProcess.hpp"
#include "TransportTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillsway::test {

// DNS-SD tests need the avahi-daemon of scripts/with-test-services.sh. By hand
// they are skipped without it; in CI its absence is a failure.
#define QUILLSWAY_REQUIRE_AVAHI()                                                                                      \
    do {                                                                                                               \
        if (std::getenv("QUILLSWAY_TEST_AVAHI") == nullptr) {                                                          \
            if (std::getenv("CI") != nullptr) {                                                                        \
                FAIL() << "CI needs avahi-daemon: run the tests through "                                              \
                          "scripts/with-test-services.sh";                                                             \
            }                                                                                                          \
            GTEST_SKIP() << "needs avahi-daemon: run through scripts/with-test-services.sh";                           \
        }                                                                                                              \
    } while (false)

} // namespace quillsway::test
