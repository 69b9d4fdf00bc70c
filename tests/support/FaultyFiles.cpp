/*
 * Swaps the program's file calls for wrappers that ask the active FaultyFiles, through g_active,
 * whether each call is the one to fail. A failing call leaves errno at the chosen error and
 * returns the failure value of the real call it replaces. The constructor installs the wrappers
 * and keeps the previous set, and the destructor detaches and puts that set back.
 */
#include "support/FaultyFiles.h"

#include <cstdio>
#include <system_error>

namespace brindor::test {

namespace {

FaultyFiles* g_active = nullptr;

bool Fails(const char* name)
{
    return g_active != nullptr && g_active->Next(name);
}

std::FILE* Open(const char* path, const char* mode)
{
    return Fails("open") ? nullptr : RealFileOps().open(path, mode);
}

std::size_t Write(const void* data, std::size_t size, std::size_t count, std::FILE* file)
{
    if (!Fails("write"))
        return RealFileOps().write(data, size, count, file);
    // errno is saved because the real half write may change it. count / 2 rounds down, so a
    // failing write of 7 items writes 3, and a failing write of 1 item writes none.
    const int error = errno;
    const std::size_t written = RealFileOps().write(data, size, count / 2, file);
    errno = error;
    return written;
}

int Flush(std::FILE* file)
{
    return Fails("flush") ? EOF : RealFileOps().flush(file);
}

int Sync(std::FILE* file)
{
    return Fails("sync") ? -1 : RealFileOps().sync(file);
}

int Close(std::FILE* file)
{
    if (!Fails("close"))
        return RealFileOps().close(file);
    const int error = errno;
    RealFileOps().close(file);
    errno = error;
    return EOF;
}

void Rename(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec)
{
    if (Fails("rename"))
        ec = std::error_code(errno, std::generic_category());
    else
        RealFileOps().rename(from, to, ec);
}

constexpr FileOps kFaultyOps{Open, Write, Flush, Sync, Close, Rename};

} // namespace

FaultyFiles::FaultyFiles(std::size_t failAt, int error)
    : m_failAt(failAt), m_error(error), m_previous(SetFileOpsForTesting(&kFaultyOps))
{
    g_active = this;
}

FaultyFiles::~FaultyFiles()
{
    g_active = nullptr;
    SetFileOpsForTesting(&m_previous);
}

bool FaultyFiles::Next(const char* name)
{
    m_calls.emplace_back(name);
    // The count is the size after adding this call, so with failAt 3 the third call fails. With
    // failAt 0 the size, at least 1, never matches.
    if (m_calls.size() != m_failAt)
        return false;
    errno = m_error;
    return true;
}

std::string FaultyFiles::FailingCall() const
{
    if (m_failAt == 0 || m_failAt > m_calls.size())
        return "no failing call";
    return m_calls[m_failAt - 1] + " #" + std::to_string(m_failAt) + " of " + std::to_string(m_calls.size());
}

} // namespace brindor::test
