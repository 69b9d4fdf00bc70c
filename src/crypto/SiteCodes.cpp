#include "crypto/SiteCodes.h"

#include "base/Convert.h"
#include "base/FileErrors.h"
#include "base/Helpers.h"
#include "base/Locations.h"
#include "base/Platform.h"
#include "base/ProfileFile.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace brindor {

namespace fs = std::filesystem;

std::array<std::string, kSiteCodeCount> SiteCodeTable;

namespace {

// Width of an entry of SiteCodeTable.
constexpr std::uint16_t kEntryWidth = 5;

// Where the site-code files are: the user's configuration folder (beside
// the program in portable mode), with the administrator's clavier.dll beside
// the program read when the user has none (base/Locations.h).
std::string PlainPath()
{
    return UserConfigFile(kSiteCodePlainName);
}

// A named pipe or a device in a site-code file's place would block the
// cipher's read or write: refused with a message instead.
void RequireRegularFile(const std::string& path)
{
    if (platform::KindOf(path) == platform::FileKind::Other)
        throw Exception(ExplainFileError(platform::NotRegularFileCode(), path, FileUse::Reading));
}

// The clavier.dll of `directory`, whatever the case of its name, or nothing.
// The files were first kept on a case-insensitive system, where CLAVIER.DLL
// and clavier.dll are one file.
std::optional<std::string> CipherFileIn(const std::string& directory)
{
    const std::string exact = JoinPath(directory, kSiteCodeCipherName);
    if (platform::FileExists(exact))
        return exact;

    std::vector<std::string> matches;
    std::error_code ec;
    for (auto it = fs::directory_iterator(directory.empty() ? fs::path(".") : fs::path(directory), ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string path = it->path().string();
        if (SameTextAscii(it->path().filename().string(), kSiteCodeCipherName) && platform::FileExists(path))
            matches.push_back(path);
    }
    if (matches.empty())
        return std::nullopt;
    return *std::min_element(matches.begin(), matches.end());
}

// The clavier.dll to read: the user's own, else the administrator's.
std::optional<std::string> ExistingCipherPath()
{
    std::optional<std::string> found = CipherFileIn(ConfigDirectory());
    if (!found && !AdministratorFile(kSiteCodeCipherName).empty())
        found = CipherFileIn(AppDirectory());
    if (found)
        RequireRegularFile(*found);
    return found;
}

// Where clavier.dll is written: over the user's own, never over the
// administrator's.
std::string NewCipherPath(const std::optional<std::string>& existing)
{
    if (existing && existing->rfind(ConfigDirectory(), 0) == 0)
        return *existing;
    return UserConfigFile(kSiteCodeCipherName);
}

// The user's folder, created (readable by the user only) before a file is
// written there.
std::string PreparedPath(const std::string& name)
{
    std::string path;
    if (const int error = PrepareUserConfigFile(name, false, path))
        throw EFCreateError(path, error);
    return path;
}

} // namespace

std::string SiteCodeKey(std::size_t index)
{
    return std::string("SiteID") + (index < 10 ? "0" : "") + std::to_string(index);
}

std::string LoadSiteCodes(TCipherManager& cipher)
{
    const std::optional<std::string> cipherPath = ExistingCipherPath();
    const std::string plainPath = PlainPath();
    if (cipherPath)
        cipher.DecipherFile(*cipherPath, PreparedPath(kSiteCodePlainName));
    if (!platform::FileExists(plainPath))
        throw Exception(kSiteCodesMissing);
    RequireRegularFile(plainPath);

    // A file that is not a settings file (damaged, or enciphered under
    // another pass phrase) simply has none of the keys.
    const TProfileFile codes(plainPath);
    std::array<std::string, kSiteCodeCount> loaded;
    for (std::size_t i = 0; i < loaded.size(); ++i)
        loaded[i] = PadLeft(codes.ReadString(kSiteCodeSection, SiteCodeKey(i), ""), kEntryWidth, '0');
    SiteCodeTable = loaded;

    std::string payload;
    for (std::size_t i = 0; i < 4; ++i)
        payload += loaded[i][1];
    for (std::size_t i = 0; i < 4; ++i)
        payload += loaded[i].substr(2);

    cipher.EncipherFile(plainPath, NewCipherPath(cipherPath));
    std::error_code ignored;
    fs::remove(plainPath, ignored);
    return payload;
}

void SaveSiteCodes(TCipherManager& cipher, const std::vector<std::string>& memoLines)
{
    const std::optional<std::string> cipherPath = ExistingCipherPath();
    const std::string plainPath = PlainPath();
    if (cipherPath)
        cipher.DecipherFile(*cipherPath, PreparedPath(kSiteCodePlainName));
    RequireRegularFile(plainPath);

    TProfileFile codes(plainPath);
    codes.EraseSection(kSiteCodeSection);
    for (std::size_t n = 0; n < memoLines.size(); ++n) {
        if (Trim(memoLines[n]).empty())
            continue;
        if (const std::optional<std::int32_t> value = TryStrToInt(memoLines[n])) {
            PreparedPath(kSiteCodePlainName); // the folder, made on the first save
            codes.WriteInteger(kSiteCodeSection, SiteCodeKey(n), *value);
        }
    }

    // Nothing was written and there was no site-code file: nothing to keep.
    if (!platform::FileExists(plainPath))
        return;
    cipher.EncipherFile(plainPath, NewCipherPath(cipherPath));
}

std::optional<std::vector<std::string>> ShowSiteCodes(TCipherManager& cipher)
{
    try {
        LoadSiteCodes(cipher);
        std::vector<std::string> lines;
        for (const std::string& entry : SiteCodeTable) {
            if (entry.empty())
                continue;
            const std::int32_t number = StrToIntDef(entry, 0);
            if (number > 0)
                lines.push_back(std::to_string(number));
        }
        return lines;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace brindor
