#include "crypto/SiteCodes.h"

#include "base/Convert.h"
#include "base/Helpers.h"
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

std::string PlainPath()
{
    return AppFilePath(kSiteCodePlainName);
}

// The existing clavier.dll of the program's folder, whatever the case of its
// name, or nothing. The files were first kept on a case-insensitive system,
// where CLAVIER.DLL and clavier.dll are one file.
std::optional<std::string> ExistingCipherPath()
{
    const std::string exact = AppFilePath(kSiteCodeCipherName);
    if (platform::FileExists(exact))
        return exact;

    const std::string directory = AppDirectory();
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

std::string NewCipherPath(const std::optional<std::string>& existing)
{
    return existing.value_or(AppFilePath(kSiteCodeCipherName));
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
        cipher.DecipherFile(*cipherPath, plainPath);
    if (!platform::FileExists(plainPath))
        throw Exception(kSiteCodesMissing);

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
        cipher.DecipherFile(*cipherPath, plainPath);

    TProfileFile codes(plainPath);
    codes.EraseSection(kSiteCodeSection);
    for (std::size_t n = 0; n < memoLines.size(); ++n) {
        if (Trim(memoLines[n]).empty())
            continue;
        if (const std::optional<std::int32_t> value = TryStrToInt(memoLines[n]))
            codes.WriteInteger(kSiteCodeSection, SiteCodeKey(n), *value);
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
