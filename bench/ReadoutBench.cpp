// The memory readout end to end: the simulated reader serves a listing of N
// passages on a pseudo-terminal as fast as it can, the tool reads it through
// TComPort in 20-character chunks, traces every chunk in the debug log,
// copies it to secours.log and turns it into memo lines, as the program does.
//
// Reported per readout size: the CPU seconds of the tool's thread, the
// passages per second and how many times faster than a reader at 256000 baud
// could send them (both on wall time, which includes the final 275 ms read
// that waits for the line to fall silent), and the heap the readout needed at
// its peak. The complexity fit is made on the tool thread's CPU time.

#include "link/ComPort.h"
#include "log/Logger.h"
#include "operations/ReaderOperations.h"
#include "sim/SimulatedReader.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <malloc.h>
#include <new>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Heap accounting: every allocation of the process, so the peak of one
// readout can be reported.

namespace {

std::atomic<std::int64_t> g_heapNow{0};
std::atomic<std::int64_t> g_heapPeak{0};

void* Allocate(std::size_t size)
{
    void* block = std::malloc(size == 0 ? 1 : size);
    if (!block)
        throw std::bad_alloc();
    const auto now = g_heapNow.fetch_add(static_cast<std::int64_t>(malloc_usable_size(block))) +
                     static_cast<std::int64_t>(malloc_usable_size(block));
    auto peak = g_heapPeak.load();
    while (now > peak && !g_heapPeak.compare_exchange_weak(peak, now)) {
    }
    return block;
}

void Release(void* block) noexcept
{
    if (!block)
        return;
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

// The memo of the window, kept as its lines.
class MemoView final : public IMainView {
public:
    void ShowPage(int) override {}
    void MemoClear() override { lines.clear(); }
    void MemoAdd(const std::string& line) override { lines.push_back(line); }
    void MemoDeleteLast() override { lines.pop_back(); }
    bool RawCopyChecked() const override { return true; }
    bool ProxBadgesChecked() const override { return false; }
    bool CricBadges() const override { return false; }
    void KeepAlive() override {}

    std::vector<std::string> lines;
};

double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A reader at 256000 baud, 8 data bits, no parity, one stop bit: ten bits a byte.
constexpr double kReaderBytesPerSecond = 256000.0 / 10.0;

void BM_Readout(benchmark::State& state)
{
    const auto passages = static_cast<int>(state.range(0));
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
        const double listingBytes = static_cast<double>(sim::ListingOf(sample).size());
        reader.SetPassages(sample);
        TComPort port;
        port.SetPort(reader.SlavePath());
        port.Timeouts().SetReadTotalMultiplier(1);
        port.Timeouts().SetReadTotalConstant(255);
        TReaderSession session(port);
        MemoView view;
        TReaderOperations operations(session, view, [] { return std::string(); });
        session.ConnectReader();

        std::int64_t peakBytes = 0;
        double wallSeconds = 0;
        double cpuSeconds = 0;
        for (auto _ : state) {
            state.PauseTiming();
            view.lines = {};
            g_heapPeak = g_heapNow.load();
            const auto baseline = g_heapNow.load();
            const auto wallStart = std::chrono::steady_clock::now();
            const double cpuStart = ThreadCpuSeconds();
            state.ResumeTiming();

            operations.ReadMemory();

            state.PauseTiming();
            cpuSeconds += ThreadCpuSeconds() - cpuStart;
            wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
            if (view.lines.size() != static_cast<std::size_t>(passages) + 5)
                state.SkipWithError("the readout lost passages");
            peakBytes = std::max<std::int64_t>(peakBytes, g_heapPeak.load() - baseline);
            state.ResumeTiming();
        }

        const double readouts = static_cast<double>(state.iterations());
        state.counters["passages/s"] = passages * readouts / wallSeconds;
        state.counters["cpu_s"] = cpuSeconds / readouts;
        // How many times faster than the reader can send the listing.
        state.counters["x_256000_baud"] = listingBytes / kReaderBytesPerSecond / (wallSeconds / readouts);
        state.counters["peak_heap_MiB"] = static_cast<double>(peakBytes) / (1024.0 * 1024.0);
        state.counters["heap_B/passage"] = static_cast<double>(peakBytes) / passages;
        state.SetComplexityN(passages);
        AppLogger = nullptr;
    }
    fs::current_path(previousDir);
    std::error_code ec;
    fs::remove_all(folder, ec);
}

BENCHMARK(BM_Readout)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace
