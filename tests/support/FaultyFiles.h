#pragma once
// A file layer that fails on demand, as a full disk or a failing device
// would: installed as the program's file calls (base/FileOps.h) for its
// lifetime, it counts every create, write, flush, sync, close and rename of
// the file replacements and the raw copy, and makes the N-th one fail.

#include "base/FileOps.h"

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

namespace brindor::test {

class FaultyFiles {
public:
    // `failAt` counts from 1; 0 only counts. The failing call sets `error`.
    // A failing write writes half of its bytes; a failing close still
    // releases the stream; the other calls fail without doing anything.
    explicit FaultyFiles(std::size_t failAt = 0, int error = ENOSPC);
    ~FaultyFiles();
    FaultyFiles(const FaultyFiles&) = delete;
    FaultyFiles& operator=(const FaultyFiles&) = delete;

    // The calls so far, by name ("open", "write", "flush", "sync", "close",
    // "rename"), in order.
    const std::vector<std::string>& Calls() const { return m_calls; }
    // Whether the call that was to fail came.
    bool Failed() const { return m_failAt != 0 && m_calls.size() >= m_failAt; }
    // "write #3 of 7" for messages.
    std::string FailingCall() const;

    // Counts a call; true when this one is to fail (errno is then set).
    bool Next(const char* name);

private:
    std::size_t m_failAt;
    int m_error;
    std::vector<std::string> m_calls;
    FileOps m_previous;
};

} // namespace brindor::test
