// The laptop's archive: a badge search (a whole number, and a prefix) among
// 100,000 and 1,000,000 stored passages, through the index on the badge part
// of the passage lines. Each archive is built once, in listings of 10,000
// passages of different readers, in a temporary folder.

#include "archive/ListingArchive.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using namespace brindor;
namespace fs = std::filesystem;

constexpr int kPassagesPerListing = 10000;

class StoredPassages {
public:
    explicit StoredPassages(std::int64_t passages)
        : m_dir(fs::temp_directory_path() /
                ("brindor-bench-archive-" + std::to_string(::getpid()) + "-" + std::to_string(passages)))
    {
        const int kListings = static_cast<int>(passages / kPassagesPerListing);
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
    ~StoredPassages()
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

StoredPassages& Archive(std::int64_t passages)
{
    static std::map<std::int64_t, std::unique_ptr<StoredPassages>> archives;
    std::unique_ptr<StoredPassages>& archive = archives[passages];
    if (!archive)
        archive = std::make_unique<StoredPassages>(passages);
    return *archive;
}

void FindBadgeAmong(benchmark::State& state)
{
    StoredPassages& stored = Archive(state.range(0));
    const bool prefix = state.range(1) != 0;
    const std::string badge = prefix ? stored.target.substr(0, 5) : stored.target;
    std::size_t found = 0;
    for (auto _ : state) {
        found = stored.archive->FindBadge(badge, prefix).size();
        benchmark::DoNotOptimize(found);
    }
    if (found == 0)
        state.SkipWithError("badge not found");
    state.counters["found"] = static_cast<double>(found);
}
// Arguments: passages stored, and 1 for a prefix search.
BENCHMARK(FindBadgeAmong)
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace
