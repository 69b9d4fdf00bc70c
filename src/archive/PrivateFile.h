#pragma once
// The archive's file is readable by its user only: it holds who passed where
// and when. One implementation per system.

#include <string>

namespace brindor {

// Creates `path` empty when it is missing, and makes it (new or not)
// readable and writable by its owner only. Returns 0, or the system's error
// code (errno here) when it cannot.
int CreatePrivateFile(const std::string& path);

} // namespace brindor
