// The memory readout in the main window, headless: the real TMainForm reads
// N passages from the simulated reader on a pseudo-terminal through the
// button "Voir les passages mémorisés", the code path of the operator's click
// (RunOperation, Button2Click, the memo, the debug log, secours.log).
//
// Reported per readout size: how many times faster than a reader at 256000
// baud could send the listing (wall time from the click until the window is
// idle again, the final 275 ms of silence included), the passages per second,
// and max_event_gap_ms: the longest time the event loop did not run during
// the readout, measured by a 1 ms timer whose ticks can only happen when the
// window processes its events. Every memo line is checked against the
// listing at the end; a missing, extra or changed line fails the run, and so
// does a listing the archive does not hold whole (the window always stores
// every listing it reads, and the readout is over only once it is stored).
// With BRINDOR_BENCH_GAPS set, every pause of the event loop over 16 ms is
// printed with the time it began (ms after the click).
//
// Runs headless: QT_QPA_PLATFORM defaults to "offscreen".

#include "app/TMainForm.h"
#include "archive/ListingArchive.h"
#include "base/Dialogs.h"
#include "base/Helpers.h"
#include "base/gui/QtText.h"
#include "sim/SimulatedReader.h"

#include "BenchRun.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace brindor;
using SteadyClock = std::chrono::steady_clock;

// Keeps what a box would have shown; the run fails on any of it.
class SilentDialogs final : public IDialogs {
public:
    void ShowMessage(const std::string& text) override { shown.push_back(text); }
    bool Confirm(const std::string& text) override
    {
        shown.push_back(text);
        return false;
    }
    void ShowError(const std::string& text) override { shown.push_back(text); }
    std::optional<std::string> AskSaveFile(const SaveFileRequest&) override { return std::nullopt; }

    std::vector<std::string> shown;
};

// The memo's lines for `passages` from a reader of version "32".
std::vector<QString> ExpectedLines(const std::vector<sim::Passage>& passages)
{
    const auto two = [](int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    std::vector<QString> lines;
    lines.reserve(passages.size() + 5);
    lines.push_back(ToQt(kBeginLine));
    lines.push_back(ToQt(kListingStartLine));
    for (const sim::Passage& p : passages)
        lines.push_back(two(p.hour) + u':' + two(p.minute) + u'-' + two(p.day) + u'/' + two(p.month) + u'-' +
                        ToQt(p.badge));
    lines.push_back(ToQt(std::to_string(passages.size()) + kCountLineSuffix));
    lines.push_back(QString());
    lines.push_back(ToQt(kEndLine));
    return lines;
}

// Empty when the memo shows exactly `expected`, else what differs first.
std::string MemoMismatch(const QPlainTextEdit& memo, const std::vector<QString>& expected)
{
    const QTextDocument& document = *memo.document();
    if (document.blockCount() != static_cast<int>(expected.size()))
        return "the memo holds " + std::to_string(document.blockCount()) + " lines instead of " +
               std::to_string(expected.size());
    std::size_t i = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next(), ++i)
        if (block.text() != expected[i])
            return "memo line " + std::to_string(i + 1) + " is \"" + block.text().toStdString() + "\" instead of \"" +
                   expected[i].toStdString() + "\"";
    return {};
}

// Empty when the archive holds the listing just read, complete, with its
// `passages`, as its `readouts`-th listing; else what is wrong.
std::string ArchiveProblem(TReaderService& service, int passages, std::size_t readouts)
{
    const std::optional<std::int64_t> id = service.Operations().LastListingId();
    if (!id)
        return "the listing was not stored in the archive";
    TListingArchive* archive = service.Archive();
    if (archive == nullptr)
        return "the window has no archive";
    const std::optional<ListingSummary> listing = archive->Listing(*id);
    if (!listing)
        return "the archive does not hold listing " + std::to_string(*id);
    if (!listing->complete || listing->passages != passages)
        return "the archive holds listing " + std::to_string(*id) + " with " + std::to_string(listing->passages) +
               " passages" + (listing->complete ? "" : ", incomplete");
    if (const std::size_t stored = archive->Listings().size(); stored != readouts)
        return "the archive holds " + std::to_string(stored) + " listings after " + std::to_string(readouts) +
               " readouts";
    return {};
}

