#pragma once
// The French explanation the window adds under a file error, so that the
// operator learns which file is concerned and what to do about it. The
// errors' own messages stay as they are; these texts come on top.

#include <string>

namespace brindor {

enum class FileUse { Reading, Writing };

// What the error code `code` means for `path` used that way, in a sentence
// or two naming the file (or its folder) and the way out; the empty text for
// code 0. Looks at the disk to tell a file that cannot be written from a
// folder that cannot be. Windows-1252, like every core text (the path is
// converted from the file system's UTF-8).
std::string ExplainFileError(int code, const std::string& path, FileUse use);

// The path as a Windows-1252 text for a message, between French quotes.
std::string QuotedPath(const std::string& path);

} // namespace brindor
