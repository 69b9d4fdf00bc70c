// secours.ini as any bytes: the settings load, one key is written and read
// back, and nothing else of the file moves.
//
// Input: the file's bytes, then the value to write, then one byte giving the
// value's length, then one selector byte (key and way of writing), both read
// from the end so that a real file followed by two bytes is a valid input.

#include "base/Convert.h"
#include "base/ProfileFile.h"
#include "fuzz/FuzzSupport.h"
#include "service/SettingsFile.h"

#include <cstring>
#include <map>
#include <utility>

namespace brindor::fuzz {

namespace {

constexpr char kSection[] = "secours";
constexpr std::size_t kMaxValueLength = 2047;

enum class Kind { Text, Ordinal, Flag };

struct SettingKey {
    const char* name;
    Kind kind;
    std::int32_t count; // ordinals: how many choices
};

constexpr SettingKey kKeys[] = {
    {"port", Kind::Text, 0},
    {"bauds", Kind::Ordinal, kBaudOrdinals},
    {"parity", Kind::Ordinal, kParityOrdinals},
    {"databits", Kind::Ordinal, kDataBitsOrdinals},
    {"stopbits", Kind::Ordinal, kStopBitsOrdinals},
    {"log", Kind::Flag, 0},
    {"BadgeProx", Kind::Flag, 0},
    {"BadgeCRIC", Kind::Flag, 0},
};

// What a value written to a key reads back as: leading blanks and anything
// from a line break on are not written; the reader trims the line's ends,
// removes one pair of enclosing quotes and keeps 2047 characters.
std::string ReadBackOf(const std::string& value)
{
    std::string written = value;
    const std::size_t first = written.find_first_not_of(" \t");
    written = first == std::string::npos ? std::string() : written.substr(first);
    written = written.substr(0, written.find_first_of("\r\n"));
    written = Trim(written);
    if (written.size() >= 2 && (written.front() == '"' || written.front() == '\'') && written.back() == written.front())
        written = written.substr(1, written.size() - 2);
    return written.substr(0, kMaxValueLength);
}

// Section and key names the file mentions, found by the simplest reading of
// its lines (a bracketed header, a name before the first "="), and the
// settings' own; a few of each, in order of appearance.
std::vector<std::pair<std::string, std::string>> NamesToWatch(const std::string& bytes)
{
    std::vector<std::string> sections{kSection};
    std::vector<std::string> keys;
    for (const SettingKey& key : kKeys)
        keys.push_back(key.name);
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = bytes.size();
        const std::string line = Trim(bytes.substr(start, end - start));
        start = end + 1;
        const std::size_t close = line.rfind(']');
        if (!line.empty() && line.front() == '[' && close != std::string::npos) {
            if (sections.size() < 6)
                sections.push_back(Trim(line.substr(1, close - 1)));
        } else if (const std::size_t equals = line.find('='); equals != std::string::npos && keys.size() < 24) {
            keys.push_back(Trim(line.substr(0, equals)));
        }
    }
    std::vector<std::pair<std::string, std::string>> names;
    for (const std::string& section : sections)
        for (const std::string& key : keys)
            names.emplace_back(section, key);
    return names;
}

// A fallback no file can hold as a value (a value never has a line break).
const std::string kAbsent = "\n<absent>\n";

std::map<std::pair<std::string, std::string>, std::string>
ReadAll(const TProfileFile& file, const std::vector<std::pair<std::string, std::string>>& names)
{
    std::map<std::pair<std::string, std::string>, std::string> values;
    for (const auto& name : names)
        values.emplace(name, file.ReadString(name.first, name.second, kAbsent));
    return values;
}

bool SameKey(const std::pair<std::string, std::string>& name, const char* key)
{
    return SameTextAscii(name.first, kSection) && SameTextAscii(name.second, key);
}

void CheckOrdinals(const Settings& settings, const std::string& when)
{
    Require(settings.bauds >= 0 && settings.bauds < kBaudOrdinals, when + ": bauds out of its list");
    Require(settings.parity >= 0 && settings.parity < kParityOrdinals, when + ": parity out of its list");
    Require(settings.dataBits >= 0 && settings.dataBits < kDataBitsOrdinals, when + ": databits out of its list");
    Require(settings.stopBits >= 0 && settings.stopBits < kStopBitsOrdinals, when + ": stopbits out of its list");
}

// The settings field of a key, as an integer (flags as 0/1), for comparing
// what did not change.
std::int32_t* OrdinalField(Settings& settings, std::size_t index)
{
    std::int32_t* fields[] = {nullptr, &settings.bauds, &settings.parity, &settings.dataBits, &settings.stopBits};
    return index < 5 ? fields[index] : nullptr;
}

bool* FlagField(Settings& settings, std::size_t index)
{
    bool* fields[] = {&settings.log, &settings.badgeProx, &settings.badgeCric};
    return index >= 5 && index < 8 ? fields[index - 5] : nullptr;
}

// `after` equals `before` except in the field of key `index`.
void RequireOthersKept(Settings before, Settings after, std::size_t index)
{
    if (index == 0)
        after.port = before.port;
    if (std::int32_t* field = OrdinalField(after, index))
        *field = *OrdinalField(before, index);
    if (bool* field = FlagField(after, index))
        *field = *FlagField(before, index);
    Require(after == before, std::string("writing ") + kKeys[index].name + " changed another setting");
}

} // namespace

