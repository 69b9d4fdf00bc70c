// The archive's file on Windows: created when missing, then given an access
// list of its own that lets in only its user and the system account (the
// same as the folders of the user's files). A file system without access
// lists (FAT on a USB stick in portable mode) keeps the file as it is: there
// is nothing finer to set there.

#include "archive/PrivateFile.h"

#include "base/Platform_win.h"

#include <windows.h>

namespace brindor {

int CreatePrivateFile(const std::string& path)
{
    const HANDLE file = ::CreateFileW(platform::win::Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return platform::win::ErrnoFromWindowsError(::GetLastError());
    ::CloseHandle(file);
    const unsigned long error = platform::win::SetPrivateAccess(path);
    if (error == ERROR_SUCCESS || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION)
        return 0;
    return platform::win::ErrnoFromWindowsError(error);
}

} // namespace brindor