// A reader at 256000 baud, 8 data bits, no parity, one stop bit: ten bits a byte.
constexpr double kReaderBytesPerSecond = 256000.0 / 10.0;

void BM_GuiReadout(benchmark::State& state)
{
    const auto passages = static_cast<int>(state.range(0));
    const fs::path folder = fs::temp_directory_path() / ("brindor-guibench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    // The user's folders (settings, debug log, archive) in the scratch
    // folder too: every run starts with an empty archive, and the operator's
    // own files are left alone.
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (folder / "state").c_str(), 1);
    const fs::path previousDir = fs::current_path();
    fs::current_path(folder);
    // The window's settings and debug log go beside the program: here.
    SetProgramFilePathForTesting((folder / "brindor").string());
    {
        sim::SimulatedReader reader;
        reader.SetVersion("32");
        const auto sample = sim::SamplePassages(passages, 1);
        const double listingBytes = static_cast<double>(sim::ListingOf(sample).size());
        const std::vector<QString> expected = ExpectedLines(sample);
        reader.SetPassages(sample);

        auto form = std::make_unique<TMainForm>();
        SilentDialogs dialogs;
        IDialogs* previousDialogs = SetDialogs(&dialogs);
        form->show();
        // After the window has loaded its settings, which name the port.
        form->comsec.SetPort(reader.SlavePath());
        form->Session.ConnectReader(); // the port stays open between readouts, as in the program
        QCoreApplication::processEvents();

        // Ticks only when the window's event loop runs.
        SteadyClock::time_point lastTick;
        SteadyClock::time_point clickedAt;
        double maxGapMs = 0;
        const bool printGaps = std::getenv("BRINDOR_BENCH_GAPS") != nullptr;
        const auto noteGap = [&] {
            const auto now = SteadyClock::now();
            const double gap = std::chrono::duration<double, std::milli>(now - lastTick).count();
            maxGapMs = std::max(maxGapMs, gap);
            if (printGaps && gap > 16)
                std::fprintf(stderr, "pause of %.1f ms from %.1f ms\n", gap,
                             std::chrono::duration<double, std::milli>(lastTick - clickedAt).count());
            lastTick = now;
        };
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, noteGap);

        double wallSeconds = 0;
        std::size_t readoutsDone = 0;
        for (auto _ : state) {
            const auto start = SteadyClock::now();
            lastTick = start;
            clickedAt = start;
            ticker.start();
            form->Button2->click();
            noteGap(); // the readout is over: the gap up to its end counts
            ticker.stop();
            QCoreApplication::processEvents(); // until the window is idle again
            wallSeconds += std::chrono::duration<double>(SteadyClock::now() - start).count();

            state.PauseTiming();
            if (!dialogs.shown.empty()) {
                state.SkipWithError(("the window showed: " + dialogs.shown.front()).c_str());
                break;
            }
            if (const std::string mismatch = MemoMismatch(*form->Memo1, expected); !mismatch.empty()) {
                state.SkipWithError(mismatch.c_str());
                break;
            }
            if (const std::string problem = ArchiveProblem(form->Service, passages, ++readoutsDone); !problem.empty()) {
                state.SkipWithError(problem.c_str());
                break;
            }
            state.ResumeTiming();
        }

        const double readouts = static_cast<double>(state.iterations());
        state.counters["passages/s"] = passages * readouts / wallSeconds;
        state.counters["x_256000_baud"] = listingBytes / kReaderBytesPerSecond / (wallSeconds / readouts);
        state.counters["max_event_gap_ms"] = maxGapMs;
        form.reset();
        SetDialogs(previousDialogs);
    }
    SetProgramFilePathForTesting("");
    fs::current_path(previousDir);
    std::error_code ec;
    fs::remove_all(folder, ec);
}

// CI runs the 10,000 size alone (--benchmark_filter='BM_GuiReadout/10000/').
BENCHMARK(BM_GuiReadout)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    return brindor::bench::RunBenchmarksFailingOnError();
}
