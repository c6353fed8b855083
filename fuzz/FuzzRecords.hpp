#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quillsway {

// The coordinator targets read their input as records: an opcode below 128 is a raw frame
// (two length bytes, little-endian, then at most that many bytes); any other opcode is a command
// whose argument byte is consumed only when `command` says it used it. `afterEach` runs after
// every record.
template <typename Frame, typename Command, typename AfterEach>
void readFuzzRecords(std::span<const std::uint8_t> records, Frame frame, Command command, AfterEach afterEach) {
    std::size_t at = 0;
    while (at < records.size()) {
        const auto op = records[at++];
        const std::uint8_t argument = at < records.size() ? records[at] : 0;
        if (op < 128) {
            if (at + 2 > records.size()) return;
            const std::size_t length = records[at] | (records[at + 1] << 8);
            at += 2;
            const auto n = std::min(length, records.size() - at);
            frame(records.subspan(at, n));
            at += n;
        } else if (command(op, argument)) {
            ++at;
        }
        afterEach();
    }
}

} // namespace quillsway
