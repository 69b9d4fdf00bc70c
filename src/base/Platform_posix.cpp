#include "base/Platform.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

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
