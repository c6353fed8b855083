// Any defaults file either fails to load or loads to entries that write out and
// read back unchanged.
#include "pairing/UserDefaults.hpp"

#include <cstdlib>

using namespace quillsway;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto entries = UserDefaults::decode({data, size});
    if (!entries) return 0;
    const auto written = UserDefaults::encode(*entries);
    const auto reread = UserDefaults::decode(written);
    if (!reread || *reread != *entries || UserDefaults::encode(*reread) != written) std::abort();
    return 0;
}
