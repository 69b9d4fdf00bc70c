#include "service/SettingsFile.h"

#include "base/FileErrors.h"
#include "base/Helpers.h"
#include "base/Locations.h"
#include "base/ProfileFile.h"

#include <cerrno>
#include <initializer_list>

namespace brindor {

namespace {

// The file's section and keys: the one place their spelling lives.
constexpr const char* kSection = "secours";

enum class Key { Port, Bauds, Parity, DataBits, StopBits, Log, BadgeProx, BadgeCric };

struct KeyName {
    Key key;
    const char* name;
};

constexpr KeyName kKeyNames[] = {
    {Key::Port, "port"},         {Key::Bauds, "bauds"}, {Key::Parity, "parity"},       {Key::DataBits, "databits"},
    {Key::StopBits, "stopbits"}, {Key::Log, "log"},     {Key::BadgeProx, "BadgeProx"}, {Key::BadgeCric, "BadgeCRIC"},
};

const char* NameOf(Key key)
{
    for (const KeyName& row : kKeyNames)
        if (row.key == key)
            return row.name;
    return "";
}

struct OrdinalKey {
    Key key;
    std::int32_t Settings::*field;
    std::int32_t count;
};

constexpr OrdinalKey kOrdinalKeys[] = {
    {Key::Bauds, &Settings::bauds, kBaudOrdinals},
    {Key::Parity, &Settings::parity, kParityOrdinals},
    {Key::DataBits, &Settings::dataBits, kDataBitsOrdinals},
    {Key::StopBits, &Settings::stopBits, kStopBitsOrdinals},
};

// The program only ever writes positions inside the lists; anything else in
// the file was typed by hand, and the key's default is the one value known to
// be a valid setting. Such a value is reported, once, with what replaces it.
std::int32_t ReadOrdinal(const TProfileSnapshot& file, const OrdinalKey& ordinal, std::int32_t fallback,
                         std::vector<std::string>& remarks)
{
    const std::int32_t value = file.ReadInteger(kSection, NameOf(ordinal.key), fallback);
    if (value >= 0 && value < ordinal.count)
        return value;
    remarks.push_back("Dans " + QuotedPath(file.FileName()) + ", la valeur " + NameOf(ordinal.key) + "=" +
                      file.ReadString(kSection, NameOf(ordinal.key), "") + " est hors limites (de 0 \xE0 " +
                      std::to_string(ordinal.count - 1) +
                      ") : la valeur par d\xE9"
                      "faut " +
                      std::to_string(fallback) + " est utilis\xE9" +
                      "e. Choisissez la bonne valeur dans "
                      "Configuration puis validez par OK.");
    return fallback;
}

// The three options: "log" and "BadgeCRIC" are read as integers that count
// only when 1, "BadgeProx" as a Boolean; all three are written as 1 or 0.
struct FlagKey {
    Key key;
    bool Settings::*field;
};

constexpr FlagKey kFlagKeys[] = {
    {Key::Log, &Settings::log},
    {Key::BadgeProx, &Settings::badgeProx},
    {Key::BadgeCric, &Settings::badgeCric},
};

void WriteKey(TProfileFile& file, const Settings& settings, Key key)
{
    const char* name = NameOf(key);
    if (key == Key::Port)
        file.WriteString(kSection, name, settings.port);
    for (const OrdinalKey& ordinal : kOrdinalKeys)
        if (ordinal.key == key)
            file.WriteInteger(kSection, name, settings.*ordinal.field);
    for (const FlagKey& flag : kFlagKeys)
        if (flag.key == key)
            file.WriteBool(kSection, name, settings.*flag.field);
}

void WriteKeys(const Settings& settings, std::initializer_list<Key> keys)
{
    std::string path;
    if (const int error = PrepareUserConfigFile(kSettingsFileName, true, path))
        throw EIniFileException(path, error);
    TProfileFile file(path);
    for (Key key : keys)
        WriteKey(file, settings, key);
}

} // namespace

std::string SettingsFilePath()
{
    return UserConfigFile(kSettingsFileName);
}

SettingsLoad LoadSettingsWithRemarks()
{
    SettingsLoad load;
    load.path = ConfigFileToRead(kSettingsFileName);
    const TProfileSnapshot file(load.path);
    if (file.ReadError() != 0 && file.ReadError() != ENOENT) {
        load.readError = file.ReadError();
        load.remarks.push_back("Le fichier de r\xE9glages " + QuotedPath(load.path) +
                               " ne peut pas \xEAtre lu : les r\xE9glages par d\xE9"
                               "faut sont utilis\xE9s et ce fichier ne sera pas modifi\xE9 \xE0 la fermeture. " +
                               ExplainFileError(load.readError, load.path, FileUse::Reading));
    }

    // No file at all is a first start: the line a reader runs on (what an
    // OK press writes). A file that is there keeps each absent key's own
    // default, as older files rely on.
    const Settings defaults = file.ReadError() == ENOENT ? Settings::Design() : Settings();
    Settings& settings = load.settings;
    settings.port = file.ReadString(kSection, NameOf(Key::Port), defaults.port);
    for (const OrdinalKey& ordinal : kOrdinalKeys)
        settings.*ordinal.field = ReadOrdinal(file, ordinal, defaults.*ordinal.field, load.remarks);
    settings.log = file.ReadInteger(kSection, NameOf(Key::Log), BoolToBit(defaults.log)) == 1;
    settings.badgeProx = file.ReadBool(kSection, NameOf(Key::BadgeProx), defaults.badgeProx);
    settings.badgeCric = file.ReadInteger(kSection, NameOf(Key::BadgeCric), BoolToBit(defaults.badgeCric)) == 1;
    return load;
}

Settings LoadSettings()
{
    return LoadSettingsWithRemarks().settings;
}

void SaveSettingsOnOk(const Settings& settings)
{
    WriteKeys(settings, {Key::Port, Key::Bauds, Key::Parity, Key::DataBits, Key::StopBits, Key::BadgeProx, Key::Log});
}

void SaveSettingsOnClose(const Settings& settings)
{
    WriteKeys(settings, {Key::Port, Key::Bauds, Key::Parity, Key::DataBits, Key::StopBits, Key::Log, Key::BadgeCric});
}

} // namespace brindor
