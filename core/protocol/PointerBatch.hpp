/*
 * Plain records for pointer input: a PointerBatch carries a list of PointerSample values taken
 * under one mapping version. Each type lists its members with their wire names through fields(),
 * so shared record code can read and write them. Optional members tell a value that was not sent
 * apart from a zero.
 */
#pragma once

#include "protocol/ProtocolEnums.hpp"
#include "support/RecordField.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace quillsway {

// One sample of one contact. Units of dx/dy, altitude and azimuth are the capturing side's.
struct PointerSample {
    std::uint32_t contactID = 0;
    ContactKind kind = ContactKind::finger;
    ContactPhase phase = ContactPhase::moved;
    // Absent and 0.0 are different values here, and the defaulted equality below tells them apart.
    std::optional<double> x{}; // normalised surface position, nominally 0–1
    std::optional<double> y{};
    std::optional<double> dx{}; // relative motion
    std::optional<double> dy{};
    std::optional<double> pressure{}; // 0–1
    std::optional<double> altitude{};
    std::optional<double> azimuth{};
    std::uint64_t tNs = 0; // capturing side's monotonic time

    // Each member appears with its name in declaration order; a member left out of this tuple is
    // invisible to anything that walks it.
    static constexpr auto fields() {
        return std::tuple{
            RecordField{"contactID", &PointerSample::contactID},
            RecordField{"kind", &PointerSample::kind},
            RecordField{"phase", &PointerSample::phase},
            RecordField{"x", &PointerSample::x},
            RecordField{"y", &PointerSample::y},
            RecordField{"dx", &PointerSample::dx},
            RecordField{"dy", &PointerSample::dy},
            RecordField{"pressure", &PointerSample::pressure},
            RecordField{"altitude", &PointerSample::altitude},
            RecordField{"azimuth", &PointerSample::azimuth},
            RecordField{"tNs", &PointerSample::tNs},
        };
    }

    friend bool operator==(const PointerSample&, const PointerSample&) = default;
};

// Samples captured under the mapping of `mappingVersion`.
struct PointerBatch {
    std::uint32_t mappingVersion = 0;
    std::vector<PointerSample> samples{};

    static constexpr auto fields() {
        return std::tuple{
            RecordField{"mappingVersion", &PointerBatch::mappingVersion},
            RecordField{"samples", &PointerBatch::samples},
        };
    }

    friend bool operator==(const PointerBatch&, const PointerBatch&) = default;
};

} // namespace quillsway
