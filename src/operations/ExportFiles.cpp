#include "operations/ExportFiles.h"

#include "app/Exceptions.h"

#include <cerrno>
#include <filesystem>
#include <random>
#include <utility>

namespace brindor {

namespace fs = std::filesystem;

namespace {

// Characters of the target's name that the temporary name repeats: enough
// to tell whose it is, short enough that a target name as long as the
// folder allows still leaves room for the temporary one.
constexpr std::size_t kTempNameStem = 32;

// A new file beside `target`, opened exclusively so an existing file is
// never reused. Returns nullptr with errno set when none can be created.
std::FILE* CreateTempBeside(const fs::path& target, fs::path& tempPath)
{
    std::random_device seed;
    std::minstd_rand draw(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = ".";
        name += target.filename().string().substr(0, kTempNameStem);
        name += '.';
        name += std::to_string(draw());
        name += ".tmp";
        tempPath = target.parent_path() / name;
        if (std::FILE* file = std::fopen(tempPath.string().c_str(), "wbx"))
            return file;
        if (errno != EEXIST)
            return nullptr;
    }
    return nullptr;
}

bool WriteAll(std::FILE* file, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines) {
        if (std::fwrite(line.data(), 1, line.size(), file) != line.size() || std::fwrite("\r\n", 1, 2, file) != 2)
            return false;
    }
    return std::fflush(file) == 0;
}

} // namespace

void SaveLinesCrlf(const std::string& path, const std::vector<std::string>& lines)
{
    std::error_code ec;
    const fs::path chosen = fs::absolute(fs::path(path), ec);
    const std::string fullName = ec ? path : chosen.string();
    if (ec)
        throw EFCreateError(fullName, ec.value());
    // A symbolic link is followed, as writing to its name would: the file it
    // points to is replaced and the link stays.
    fs::path target = chosen;
    if (fs::is_symlink(chosen, ec)) {
        fs::path resolved = fs::weakly_canonical(chosen, ec);
        if (!ec)
            target = std::move(resolved);
    }

    const fs::file_status existing = fs::status(target, ec);
    const bool replacing = fs::exists(existing);
    if (replacing && fs::is_directory(existing))
        throw EFCreateError(fullName, EISDIR);
    constexpr fs::perms anyWrite = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    if (replacing && (existing.permissions() & anyWrite) == fs::perms::none)
        throw EFCreateError(fullName, EACCES);

    fs::path tempPath;
    std::FILE* file = CreateTempBeside(target, tempPath);
    if (!file)
        throw EFCreateError(fullName, errno);

    const bool written = WriteAll(file, lines);
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        fs::remove(tempPath, ec);
        throw EWriteError();
    }
    if (replacing)
        fs::permissions(tempPath, existing.permissions(), ec);
    // Replaces an existing file in one step, on every system (std::rename
    // does not on Windows).
    fs::rename(tempPath, target, ec);
    if (ec) {
        const int code = ec.value();
        fs::remove(tempPath, ec);
        throw EFCreateError(fullName, code);
    }
}

TRawCopy::~TRawCopy()
{
    if (m_file)
        std::fclose(m_file);
}

void TRawCopy::Open(const std::string& path)
{
    if (m_file)
        Close();
    m_file = std::fopen(path.c_str(), "wb");
    if (!m_file)
        throw EInOutError::FromCode(errno);
}

void TRawCopy::Append(const std::string& bytes)
{
    if (!m_file)
        return;
    if (std::fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size() || std::fflush(m_file) != 0)
        throw EInOutError::FromCode(errno);
}

void TRawCopy::Close()
{
    if (!m_file)
        return;
    std::FILE* file = m_file;
    m_file = nullptr;
    if (std::fclose(file) != 0)
        throw EInOutError::FromCode(errno);
}

} // namespace brindor
