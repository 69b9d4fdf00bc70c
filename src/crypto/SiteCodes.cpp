#include "crypto/SiteCodes.h"

#include "base/Convert.h"
#include "base/FileErrors.h"
#include "base/FileReplacement.h"
#include "base/FsPath.h"
#include "base/Helpers.h"
#include "base/Locations.h"
#include "base/Platform.h"
#include "base/ProfileFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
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
// read: refused with a message instead.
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
    for (auto it = fs::directory_iterator(directory.empty() ? fs::path(".") : FsPath(directory), ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string path = FsString(it->path());
        if (SameTextAscii(FsString(it->path().filename()), kSiteCodeCipherName) && platform::FileExists(path))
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
// administrator's; the user's folder is created (readable by the user only)
// first.
std::string NewCipherPath(const std::optional<std::string>& existing)
{
    if (existing && existing->rfind(ConfigDirectory(), 0) == 0)
        return *existing;
    std::string path;
    if (const int error = PrepareUserConfigFile(kSiteCodeCipherName, false, path))
        throw EFCreateError(path, error);
    return path;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// A whole file's bytes. Throws EFOpenError or EInOutError.
std::string ReadWhole(const std::string& path)
{
    RequireRegularFile(path);
    std::unique_ptr<std::FILE, FileCloser> file(OpenFile(path, "rb"));
    if (!file)
        throw EFOpenError(path, errno);
    std::string bytes;
    char buffer[4096];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) != 0)
        bytes.append(buffer, count);
    if (std::ferror(file.get()))
        throw EInOutError::FromCode(errno != 0 ? errno : EIO);
    return bytes;
}

// Puts `bytes` in place of the file at `path`, whole or not at all; a new
// file is readable by its owner only, whatever the umask.
void WriteWhole(const std::string& path, const std::string& bytes)
{
    std::optional<TFileReplacement> out;
    try {
        out.emplace(path, TFileReplacement::NewFileAccess::OwnerOnly);
    } catch (const std::system_error& error) {
        throw EFCreateError(path, error.code().value());
    }
    try {
        out->Write(bytes.data(), bytes.size());
    } catch (const std::system_error&) {
        throw EWriteError();
    }
    try {
        out->Commit();
    } catch (const std::system_error& error) {
        throw EInOutError::FromCode(error.code().value());
    }
}

void RemovePlainFile(const std::string& plainPath)
{
    std::error_code ignored;
    fs::remove(FsPath(plainPath), ignored);
}

bool Readable(const TProfileText& codes)
{
    return codes.WellFormed() && codes.HasSection(kSiteCodeSection);
}

// The site-code text as it stands: clavier.dll deciphered in memory, or the
// plain codes.txt when there is no clavier.dll, or when clavier.dll cannot be
// read and codes.txt can (the operator dropped in codes to mend it); nothing
// when neither exists.
struct SiteCodeText {
    std::optional<std::string> cipherPath; // the clavier.dll found
    bool plainFound = false;               // a codes.txt exists
    bool fromPlain = false;                // the text is codes.txt's
    std::optional<std::string> text;
};

std::string ReadPlainText(const std::string& plainPath)
{
    std::string text = ReadWhole(plainPath);
    // A file typed by hand may end without a line break; the profile writer
    // ends every line, and so does the enciphered copy.
    if (!text.empty() && text.back() != '\n' && text.back() != '\r')
        text += "\r\n";
    return text;
}

SiteCodeText ReadSiteCodeText(TCipherManager& cipher)
{
    SiteCodeText found;
    found.cipherPath = ExistingCipherPath();
    const std::string plainPath = PlainPath();
    found.plainFound = platform::FileExists(plainPath);
    if (found.cipherPath)
        found.text = cipher.DecipherBytes(ReadWhole(*found.cipherPath));
    if (found.plainFound && (!found.text || !Readable(TProfileText(*found.text)))) {
        std::string plain = ReadPlainText(plainPath);
        if (!found.text || Readable(TProfileText(plain))) {
            found.text = std::move(plain);
            found.fromPlain = true;
        }
    }
    return found;
}

} // namespace

