#pragma once
// brindor.conf: the site's settings that the laptops share, in the user's
// settings folder (or, for every user, beside the program; see
// base/Locations.h). One setting for now:
//
//   # the site's shared archive (a libpq connection string or URI)
//   server=host=archive.site.example dbname=brindor sslmode=verify-full
//
// Lines "key=value"; the value is the rest of the line, blanks around it
// removed; lines starting with "#" or ";" and blank lines are comments.
// Never a password: libpq takes it from ~/.pgpass or the service file.

#include <optional>
#include <string>

namespace brindor {

inline constexpr char kSiteConfigFileName[] = "brindor.conf";

// The value of `key` in the file at `path`; nothing when the file or the key
// is missing (an empty value counts as missing).
std::optional<std::string> ReadSiteSetting(const std::string& path, const std::string& key);

// The server of brindor.conf (the user's own, else the administrator's).
std::optional<std::string> ConfiguredServer();

// The connection string to use: `given` when it is not empty (--server),
// else brindor.conf's. Throws EServerError: NotConfigured when there is
// none, BadConnInfo when it cannot be read or holds a password.
std::string ResolveServer(const std::optional<std::string>& given);

// Throws EServerError(BadConnInfo) unless libpq can read `connInfo` and it
// holds no password.
void CheckConnInfo(const std::string& connInfo);

} // namespace brindor
