// The platform layer on Windows.
//
// Choices kept on purpose:
// - paths are UTF-8 byte strings in the program and wide strings for the
//   system: every call here is the wide (…W) one;
// - the file routines report the C library's error numbers (ENOENT, EACCES
//   ...), as on POSIX, so the callers and their French messages stay the
//   same on every system;
// - the user's folders are %APPDATA% (the roaming profile), so settings,
//   site codes and logs end in %APPDATA%\Brindor\; XDG_CONFIG_HOME and
//   XDG_STATE_HOME, when set to an absolute path, still take precedence
//   (a test or an administrator who wants the files elsewhere);
// - "readable by its owner only": the folders this layer creates get an
//   access list of their own, protected from the parent's, that grants the
//   current user and the system account full control and nobody else
//   anything; the files created inside inherit it. A file created elsewhere
//   (portable mode on a USB stick, often FAT without access lists) keeps
//   what its folder gives.

#include "base/Platform_win.h"
#include "base/Platform.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#include <shlobj.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace brindor::platform {

namespace win {

std::wstring Wide(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

std::string Utf8(const std::wstring& wide)
{
    if (wide.empty())
        return {};
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size, nullptr, nullptr);
    return utf8;
}

int ErrnoFromWindowsError(unsigned long code)
{
    switch (code) {
    case ERROR_SUCCESS:
        return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
        return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
        return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST:
        return ENXIO;
    default:
        return EIO;
    }
}

std::vector<unsigned char> CurrentUserSid()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    std::vector<unsigned char> sid;
    if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
        const DWORD length = ::GetLengthSid(user->User.Sid);
        sid.resize(length);
        ::CopySid(length, sid.data(), user->User.Sid);
    }
    ::CloseHandle(token);
    return sid;
}

namespace {

// "D:P(A;OICI;FA;;;<user>)(A;OICI;FA;;;SY)": the user and the system
// account, full control, inherited by files and folders, nothing from the
// parent. Empty when the user's identity cannot be read.
std::wstring PrivateDescriptorText()
{
    std::vector<unsigned char> user = CurrentUserSid();
    wchar_t* sid = nullptr;
    if (user.empty() || !::ConvertSidToStringSidW(user.data(), &sid))
        return {};
    const std::wstring text = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")(A;OICI;FA;;;SY)";
    ::LocalFree(sid);
    return text;
}

} // namespace

unsigned long CreatePrivateDirectory(const std::string& path)
{
    const std::wstring wide = Wide(path);
    const std::wstring descriptorText = PrivateDescriptorText();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!descriptorText.empty())
        ::ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptorText.c_str(), SDDL_REVISION_1, &descriptor,
                                                               nullptr);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    // Without a descriptor (identity unknown) the folder is made all the
    // same, with what its parent gives.
    const BOOL made = ::CreateDirectoryW(wide.c_str(), descriptor ? &attributes : nullptr);
    const DWORD error = made ? ERROR_SUCCESS : ::GetLastError();
    if (descriptor)
        ::LocalFree(descriptor);
    return error;
}

