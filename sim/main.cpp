// xk40-sim: a simulated XK40 emergency reader on a pseudo-terminal.
//
//   xk40-sim [--link PATH] [--version 33] [--passages N] [--listing-file F]
//            [--second-version 32] [--second-passages 8] [--second-listing-file F]
//            [--fault FAULT]... [--pace N|Nbaud] [--replug MS]
//
// Prints the device path to open as the tool's serial port, then serves
// until SIGINT or SIGTERM, which remove the link on the way out. SIGUSR1
// moves the line over to the other reader. List the link in
// BRINDOR_EXTRA_PORTS to see it in the tool's port box.

#include "sim/SimulatedReader.h"
#include "sim/Usage.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <pthread.h>
#include <string>

namespace {

// Prints the full help to `out` and hands back `code`, so each caller can return the exit status
// in one statement.
int Usage(FILE* out, int code)
{
    std::fputs(brindor::sim::kUsage, out);
    return code;
}

// A wrong command line: one line that names what is wrong, not the whole help.
int Refuse(const std::string& what)
{
    // Returns 2 as the exit status for a bad command line; reading errors and exceptions return 1.
    std::fprintf(stderr, "xk40-sim : %s ; voir xk40-sim --help\n", what.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string link;
    std::string version = "33";
    std::string listingFile;
    int passages = 25;
    std::string secondVersion = brindor::sim::kSecondReaderVersion;
    std::string secondListingFile;
    int secondPassages = brindor::sim::kSecondReaderPassages;
    std::optional<std::size_t> swapAfter;
    double pace = 0;
    int replugMs = 1000;
    brindor::sim::FaultSetting fault;
    // Every option except --help/-h takes the next argument as its value, so an unknown option
    // given last is refused as a missing value, not as an unknown option.
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h")
            return Usage(stdout, 0);
        if (i + 1 >= argc)
            return Refuse("valeur manquante après " + option);
        const std::string value = argv[++i];
        if (option == "--link")
            link = value;
        else if (option == "--version")
            version = value;
        else if (option == "--passages")
            passages = std::atoi(value.c_str());
        else if (option == "--listing-file")
            listingFile = value;
        else if (option == "--second-version")
            secondVersion = value;
        else if (option == "--second-passages")
            secondPassages = std::atoi(value.c_str());
        else if (option == "--second-listing-file")
            secondListingFile = value;
        else if (option == "--fault") {
            // If --fault is repeated, the last line fault wins, and a "swap:N" only arms the swap
            // without replacing an earlier line fault.
            const auto parsed = brindor::sim::ParseFault(value);
            if (!parsed)
                return Refuse("panne inconnue ou mal formée « " + value + " »");
            if (parsed->fault == brindor::sim::Fault::SwapAfterFrames)
                swapAfter = parsed->frames;
            else
                fault = *parsed;
        } else if (option == "--pace") {
            // "19200baud" yields 1920 bytes per second, ten bits per character.
            const auto parsed = brindor::sim::ParsePace(value);
            if (!parsed)
                return Refuse("rythme incorrect « " + value + " » (N ou Nbaud, par exemple 19200baud)");
            pace = *parsed;
        } else if (option == "--replug")
            replugMs = std::atoi(value.c_str());
        else
            return Refuse("option inconnue « " + option + " »");
    }

    // The serving thread must not take the signals: main waits for them.
    sigset_t signals;
    // SIGINT, SIGTERM and SIGUSR1 are blocked before the reader exists, so the serving thread it
    // starts inherits the mask and they stay pending for sigwait below.
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        brindor::sim::SimulatedReader reader(link);
        reader.SetVersionOf(brindor::sim::kFirstReader, version);
        reader.SetVersionOf(brindor::sim::kSecondReader, secondVersion);
        // Always applied: with no --fault this sets Fault::None.
        reader.SetFault(fault);
        reader.SetSwapAfter(swapAfter);
        // At the default pace of 0, SetPace is not called and answers go out as fast as possible.
        if (pace > 0)
            reader.SetPace(pace);
        // A negative --replug, or one atoi cannot read (0), means only an explicit Replug plugs
        // the reader back in; the default is 1000 ms.
        reader.SetReplugAfter(std::chrono::milliseconds(std::max(replugMs, 0)));
        // Reads the whole file as raw bytes, or reports it on stderr and yields nothing.
        const auto readFile = [](const std::string& path) -> std::optional<std::string> {
            std::ifstream in(path, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "xk40-sim : impossible de lire %s\n", path.c_str());
                return std::nullopt;
            }
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        // Each row holds a reference to its listing-file string, which outlives the loop; the
        // seeds make the sample passages the same on every run.
        const struct {
            int reader;
            const std::string& file;
            int passages;
            std::uint32_t seed;
        } memories[] = {
            {brindor::sim::kFirstReader, listingFile, passages, 40},
            {brindor::sim::kSecondReader, secondListingFile, secondPassages, brindor::sim::kSecondReaderSeed}};
        for (const auto& memory : memories) {
            if (memory.file.empty()) {
                // With no listing file, the reader gets generated sample passages instead.
                reader.SetPassagesOf(memory.reader, brindor::sim::SamplePassages(memory.passages, memory.seed));
                continue;
            }
            const auto raw = readFile(memory.file);
            // Returning from inside the try destroys the reader, which stops serving and removes
            // the link.
            if (!raw)
                return 1;
            reader.SetListingOf(memory.reader, *raw);
        }
        // The slave path goes out first on its own line and is flushed, so a script reading stdout
        // through a pipe gets it at once.
        std::printf("%s\n", reader.SlavePath().c_str());
        if (!link.empty())
            std::printf("link: %s\n", link.c_str());
        std::fflush(stdout);

        for (;;) {
            int received = 0;
            // Sleeps until one of the blocked signals arrives; SIGINT or SIGTERM end the loop, and
            // leaving the try destroys the reader and removes the link.
            sigwait(&signals, &received);
            if (received != SIGUSR1)
                break;
            const int onLine = reader.Swap();
            // Readers are shown as 1 and 2, one more than kFirstReader and kSecondReader.
            std::fprintf(stderr, "xk40-sim : le lecteur %d (version %s) est maintenant sur la liaison\n", onLine + 1,
                         reader.VersionOf(onLine).c_str());
        }
    } catch (const std::exception& error) {
        // Covers the std::system_error the constructor throws when the pseudo-terminal or link
        // cannot be made.
        std::fprintf(stderr, "xk40-sim: %s\n", error.what());
        return 1;
    }
    return 0;
}
