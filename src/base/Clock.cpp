/*
 * Provides the program's one time source: Clock() returns the IClock a test installed with
 * SetClock, or else a system clock that reads local time through the C library, sleeps through the
 * platform layer and draws a seed from two chrono clocks. MakeLocalTime builds a LocalTime from
 * its fields and computes the weekday. FormatLocalTime turns a LocalTime into text by the
 * runtime's pattern letters, and ShortDateLongTime fixes that pattern to the one the logs use.
 */
#include "base/Clock.h"

#include "base/Platform.h"

#include <chrono>
#include <ctime>

namespace brindor {

namespace {

class SystemClock final : public IClock {
public:
    LocalTime Now() override
    {
        using namespace std::chrono;
        const auto now = system_clock::now();
        const std::time_t seconds = system_clock::to_time_t(now);
        // to_time_t drops the sub-second part, so the milliseconds of the same instant are taken
        // separately.
        const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
        std::tm tm{};
#ifdef _WIN32
        localtime_s(&tm, &seconds);
#else
        localtime_r(&seconds, &tm);
#endif
        LocalTime t;
        // struct tm counts years from 1900 and months from 0, while LocalTime keeps calendar
        // values.
        t.year = tm.tm_year + 1900;
        t.month = tm.tm_mon + 1;
        t.day = tm.tm_mday;
        t.hour = tm.tm_hour;
        t.minute = tm.tm_min;
        t.second = tm.tm_sec;
        t.millisecond = static_cast<int>(ms);
        t.dayOfWeek = tm.tm_wday;
        return t;
    }

    void Sleep(int milliseconds) override
    {
        platform::SleepMs(milliseconds);
    }

    std::uint32_t RandomSeed() override
    {
        // XORs the tick counts of the monotonic clock and the wall clock, then keeps the low 32
        // bits.
        return static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                                          std::chrono::system_clock::now().time_since_epoch().count());
    }
};

SystemClock g_system;
IClock* g_clock = nullptr;

std::string two(int v)
{
    // Keeps only the last two decimal digits, zero-padded: 7 gives "07" and 2025 gives "25".
    return std::string(1, static_cast<char>('0' + (v / 10) % 10)) + static_cast<char>('0' + v % 10);
}

} // namespace

IClock& Clock()
{
    return g_clock ? *g_clock : g_system;
}

IClock* SetClock(IClock* clock)
{
    IClock* previous = g_clock;
    g_clock = clock;
    return previous;
}

LocalTime MakeLocalTime(int year, int month, int day, int hour, int minute, int second, int millisecond)
{
    LocalTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    t.millisecond = millisecond;
    // Sakamoto's method, 0 = Sunday.
    static const int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count as months of the previous year. For 8 December 2025: 2025 + 506 -
    // 20 + 5 + 4 + 8 = 2528, and 2528 % 7 = 1, a Monday.
    int y = month < 3 ? year - 1 : year;
    t.dayOfWeek = (y + y / 4 - y / 100 + y / 400 + offsets[(month - 1) % 12] + day) % 7;
    return t;
}

std::string FormatLocalTime(const LocalTime& t, const std::string& pattern)
{
    std::string out;
    std::size_t i = 0;
    // True only after an "hh" token, even with separators in between, so "hh:mm" reads minutes
    // while "dd/mm" reads the month.
    bool afterHour = false;
    auto starts = [&](const char* token) {
        return pattern.compare(i, std::char_traits<char>::length(token), token) == 0;
    };
    while (i < pattern.size()) {
        if (starts("yyyy")) {
            out += two(t.year / 100) + two(t.year % 100);
            i += 4;
        } else if (starts("yy")) {
            out += two(t.year % 100);
            i += 2;
        } else if (starts("dd")) {
            out += two(t.day);
            i += 2;
        } else if (starts("mm")) {
            // As in the runtime's formats, "mm" right after an hour means minutes.
            out += two(afterHour ? t.minute : t.month);
            i += 2;
        } else if (starts("hh")) {
            out += two(t.hour);
            i += 2;
            afterHour = true;
            continue;
        } else if (starts("nn")) {
            out += two(t.minute);
            i += 2;
        } else if (starts("ss")) {
            out += two(t.second);
            i += 2;
        } else if (starts("zzz")) {
            // Three digits: 7 ms gives "0" + "07".
            out += std::to_string(t.millisecond / 100 % 10) + two(t.millisecond % 100);
            i += 3;
        } else {
            out += pattern[i++];
            continue; // a separator keeps the hour context
        }
        afterHour = false;
    }
    return out;
}

std::string ShortDateLongTime(const LocalTime& time)
{
    return FormatLocalTime(time, "dd/mm/yyyy hh:nn:ss");
}

} // namespace brindor
