// The laptop's archive: a badge search (a whole number, and a prefix) among
// 1,000,000 stored passages, through the index on the badge part of the
// passage lines. The archive is built once, in 100 listings of 10,000
// passages of different readers, in a temporary folder.

#include "archive/ListingArchive.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using namespace brindor;
namespace fs = std::filesystem;

constexpr int kListings = 100;
constexpr int kPassagesPerListing = 10000;

class MillionPassages {
public:
    MillionPassages() : m_dir(fs::temp_directory_path() / ("brindor-bench-archive-" + std::to_string(::getpid())))
    {
        fs::create_directories(m_dir);
        archive = std::make_unique<TListingArchive>((m_dir / "archive.sqlite").string());
        std::uint32_t seed = 12345;
        for (int n = 0; n < kListings; ++n) {
            ListingRecord record;
            record.readAt = MakeLocalTime(2024, 1 + n % 12, 1 + n % 28, 8, 0, 0);
            record.port = "ttyUSB" + std::to_string(n); // one reader each: nothing repeated
            record.version = "33";
            record.complete = true;
            for (int i = 0; i < kPassagesPerListing; ++i) {
                seed = seed * 1103515245u + 12345u;
                char line[32];
                std::snprintf(line, sizeof line, "%02d:%02d-%02d/%02d-%08u", i / 60 % 24, i % 60, 1 + i % 28,
                              1 + n % 12, seed % 100000000u);
                record.passageLines.push_back(record.lines.size());
                record.lines.emplace_back(line);
            }
            record.exportedLines = record.lines.size();
            archive->StoreListing(record);
        }
        // A badge known to be there, in the middle.
        target = archive->Lines(kListings / 2)[kPassagesPerListing / 2].substr(12);
    }
    ~MillionPassages()
    {
        archive.reset();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    std::unique_ptr<TListingArchive> archive;
    std::string target;

private:
    fs::path m_dir;
};

MillionPassages& Archive()
{
    static MillionPassages archive;
    return archive;
}

void FindBadgeAmongAMillion(benchmark::State& state)
{
    MillionPassages& million = Archive();
    const bool prefix = state.range(0) != 0;
    const std::string badge = prefix ? million.target.substr(0, 5) : million.target;
    std::size_t found = 0;
    for (auto _ : state) {
        found = million.archive->FindBadge(badge, prefix).size();
        benchmark::DoNotOptimize(found);
    }
    if (found == 0)
        state.SkipWithError("badge not found");
    state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(FindBadgeAmongAMillion)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
