#include "base/Platform.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace brindor::platform {

std::string RunningProgramPath()
{
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    return path.string();
}

bool FileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

FileKind KindOf(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return FileKind::Missing;
    if (S_ISREG(st.st_mode))
        return FileKind::Regular;
    if (S_ISDIR(st.st_mode))
        return FileKind::Directory;
    return FileKind::Other;
}

int NotRegularFileCode()
{
    // No errno says "not a regular file"; this one is never given by the
    // calls below for any other reason once the descriptor is open.
    return EINVAL;
}

namespace {

// Closes a descriptor on every way out.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int Release() { return std::exchange(fd, -1); }
};

// The error code for what the descriptor names, or 0 for a regular file.
int RegularFileRefusal(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return errno;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    return S_ISREG(st.st_mode) ? 0 : NotRegularFileCode();
}

} // namespace

int ReadRegularFile(const std::string& path, std::string& bytes)
{
    bytes.clear();
    // O_NONBLOCK: a named pipe opens at once instead of waiting for a writer,
    // and is then refused without being read.
    Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0)
        return errno;
    if (const int refusal = RegularFileRefusal(file.fd))
        return refusal;
    struct stat st {};
    if (::fstat(file.fd, &st) == 0 && st.st_size > 0)
        bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0)
            return 0;
        if (errno == EINTR)
            continue;
        const int code = errno;
        bytes.clear();
        return code;
    }
}

std::FILE* OpenRegularFileForWriting(const std::string& path, const char* mode, int& error)
{
    const bool append = mode[0] == 'a';
    // A pipe without a reader would not even open for writing: judged first.
    if (const FileKind kind = KindOf(path); kind == FileKind::Other || kind == FileKind::Directory) {
        error = kind == FileKind::Directory ? EISDIR : NotRegularFileCode();
        return nullptr;
    }
    // Not truncated at open: a device or pipe in the file's place must be
    // refused before anything is done to it.
    Descriptor file{::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : 0), 0600)};
    if (file.fd < 0) {
        error = errno;
        return nullptr;
    }
    if (const int refusal = RegularFileRefusal(file.fd)) {
        error = refusal;
        return nullptr;
    }
    if (!append && ::ftruncate(file.fd, 0) != 0) {
        error = errno;
        return nullptr;
    }
    // Back to blocking writes: a full disk must report, not spin.
    const int flags = ::fcntl(file.fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* stream = ::fdopen(file.fd, append ? "ab" : "wb");
    if (stream == nullptr) {
        error = errno;
        return nullptr;
    }
    file.Release();
    return stream;
}

bool IsWritableDirectory(const std::string& directory)
{
    struct stat st {};
    return ::stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(directory.c_str(), W_OK | X_OK) == 0;
}

bool IsPrivateDirectory(const std::string& directory)
{
    struct stat st {};
    return ::stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 077) == 0;
}

int CreatePrivateDirectories(const std::string& path)
{
    if (path.empty())
        return ENOENT;
    // Each level from the top, so that every folder created here gets the
    // mode it is asked for (create_directories would use the default).
    std::string partial;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        partial = path.substr(0, end);
        start = end + 1;
        if (partial.empty() || partial.back() == '/')
            continue;
        if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST)
            continue;
        return errno;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

std::optional<std::string> EnvironmentVariable(const char* name)
{
    if (const char* value = std::getenv(name))
        return std::string(value);
    return std::nullopt;
}

namespace {

std::string HomeDirectory()
{
    if (const auto home = EnvironmentVariable("HOME"); home && !home->empty())
        return *home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

// The XDG rule: the variable when it holds an absolute path, else the
// default under the home folder.
std::string BaseDirectory(const char* variable, const char* underHome)
{
    if (const auto value = EnvironmentVariable(variable); value && !value->empty() && value->front() == '/')
        return *value;
    const std::string home = HomeDirectory();
    if (home.empty())
        return {};
    return home + (home.back() == '/' ? "" : "/") + underHome;
}

} // namespace

std::string UserName()
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    if (const auto user = EnvironmentVariable("USER"); user && !user->empty())
        return *user;
    return "$USER";
}

std::string UserConfigRoot()
{
    return BaseDirectory("XDG_CONFIG_HOME", ".config");
}

std::string UserStateRoot()
{
    return BaseDirectory("XDG_STATE_HOME", ".local/state");
}

std::FILE* CreateNewFile(const std::string& path, bool ownerOnly, int& error)
{
    Descriptor file{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, ownerOnly ? 0600 : 0666)};
    if (file.fd < 0) {
        error = errno;
        return nullptr;
    }
    std::FILE* stream = ::fdopen(file.fd, "wb");
    if (stream == nullptr) {
        error = errno;
        return nullptr;
    }
    file.Release();
    return stream;
}

int CopyOwnershipAndMode(std::FILE* file, const std::string& model)
{
    struct stat st {};
    if (::stat(model.c_str(), &st) != 0)
        return errno;
    const int fd = ::fileno(file);
    struct stat own {};
    if (::fstat(fd, &own) != 0)
        return errno;
    // Root keeps the file its owner's: a save made once as root must not
    // lock the owner out of the next one. Anyone else keeps the group when
    // they belong to it; otherwise the file takes theirs, as any new file.
    if (own.st_uid != st.st_uid && ::geteuid() == 0) {
        if (::fchown(fd, st.st_uid, st.st_gid) != 0)
            return errno;
    } else if (own.st_gid != st.st_gid) {
        (void)::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
    }
    // After the owner: changing it clears the set-id bits.
    if (::fchmod(fd, st.st_mode & 07777) != 0)
        return errno;
    return 0;
}

int SyncFile(std::FILE* file)
{
    if (std::fflush(file) != 0)
        return errno;
    return ::fsync(::fileno(file)) == 0 ? 0 : errno;
}

std::int64_t OpenFileSize(const std::string& path)
{
    // O_NONBLOCK: a named pipe in place of the file must not wait for a
    // writer; a regular file opens the same either way.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category());
    struct stat st {};
    const int rc = ::fstat(fd, &st);
    const int err = errno;
    ::close(fd);
    if (rc != 0)
        throw std::system_error(err, std::generic_category());
    return static_cast<std::int64_t>(st.st_size);
}

bool CreateDirectories(const std::string& path)
{
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return !ec && std::filesystem::is_directory(path, ec);
}

bool DebugOutputEnabled()
{
    static const bool enabled = [] {
        const char* value = std::getenv("BRINDOR_TRACE");
        return value && *value && std::string(value) != "0";
    }();
    return enabled;
}

void DebugOutput(const std::string& text)
{
    // Badge numbers and times pass here: they reach nothing unless the
    // operator opened the channel, and never the system journal.
    if (!DebugOutputEnabled())
        return;
    // The bytes come from the reader: control bytes (escape sequences
    // included) are spelled out so they cannot drive the terminal.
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
        return "Acc\xE8s au fichier refus\xE9 (syst\xE8me de fichiers en lecture seule)";
    case ENOSPC:
        return "Disque plein";
    case EISDIR:
        return "C'est un dossier";
    case ENOTDIR:
        return "Le chemin d'acc\xE8s sp\xE9"
               "cifi\xE9 est introuvable";
    case EBUSY:
        return "P\xE9riph\xE9rique ou ressource occup\xE9";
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
        return std::system_category().message(code);
    }
}

void SleepMs(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace brindor::platform