void CheckProfile(std::string_view input)
{
    // Selector and value length from the end, the value before them, the
    // file in front.
    std::uint8_t selector = 0;
    std::size_t valueLength = 0;
    if (!input.empty()) {
        selector = static_cast<std::uint8_t>(input.back());
        input.remove_suffix(1);
    }
    if (!input.empty()) {
        valueLength = std::min<std::size_t>(static_cast<std::uint8_t>(input.back()), input.size() - 1);
        input.remove_suffix(1);
    }
    const std::string value(input.substr(input.size() - valueLength));
    const std::string bytes(input.substr(0, input.size() - valueLength));

    ScratchSession scratch;
    const std::string path = SettingsFilePath();
    WriteFileBytes(path, bytes);
    TProfileFile file(path);

    // Every key reads, and reading changes nothing.
    const Settings before = LoadSettings();
    CheckOrdinals(before, "load");
    Require(before.port.size() <= kMaxValueLength, "port longer than a value may be");
    Require(ReadFileBytes(path) == bytes, "loading the settings changed the file");
    Require(LoadSettings() == before, "two loads of the same file differ");

    const auto names = NamesToWatch(bytes);
    const auto valuesBefore = ReadAll(file, names);

    const std::size_t index = selector % std::size(kKeys);
    const SettingKey& key = kKeys[index];
    const int way = selector / std::size(kKeys) % 3;
    std::int32_t number = 0;
    std::memcpy(&number, value.data(), std::min(value.size(), sizeof number));

    std::string expected;
    if (way == 0 || key.kind == Kind::Text) {
        // Any text, as the profile rules store it.
        file.WriteString(kSection, key.name, value);
        expected = ReadBackOf(value);
    } else if (way == 1) {
        file.WriteInteger(kSection, key.name, number);
        expected = std::to_string(number);
    } else {
        file.WriteBool(kSection, key.name, (number & 1) != 0);
        expected = (number & 1) != 0 ? "1" : "0";
    }
    const std::string written = ReadFileBytes(path);
    Require(file.ReadString(kSection, key.name, kAbsent) == expected,
            std::string("key ") + key.name + " reads back as [" + Hex(file.ReadString(kSection, key.name, kAbsent)) +
                "], written [" + Hex(value) + "]");

    // The settings see the written key, and only it, change.
    Settings after = LoadSettings();
    CheckOrdinals(after, "load after a write");
    RequireOthersKept(before, after, index);
    if (key.kind == Kind::Text)
        Require(after.port == expected, "the port setting does not read back");
    if (key.kind == Kind::Ordinal && way == 1) {
        const bool inList = number >= 0 && number < key.count;
        Settings defaults;
        Require(*OrdinalField(after, index) == (inList ? number : *OrdinalField(defaults, index)),
                std::string("ordinal ") + key.name + " does not read back");
    }
    if (key.kind == Kind::Flag && way == 2) {
        Require(*FlagField(after, index) == ((number & 1) != 0),
                std::string("flag ") + key.name + " does not read back");
    }

    // No other key of any section moved.
    const auto valuesAfter = ReadAll(file, names);
    for (const auto& [name, old] : valuesBefore) {
        if (SameKey(name, key.name))
            continue;
        Require(valuesAfter.at(name) == old, "writing " + std::string(key.name) + " changed [" + name.first + "] " +
                                                 name.second + " from [" + Hex(old) + "] to [" +
                                                 Hex(valuesAfter.at(name)) + "]");
    }

    // The same value again leaves the file as it is.
    if (way == 0 || key.kind == Kind::Text)
        file.WriteString(kSection, key.name, value);
    else
        file.WriteString(kSection, key.name, expected);
    Require(ReadFileBytes(path) == written, std::string("writing ") + key.name + " twice changed the file");

    // Nothing but the settings file is left in the folder.
    Require(scratch.Names() == std::vector<std::string>{"secours.ini"}, "a write left another file behind");
}

} // namespace brindor::fuzz
