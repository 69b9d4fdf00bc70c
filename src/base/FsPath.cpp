/*
 * Converts between UTF-8 path strings and std::filesystem::path, and opens or removes files by
 * UTF-8 path. On Windows each step goes through a wide-character conversion and the wide system
 * calls; elsewhere the bytes pass unchanged.
 */
#include "base/FsPath.h"

#include <cerrno>

#ifdef _WIN32
#include "base/Platform_win.h"

#include <windows.h>
#endif

namespace brindor {

std::filesystem::path FsPath(const std::string& path)
{
#ifdef _WIN32
    return std::filesystem::path(platform::win::Wide(path));
#else
    return std::filesystem::path(path);
#endif
}

std::string FsString(const std::filesystem::path& path)
{
#ifdef _WIN32
    return platform::win::Utf8(path.wstring());
#else
    return path.string();
#endif
}

std::FILE* OpenFile(const std::string& path, const char* mode)
{
#ifdef _WIN32
    return ::_wfopen(platform::win::Wide(path).c_str(), platform::win::Wide(mode).c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

int RemoveFile(const std::string& path)
{
#ifdef _WIN32
    if (::DeleteFileW(platform::win::Wide(path).c_str()))
        return 0;
    // Failure is turned into an errno-style number, so both branches return 0 or a nonzero error
    // number.
    return platform::win::ErrnoFromWindowsError(::GetLastError());
#else
    return std::remove(path.c_str()) == 0 ? 0 : errno;
#endif
}

} // namespace brindor
