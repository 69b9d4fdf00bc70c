/*
 * Checks that MakeLocalTime derives the weekday of a date, with 0 for Sunday as the first case
 * shows. It also checks that FormatLocalTime expands runtime-style patterns, where mm means the
 * month except right after an hour, when it means minutes.
 */
#include "base/Clock.h"

#include <gtest/gtest.h>

namespace brindor {
namespace {

TEST(LocalTimeFormat, RuntimePatterns)
{
    // The seventh argument is the milliseconds, which zzz prints padded to 007.
    const LocalTime t = MakeLocalTime(2023, 12, 24, 14, 30, 5, 7);
    EXPECT_EQ(t.dayOfWeek, 0); // a Sunday
    EXPECT_EQ(MakeLocalTime(2025, 12, 8, 0, 0, 0).dayOfWeek, 1);
    EXPECT_EQ(MakeLocalTime(2024, 2, 29, 0, 0, 0).dayOfWeek, 4);
    struct Case {
        const char* pattern;
        const char* expected;
    };
    const Case cases[] = {
        {"ddmmyy", "241223"},
        {"ddmmyyyyhhnnss", "24122023143005"},
        {"dd/mm/yyyy hh:nn", "24/12/2023 14:30"},
        {"hh.mm.ss.zzz", "14.30.05.007"}, // "mm" after an hour is minutes
        {"nn", "30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(FormatLocalTime(t, c.pattern), c.expected);
    }
    EXPECT_EQ(ShortDateLongTime(t), "24/12/2023 14:30:05");
}

} // namespace
} // namespace brindor
