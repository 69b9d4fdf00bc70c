// The debugger channel: silent unless the operator asks for tracing, then
// one escaped line per call on standard error. Each case runs in a fresh
// process, since the setting is read once per process.

#include "base/Platform.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace brindor {
namespace {

struct TraceCase {
    const char* name;
    const char* variable; // BRINDOR_TRACE, or nullptr for unset
    bool enabled;
    std::string text;
    const char* expectedStderr; // a regular expression over all of it
};

class DebugChannel : public ::testing::TestWithParam<TraceCase> {};

TEST_P(DebugChannel, WritesOnlyWhenTracingIsAsked)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process: the setting is read anew
    const TraceCase& c = GetParam();
    EXPECT_EXIT(
        {
            if (c.variable)
                ::setenv("BRINDOR_TRACE", c.variable, 1);
            else
                ::unsetenv("BRINDOR_TRACE");
            platform::DebugOutput(c.text);
            std::exit(platform::DebugOutputEnabled() ? 3 : 0);
        },
        ::testing::ExitedWithCode(c.variable && std::string(c.variable) != "" && std::string(c.variable) != "0" ? 3
                                                                                                                : 0),
        c.expectedStderr);
}

// A record as the reader may send it: digits, then an escape sequence, a
// Windows-1252 letter and a backslash.
const std::string kRecord = std::string("0815120312345678") + "\x1B[2J" + "\xE9\\";

INSTANTIATE_TEST_SUITE_P(
    Settings, DebugChannel,
    ::testing::Values(TraceCase{"Unset", nullptr, false, kRecord, "^$"}, TraceCase{"Empty", "", false, kRecord, "^$"},
                      TraceCase{"Zero", "0", false, kRecord, "^$"},
                      TraceCase{"One", "1", true, kRecord, "^brindor: 0815120312345678\\\\x1B\\[2J\\\\xE9\\\\x5C\n$"},
                      TraceCase{"Yes", "yes", true, "", "^brindor: \n$"}),
    [](const ::testing::TestParamInfo<TraceCase>& tested) { return std::string(tested.param.name); });

} // namespace
} // namespace brindor

namespace brindor {
namespace {

// The debug log and the raw copy hold badge numbers: a file the program
// creates for them is its owner's alone whatever the umask, and a file the
// operator made readable keeps its mode.
TEST(PrivateFiles, NewFilesForWritingAreTheOwnersAloneAndOldOnesKeepTheirMode)
{
    test::TempDir dir;
    const mode_t previous = ::umask(0);
    for (const char* mode : {"wb", "ab"}) {
        SCOPED_TRACE(mode);
        const std::string path = dir.File(std::string("new-") + mode);
        int error = 0;
        std::FILE* file = platform::OpenRegularFileForWriting(path, mode, error);
        ASSERT_NE(file, nullptr) << error;
        std::fclose(file);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    const std::string shared = dir.File("shared.log");
    test::TempDir::WriteBytes(shared, "x");
    ::chmod(shared.c_str(), 0644);
    int error = 0;
    std::FILE* file = platform::OpenRegularFileForWriting(shared, "wb", error);
    ASSERT_NE(file, nullptr) << error;
    std::fclose(file);
    struct stat info {};
    ASSERT_EQ(::stat(shared.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    ::umask(previous);
}

} // namespace
} // namespace brindor
