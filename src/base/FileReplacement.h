#pragma once
// Replacing a file's whole content safely: the one rule shared by the
// settings files, the site-code file and the export.

#include <cstddef>
#include <cstdio>
#include <string>

namespace brindor {

// Why `targetPath` may not be replaced, as an errno value, or 0 when it may:
// EISDIR for a folder; platform::NotRegularFileCode() for a named pipe, a
// device or a socket; EACCES for a file or a folder with no write permission
// bit at all (the system's own check passes for root whatever the bits say,
// so a read-only file stays read-only for every user); the error of opening
// an existing file for writing. A symbolic link is judged by its target.
int ReplacementRefusal(const std::string& targetPath);

// A file's new content, written beside it under a temporary name and put in
// its place only once complete: a failure at any point leaves the file as it
// was and removes the temporary file. The replacement gets the owner (when
// run as root), the group (when the user may set it) and the permission bits
// of the file it replaces, not its hard links; a new file in a folder that
// grants nothing to others is readable by its owner only. A symbolic link is
// followed, so the file it points to is replaced and the link stays.
class TFileReplacement {
public:
    // Who may read a file that did not exist before: the system's default
    // (umask), or its owner alone whatever the umask (for secrets). A file
    // that exists keeps its own permission bits either way.
    enum class NewFileAccess { Default, OwnerOnly };

    // Checks that the target may be replaced (ReplacementRefusal), then
    // creates the temporary file in its folder. Throws std::system_error with
    // the system's error code when either fails.
    explicit TFileReplacement(const std::string& targetPath, NewFileAccess access = NewFileAccess::Default);
    ~TFileReplacement();
    TFileReplacement(const TFileReplacement&) = delete;
    TFileReplacement& operator=(const TFileReplacement&) = delete;

    // Appends bytes. Throws std::system_error.
    void Write(const void* data, std::size_t size);

    // Flushes the content to disk and renames it over the target. Throws
    // std::system_error (the target is then untouched).
    void Commit();

private:
    std::string m_target;
    std::string m_temporary;
    std::FILE* m_file = nullptr;
};

} // namespace brindor
