#include "fuzz/FuzzSupport.h"

#include "base/Helpers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace brindor::fuzz {

namespace fs = std::filesystem;

void Fail(const std::string& what)
{
    throw PropertyViolation(what);
}

std::string Hex(std::string_view bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes.size() && i < 64; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    if (bytes.size() > 64)
        text += "...";
    return text;
}

std::uint8_t InputReader::Byte()
{
    if (m_rest.empty())
        return 0;
    const auto byte = static_cast<std::uint8_t>(m_rest.front());
    m_rest.remove_prefix(1);
    return byte;
}

std::uint32_t InputReader::Word()
{
    std::uint32_t word = 0;
    for (int i = 0; i < 4; ++i)
        word = word << 8 | Byte();
    return word;
}

std::string InputReader::Take(std::size_t count)
{
    count = std::min(count, m_rest.size());
    std::string taken(m_rest.substr(0, count));
    m_rest.remove_prefix(count);
    return taken;
}

std::string InputReader::Rest()
{
    return Take(m_rest.size());
}

namespace {

// What resists a plain removal (a folder, a file made read-only): its
// permissions back, then removed with all it holds.
void RemoveStubborn(const fs::path& path)
{
    std::error_code ignored;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ignored);
    fs::remove_all(path, ignored);
}

// Empties `folder`, but for a regular file named `keep` (when given).
void EmptyFolder(const fs::path& folder, const char* keep = nullptr)
{
    const std::string_view kept = keep != nullptr ? keep : "";
#ifdef _WIN32
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code ignored;
        if (!kept.empty() && it->path().filename() == kept && it->is_regular_file(ignored))
            continue;
        if (!it->is_directory(ignored) && fs::remove(it->path(), ignored))
            continue;
        RemoveStubborn(it->path());
    }
#else
    // The folder's own descriptor names the entries, without a path object
    // per entry.
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    const int fd = ::dirfd(dir);
    std::vector<std::string> stubborn;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (!kept.empty() && name == kept && entry->d_type == DT_REG)
            continue;
        if (entry->d_type != DT_DIR && ::unlinkat(fd, entry->d_name, 0) == 0)
            continue;
        stubborn.emplace_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : stubborn)
        RemoveStubborn(folder / name);
#endif
}

// Creates `path` empty, or empties it.
bool CreateEmptyFile(const std::string& path)
{
#ifdef _WIN32
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    std::fclose(file);
    return true;
#else
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
#endif
}

// Whether the last session left the folder empty but for its secours.ini
// (a regular file, emptied again by the next session): the next one need
// not look. A file made and removed on every check costs more than one
// kept and emptied.
bool g_folderEmpty = false;

struct ProcessFolder {
    ProcessFolder()
    {
#ifdef _WIN32
        // No mkdtemp: a name of the process and a counter, created or retried.
        for (unsigned attempt = 0;; ++attempt) {
            path = fs::temp_directory_path() /
                   ("brindor-fuzz-" + std::to_string(::_getpid()) + "-" + std::to_string(attempt));
            std::error_code ec;
            if (fs::create_directory(path, ec))
                break;
            if (ec || attempt > 1000)
                throw std::system_error(ec ? ec : std::make_error_code(std::errc::file_exists), "create_directory");
        }
#else
        std::string pattern = (fs::temp_directory_path() / "brindor-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        path = pattern;
#endif
        programPath = (path / "brindor").string();
        iniPath = (path / "secours.ini").string();
    }
    ~ProcessFolder()
    {
        std::error_code ec;
        EmptyFolder(path);
        fs::remove_all(path, ec);
    }
    fs::path path;
    // The program's path and its secours.ini in the folder, made once.
    std::string programPath;
    std::string iniPath;
};

const ProcessFolder& TheProcessFolder()
{
    static const ProcessFolder folder;
    return folder;
}

} // namespace

const fs::path& ScratchFolder()
{
    return TheProcessFolder().path;
}

ScratchSession::ScratchSession() : m_previousDirectory(fs::current_path())
{
    const ProcessFolder& folder = TheProcessFolder();
    if (!g_folderEmpty)
        EmptyFolder(folder.path);
    g_folderEmpty = false;
    SetProgramFilePathForTesting(folder.programPath);
    // A secours.ini beside the program keeps the program in portable mode,
    // so every file it writes stays in the scratch folder (never in the
    // user's own folders).
    if (!CreateEmptyFile(folder.iniPath)) {
        RemoveStubborn(folder.iniPath);
        CreateEmptyFile(folder.iniPath);
    }
    fs::current_path(folder.path);
}

ScratchSession::~ScratchSession()
{
    std::error_code ec;
    fs::current_path(m_previousDirectory, ec);
    SetProgramFilePathForTesting("");
    EmptyFolder(ScratchFolder(), "secours.ini");
    g_folderEmpty = true;
}

std::vector<std::string> ScratchSession::Names() const
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(ScratchFolder()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadFileBytes(const std::string& path)
{
    // Read on every run of some checks: straight into the string, without
    // a stream's locale and buffers.
    std::string bytes;
#ifndef _WIN32
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0)
        bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n <= 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    bytes.resize(filled);
    // Whatever the size did not tell (a file that grew meanwhile).
    char more[4096];
    for (ssize_t n; (n = ::read(fd, more, sizeof more)) > 0;)
        bytes.append(more, static_cast<std::size_t>(n));
    ::close(fd);
    return bytes;
#else
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return bytes;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.append(buffer, n);
    std::fclose(file);
    return bytes;
#endif
}

void WriteFileBytes(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    Require(static_cast<bool>(out), "could not write the input file " + path);
}

FixedClock::FixedClock(LocalTime now) : m_now(now), m_previous(SetClock(this)) {}

FixedClock::~FixedClock()
{
    SetClock(m_previous);
}

ScriptedDialogs::ScriptedDialogs() : m_previous(SetDialogs(this)) {}

ScriptedDialogs::~ScriptedDialogs()
{
    SetDialogs(m_previous);
}

bool ScriptedDialogs::Confirm(const std::string& text)
{
    confirmations.push_back(text);
    if (confirmAnswers.empty())
        return false;
    const bool answer = confirmAnswers.front();
    confirmAnswers.pop_front();
    return answer;
}

std::optional<std::string> ScriptedDialogs::AskSaveFile(const SaveFileRequest&)
{
    ++saveRequests;
    if (saveAnswers.empty())
        return std::nullopt;
    auto answer = saveAnswers.front();
    saveAnswers.pop_front();
    return answer;
}

} // namespace brindor::fuzz
