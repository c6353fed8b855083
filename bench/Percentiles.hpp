/*
 * Sorts its own copy of the samples and reads the 50th, 90th and 99th by truncated rank; empty
 * input gives all zeros.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace quillsway::bench {

using Clock = std::chrono::steady_clock;

struct Percentiles {
    double p50 = 0;
    double p90 = 0;
    double p99 = 0;
};

inline Percentiles percentiles(std::vector<double> samples) {
    if (samples.empty()) return {};
    std::sort(samples.begin(), samples.end());
    // The index truncates: with 10 samples, 0.90 reads index 8 (8.1).
    const auto at = [&](double fraction) { return samples[static_cast<std::size_t>(fraction * (samples.size() - 1))]; };
    return {at(0.50), at(0.90), at(0.99)};
}

} // namespace quillsway::bench
