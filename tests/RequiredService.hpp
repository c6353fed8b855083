#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

// For a test that needs a service scripts/with-test-services.sh provides (`what` names it):
// by hand the test is skipped without it; under CI its absence is a fault of the run.
#define QUILLSWAY_REQUIRE_SERVICE(present, what)                                                                       \
    do {                                                                                                               \
        if (!(present)) {                                                                                              \
            if (std::getenv("CI") != nullptr) {                                                                        \
                FAIL() << "CI needs " what ": run the tests through scripts/with-test-services.sh";                    \
            }                                                                                                          \
            GTEST_SKIP() << "needs " what ": run through scripts/with-test-services.sh";                               \
        }                                                                                                              \
    } while (false)