unsigned long SetPrivateAccess(const std::string& path)
{
    const std::wstring descriptorText = PrivateDescriptorText();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (descriptorText.empty() || !::ConvertStringSecurityDescriptorToSecurityDescriptorW(
                                      descriptorText.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return ::GetLastError() != ERROR_SUCCESS ? ::GetLastError() : ERROR_INVALID_PARAMETER;
    const BOOL set = ::SetFileSecurityW(Wide(path).c_str(), DACL_SECURITY_INFORMATION, descriptor);
    const DWORD error = set ? ERROR_SUCCESS : ::GetLastError();
    ::LocalFree(descriptor);
    return error;
}

} // namespace win

namespace {

using win::ErrnoFromWindowsError;
using win::Utf8;
using win::Wide;

int LastErrno()
{
    return ErrnoFromWindowsError(::GetLastError());
}

// Closes a handle on every way out.
struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle()
    {
        if (h != INVALID_HANDLE_VALUE)
            ::CloseHandle(h);
    }
    HANDLE Release()
    {
        HANDLE released = h;
        h = INVALID_HANDLE_VALUE;
        return released;
    }
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The error code for what the handle names, or 0 for a file on a disk (a
// console, a pipe or a device such as NUL or COM1 is refused).
int RegularFileRefusal(HANDLE handle)
{
    if (::GetFileType(handle) != FILE_TYPE_DISK)
        return NotRegularFileCode();
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return EISDIR;
    return 0;
}

// A C stream on a handle it takes over; nullptr with `error` set.
std::FILE* StreamOn(Handle& file, const char* mode, int flags, int& error)
{
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file.h), flags | _O_BINARY);
    if (fd < 0) {
        error = EMFILE;
        return nullptr;
    }
    file.Release();
    std::FILE* stream = ::_fdopen(fd, mode);
    if (stream == nullptr) {
        error = errno != 0 ? errno : EIO;
        ::_close(fd);
    }
    return stream;
}

bool IsAbsolute(const std::string& path)
{
    const bool drive = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    const bool unc = path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/');
    return drive || unc;
}

std::string KnownFolder(REFKNOWNFOLDERID id)
{
    wchar_t* folder = nullptr;
    std::string result;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &folder)) && folder)
        result = Utf8(folder);
    ::CoTaskMemFree(folder);
    return result;
}

// The variable when it names an absolute folder, else the roaming
// application-data folder (%APPDATA%).
std::string BaseDirectory(const char* variable)
{
    if (const auto value = EnvironmentVariable(variable); value && IsAbsolute(*value))
        return *value;
    std::string folder = KnownFolder(FOLDERID_RoamingAppData);
    if (folder.empty())
        if (const auto appData = EnvironmentVariable("APPDATA"); appData && IsAbsolute(*appData))
            folder = *appData;
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/'))
        folder.pop_back();
    return folder;
}

} // namespace

std::string RunningProgramPath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return {};
        if (n < path.size()) {
            path.resize(n);
            return Utf8(path);
        }
        path.resize(path.size() * 2);
    }
}

bool FileExists(const std::string& path)
{
    const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

FileKind KindOf(const std::string& path)
{
    if (path.empty())
        return FileKind::Missing;
    const std::wstring wide = Wide(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return FileKind::Directory;
    // Opened without asking for any access: a device (NUL, COM1, CON ...)
    // answers as such, a file in use by another program still opens.
    Handle file{::CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.h == INVALID_HANDLE_VALUE)
        return attributes == INVALID_FILE_ATTRIBUTES ? FileKind::Missing : FileKind::Regular;
    return ::GetFileType(file.h) == FILE_TYPE_DISK ? FileKind::Regular : FileKind::Other;
}

int NotRegularFileCode()
{
    return EINVAL;
}

int ReadRegularFile(const std::string& path, std::string& bytes)
{
    bytes.clear();
    if (KindOf(path) == FileKind::Directory)
        return EISDIR;
    Handle file{::CreateFileW(Wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.h == INVALID_HANDLE_VALUE)
        return LastErrno();
    if (const int refusal = RegularFileRefusal(file.h))
        return refusal;
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file.h, &size) && size.QuadPart > 0)
        bytes.reserve(static_cast<std::size_t>(size.QuadPart));
    std::vector<char> buffer(65536);
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.h, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            const int code = LastErrno();
            bytes.clear();
            return code;
        }
        if (got == 0)
            return 0;
        bytes.append(buffer.data(), got);
    }
}

