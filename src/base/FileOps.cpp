#include "base/FileOps.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace brindor {

namespace {

std::FILE* RealOpen(const char* path, const char* mode)
{
    return std::fopen(path, mode);
}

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

void RealRename(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec)
{
    std::filesystem::rename(from, to, ec);
}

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
