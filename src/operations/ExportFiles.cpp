#include "operations/ExportFiles.h"

#include "base/Exceptions.h"
#include "base/FileErrors.h"
#include "base/FileOps.h"
#include "base/FileReplacement.h"
#include "base/FsPath.h"
#include "base/Platform.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

namespace brindor {

namespace fs = std::filesystem;

void SaveLinesCrlf(const std::string& path, const std::vector<std::string>& lines)
{
    std::error_code ec;
    const fs::path chosen = fs::absolute(FsPath(path), ec);
    const std::string fullName = ec ? path : FsString(chosen);
    if (ec)
        throw EFCreateError(fullName, ec.value());

    // A symbolic link is followed: the file it points to is replaced and the
    // link stays.
    std::optional<TFileReplacement> file;
    try {
        file.emplace(FsString(chosen));
    } catch (const std::system_error& error) {
        throw EFCreateError(fullName, error.code().value());
    }
    // A failure from here on removes the temporary file and leaves an older
    // export whole.
    try {
        for (const std::string& line : lines) {
            file->Write(line.data(), line.size());
            file->Write("\r\n", 2);
        }
        file->Commit();
    } catch (const std::system_error&) {
        throw EWriteError();
    }
}

TRawCopy::~TRawCopy()
{
    if (m_file)
        Files().close(m_file);
}

void TRawCopy::Open(const std::string& path)
{
    if (m_file)
        Close();
    // A named pipe or a device in the file's place is refused, never
    // waited on (a pipe without a reader would hold the readout forever).
    int error = 0;
    m_file = platform::OpenRegularFileForWriting(path, "wb", error);
    if (!m_file) {
        if (error == platform::NotRegularFileCode())
            throw Exception(ExplainFileError(error, path, FileUse::Writing));
        throw EInOutError::FromCode(error, path);
    }
    m_path = path;
}

void TRawCopy::Append(const std::string& bytes, bool moreAtOnce)
{
    if (!m_file)
        return;
    if (Files().write(bytes.data(), 1, bytes.size(), m_file) != bytes.size() ||
        (!moreAtOnce && Files().flush(m_file) != 0))
        throw EInOutError::FromCode(errno, m_path);
}

void TRawCopy::Close()
{
    if (!m_file)
        return;
    std::FILE* file = m_file;
    m_file = nullptr;
    if (Files().close(file) != 0)
        throw EInOutError::FromCode(errno, m_path);
}

} // namespace brindor
