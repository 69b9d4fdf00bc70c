#pragma once
// The file calls that put new content on disk (create, write, flush, sync,
// close, rename), behind one table so tests can make any of them fail: the
// file replacement and the readout's raw copy go through it. Production
// always uses the real calls; only tests install another table.

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace brindor {

struct FileOps {
    // As std::fopen, std::fwrite, std::fflush and std::fclose (errno set on
    // failure; close releases the stream even when it fails).
    std::FILE* (*open)(const char* path, const char* mode);
    std::size_t (*write)(const void* data, std::size_t size, std::size_t count, std::FILE* file);
    int (*flush)(std::FILE* file);
    // Hands the stream's written bytes to the disk (fsync); 0 or -1 with errno.
    int (*sync)(std::FILE* file);
    int (*close)(std::FILE* file);
    // As std::filesystem::rename with an error code.
    void (*rename)(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);
};

// The real calls.
const FileOps& RealFileOps();

// The table in use.
const FileOps& Files();

// Tests only: installs `ops` (copied) and returns the table it replaces;
// nullptr restores the real calls. Not thread-safe: install before any file
// work starts.
FileOps SetFileOpsForTesting(const FileOps* ops);

} // namespace brindor
