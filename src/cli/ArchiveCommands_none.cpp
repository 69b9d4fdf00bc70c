#include "cli/ArchiveCommands.h"

#include "cli/CliText.h"

#include <algorithm>

namespace brindor::cli {

// A build without the site archive (no libpq): its commands are recognised
// and refused in words, never taken for unknown ones.
bool IsArchiveCommandLine(const std::vector<std::string>& args)
{
    return std::any_of(args.begin() + (args.empty() ? 0 : 1), args.end(),
                       [](const std::string& arg) { return arg == "archive" || arg.rfind("--server", 0) == 0; });
}

int RunArchiveCommand(const std::vector<std::string>&, const Environment& environment)
{
    TextOutput text(environment.localeCharset);
    text.Line(environment.err, "brindor-cli : l'archive du site (PostgreSQL) n'est pas disponible dans cette "
                               "version du programme. Poussez les lectures depuis un poste Linux.");
    return kExitUsage;
}

} // namespace brindor::cli
