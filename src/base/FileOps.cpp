#include "base/FileOps.h"

#ifdef _WIN32
#include "base/Platform_win.h"

#include <windows.h>

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace brindor {

namespace {

#ifdef _WIN32
// Paths are UTF-8; the C library of Windows knows neither that nor the "x"
// of C11 (create, never open an existing file), so both are done here.
std::FILE* RealOpen(const char* path, const char* mode)
{
    const std::wstring widePath = platform::win::Wide(path);
    const std::string text(mode);
    if (text.find('x') == std::string::npos)
        return ::_wfopen(widePath.c_str(), platform::win::Wide(text).c_str());
    const int fd =
        ::_wopen(widePath.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return nullptr;
    std::FILE* file = ::_fdopen(fd, "wb");
    if (file == nullptr)
        ::_close(fd);
    return file;
}
#else
std::FILE* RealOpen(const char* path, const char* mode)
{
    return std::fopen(path, mode);
}
#endif

std::size_t RealWrite(const void* data, std::size_t size, std::size_t count, std::FILE* file)
{
    return std::fwrite(data, size, count, file);
}

int RealFlush(std::FILE* file)
{
    return std::fflush(file);
}

int RealSync(std::FILE* file)
{
#ifdef _WIN32
    return _commit(_fileno(file));
#else
    return ::fsync(::fileno(file));
#endif
}

int RealClose(std::FILE* file)
{
    return std::fclose(file);
}

#ifdef _WIN32
// An existing file is replaced with ReplaceFileW, which keeps its access
// list and attributes; a new one is moved into place. Either way the
// change reaches the disk before the call returns.
void RealRename(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec)
{
    ec.clear();
    const DWORD attributes = ::GetFileAttributesW(to.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        ::ReplaceFileW(to.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
        return;
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return;
    ec.assign(platform::win::ErrnoFromWindowsError(::GetLastError()), std::generic_category());
}
#else
void RealRename(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec)
{
    std::filesystem::rename(from, to, ec);
}
#endif

constexpr FileOps kRealFileOps{RealOpen, RealWrite, RealFlush, RealSync, RealClose, RealRename};

FileOps g_fileOps = kRealFileOps;

} // namespace

const FileOps& RealFileOps()
{
    return kRealFileOps;
}

const FileOps& Files()
{
    return g_fileOps;
}

FileOps SetFileOpsForTesting(const FileOps* ops)
{
    const FileOps previous = g_fileOps;
    g_fileOps = ops != nullptr ? *ops : kRealFileOps;
    return previous;
}

} // namespace brindor
