// brindor-cli: the program entry. See Cli.h and packaging/man/brindor-cli.1.

#include "cli/Cli.h"

#include <clocale>
#include <cstdlib>

#ifdef _WIN32
#include "base/Platform_win.h"

#include <windows.h>

#include <io.h>
#include <shellapi.h>
#else
#include <langinfo.h>
#include <unistd.h>
#endif

#ifdef _WIN32
namespace {

// The arguments as typed, in UTF-8 (the C library's argv has them in the
// system's code page, which may lack some characters of a file name).
std::vector<std::string> Arguments()
{
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    for (int i = 0; wide && i < count; ++i)
        args.push_back(brindor::platform::win::Utf8(wide[i]));
    ::LocalFree(wide);
    return args;
}

bool IsConsole(std::FILE* file)
{
    DWORD mode = 0;
    return ::GetConsoleMode(reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file))), &mode) != 0;
}

UINT g_consoleCodePage = 0;

// A console shows UTF-8 once asked to (and gets its own code page back when
// the program ends); files and pipes get the system's code page, as other
// Windows programs write them.
std::string OutputCharset()
{
    if (IsConsole(stdout) || IsConsole(stderr)) {
        g_consoleCodePage = ::GetConsoleOutputCP();
        if (g_consoleCodePage != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8))
            std::atexit([] { ::SetConsoleOutputCP(g_consoleCodePage); });
        return "UTF-8";
    }
    return "CP" + std::to_string(::GetACP());
}

} // namespace
#endif

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    brindor::cli::InstallInterruptHandler();

    brindor::cli::Environment environment;
#ifdef _WIN32
    (void)argc;
    (void)argv;
    environment.inIsTerminal = ::_isatty(::_fileno(stdin)) != 0;
    environment.errIsTerminal = ::_isatty(::_fileno(stderr)) != 0;
    environment.localeCharset = OutputCharset();
    const std::vector<std::string> args = Arguments();
#else
    environment.inIsTerminal = ::isatty(STDIN_FILENO) == 1;
    environment.errIsTerminal = ::isatty(STDERR_FILENO) == 1;
    environment.localeCharset = ::nl_langinfo(CODESET);
    const std::vector<std::string> args(argv, argv + argc);
#endif
    const int code = brindor::cli::RunCli(args, environment);
    std::fflush(stdout);
    return code;
}
