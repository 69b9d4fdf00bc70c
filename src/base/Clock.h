#pragma once
// Local time, the pauses of the reader exchange and the seed of the random
// draws all come from here, so tests can set the time and skip the waits.

#include <cstdint>
#include <string>

namespace brindor {

struct LocalTime {
    int year = 2000;
    int month = 1; // 1..12
    int day = 1;   // 1..31
    int hour = 0;  // 0..23
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    int dayOfWeek = 6; // 0 = Sunday .. 6 = Saturday
};

class IClock {
public:
    virtual ~IClock() = default;
    virtual LocalTime Now() = 0;
    // Blocks for `milliseconds` (a test clock may just advance its time).
    virtual void Sleep(int milliseconds) = 0;
    // Seed for the clock-seeded pseudo-random generator.
    virtual std::uint32_t RandomSeed() = 0;
};

// The installed clock; the system clock until a test installs another.
IClock& Clock();

// Installs `clock` (not owned) and returns the previous one; nullptr
// restores the system clock.
IClock* SetClock(IClock* clock);

// A LocalTime from its fields, the day of the week computed.
LocalTime MakeLocalTime(int year, int month, int day, int hour, int minute, int second, int millisecond = 0);

// Formats with the runtime's pattern letters: dd, mm (month, or minutes right
// after hh), yy, yyyy, hh, nn (minutes), ss, zzz; any other character is
// copied. "ddmmyy" gives
// "081225" for 8 December 2025.
std::string FormatLocalTime(const LocalTime& time, const std::string& pattern);

// The user's short date and long time, as the logs and messages show them:
// "08/12/2025 14:03:27".
std::string ShortDateLongTime(const LocalTime& time);

} // namespace brindor
