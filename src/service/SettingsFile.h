#pragma once
// The settings file secours.ini, section "secours", in the user's
// configuration folder or beside the program (base/Locations.h decides;
// never the current directory). It holds the serial settings as ordinals
// into the port's lists of choices, and three options. It is read once when
// the main window is shown and written by either "OK" button and at close,
// each with its own set of keys.

#include "link/ComPort.h"

#include <cstdint>
#include <string>
#include <vector>

namespace brindor {

// The values the file carries, independent of the port class: the main
// window maps the ordinals onto its port's choices. Default-constructed, it
// holds what a missing file gives.
struct Settings {
    // Empty: none chosen yet (the window then takes the first serial device
    // present). A name from the original tool ("COM2") is kept as it is; the
    // window maps it onto this system's devices.
    std::string port = {};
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

    // The line of an XK40 reader: 19200 baud, no parity, 8 data bits, one
    // stop bit. What a first start without any settings file uses.
    static Settings Design()
    {
        Settings settings;
        settings.bauds = 9;
        settings.dataBits = 3;
        return settings;
    }
};

// How many choices each ordinal has (the port's own tables); a loaded ordinal
// is always below it.
inline constexpr auto kBaudOrdinals = static_cast<std::int32_t>(kBaudRateTexts.size());
inline constexpr auto kParityOrdinals = static_cast<std::int32_t>(kParityTexts.size());
inline constexpr auto kDataBitsOrdinals = static_cast<std::int32_t>(kDataBitsTexts.size());
inline constexpr auto kStopBitsOrdinals = static_cast<std::int32_t>(kStopBitsTexts.size());

// Where the settings are written: the user's own secours.ini
// (UserConfigFile of base/Locations.h).
std::string SettingsFilePath();

// What a load found, besides the values.
struct SettingsLoad {
    Settings settings;
    std::string path;  // the file read: the user's, or the administrator's beside the program
    int readError = 0; // 0, or why a file that is there could not be read
    // French texts for the operator, one per problem, each to be shown once:
    // a file that could not be read (defaults used), a value out of range
    // (its key, its value and the default used instead).
    std::vector<std::string> remarks;

    // The file is there but unreadable, and it is the one the saves would
    // write: the close must not replace it with the defaults.
    bool KeepFileAtClose() const { return readError != 0 && path == SettingsFilePath(); }
};

// Reads the file once, then the keys "port", "bauds", "parity", "databits",
// "stopbits", "log", "BadgeProx", "BadgeCRIC" in that order, from the user's
// secours.ini, or the administrator's when the user has none. Without any
// file the values are Settings::Design(). A missing section or key, or a value that does not convert, gives the key's
// default without a remark. An ordinal outside its list (say "bauds=19200",
// a rate instead of a position) gives the key's default with a remark, so it
// never reaches the port. "log" and "BadgeCRIC" are on only for the value 1,
// "BadgeProx" for any value but 0. A file that is there but cannot be read
// (no permission, a folder, a named pipe or a device, which is never waited
// on) gives every default and a remark. Never raises and never creates the
// file.
SettingsLoad LoadSettingsWithRemarks();

// LoadSettingsWithRemarks().settings.
Settings LoadSettings();

// What either "OK" button saves: "port", "bauds", "parity", "databits",
// "stopbits", "BadgeProx", "log", in that order ("BadgeCRIC" is left alone).
// What closing the window saves: "port", "bauds", "parity", "databits",
// "stopbits", "log", "BadgeCRIC" ("BadgeProx" is left alone).
// Each key reaches the file before the next is written. The user's folder is
// created first when missing, and a user without a secours.ini of their own
// starts from a copy of the administrator's, when there is one. A refused
// write, or a folder that cannot be created, throws EIniFileException
// ("Impossible d'écrire dans <path>", with the system's code); the keys
// written before it stay written.
void SaveSettingsOnOk(const Settings& settings);
void SaveSettingsOnClose(const Settings& settings);

} // namespace brindor
