// The site's shared archive on a PostgreSQL server (run through
// scripts/with-postgres, which starts a throw-away cluster; without a server
// the program says so and runs nothing):
//
// - BM_Push/N: a laptop archive of N passages (listings of 10,000) pushed to
//   an empty server, the whole push timed (the laptop's archive read, COPY,
//   the move into the archive tables with their indexes, the commits);
//   passages_per_s.
// - BM_BadgeSearch: the passages whose badge starts with six given digits,
//   among 1,000,000 passages on the server (100 listings of 10,000, written
//   by the server itself once); search_ms per search, through the badge
//   index.

#include "archive/ListingArchive.h"
#include "sitearchive/ServerArchive.h"

#include "BenchRun.h"

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <unistd.h>

namespace {

using namespace brindor;
namespace fs = std::filesystem;

constexpr int kPassagesPerListing = 10000;

// The benchmark's own database, dropped at the end.
std::string g_database;

bool ServerGiven()
{
    return std::getenv("BRINDOR_TEST_PG") || std::getenv("PGHOST");
}

void Exec(const std::string& connInfo, const std::string& sql)
{
    PGconn* conn = PQconnectdb(connInfo.c_str());
    PGresult* result = PQexec(conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        std::cerr << sql.substr(0, 60) << ": " << PQerrorMessage(conn);
    PQclear(result);
    PQfinish(conn);
}

std::string ConnInfo()
{
    return "dbname=" + g_database;
}

// A laptop archive of `passages` passages, in listings of 10,000 with
// 8-digit badges, made once per size.
std::string LocalArchive(int passages)
{
    const std::string path =
        (fs::temp_directory_path() / ("brindor-bench-" + std::to_string(::getpid()) + "-" + std::to_string(passages)) /
         "archive.sqlite")
            .string();
    if (fs::exists(path))
        return path;
    TListingArchive archive(path);
    std::mt19937 random(7);
    for (int done = 0; done < passages; done += kPassagesPerListing) {
        ListingRecord record;
        record.readAt = MakeLocalTime(2024, 3, 1 + (done / kPassagesPerListing) % 28, 9, 0, 0);
        record.port = "ttyUSB0";
        record.version = "33";
        record.complete = true;
        record.lines = {"---D\xE9"
                        "but de transmission---",
                        "Lecture m\xE9moire XK40"};
        const int count = std::min(kPassagesPerListing, passages - done);
        for (int i = 0; i < count; ++i) {
            char line[40];
            std::snprintf(line, sizeof line, "%02d:%02d-01/03-%08u", i / 60 % 24, i % 60,
                          static_cast<unsigned>(random() % 100000000));
            record.passageLines.push_back(record.lines.size());
            record.lines.push_back(line);
            record.raw += std::string("F") + line + "F";
        }
        record.lines.push_back(std::to_string(count) + " passage(s) enregistr\xE9(s)");
        record.exportedLines = record.lines.size();
        record.lines.push_back("");
        record.lines.push_back("---Fin de transmission---");
        if (!archive.StoreListing(record))
            std::abort();
    }
    return path;
}

void BM_Push(benchmark::State& state)
{
    const int passages = static_cast<int>(state.range(0));
    TListingArchive local(LocalArchive(passages));
    {
        TServerArchive server(ConnInfo());
        server.InitServer();
    }
    // Wall time: the work is the server's, the benchmark's own thread waits.
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Exec(ConnInfo(), "TRUNCATE brindor.listing, brindor.line, brindor.clearing");
        TServerArchive server(ConnInfo());
        server.Connect();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const PushResult result = server.Push(local);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (result.listingsSent * kPassagesPerListing < static_cast<std::size_t>(passages))
            state.SkipWithError("not everything was pushed");
    }
    state.counters["passages_per_s"] =
        static_cast<double>(passages) * static_cast<double>(state.iterations()) / seconds;
}
BENCHMARK(BM_Push)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BadgeSearch(benchmark::State& state)
{
    {
        TServerArchive server(ConnInfo());
        server.InitServer();
    }
    // One million passages written by the server itself, with pseudo-random
    // 8-digit badges.
    Exec(ConnInfo(), "TRUNCATE brindor.listing, brindor.line, brindor.clearing");
    Exec(ConnInfo(), "INSERT INTO brindor.listing (archive, local_id, machine, os_user, read_at, port, version, "
                     "complete, raw, line_count, export_lines, passages, new_passages) "
                     "SELECT '00000000-0000-4000-8000-000000000001', n, 'portable', 'technicien', "
                     "'2024-03-01'::timestamp + n * interval '1 hour', 'ttyUSB0', '33', true, '\\x', 10000, 10000, "
                     "10000, 10000 FROM generate_series(1, 100) n");
    Exec(ConnInfo(), "INSERT INTO brindor.line (archive, local_id, position, text, passage, occurrence, "
                     "first_local_id) SELECT '00000000-0000-4000-8000-000000000001', 1 + n / 10000, n % 10000, "
                     "convert_to('09:00-01/03-' || lpad(((n::bigint * 2654435761) % 100000000)::text, 8, '0'), "
                     "'UTF8'), true, 1, 1 + n / 10000 FROM generate_series(0, 999999) n");
    Exec(ConnInfo(), "ANALYZE brindor.line");

    TServerArchive server(ConnInfo());
    server.Connect();
    std::mt19937 random(11);
    std::size_t found = 0;
    double seconds = 0;
    for (auto _ : state) {
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "%06u", static_cast<unsigned>(random() % 1000000));
        const auto start = std::chrono::steady_clock::now();
        found += server.SearchBadge(prefix).size();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const auto searches = static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["search_ms"] = seconds * 1000.0 / searches;
    state.counters["hits_per_search"] = static_cast<double>(found) / searches;
}
BENCHMARK(BM_BadgeSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!ServerGiven()) {
        std::cout << "bench_server_archive: no PostgreSQL server, nothing run (scripts/with-postgres runs it)\n";
        return 0;
    }
    g_database = "brindor_bench_" + std::to_string(::getpid());
    Exec("", "CREATE DATABASE " + g_database);
    const int code = brindor::bench::RunBenchmarksFailingOnError();
    Exec("", "DROP DATABASE IF EXISTS " + g_database + " WITH (FORCE)");
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ec))
        if (entry.path().filename().string().rfind("brindor-bench-" + std::to_string(::getpid()) + "-", 0) == 0)
            fs::remove_all(entry.path(), ec);
    return code;
}
