// brindor-cli: the program entry. See Cli.h and packaging/man/brindor-cli.1.

#include "cli/Cli.h"

#include <clocale>
#include <langinfo.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    brindor::cli::InstallInterruptHandler();

    brindor::cli::Environment environment;
    environment.inIsTerminal = ::isatty(STDIN_FILENO) == 1;
    environment.errIsTerminal = ::isatty(STDERR_FILENO) == 1;
    environment.localeCharset = ::nl_langinfo(CODESET);
    const int code = brindor::cli::RunCli(std::vector<std::string>(argv, argv + argc), environment);
    std::fflush(stdout);
    return code;
}
