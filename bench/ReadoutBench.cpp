// The memory readout end to end: the simulated reader serves a listing of N
// passages on a pseudo-terminal as fast as it can, the tool reads it through
// TComPort in 20-character chunks, traces every chunk in the debug log,
// copies it to secours.log and turns it into memo lines, as the program does.
// The memo here keeps only a fingerprint of its lines, checked with the lines
// the readout returns against those the listing must give; the window's own
// memo is measured by bench_gui_readout.
//
// Reported per readout size, without and with the archive attached (as the
// program always runs): the CPU seconds of the tool, every thread but the simulated reader's (in all and per
// passage), the passages per second and how many times faster than a reader
// at 256000 baud could send them (both on wall time, which includes the final
// 275 ms read that waits for the line to fall silent and, with the archive,
// the durable commit), and the heap the readout needed at its peak. With the
// archive, also its file's bytes per passage stored and SQLite's own heap at
// its peak (SQLite allocates outside operator new: counted apart). The
// complexity fit is made on the tool thread's CPU time.
//
// BM_EndlessReadout: a reader that never stops sending, read with the
// readout's own byte bound and the archive; it fails unless the listing is
// cut at the bound and the archive stores no more than what was read.

#include "archive/ListingArchive.h"
#include "link/ComPort.h"
#include "log/Logger.h"
#include "operations/ReaderOperations.h"
#include "sim/SimulatedReader.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <malloc.h>
#include <new>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Heap accounting: the allocations of the tool, every thread of it (the
// listing is stored on the archive writer's thread), so the peak of one
// readout can be reported. The simulated reader serves a listing built
// beforehand and allocates next to nothing while it sends; what it does is
// counted with the rest.

namespace {

std::atomic<std::int64_t> g_heapNow{0};
std::atomic<std::int64_t> g_heapPeak{0};
std::atomic<bool> g_counted{false};

void* Allocate(std::size_t size)
{
    void* block = std::malloc(size == 0 ? 1 : size);
    if (!block)
        throw std::bad_alloc();
    if (!g_counted.load(std::memory_order_relaxed))
        return block;
    const auto bytes = static_cast<std::int64_t>(malloc_usable_size(block));
    const auto now = g_heapNow.fetch_add(bytes) + bytes;
    auto peak = g_heapPeak.load();
    while (now > peak && !g_heapPeak.compare_exchange_weak(peak, now)) {
    }
    return block;
}

void Release(void* block) noexcept
{
    if (!block)
        return;
    if (g_counted.load(std::memory_order_relaxed))
        g_heapNow.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(block)));
    std::free(block);
}

} // namespace