std::string SiteCodeKey(std::size_t index)
{
    return std::string("SiteID") + (index < 10 ? "0" : "") + std::to_string(index);
}

std::string LoadSiteCodes(TCipherManager& cipher)
{
    const SiteCodeText found = ReadSiteCodeText(cipher);
    if (!found.text)
        throw ESiteCodesMissing();
    const TProfileText codes(*found.text);
    if (!Readable(codes))
        throw ESiteCodesUnreadable();

    std::array<std::string, kSiteCodeCount> loaded;
    for (std::size_t i = 0; i < loaded.size(); ++i)
        loaded[i] = PadLeft(codes.ReadString(kSiteCodeSection, SiteCodeKey(i), ""), kEntryWidth, '0');
    SiteCodeTable = loaded;

    std::string payload;
    for (std::size_t i = 0; i < 4; ++i)
        payload += loaded[i][1];
    for (std::size_t i = 0; i < 4; ++i)
        payload += loaded[i].substr(2);

    // A plain file dropped in is taken up; beside a readable clavier.dll it
    // is stale.
    if (found.fromPlain)
        WriteWhole(NewCipherPath(found.cipherPath), cipher.EncipherBytes(codes.Bytes()));
    if (found.plainFound)
        RemovePlainFile(PlainPath());
    return payload;
}

void SaveSiteCodes(TCipherManager& cipher, const std::vector<std::string>& memoLines)
{
    const SiteCodeText found = ReadSiteCodeText(cipher);
    TProfileText codes(found.text.value_or(""));

    std::vector<std::pair<std::size_t, std::int32_t>> values;
    for (std::size_t n = 0; n < memoLines.size(); ++n) {
        if (Trim(memoLines[n]).empty())
            continue;
        if (const std::optional<std::int32_t> value = TryStrToInt(memoLines[n]))
            values.emplace_back(n, *value);
    }
    if (found.text && !Readable(codes)) {
        // A file the load refuses stays as it is unless there are codes to
        // store: an operator who confirms the page with the empty memo it
        // showed must not turn it into a file of zero codes that the next
        // push would write into the reader.
        if (values.empty())
            return;
        // Nothing of a damaged file can be kept.
        if (!codes.WellFormed())
            codes = TProfileText();
    }
    // Nothing to store and no site-code file: nothing to keep.
    if (!found.text && values.empty())
        return;

    codes.EraseSection(kSiteCodeSection);
    codes.AddSection(kSiteCodeSection);
    for (const auto& [n, value] : values)
        codes.WriteInteger(kSiteCodeSection, SiteCodeKey(n), value);
    WriteWhole(NewCipherPath(found.cipherPath), cipher.EncipherBytes(codes.Bytes()));
    if (found.plainFound)
        RemovePlainFile(PlainPath());
}

SiteCodeFileState CheckSiteCodeFile(TCipherManager& cipher)
{
    try {
        const SiteCodeText found = ReadSiteCodeText(cipher);
        if (!found.text)
            return SiteCodeFileState::Missing;
        return Readable(TProfileText(*found.text)) ? SiteCodeFileState::Readable : SiteCodeFileState::Unreadable;
    } catch (const std::exception&) {
        return SiteCodeFileState::Unreadable;
    }
}

std::optional<std::vector<std::string>> ShowSiteCodes(TCipherManager& cipher, SiteCodeFileState* state)
{
    try {
        LoadSiteCodes(cipher);
        if (state)
            *state = SiteCodeFileState::Readable;
        std::vector<std::string> lines;
        for (const std::string& entry : SiteCodeTable) {
            if (entry.empty())
                continue;
            const std::int32_t number = StrToIntDef(entry, 0);
            if (number > 0)
                lines.push_back(std::to_string(number));
        }
        return lines;
    } catch (const ESiteCodesMissing&) {
        if (state)
            *state = SiteCodeFileState::Missing;
    } catch (const std::exception&) {
        if (state)
            *state = SiteCodeFileState::Unreadable;
    }
    return std::nullopt;
}

} // namespace brindor
