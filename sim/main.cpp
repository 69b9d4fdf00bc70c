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

const char* const kUsage =
    "usage: xk40-sim [--link PATH] [--version 33] [--passages N] [--listing-file F]\n"
    "                [--second-version 32] [--second-passages 8] [--second-listing-file F]\n"
    "                [--fault FAULT]... [--pace N|Nbaud] [--replug MS]\n"
    "\n"
    "  --link PATH        also reach the reader through a symbolic link at PATH\n"
    "  --version V        the two-character version it reports (default 33; 32 and below\n"
    "                     take no site codes and no challenge exchange)\n"
    "  --passages N       memorised passages to serve (default 25)\n"
    "  --listing-file F   serve the raw bytes of F as the memory listing instead\n"
    "\n"
    "  A second reader stands behind the same line, as when one adapter is moved from\n"
    "  reader to reader; it answers once the line is swapped over (kill -USR1 PID, or\n"
    "  --fault swap:N). Each reader has its own version and memory: clearing one\n"
    "  leaves the other's.\n"
    "  --second-version V   the second reader's version (default 32: a version 33\n"
    "                       reading decodes its badges into other numbers)\n"
    "  --second-passages N  its memorised passages (default 8, unlike the first's)\n"
    "  --second-listing-file F  serve the raw bytes of F as its listing instead\n"
    "\n"
    "  --fault FAULT      misbehave (may be given twice: swap:N with one other fault):\n"
    "                       silent            answers nothing\n"
    "                       ct-only-y         answers CT with \"Y\" alone\n"
    "                       not-xk40          identifies as another device\n"
    "                       garbage           answers every frame with meaningless bytes\n"
    "                       endless           answers W with passages that never end\n"
    "                       unplug[:BYTES]    unplugs after BYTES of the listing (100)\n"
    "                       pause[:BYTES[:MS[:COUNT]]]\n"
    "                                         stops MS ms after BYTES of the listing (100,\n"
    "                                         2000), then again every BYTES bytes, COUNT\n"
    "                                         pauses in all (1)\n"
    "                       mute:CMD          leaves the command CMD unanswered (W, CW, SH ...)\n"
    "                       unplug-on:CMD     unplugs as soon as a CMD frame arrives (SH: during\n"
    "                                         the clock synchronisation)\n"
    "                       noise[:EVERY]     a stray byte after every EVERY bytes of the listing (7)\n"
    "                       in-noise[:N]      N stray bytes among the 18 hexadecimal characters\n"
    "                                         of the challenge sent after IN (3)\n"
    "                       swap:N            the other reader answers from the frame after the\n"
    "                                         next N on (once)\n"
    "                     an unplug happens once: the reader is plugged back in afterwards\n"
    "  --pace N|Nbaud     send N bytes per second, or as a line at N baud (ten bits a\n"
    "                     character), byte by byte as a real UART does\n"
    "  --replug MS        after an unplug, plug back in after MS ms (default 1000; 0: never);\n"
    "                     the device path changes, the link follows it\n"
    "\n"
    "Signals: SIGUSR1 moves the line over to the other reader (the port stays open);\n"
    "SIGINT and SIGTERM stop the simulator and remove the link.\n";

int Usage(FILE* out, int code)
{
    std::fputs(kUsage, out);
    return code;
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
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h")
            return Usage(stdout, 0);
        if (i + 1 >= argc)
            return Usage(stderr, 2);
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
            const auto parsed = brindor::sim::ParseFault(value);
            if (!parsed)
                return Usage(stderr, 2);
            if (parsed->fault == brindor::sim::Fault::SwapAfterFrames)
                swapAfter = parsed->frames;
            else
                fault = *parsed;
        } else if (option == "--pace") {
            const auto parsed = brindor::sim::ParsePace(value);
            if (!parsed)
                return Usage(stderr, 2);
            pace = *parsed;
        } else if (option == "--replug")
            replugMs = std::atoi(value.c_str());
        else
            return Usage(stderr, 2);
    }

    // The serving thread must not take the signals: main waits for them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        brindor::sim::SimulatedReader reader(link);
        reader.SetVersionOf(brindor::sim::kFirstReader, version);
        reader.SetVersionOf(brindor::sim::kSecondReader, secondVersion);
        reader.SetFault(fault);
        reader.SetSwapAfter(swapAfter);
        if (pace > 0)
            reader.SetPace(pace);
        reader.SetReplugAfter(std::chrono::milliseconds(std::max(replugMs, 0)));
        const auto readFile = [](const std::string& path) -> std::optional<std::string> {
            std::ifstream in(path, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "xk40-sim: cannot read %s\n", path.c_str());
                return std::nullopt;
            }
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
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
                reader.SetPassagesOf(memory.reader, brindor::sim::SamplePassages(memory.passages, memory.seed));
                continue;
            }
            const auto raw = readFile(memory.file);
            if (!raw)
                return 1;
            reader.SetListingOf(memory.reader, *raw);
        }
        std::printf("%s\n", reader.SlavePath().c_str());
        if (!link.empty())
            std::printf("link: %s\n", link.c_str());
        std::fflush(stdout);

        for (;;) {
            int received = 0;
            sigwait(&signals, &received);
            if (received != SIGUSR1)
                break;
            const int onLine = reader.Swap();
            std::fprintf(stderr, "xk40-sim: reader %d (version %s) now on the line\n", onLine + 1,
                         reader.VersionOf(onLine).c_str());
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "xk40-sim: %s\n", error.what());
        return 1;
    }
    return 0;
}
