#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace quillsway::test {

// The sanitizer settings of this run, for a program started with an environment of its own.
inline std::vector<std::string> sanitizerOptions() {
    std::vector<std::string> options;
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) options.push_back(std::string(name) + "=" + value);
    }
    return options;
}

// The same for a short program whose leaks are checked against scripts/lsan.supp: Qt is built
// without frame pointers, so only the slow unwinder reaches the Qt frames named there.
inline std::vector<std::string> sanitizerOptionsNamingQtFrames() {
    auto options = sanitizerOptions();
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::erase_if(options, [](const std::string& option) { return option.starts_with("ASAN_OPTIONS="); });
    options.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "fast_unwind_on_malloc=0");
    return options;
}

} // namespace quillsway::test
