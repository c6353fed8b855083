// Any device list either fails to load or loads to devices that write out and read
// back unchanged, timestamps included.
#include "pairing/KnownDevice.hpp"
#include "support/JsonWriter.hpp"

#include <cstdlib>

using namespace quillsway;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto devices = KnownDevice::decodeList({data, size});
    if (!devices) return 0;
    Bytes written;
    try {
        written = KnownDevice::encodeList(*devices);
    } catch (const JsonWriter::Refused&) {
        // A name with an escaped lone surrogate: the store keeps its previous list.
        return 0;
    }
    const auto reread = KnownDevice::decodeList(written);
    if (!reread || *reread != *devices || KnownDevice::encodeList(*reread) != written) std::abort();
    return 0;
}
