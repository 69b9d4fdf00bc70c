#include "base/FileReplacement.h"

#include "base/FileOps.h"
#include "base/FsPath.h"
#include "base/Platform.h"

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
    const fs::path target = FsPath(targetPath);
    if (fs::is_symlink(target, ec)) {
        auto resolved = fs::weakly_canonical(target, ec);
        if (!ec)
            return resolved;
    }
    return target;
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
        // A pipe or device is not replaced by a file of the same name, and
        // not opened for the probe either.
        if (!fs::is_regular_file(status))
            return platform::NotRegularFileCode();
        if (HasNoWriteBit(file))
            return EACCES;
        std::FILE* probe = OpenFile(FsString(file), "r+b");
        if (probe == nullptr)
            return errno != 0 ? errno : EACCES;
        std::fclose(probe);
    }
#ifdef _WIN32
    // A folder's read-only mark does not stop writing in it on Windows
    // (Explorer sets it on the folders it customises); its access list
    // answers when the temporary file is created.
    return 0;
#else
    return HasNoWriteBit(folder) ? EACCES : 0;
#endif
}

TFileReplacement::TFileReplacement(const std::string& targetPath, NewFileAccess access)
    : m_target(FsString(ResolvedTarget(targetPath)))
{
    if (const int refusal = ReplacementRefusal(m_target))
        ThrowErrno(refusal);
    // The temporary name repeats only the start of the target's name, so a
    // target named as long as its folder allows still leaves room for it.
    constexpr std::size_t kNameStem = 32;
    const fs::path target = FsPath(m_target);
    const std::string stem = FsString(target.filename()).substr(0, kNameStem);
    // A file never takes more access than its folder grants: in a folder
    // only its owner may enter (the user's own settings folder), a new file
    // is its owner's alone, as is a secret wherever it goes.
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const bool ownerOnly = access == NewFileAccess::OwnerOnly || platform::IsPrivateDirectory(FsString(folder));
    // "x": created here and now, never an existing file of the same name.
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_temporary = FsString(target.parent_path() / FsPath(stem + ".~" + RandomSuffix()));
        m_file = Files().open(m_temporary.c_str(), "wbx");
        if (m_file != nullptr)
            break;
        if (errno != EEXIST)
            ThrowErrno(errno);
    }
    if (m_file == nullptr)
        ThrowErrno(EEXIST);
    // Set before any byte is written; Commit gives an existing target's
    // owner and bits to its replacement.
    if (ownerOnly) {
        std::error_code ec;
        fs::permissions(FsPath(m_temporary), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                        ec);
        if (ec) {
            Files().close(m_file);
            m_file = nullptr;
            RemoveFile(m_temporary);
            throw std::system_error(ec);
        }
    }
}

TFileReplacement::~TFileReplacement()
{
    if (m_file != nullptr) {
        Files().close(m_file);
        RemoveFile(m_temporary);
    }
}

void TFileReplacement::Write(const void* data, std::size_t size)
{
    if (size != 0 && Files().write(data, 1, size, m_file) != size)
        ThrowErrno(errno);
}

void TFileReplacement::Commit()
{
    // Whatever fails from here on removes the temporary file and leaves the
    // target as it was.
    int failure = 0;
    if (Files().flush(m_file) != 0 || Files().sync(m_file) != 0)
        failure = errno != 0 ? errno : EIO;
    // The replacement takes the owner, group and permission bits of the file
    // it replaces; a new file keeps the ones it was created with.
    std::error_code ec;
    if (failure == 0 && fs::exists(FsPath(m_target), ec))
        failure = platform::CopyOwnershipAndMode(m_file, m_target);
    std::FILE* file = m_file;
    m_file = nullptr;
    const bool closed = Files().close(file) == 0;
    const int closeError = errno;

    ec.clear();
    if (failure == 0 && closed)
        Files().rename(FsPath(m_temporary), FsPath(m_target), ec);
    if (failure != 0 || !closed || ec) {
        RemoveFile(m_temporary);
        if (failure != 0)
            ThrowErrno(failure);
        if (!closed)
            ThrowErrno(closeError);
        throw std::system_error(ec);
    }
}

} // namespace brindor
