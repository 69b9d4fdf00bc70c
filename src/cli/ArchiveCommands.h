#pragma once
// brindor-cli's commands of the site's shared archive (a PostgreSQL server):
//
//   archive init-server   creates or upgrades the schema and the roles
//   archive push          sends every listing of this laptop the server lacks
//   archive export --from DATE --to DATE [-o FILE] [--yes]
//                         the passages of a period across every laptop
//   history --server      every listing of every laptop
//
// each with --server CONNINFO (else server= of brindor.conf), --json and
// --encoding as the other commands. Exit codes: those of RunCli, and
// kExitServer when the server cannot be reached or refuses, or a push stops
// half-way (nothing is lost on the laptop).

#include "cli/Cli.h"

#include <string>
#include <vector>

namespace brindor::cli {

// True when `args` (args[0] the program) is one of these commands: its
// command is "archive", or "history" with --server.
bool IsArchiveCommandLine(const std::vector<std::string>& args);

// Runs one of them and returns its exit code.
int RunArchiveCommand(const std::vector<std::string>& args, const Environment& environment);

} // namespace brindor::cli
