/*
 * Opens the file, creating it owner read/write only, then checks its permission bits and resets
 * them to exactly owner read/write when they differ; returns the first failing call's errno, else
 * 0.
 */
#include "archive/PrivateFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brindor {

int CreatePrivateFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return errno;
    struct stat st {};
    int error = 0;
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if ((st.st_mode & 0777) != (S_IRUSR | S_IWUSR) && ::fchmod(fd, S_IRUSR | S_IWUSR) != 0)
        error = errno;
    ::close(fd);
    return error;
}

} // namespace brindor
