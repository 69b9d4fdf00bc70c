// xk40-sim: a simulated XK40 emergency reader on a pseudo-terminal.
//
//   xk40-sim [--link PATH] [--version 33] [--passages N] [--listing-file F]
//            [--fault NAME[:BYTES]] [--pace BYTES_PER_SECOND]
//
// Prints the device path to open as the tool's serial port, then serves
// until SIGINT or SIGTERM, which remove the link on the way out. List the
// link in BRINDOR_EXTRA_PORTS to see it in the tool's port box.

#include "sim/SimulatedReader.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <pthread.h>
#include <string>

namespace {

const char* const kUsage = "usage: xk40-sim [--link PATH] [--version 33] [--passages N] [--listing-file F]\n"
                           "                [--fault NAME[:BYTES]] [--pace BYTES_PER_SECOND]\n"
                           "\n"
                           "  --link PATH        also reach the reader through a symbolic link at PATH\n"
                           "  --version V        the two-character version it reports (default 33; 32 and below\n"
                           "                     take no site codes and no challenge exchange)\n"
                           "  --passages N       memorised passages to serve (default 25)\n"
                           "  --listing-file F   serve the raw bytes of F as the memory listing instead\n"
                           "  --fault NAME       misbehave: silent, ct-only-y, not-xk40, garbage, endless,\n"
                           "                     unplug:BYTES (closes the line after BYTES of the listing)\n"
                           "  --pace N           send at most N bytes per second, as a slow line would\n";

int Usage(FILE* out, int code)
{
    std::fputs(kUsage, out);
    return code;
}

bool ParseFault(const std::string& text, brindor::sim::Fault& fault, std::size_t& unplugAfter)
{
    using brindor::sim::Fault;
    const std::string name = text.substr(0, text.find(':'));
    if (name == "silent")
        fault = Fault::Silent;
    else if (name == "ct-only-y")
        fault = Fault::CtOnlyY;
    else if (name == "not-xk40")
        fault = Fault::NotXK40;
    else if (name == "garbage")
        fault = Fault::Garbage;
    else if (name == "endless")
        fault = Fault::EndlessStream;
    else if (name == "unplug")
        fault = Fault::UnplugInDump;
    else
        return false;
    const auto colon = text.find(':');
    unplugAfter = colon == std::string::npos ? 100 : std::strtoul(text.c_str() + colon + 1, nullptr, 10);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::string link;
    std::string version = "33";
    std::string listingFile;
    int passages = 25;
    int pace = 0;
    brindor::sim::Fault fault = brindor::sim::Fault::None;
    std::size_t unplugAfter = 0;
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
        else if (option == "--fault") {
            if (!ParseFault(value, fault, unplugAfter))
                return Usage(stderr, 2);
        } else if (option == "--pace")
            pace = std::atoi(value.c_str());
        else
            return Usage(stderr, 2);
    }

    // The serving thread must not take the signals: main waits for them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        brindor::sim::SimulatedReader reader(link);
        reader.SetVersion(version);
        reader.SetFault(fault, unplugAfter);
        if (pace > 0)
            reader.SetPace(pace);
        if (!listingFile.empty()) {
            std::ifstream in(listingFile, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "xk40-sim: cannot read %s\n", listingFile.c_str());
                return 1;
            }
            reader.SetListing(std::string(std::istreambuf_iterator<char>(in), {}));
        } else {
            reader.SetPassages(brindor::sim::SamplePassages(passages, 40));
        }
        std::printf("%s\n", reader.SlavePath().c_str());
        if (!link.empty())
            std::printf("link: %s\n", link.c_str());
        std::fflush(stdout);

        int received = 0;
        sigwait(&signals, &received);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "xk40-sim: %s\n", error.what());
        return 1;
    }
    return 0;
}
