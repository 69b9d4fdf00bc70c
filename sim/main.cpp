// xk40-sim: a simulated XK40 emergency reader on a pseudo-terminal.
//
//   xk40-sim [--link PATH] [--version 33] [--passages N] [--listing-file F]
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

int Usage()
{
    std::fprintf(stderr, "usage: xk40-sim [--link PATH] [--version 33] [--passages N] [--listing-file F]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string link;
    std::string version = "33";
    std::string listingFile;
    int passages = 25;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            return Usage();
        const std::string value = argv[++i];
        if (option == "--link")
            link = value;
        else if (option == "--version")
            version = value;
        else if (option == "--passages")
            passages = std::atoi(value.c_str());
        else if (option == "--listing-file")
            listingFile = value;
        else
            return Usage();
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