std::FILE* OpenRegularFileForWriting(const std::string& path, const char* mode, int& error)
{
    const bool append = mode[0] == 'a';
    if (const FileKind kind = KindOf(path); kind == FileKind::Other || kind == FileKind::Directory) {
        error = kind == FileKind::Directory ? EISDIR : NotRegularFileCode();
        return nullptr;
    }
    // Not emptied at open: a device in the file's place is refused first.
    Handle file{::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.h == INVALID_HANDLE_VALUE) {
        error = LastErrno();
        return nullptr;
    }
    if (const int refusal = RegularFileRefusal(file.h)) {
        error = refusal;
        return nullptr;
    }
    if (!append && !::SetEndOfFile(file.h)) {
        error = LastErrno();
        return nullptr;
    }
    return StreamOn(file, append ? "ab" : "wb", append ? _O_APPEND : 0, error);
}

bool IsWritableDirectory(const std::string& directory)
{
    if (KindOf(directory) != FileKind::Directory)
        return false;
    // The access lists decide, and only the system reads them right: a
    // probe file, created and gone at once.
    std::string probe = directory;
    if (!probe.empty() && probe.back() != '\\' && probe.back() != '/')
        probe += '\\';
    probe += ".brindor-probe-" + std::to_string(::GetCurrentProcessId());
    Handle file{::CreateFileW(Wide(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr)};
    return file.h != INVALID_HANDLE_VALUE;
}

bool IsPrivateDirectory(const std::string& directory)
{
    // Private: its access list lets in nobody but the current user and the
    // system account (as CreatePrivateDirectories makes it). No list at all
    // lets in everybody.
    if (KindOf(directory) != FileKind::Directory)
        return false;
    const std::wstring wide = Wide(directory);
    DWORD size = 0;
    ::GetFileSecurityW(wide.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    if (size == 0)
        return false;
    std::vector<unsigned char> buffer(size);
    auto* descriptor = reinterpret_cast<PSECURITY_DESCRIPTOR>(buffer.data());
    if (!::GetFileSecurityW(wide.c_str(), DACL_SECURITY_INFORMATION, descriptor, size, &size))
        return false;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL list = nullptr;
    if (!::GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted) || !present || list == nullptr)
        return false;
    const std::vector<unsigned char> user = win::CurrentUserSid();
    for (DWORD index = 0; index < list->AceCount; ++index) {
        void* entry = nullptr;
        if (!::GetAce(list, index, &entry))
            return false;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        auto* sid = reinterpret_cast<PSID>(&static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart);
        const bool isUser = !user.empty() && ::EqualSid(sid, const_cast<unsigned char*>(user.data()));
        if (!isUser && !::IsWellKnownSid(sid, WinLocalSystemSid))
            return false;
    }
    return true;
}

int CreatePrivateDirectories(const std::string& path)
{
    if (path.empty())
        return ENOENT;
    // Each level from the top; the drive ("C:") or the share
    // ("\\server\share") is taken as it is.
    std::size_t start = 0;
    if (path.size() >= 2 && path[1] == ':')
        start = 3;
    else if (path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/')) {
        const std::size_t server = path.find_first_of("\\/", 2);
        const std::size_t share = server == std::string::npos ? server : path.find_first_of("\\/", server + 1);
        start = share == std::string::npos ? path.size() + 1 : share + 1;
    }
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("\\/", start);
        if (end == std::string::npos)
            end = path.size();
        const std::string partial = path.substr(0, end);
        start = end + 1;
        if (partial.empty() || partial.back() == '\\' || partial.back() == '/')
            continue;
        const unsigned long error = win::CreatePrivateDirectory(partial);
        if (error == ERROR_SUCCESS)
            continue;
        // A folder already there (or a drive root that may not be created
        // again) is passed; a file in its place stops the path.
        const FileKind kind = KindOf(partial);
        if (kind == FileKind::Directory)
            continue;
        return kind == FileKind::Missing ? ErrnoFromWindowsError(error) : ENOTDIR;
    }
    const FileKind kind = KindOf(path);
    return kind == FileKind::Directory ? 0 : kind == FileKind::Missing ? ENOENT : ENOTDIR;
}

std::optional<std::string> EnvironmentVariable(const char* name)
{
    const std::wstring wideName = Wide(name);
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD n = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND)
                return std::nullopt;
            return std::string();
        }
        if (n < value.size()) {
            value.resize(n);
            return Utf8(value);
        }
        value.resize(n);
    }
}

std::string UserName()
{
    wchar_t name[257] = {};
    DWORD size = 257;
    if (::GetUserNameW(name, &size) && name[0] != L'\0')
        return Utf8(name);
    if (const auto user = EnvironmentVariable("USERNAME"); user && !user->empty())
        return *user;
    return "%USERNAME%";
}

std::string UserConfigRoot()
{
    return BaseDirectory("XDG_CONFIG_HOME");
}

std::string UserStateRoot()
{
    return BaseDirectory("XDG_STATE_HOME");
}

std::FILE* CreateNewFile(const std::string& path, bool /*ownerOnly: the folder's access list*/, int& error)
{
    Handle file{::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.h == INVALID_HANDLE_VALUE) {
        error = LastErrno();
        return nullptr;
    }
    return StreamOn(file, "wb", 0, error);
}

int CopyOwnershipAndMode(std::FILE* file, const std::string& model)
{
    // The replacement itself (ReplaceFileW, see FileOps) keeps the replaced
    // file's access list and attributes; here only the read-only mark has a
    // meaning of its own, and a read-only file is refused before this.
    (void)file;
    return KindOf(model) == FileKind::Missing ? ENOENT : 0;
}

int SyncFile(std::FILE* file)
{
    if (std::fflush(file) != 0)
        return errno != 0 ? errno : EIO;
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE)
        return EBADF;
    return ::FlushFileBuffers(handle) ? 0 : LastErrno();
}

std::int64_t OpenFileSize(const std::string& path)
{
    Handle file{::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.h == INVALID_HANDLE_VALUE)
        throw std::system_error(LastErrno(), std::generic_category());
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.h, &size))
        throw std::system_error(LastErrno(), std::generic_category());
    return static_cast<std::int64_t>(size.QuadPart);
}

bool CreateDirectories(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path folder(Wide(path));
    std::filesystem::create_directories(folder, ec);
    return !ec && std::filesystem::is_directory(folder, ec);
}

bool DebugOutputEnabled()
{
    static const bool enabled = [] {
        const auto value = EnvironmentVariable("BRINDOR_TRACE");
        return value && !value->empty() && *value != "0";
    }();
    return enabled;
}

void DebugOutput(const std::string& text)
{
    // As on every system: nothing leaves the program unless the operator
    // opened the channel; then standard error and the debugger's channel.
    if (!DebugOutputEnabled())
        return;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string line;
    line.reserve(text.size() + 16);
    line += "brindor: ";
    for (const char ch : text) {
        const auto code = static_cast<unsigned char>(ch);
        if (code >= 0x20 && code < 0x7F && ch != '\\') {
            line += ch;
        } else {
            line += "\\x";
            line += kHex[code >> 4];
            line += kHex[code & 15];
        }
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    ::OutputDebugStringA(line.c_str());
}

std::string SystemErrorText(int code)
{
    switch (code) {
    case ENOENT:
        return "Le fichier sp\xE9"
               "cifi\xE9 est introuvable";
    case EACCES:
    case EPERM:
        return "Acc\xE8s au fichier refus\xE9";
    case EROFS:
        return "Acc\xE8s au fichier refus\xE9 (support en lecture seule)";
    case ENOSPC:
        return "Disque plein";
    case EISDIR:
        return "C'est un dossier";
    case ENOTDIR:
        return "Le chemin d'acc\xE8s sp\xE9"
               "cifi\xE9 est introuvable";
    case EBUSY:
        return "Le fichier est utilis\xE9 par un autre programme";
    case EIO:
        return "Erreur d'entr\xE9"
               "e/sortie";
    case ENXIO:
    case ENODEV:
        return "P\xE9riph\xE9rique introuvable";
    case EMFILE:
    case ENFILE:
        return "Trop de fichiers ouverts";
    default:
        return std::generic_category().message(code);
    }
}

void SleepMs(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace brindor::platform
