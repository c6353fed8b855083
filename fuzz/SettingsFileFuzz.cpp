// Any defaults file either fails to load or loads to entries that write out and
// read back unchanged.
#include "pairing/SettingsFile.hpp"

#include <cstdlib>

using namespace quillsway;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto entries = SettingsFile::decode({data, size});
    if (!entries) return 0;
    const auto written = SettingsFile::encode(*entries);
    const auto reread = SettingsFile::decode(written);
    if (!reread || *reread != *entries || SettingsFile::encode(*reread) != written) std::abort();
    return 0;
}
