#include "support/Log.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quillsway {
namespace {

// A service's standard error that systemd connected to the journal: the journal takes each
// line's priority from its prefix. Whether stderr is the journal is settled once per
// process, so this is the only test here that logs.
TEST(Log, OnTheJournalStreamEachLineCarriesItsPriority) {
    char path[] = "/tmp/quillsway-log-XXXXXX";
    const int file = ::mkstemp(path);
    ASSERT_GE(file, 0);
    struct stat status {};
    ASSERT_EQ(::fstat(file, &status), 0);
    const auto journal = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    ::setenv("JOURNAL_STREAM", journal.c_str(), 1);
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(file, STDERR_FILENO);

    Log::error("the listener failed");
    Log::notice("listening");

    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(file);
    ::unsetenv("JOURNAL_STREAM");
    std::ifstream written(path);
    const std::string text((std::istreambuf_iterator<char>(written)), {});
    ::unlink(path);
    EXPECT_EQ(text, "<3>the listener failed\n<5>listening\n");
}

} // namespace
} // namespace quillsway
