/*
 * Each location is worked out afresh from portable mode, which checks the disk on every call.
 * ConfigDirectory and StateDirectory choose the program's folder or a user folder, and the file
 * functions join names onto them. Reading falls back from the user's file to the administrator's
 * copy beside the program. Preparing a file creates the private folder first, then, when asked,
 * seeds the user's file from that copy. Files shipped with the program are looked for beside it,
 * then under ../share/brindor/.
 */
#include "base/Locations.h"

#include "base/FileReplacement.h"
#include "base/Helpers.h"
#include "base/Platform.h"

#include <cerrno>
#include <system_error>

namespace brindor {

namespace {

// The folder under share/ of an installation.
constexpr char kProgramFolder[] = "brindor";
// The folder under the user's base folders (%APPDATA%\Brindor on Windows).
#ifdef _WIN32
constexpr char kUserFolder[] = "Brindor";
#else
constexpr char kUserFolder[] = "brindor";
#endif

std::string WithSeparator(std::string directory)
{
    // An empty folder stays empty so callers can still tell that there is no folder.
    if (!directory.empty() && directory.back() != PathSeparator())
        directory += PathSeparator();
    return directory;
}

// The user's folder under `root`, or the program's folder when no home is
// known (there is then nowhere else to go).
std::string UserFolder(const std::string& root)
{
    if (root.empty())
        return AppDirectory();
    // "/home/u/.config" gives "/home/u/.config/brindor/".
    return WithSeparator(JoinPath(root, kUserFolder));
}

// <program folder>/../share/brindor/<name>, as an installation lays it out.
std::string InstalledDataFile(const std::string& name)
{
    const std::string program = AppDirectory();
    if (program.empty())
        return {};
    // "/usr/bin/" becomes "/usr/bin", cut at index 4 and resized to "/usr/", giving
    // "/usr/share/brindor/name". A program in "/" leaves "", which has no separator, so nothing is
    // returned.
    std::string folder = program.substr(0, program.size() - 1); // without its separator
    const auto cut = folder.find_last_of(PathSeparator());
    if (cut == std::string::npos)
        return {};
    folder.resize(cut + 1);
    return folder + "share" + PathSeparator() + kProgramFolder + PathSeparator() + name;
}

bool IsFile(const std::string& path)
{
    // Pipes, devices and sockets pass here; only a missing path or a folder is rejected.
    return !path.empty() && platform::KindOf(path) != platform::FileKind::Missing &&
           platform::KindOf(path) != platform::FileKind::Directory;
}

// Copies the administrator's file as the start of the user's, readable by
// the user only; the copy is never half-written.
int Seed(const std::string& from, const std::string& to)
{
    std::string bytes;
    // An administrator's file that is gone by now means there is nothing to seed, so success is
    // returned.
    if (const int error = platform::ReadRegularFile(from, bytes))
        return error == ENOENT ? 0 : error;
    try {
        TFileReplacement copy(to);
        copy.Write(bytes.data(), bytes.size());
        copy.Commit();
    } catch (const std::system_error& error) {
        // Failures from the replacement file arrive as std::system_error; their code value is
        // returned as the error number.
        return error.code().value();
    }
    return 0;
}

// Creates `directory` (given with its separator) when it is missing.
int CreateFolder(const std::string& directory)
{
    if (directory.empty() || platform::KindOf(directory) == platform::FileKind::Directory)
        return 0;
    // The trailing separator is dropped before the folders are created.
    return platform::CreatePrivateDirectories(directory.substr(0, directory.size() - 1));
}

} // namespace

bool PortableMode()
{
    const std::string program = AppDirectory();
    // All three must hold: a folder the user cannot write keeps the user's files in their own
    // folders even when secours.ini sits there.
    return !program.empty() && IsFile(JoinPath(program, kSettingsFileName)) && platform::IsWritableDirectory(program);
}

std::string ConfigDirectory()
{
    return PortableMode() ? AppDirectory() : UserFolder(platform::UserConfigRoot());
}

std::string StateDirectory()
{
    return PortableMode() ? AppDirectory() : UserFolder(platform::UserStateRoot());
}

std::string UserConfigFile(const std::string& name)
{
    return JoinPath(ConfigDirectory(), name);
}

std::string AdministratorFile(const std::string& name)
{
    const std::string beside = AppFilePath(name);
    // In portable mode both paths are the same file, so the empty result keeps readers from
    // falling back to the file they just tried.
    return beside == UserConfigFile(name) ? std::string() : beside;
}

std::string ConfigFileToRead(const std::string& name)
{
    const std::string own = UserConfigFile(name);
    if (IsFile(own))
        return own;
    const std::string administrator = AdministratorFile(name);
    // The user's path is returned even when missing, so a later save knows where to write.
    return IsFile(administrator) ? administrator : own;
}

int PrepareUserConfigFile(const std::string& name, bool seedFromAdministrator, std::string& path)
{
    const std::string directory = ConfigDirectory();
    path = JoinPath(directory, name);
    if (const int error = CreateFolder(directory))
        return error;
    // Any existing entry at the user's path, whatever its kind, is never replaced by seeding.
    if (!seedFromAdministrator || platform::KindOf(path) != platform::FileKind::Missing)
        return 0;
    const std::string administrator = AdministratorFile(name);
    // Only a regular file is copied; a pipe or device beside the program is ignored.
    if (administrator.empty() || platform::KindOf(administrator) != platform::FileKind::Regular)
        return 0;
    return Seed(administrator, path);
}

int PrepareStateDirectory()
{
    return CreateFolder(StateDirectory());
}

std::string DebugLogPath()
{
    const std::string program = ProgramFilePath();
    const auto cut = program.find_last_of(PathSeparator());
    // "/opt/bin/brindor" gives "brindor.log.txt"; an unknown program path falls back to
    // kProgramFolder, also "brindor.log.txt".
    const std::string name = cut == std::string::npos ? program : program.substr(cut + 1);
    return JoinPath(StateDirectory(), (name.empty() ? std::string(kProgramFolder) : name) + ".log.txt");
}

std::string RawCopyPath()
{
    return JoinPath(StateDirectory(), kRawCopyName);
}

std::string HelpPagePath()
{
    const std::string beside = AppFilePath(kHelpPageName);
    if (IsFile(beside))
        return beside;
    const std::string installed = InstalledDataFile(kHelpPageName);
    return IsFile(installed) ? installed : beside;
}

std::string FindSkinFile()
{
    for (const std::string& candidate :
         {UserConfigFile(kSkinFileName), AppFilePath(kSkinFileName), InstalledDataFile(kSkinFileName)})
        if (IsFile(candidate))
            return candidate;
    return {};
}

} // namespace brindor
