#pragma once
// The settings file secours.ini, section "secours", beside the program file
// (never in the current directory). It holds the serial settings as ordinals
// into the port's lists of choices, and three options. It is read once when
// the main window is shown and written by either "OK" button and at close,
// each with its own set of keys.

#include "link/ComPort.h"

#include <cstdint>
#include <string>

namespace brindor {

// The values the file carries, independent of the port class: the main
// window maps the ordinals onto its port's choices. Default-constructed, it
// holds what a missing file gives.
struct Settings {
    std::string port = "COM2";
    // 0: the port's custom rate (9600 baud); 1..15: 110, 300, 600, 1200,
    // 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200, 128000,
    // 256000 baud.
    std::int32_t bauds = 0;
    std::int32_t parity = 0;   // 0 none, 1 odd, 2 even, 3 mark, 4 space
    std::int32_t dataBits = 0; // 0..3: five to eight data bits
    std::int32_t stopBits = 0; // 0 one, 1 one and a half, 2 two
    bool log = true;           // "Exporter données brutes"
    bool badgeProx = false;    // "Badge de proximité"
    bool badgeCric = false;    // CRIC form of badge numbers; no control, file only

    bool operator==(const Settings&) const = default;
};

// How many choices each ordinal has (the port's own tables); a loaded ordinal
// is always below it.
inline constexpr auto kBaudOrdinals = static_cast<std::int32_t>(kBaudRateTexts.size());
inline constexpr auto kParityOrdinals = static_cast<std::int32_t>(kParityTexts.size());
inline constexpr auto kDataBitsOrdinals = static_cast<std::int32_t>(kDataBitsTexts.size());
inline constexpr auto kStopBitsOrdinals = static_cast<std::int32_t>(kStopBitsTexts.size());

// AppFilePath("secours.ini").
std::string SettingsFilePath();

// Reads the keys "port", "bauds", "parity", "databits", "stopbits", "log",
// "BadgeProx", "BadgeCRIC" in that order. A missing file, section or key, or
// a value that does not convert, gives the key's default without a message.
// An ordinal outside its list (say "bauds=19200", a rate instead of a
// position) also gives the key's default, so it never reaches the port.
// "log" and "BadgeCRIC" are on only for the value 1, "BadgeProx" for any
// value but 0. Never raises and never creates the file.
Settings LoadSettings();

// What either "OK" button saves: "port", "bauds", "parity", "databits",
// "stopbits", "BadgeProx", "log", in that order ("BadgeCRIC" is left alone).
// What closing the window saves: "port", "bauds", "parity", "databits",
// "stopbits", "log", "BadgeCRIC" ("BadgeProx" is left alone).
// Each key reaches the file before the next is written. A refused write
// throws EIniFileException ("Impossible d'écrire dans <path>"); the keys
// written before it stay written.
void SaveSettingsOnOk(const Settings& settings);
void SaveSettingsOnClose(const Settings& settings);

} // namespace brindor
