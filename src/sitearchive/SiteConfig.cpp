/*
 * Reads brindor.conf and checks server connection strings. ReadSiteSetting scans key=value lines.
 * ConfiguredServer reads the "server" key from the file that ConfigFileToRead picks. ResolveServer
 * takes the given string, or else the file's, and passes it through CheckConnInfo, which lets
 * libpq parse it and refuses a string it cannot parse or one holding a non-empty password.
 */
#include "sitearchive/SiteConfig.h"

#include "base/Locations.h"
#include "base/Win1252.h"
#include "sitearchive/ServerArchive.h"

#include <libpq-fe.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace brindor {

namespace {

// Example: "  a b \r" gives "a b"; a line of blanks only gives an empty string.
std::string Trimmed(const std::string& text)
{
    const char* blanks = " \t\r\n";
    const std::size_t start = text.find_first_not_of(blanks);
    if (start == std::string::npos)
        return {};
    return text.substr(start, text.find_last_not_of(blanks) - start + 1);
}

} // namespace

std::optional<std::string> ReadSiteSetting(const std::string& path, const std::string& key)
{
    // A regular file only: a pipe in its place is never waited on.
    std::error_code ec;
    // The error_code form never throws, so a missing or unreadable path simply gives nothing.
    if (!std::filesystem::is_regular_file(path, ec))
        return std::nullopt;
    // Binary mode keeps the "\r" of CRLF lines, and Trimmed removes it.
    std::ifstream file(path, std::ios::binary);
    std::optional<std::string> value;
    for (std::string line; std::getline(file, line);) {
        const std::string text = Trimmed(line);
        if (text.empty() || text[0] == '#' || text[0] == ';')
            continue;
        const std::size_t equals = text.find('=');
        // Keys are compared after trimming and with case kept, so "server = x" matches "server".
        if (equals == std::string::npos || Trimmed(text.substr(0, equals)) != key)
            continue;
        const std::string found = Trimmed(text.substr(equals + 1));
        // The last matching line wins. "server=a" followed by "server=" gives nothing.
        value = found.empty() ? std::nullopt : std::optional<std::string>(found);
    }
    return value;
}

std::optional<std::string> ConfiguredServer()
{
    return ReadSiteSetting(ConfigFileToRead(kSiteConfigFileName), "server");
}

void CheckConnInfo(const std::string& connInfo)
{
    char* error = nullptr;
    // The unique_ptr frees libpq's option array on every path, throws included.
    std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(PQconninfoParse(connInfo.c_str(), &error),
                                                                         &PQconninfoFree);
    if (!options) {
        // error may be null; libpq's text is converted to Windows-1252 for the message and freed
        // with PQfreemem.
        const std::string detail = error ? Utf8ToWin1252(error) : std::string();
        PQfreemem(error);
        throw EServerError(ServerFailure::BadConnInfo,
                           ServerFailureMessage(ServerFailure::BadConnInfo, ServerTask::Connect, Trimmed(detail)));
    }
    // libpq ends the option array with an entry whose keyword is null.
    for (const PQconninfoOption* option = options.get(); option->keyword; ++option) {
        // An empty "password=" is let through; only a value is refused.
        if (std::string(option->keyword) == "password" && option->val && *option->val)
            throw EServerError(ServerFailure::BadConnInfo,
                               "Le mot de passe du serveur ne s'\xE9"
                               "crit ni dans brindor.conf ni sur la ligne de commande : retirez \"password=\" de la "
                               "cha\xEEne de connexion et mettez-le dans ~/.pgpass (mode 0600) ou dans le fichier de "
                               "service de PostgreSQL.");
    }
}

std::string ResolveServer(const std::optional<std::string>& given)
{
    std::string connInfo;
    // An empty --server counts as absent and falls back to the file.
    if (given && !given->empty())
        connInfo = *given;
    else if (const std::optional<std::string> configured = ConfiguredServer())
        connInfo = *configured;
    else
        throw EServerError(ServerFailure::NotConfigured,
                           ServerFailureMessage(ServerFailure::NotConfigured, ServerTask::Connect));
    CheckConnInfo(connInfo);
    return connInfo;
}

} // namespace brindor
