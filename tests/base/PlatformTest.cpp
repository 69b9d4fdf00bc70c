// The debugger channel: silent unless the operator asks for tracing, then
// one escaped line per call on standard error. Each case runs in a fresh
// process, since the setting is read once per process.

#include "base/Platform.h"

#include <gtest/gtest.h>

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