void* operator new(std::size_t size)
{
    return Allocate(size);
}
void* operator new[](std::size_t size)
{
    return Allocate(size);
}
void operator delete(void* block) noexcept
{
    Release(block);
}
void operator delete[](void* block) noexcept
{
    Release(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    Release(block);
}
void operator delete[](void* block, std::size_t) noexcept
{
    Release(block);
}

// ---------------------------------------------------------------------------

namespace {

namespace fs = std::filesystem;
using namespace brindor;

// The lines of a memo reduced to their number and a fingerprint (FNV-1a over
// their bytes, each line closed by a line feed), so that the check costs no
// heap of its own: the heap counted is the readout's.
struct LinesPrint {
    std::size_t count = 0;
    std::uint64_t hash = 14695981039346656037ull;

    void Add(const std::string& line)
    {
        for (const char ch : line)
            Mix(static_cast<unsigned char>(ch));
        Mix('\n');
        ++count;
    }
    void Mix(unsigned char byte)
    {
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    bool operator==(const LinesPrint&) const = default;
};

// The memo of the window, as the fingerprint of its lines.
class MemoView final : public IMainView {
public:
    void ShowPage(int) override {}
    void MemoClear() override { lines = {}; }
    void MemoAdd(const std::string& line) override { lines.Add(line); }
    void MemoDeleteLast() override {}
    bool RawCopyChecked() const override { return true; }
    bool ProxBadgesChecked() const override { return false; }
    bool CricBadges() const override { return false; }
    void KeepAlive() override {}

    LinesPrint lines;
};

// What the memo must show for `passages` from a reader of version "32".
LinesPrint ExpectedLines(const std::vector<sim::Passage>& passages)
{
    const auto two = [](int value) {
        return std::string(1, static_cast<char>('0' + value / 10)) + char('0' + value % 10);
    };
    LinesPrint expected;
    expected.Add(kBeginLine);
    expected.Add(kListingStartLine);
    for (const sim::Passage& p : passages)
        expected.Add(two(p.hour) + ":" + two(p.minute) + "-" + two(p.day) + "/" + two(p.month) + "-" + p.badge);
    expected.Add(std::to_string(passages.size()) + kCountLineSuffix);
    expected.Add("");
    expected.Add(kEndLine);
    return expected;
}

// The processor time of the tool: the whole process (the readout's thread,
// the archive writer's) less the simulated reader's serving thread.
double ToolCpuSeconds(const sim::SimulatedReader& reader)
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 - reader.ServingCpuSeconds();
}

// A reader at 256000 baud, 8 data bits, no parity, one stop bit: ten bits a byte.
constexpr double kReaderBytesPerSecond = 256000.0 / 10.0;

void BM_Readout(benchmark::State& state)
{
    const auto passages = static_cast<int>(state.range(0));
    // With the archive attached, as the program always runs it.
    const bool archived = state.range(1) != 0;
    g_counted = true;
    const fs::path folder = fs::temp_directory_path() / ("brindor-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path previousDir = fs::current_path();
    fs::current_path(folder);
    {
        TLogger logger((folder / "bench.log.txt").string());
        AppLogger = &logger;

        sim::SimulatedReader reader;
        reader.SetVersion("32");
        const auto sample = sim::SamplePassages(passages, 1);
        const LinesPrint expected = ExpectedLines(sample);
        const double listingBytes = static_cast<double>(sim::ListingOf(sample).size());
        reader.SetPassages(sample);
        TComPort port;
        port.SetPort(reader.SlavePath());
        port.Timeouts().SetReadTotalMultiplier(1);
        port.Timeouts().SetReadTotalConstant(255);
        TReaderSession session(port);
        MemoView view;
        TReaderOperations operations(session, view, [] { return std::string(); });
        // The largest listing (1,000,000 passages, about 18 MiB) is far
        // beyond any reader's memory and beyond the readout's guard.
        operations.SetReadoutByteLimit(static_cast<std::size_t>(listingBytes) + 1024);
        const std::string archivePath = (folder / "archive.sqlite").string();
        TListingArchive archive(archivePath);
        if (archived)
            operations.SetArchive(&archive, [] { return std::string("bench"); });
        session.ConnectReader();

        std::int64_t peakBytes = 0;
        std::int64_t sqlitePeak = 0;
        double wallSeconds = 0;
        double cpuSeconds = 0;
        for (auto _ : state) {
            state.PauseTiming();
            view.MemoClear();
            g_heapPeak = g_heapNow.load();
            const auto baseline = g_heapNow.load();
            sqlite3_memory_highwater(1);
            const auto wallStart = std::chrono::steady_clock::now();
            const double cpuStart = ToolCpuSeconds(reader);
            state.ResumeTiming();

            {
                const ReadoutResult& result = operations.ReadMemory();

                state.PauseTiming();
                cpuSeconds += ToolCpuSeconds(reader) - cpuStart;
                wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
                peakBytes = std::max<std::int64_t>(peakBytes, g_heapPeak.load() - baseline);
                sqlitePeak = std::max<std::int64_t>(sqlitePeak, sqlite3_memory_highwater(0));
                LinesPrint returned;
                for (const std::string& line : result.lines)
                    returned.Add(line);
                if (!(view.lines == expected) || !(returned == expected))
                    state.SkipWithError("the readout lost or changed lines");
                else if (!result.IsComplete())
                    state.SkipWithError(("the listing is incomplete: " + result.IncompleteReason()).c_str());
                else if (archived && !operations.LastListingId())
                    state.SkipWithError("the listing was not stored in the archive");
            }
            state.ResumeTiming();
        }

        const double readouts = static_cast<double>(state.iterations());
        state.counters["passages/s"] = passages * readouts / wallSeconds;
        state.counters["cpu_s"] = cpuSeconds / readouts;
        state.counters["cpu_us/passage"] = cpuSeconds / readouts / passages * 1e6;
        // How many times faster than the reader can send the listing.
        state.counters["x_256000_baud"] = listingBytes / kReaderBytesPerSecond / (wallSeconds / readouts);
        state.counters["peak_heap_MiB"] = static_cast<double>(peakBytes) / (1024.0 * 1024.0);
        state.counters["heap_B/passage"] = static_cast<double>(peakBytes) / passages;
        if (archived) {
            std::error_code ec;
            const auto bytes = fs::file_size(archivePath, ec);
            state.counters["archive_B/passage"] = static_cast<double>(bytes) / (passages * readouts);
            state.counters["sqlite_peak_MiB"] = static_cast<double>(sqlitePeak) / (1024.0 * 1024.0);
        }
        state.SetComplexityN(passages);
        AppLogger = nullptr;
    }
    g_counted = false;
    fs::current_path(previousDir);
    std::error_code ec;
    fs::remove_all(folder, ec);
}

// CI runs the 10,000 size alone (--benchmark_filter='BM_Readout/passages:10000/');
// the 1,000,000 size (an 18 MiB listing) takes some 10 to 20 s with its set-up,
// about a minute more with the archive. The archive is the same file across the
// three readouts of a size: the second and third repeat the first, as a
// reader read again before its clearing.
BENCHMARK(BM_Readout)
    ->ArgNames({"passages", "archive"})
    ->ArgsProduct({{1000, 10000, 100000, 1000000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The fixed costs at a real speed: 1,000 passages from a reader sending byte
// by byte at 19200 baud. overhead_s is the time beyond the listing's own time
// on the wire (the line-quiet check, the handshake and the final silence).
void BM_PacedReadout(benchmark::State& state)
{
    constexpr int kBaud = 19200;
    const fs::path folder = fs::temp_directory_path() / ("brindor-bench-paced-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path previousDir = fs::current_path();
    fs::current_path(folder);
    {
        sim::SimulatedReader reader;
        reader.SetVersion("32");
        const auto sample = sim::SamplePassages(static_cast<int>(state.range(0)), 1);
        const double listingBytes = static_cast<double>(sim::ListingOf(sample).size()) + 3; // W, 5, 3
        reader.SetPassages(sample);
        reader.SetLineSpeed(kBaud);
        TComPort port;
        port.SetPort(reader.SlavePath());
        port.SetBaudRate(TBaudRate::br19200);
        port.Timeouts().SetReadTotalMultiplier(1);
        port.Timeouts().SetReadTotalConstant(255);
        TReaderSession session(port);
        MemoView view;
        TReaderOperations operations(session, view, [] { return std::string(); });
        double overhead = 0;
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            const ReadoutResult& result = operations.ReadMemory();
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            overhead += elapsed - listingBytes * 10.0 / kBaud;
            if (!result.IsComplete())
                state.SkipWithError("the listing is incomplete");
        }
        state.counters["overhead_s"] = overhead / static_cast<double>(state.iterations());
    }
    fs::current_path(previousDir);
    std::error_code ec;
    fs::remove_all(folder, ec);
}
BENCHMARK(BM_PacedReadout)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

// A reader that never stops sending, read with the readout's own byte bound
// (TReaderOperations::kReadoutByteLimit) and the archive attached: the
// listing is cut at the bound and the archive stores that much and no more.
// Reported: the bytes received and the archive's file after the readout,
// the heap of the tool and SQLite's at their peak, the CPU seconds.
void BM_EndlessReadout(benchmark::State& state)
{
    g_counted = true;
    const fs::path folder = fs::temp_directory_path() / ("brindor-bench-endless-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path previousDir = fs::current_path();
    fs::current_path(folder);
    {
        TLogger logger((folder / "bench.log.txt").string());
        AppLogger = &logger;
        sim::SimulatedReader reader;
        reader.SetVersion("32");
        reader.SetFault(sim::Fault::EndlessStream);
        TComPort port;
        port.SetPort(reader.SlavePath());
        port.Timeouts().SetReadTotalMultiplier(1);
        port.Timeouts().SetReadTotalConstant(255);
        TReaderSession session(port);
        MemoView view;
        TReaderOperations operations(session, view, [] { return std::string(); });
        const std::string archivePath = (folder / "archive.sqlite").string();
        TListingArchive archive(archivePath);
        operations.SetArchive(&archive, [] { return std::string("bench"); });
        session.ConnectReader();

        constexpr std::size_t kBound = TReaderOperations::kReadoutByteLimit;
        std::int64_t peakBytes = 0;
        std::int64_t sqlitePeak = 0;
        double cpuSeconds = 0;
        double received = 0;
        for (auto _ : state) {
            state.PauseTiming();
            g_heapPeak = g_heapNow.load();
            const auto baseline = g_heapNow.load();
            sqlite3_memory_highwater(1);
            const double cpuStart = ToolCpuSeconds(reader);
            state.ResumeTiming();
            const ReadoutResult& result = operations.ReadMemory();
            state.PauseTiming();
            cpuSeconds += ToolCpuSeconds(reader) - cpuStart;
            peakBytes = std::max<std::int64_t>(peakBytes, g_heapPeak.load() - baseline);
            sqlitePeak = std::max<std::int64_t>(sqlitePeak, sqlite3_memory_highwater(0));
            received = static_cast<double>(result.raw.size());
            const std::optional<ListingSummary> stored =
                operations.LastListingId() ? archive.Listing(*operations.LastListingId()) : std::nullopt;
            if (result.stop != ReadoutStop::Endless)
                state.SkipWithError("the endless listing was not cut at the readout's bound");
            else if (result.raw.size() <= kBound || result.raw.size() > kBound + TReaderOperations::kReadoutChunk)
                state.SkipWithError("the listing was not cut at the readout's bound");
            else if (!stored || stored->complete || stored->rawBytes != static_cast<std::int64_t>(result.raw.size()) ||
                     stored->passages != result.passages)
                state.SkipWithError("the archive did not store the listing as it was cut");
            state.ResumeTiming();
        }
        const double readouts = static_cast<double>(state.iterations());
        std::error_code ec;
        state.counters["received_MiB"] = received / (1024.0 * 1024.0);
        state.counters["archive_MiB"] = static_cast<double>(fs::file_size(archivePath, ec)) / (1024.0 * 1024.0);
        state.counters["peak_heap_MiB"] = static_cast<double>(peakBytes) / (1024.0 * 1024.0);
        state.counters["sqlite_peak_MiB"] = static_cast<double>(sqlitePeak) / (1024.0 * 1024.0);
        state.counters["cpu_s"] = cpuSeconds / readouts;
        AppLogger = nullptr;
    }
    g_counted = false;
    fs::current_path(previousDir);
    std::error_code ec;
    fs::remove_all(folder, ec);
}
BENCHMARK(BM_EndlessReadout)->Unit(benchmark::kMillisecond)->Iterations(1);
