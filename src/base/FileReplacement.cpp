#include "base/FileReplacement.h"

#include "base/FileOps.h"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <random>
#include <system_error>

namespace brindor {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void ThrowErrno(int code)
{
    throw std::system_error(code != 0 ? code : EIO, std::generic_category());
}

std::string RandomSuffix()
{
    static std::atomic<unsigned> counter{std::random_device{}()};
    static const char digits[] = "0123456789abcdef";
    unsigned value = counter.fetch_add(0x9E3779B9u);
    std::string suffix;
    for (int i = 0; i < 8; ++i, value >>= 4)
        suffix += digits[value & 0xFu];
    return suffix;
}

fs::path ResolvedTarget(const std::string& targetPath)
{
    std::error_code ec;
    if (fs::is_symlink(targetPath, ec)) {
        auto resolved = fs::weakly_canonical(targetPath, ec);
        if (!ec)
            return resolved;
    }
    return fs::path(targetPath);
}

bool HasNoWriteBit(const fs::path& path)
{
    std::error_code ec;
    const auto perms = fs::status(path, ec).permissions();
    constexpr auto writeBits = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    return !ec && (perms & writeBits) == fs::perms::none;
}

} // namespace

int ReplacementRefusal(const std::string& targetPath)
{
    const fs::path file = ResolvedTarget(targetPath);
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    if (fs::exists(status)) {
        if (fs::is_directory(status))
            return EISDIR;
        if (HasNoWriteBit(file))
            return EACCES;
        std::FILE* probe = std::fopen(file.string().c_str(), "r+b");
        if (probe == nullptr)
            return errno != 0 ? errno : EACCES;
        std::fclose(probe);
    }
    return HasNoWriteBit(folder) ? EACCES : 0;
}

TFileReplacement::TFileReplacement(const std::string& targetPath, NewFileAccess access)
    : m_target(ResolvedTarget(targetPath).string())
{
    if (const int refusal = ReplacementRefusal(m_target))
        ThrowErrno(refusal);
    // The temporary name repeats only the start of the target's name, so a
    // target named as long as its folder allows still leaves room for it.
    constexpr std::size_t kNameStem = 32;
    const fs::path target(m_target);
    const std::string stem = target.filename().string().substr(0, kNameStem);
    // "x": created here and now, never an existing file of the same name.
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_temporary = (target.parent_path() / (stem + ".~" + RandomSuffix())).string();
        m_file = Files().open(m_temporary.c_str(), "wbx");
        if (m_file != nullptr)
            break;
        if (errno != EEXIST)
            ThrowErrno(errno);
    }
    if (m_file == nullptr)
        ThrowErrno(EEXIST);
    // Set before any byte is written; Commit gives an existing target's bits
    // back to its replacement.
    if (access == NewFileAccess::OwnerOnly) {
        std::error_code ec;
        fs::permissions(m_temporary, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
        if (ec) {
            Files().close(m_file);
            m_file = nullptr;
            std::remove(m_temporary.c_str());
            throw std::system_error(ec);
        }
    }
}

TFileReplacement::~TFileReplacement()
{
    if (m_file != nullptr) {
        Files().close(m_file);
        std::remove(m_temporary.c_str());
    }
}

void TFileReplacement::Write(const void* data, std::size_t size)
{
    if (size != 0 && Files().write(data, 1, size, m_file) != size)
        ThrowErrno(errno);
}

void TFileReplacement::Commit()
{
    if (Files().flush(m_file) != 0)
        ThrowErrno(errno);
    if (Files().sync(m_file) != 0)
        ThrowErrno(errno);
    std::FILE* file = m_file;
    m_file = nullptr;
    const bool closed = Files().close(file) == 0;
    const int closeError = errno;

    std::error_code ec;
    if (closed) {
        const auto status = fs::status(m_target, ec);
        if (!ec && fs::exists(status))
            fs::permissions(m_temporary, status.permissions(), fs::perm_options::replace, ec);
        else
            ec.clear(); // a new file keeps the default permissions it was created with
        if (!ec)
            Files().rename(m_temporary, m_target, ec);
    }
    if (!closed || ec) {
        std::remove(m_temporary.c_str());
        if (!closed)
            ThrowErrno(closeError);
        throw std::system_error(ec);
    }
}

} // namespace brindor
