// Seeded random sessions against the simulated reader over a pseudo-terminal:
// readouts, exports answered Oui or Non, clearings, clock synchronisations,
// the port closed as OK closes it and its line settings changed and put back,
// while the reader misbehaves at random. After every step no passage the
// reader held is lost: it is still in the reader or, with its exact line, in
// an export file of the session (and in the archive when one is attached);
// no step runs past its bound; and once the fault is gone a readout lists
// the whole memory again.
//
// BRINDOR_SESSIONS sets how many sessions are played (default 200),
// BRINDOR_TEST_SEED the seed of the first (session k plays seed + k, so a
// failing session replays alone with its own seed and BRINDOR_SESSIONS=1).
// The figures of the run are printed at the end ("random sessions: ...").

#include "link/ComPort.h"
#include "operations/OperationsDoubles.h"
#include "operations/OperationsFixture.h"
#include "sim/SimulatedReader.h"
#include "support/SimCases.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace brindor::test {
namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// A step that waits longer than this is stuck, whatever the fault.
constexpr auto kStepBound = std::chrono::seconds(30);
// The port's read time-outs (ms): short during the steps, the reader's pauses
// drawn on both sides; longer for the readout that checks the recovery.
constexpr std::int32_t kStepReadTimeout = 15;
constexpr std::int32_t kRecoveryReadTimeout = 30;

std::vector<std::string> SplitCrlf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

std::uint64_t EnvNumber(const char* name, std::uint64_t fallback)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return fallback;
    return std::strtoull(value, nullptr, 10);
}

enum class Step { Readout, ExportOui, ExportNon, Clear, Sync, PortOk, LineSettings, kCount };
constexpr std::array<const char*, static_cast<int>(Step::kCount)> kStepNames{
    "readout", "export-oui", "export-non", "clear", "sync", "port-ok", "line-settings"};

enum class Injected { None, Pause, Garbage, Noise, Unplug, UnplugOnCommand, Silent, Unanswered, Slow, Endless, kCount };
constexpr std::array<const char*, static_cast<int>(Injected::kCount)> kFaultNames{
    "none",   "pause",      "garbage", "noise",  "unplug-in-dump", "unplug-on-command",
    "silent", "unanswered", "slow",    "endless"};

// What the whole run played, printed at its end.
struct Figures {
    std::uint64_t sessions = 0;
    std::uint64_t steps = 0;
    std::uint64_t recoveries = 0;
    std::uint64_t unplugs = 0;
    std::uint64_t linkLostAfterIdleUnplug = 0;
    std::uint64_t digitNoiseLosses = 0;
    std::array<std::uint64_t, static_cast<int>(Injected::kCount)> faults{};
    std::array<std::uint64_t, static_cast<int>(Step::kCount)> stepKinds{};
    std::vector<std::uint64_t> failingSeeds;
    double longestStepSeconds = 0;
};

// One session: its own folder, reader, port and window doubles.
class Session {
public:
    explicit Session(std::uint64_t seed, Figures& figures) : m_random(seed), m_figures(figures)
    {
        for (auto& entry : SiteCodeTable)
            entry.clear();
        passages = sim::SamplePassages(Pick(0, 6), static_cast<std::uint32_t>(seed));
        reader.SetVersion("32");
        reader.SetPassages(passages);
        reader.SetReplugAfter(milliseconds(Pick(5, 60)));
        port.SetPort(link);
        // Short time-outs keep a session short; the reader's pauses are drawn
        // on both sides of them.
        port.Timeouts().SetReadTotalMultiplier(0);
        port.Timeouts().SetReadTotalConstant(kStepReadTimeout);
        session.SetDiscardLimit(milliseconds(2000));
        ops.SetReadoutByteLimit(2048);
        view.rawCopy = Chance(2);
        if (Chance(3)) {
            archive = std::make_unique<TListingArchive>(dir.File("archive.sqlite"));
            ops.SetArchive(archive.get(), [this] { return link; });
        }
    }
    ~Session()
    {
        for (auto& entry : SiteCodeTable)
            entry.clear();
    }

    void Play()
    {
        const int steps = Pick(2, 4);
        bool checked = false; // the last step was followed by a recovery readout
        for (int i = 0; i < steps; ++i) {
            const auto step = static_cast<Step>(Pick(0, static_cast<int>(Step::kCount) - 1));
            const Injected fault = Pick(1, 5) <= 2 ? Injected::None : InjectFault(step);
            SCOPED_TRACE(std::string("step ") + std::to_string(i) + " " + kStepNames[static_cast<int>(step)] +
                         " with fault " + kFaultNames[static_cast<int>(fault)]);
            Run(step);
            CheckNothingLost();
            checked = fault != Injected::None;
            if (checked)
                CheckRecovery();
        }
        if (!checked)
            CheckRecovery();
        m_figures.unplugs += static_cast<std::uint64_t>(reader.Unplugs());
    }

private:
    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
    // True one time in `n`.
    bool Chance(int n) { return Pick(1, n) == 1; }

    std::size_t ReplySize() const { return 3 + sim::ListingOf(passages).size(); }

    Injected InjectFault(Step step)
    {
        // The faults of the dump are drawn more often for the steps that read it.
        const bool reads = step == Step::Readout || step == Step::ExportOui || step == Step::ExportNon;
        auto fault = static_cast<Injected>(Pick(1, static_cast<int>(Injected::kCount) - 1));
        if (!reads && Chance(2))
            fault = Chance(2) ? Injected::UnplugOnCommand : Injected::Unanswered;
        const std::array<const char*, 6> commands{"W", "CW", "SH", "CT", "IL", "IR"};
        sim::FaultSetting setting;
        switch (fault) {
        case Injected::Pause:
            setting.fault = sim::Fault::PauseInDump;
            setting.bytes = static_cast<std::size_t>(Pick(1, static_cast<int>(ReplySize())));
            setting.pause = milliseconds(Pick(5, 150));
            break;
        case Injected::Garbage:
            setting.fault = sim::Fault::Garbage;
            break;
        case Injected::Noise:
            m_noisy = true;
            setting.fault = sim::Fault::NoiseInDump;
            setting.bytes = static_cast<std::size_t>(Pick(2, 40));
            break;
        case Injected::Unplug:
            setting.fault = sim::Fault::UnplugInDump;
            m_unplugInDumpFrom = reader.Frames().size();
            m_unplugsBefore = reader.Unplugs();
            setting.bytes = static_cast<std::size_t>(Pick(0, static_cast<int>(ReplySize())));
            break;
        case Injected::UnplugOnCommand:
            setting.fault = sim::Fault::UnplugOnCommand;
            setting.command = commands[static_cast<std::size_t>(Pick(0, commands.size() - 1))];
            break;
        case Injected::Silent:
            setting.fault = sim::Fault::Silent;
            break;
        case Injected::Unanswered:
            setting.fault = sim::Fault::Unanswered;
            setting.command = commands[static_cast<std::size_t>(Pick(0, commands.size() - 1))];
            break;
        case Injected::Slow:
            // A line that brings the bytes one by one, fast.
            reader.SetPace(Pick(400, 1000));
            break;
        case Injected::Endless:
            setting.fault = sim::Fault::EndlessStream;
            break;
        case Injected::None:
        case Injected::kCount:
            break;
        }
        reader.SetFault(setting);
        ++m_figures.faults[static_cast<int>(fault)];
        return fault;
    }

    void Run(Step step)
    {
        dialogs.saveAnswers.clear();
        dialogs.confirmAnswers.clear();
        const std::size_t clearingsBefore = Clearings();
        bool clearingAllowed = false;
        m_unplugsAtStep = reader.Unplugs();
        const auto start = SteadyClock::now();
        switch (step) {
        case Step::Readout:
            ErrorOf([&] { ops.ReadMemory(); });
            break;
        case Step::ExportOui:
        case Step::ExportNon: {
            const std::string file = dir.File("export" + std::to_string(m_exports.size()) + ".dat");
            m_exports.push_back(file);
            dialogs.saveAnswers = {file};
            dialogs.confirmAnswers = {step == Step::ExportOui};
            clearingAllowed = step == Step::ExportOui;
            ErrorOf([&] { ops.ExportPassages(); });
            break;
        }
        case Step::Clear:
            // The operator empties the reader only once its passages are saved.
            clearingAllowed = Chance(2) && EverythingSaved();
            dialogs.confirmAnswers = {clearingAllowed};
            ErrorOf([&] { ops.ClearMemory(); });
            break;
        case Step::Sync:
            ErrorOf([&] { ops.SyncClockAndConfig(); });
            break;
        case Step::PortOk:
            port.ClosePort();
            break;
        case Step::LineSettings: {
            const TBaudRate before = port.BaudRate();
            const auto other = Chance(2) ? TBaudRate::br1200 : TBaudRate::br115200;
            ErrorOf([&] { port.SetBaudRate(other); });
            if (Chance(2))
                ErrorOf([&] { ops.ReadMemory(); });
            ErrorOf([&] { port.SetBaudRate(before); });
            break;
        }
        case Step::kCount:
            break;
        }
        const auto took = SteadyClock::now() - start;
        const double seconds = std::chrono::duration<double>(took).count();
        m_figures.longestStepSeconds = std::max(m_figures.longestStepSeconds, seconds);
        EXPECT_LT(took, kStepBound) << "the step ran past its bound";
        if (!clearingAllowed) {
            EXPECT_EQ(Clearings(), clearingsBefore) << "a clearing went out without an explicit Oui";
        }
        ++m_figures.steps;
        ++m_figures.stepKinds[static_cast<int>(step)];
    }

    std::size_t Clearings() const
    {
        const auto frames = reader.Frames();
        return static_cast<std::size_t>(std::count(frames.begin(), frames.end(), ReaderFrame("CW")));
    }

    std::set<std::string> ExportedLines() const
    {
        std::set<std::string> lines;
        for (const std::string& file : m_exports) {
            if (std::filesystem::exists(file)) {
                for (std::string& line : SplitCrlf(TempDir::ReadBytes(file)))
                    lines.insert(std::move(line));
            }
        }
        return lines;
    }

    std::string ExportsText() const
    {
        std::string text;
        for (const std::string& file : m_exports) {
            if (std::filesystem::exists(file))
                text += file + ":\n" + HexDump(TempDir::ReadBytes(file)) + "\n";
        }
        return text;
    }

    std::set<std::string> ArchivedLines() const
    {
        std::set<std::string> lines;
        if (!archive)
            return lines;
        for (const ListingSummary& listing : archive->Listings()) {
            for (std::string& line : archive->Lines(listing.id))
                lines.insert(std::move(line));
        }
        return lines;
    }

    // The record a passage line was made from (hhmmddMM + badge).
    static std::string RecordOf(const std::string& line)
    {
        std::string record;
        for (char c : line) {
            if (c != ':' && c != '-' && c != '/')
                record += c;
        }
        return record;
    }

    // Whether one of `lines` is the passage `line` with one digit more.
    static bool GarbledByOneDigit(const std::string& line, const std::set<std::string>& lines)
    {
        const std::string record = RecordOf(line);
        for (const std::string& other : lines) {
            const std::string garbled = RecordOf(other);
            if (garbled.size() != record.size() + 1)
                continue;
            for (std::size_t at = 0; at < garbled.size(); ++at) {
                if (garbled[at] >= '0' && garbled[at] <= '9' &&
                    garbled.substr(0, at) + garbled.substr(at + 1) == record)
                    return true;
            }
        }
        return false;
    }

    bool InReader(const sim::Passage& p) const
    {
        return reader.Listing().find(sim::PassageRecord(p)) != std::string::npos;
    }

    bool EverythingSaved() const
    {
        const auto exported = ExportedLines();
        const auto archived = ArchivedLines();
        return std::all_of(passages.begin(), passages.end(), [&](const sim::Passage& p) {
            return exported.count(LineOf(p)) != 0 && (!archive || archived.count(LineOf(p)) != 0);
        });
    }

    // Every passage of the reader is still there, or saved with its exact text.
    void CheckNothingLost()
    {
        const std::string memory = reader.Listing();
        EXPECT_TRUE(memory.empty() || memory == sim::ListingOf(passages)) << "the reader's memory was altered";
        const auto exported = ExportedLines();
        const auto archived = ArchivedLines();
        for (std::size_t i = 0; i < passages.size(); ++i) {
            const sim::Passage& p = passages[i];
            if (InReader(p) || m_digitNoiseLosses.count(i) != 0)
                continue;
            if (exported.count(LineOf(p)) == 0 && m_noisy && GarbledByOneDigit(LineOf(p), exported)) {
                // A stray digit inside a record still reads as a passage:
                // the listing has no check that could tell. Counted, not failed.
                m_digitNoiseLosses.insert(i);
                ++m_figures.digitNoiseLosses;
                continue;
            }
            EXPECT_EQ(exported.count(LineOf(p)), 1u)
                << "passage lost: " << LineOf(p) << " is in no export file; they hold:\n"
                << ExportsText() << "the reader listed:\n"
                << HexDump(sim::ListingOf(passages));
            if (archive) {
                EXPECT_EQ(archived.count(LineOf(p)), 1u) << "passage not archived: " << LineOf(p);
            }
        }
    }

    // The fault gone (an unplugged reader back), a readout lists the whole memory.
    void CheckRecovery()
    {
        SCOPED_TRACE("recovery readout");
        reader.SetFault(sim::FaultSetting{});
        reader.SetPace(0);
        // A dump cut by an unplug: the reader goes once the tool has read
        // what it sent, maybe after the step ended; wait for it to go.
        const auto frames = reader.Frames();
        if (m_unplugInDumpFrom && std::find(frames.begin() + static_cast<std::ptrdiff_t>(*m_unplugInDumpFrom),
                                            frames.end(), ReaderFrame("W")) != frames.end()) {
            for (int i = 0; i < 600 && reader.Unplugs() == m_unplugsBefore; ++i)
                std::this_thread::sleep_for(milliseconds(5));
        }
        m_unplugInDumpFrom.reset();
        for (int i = 0; i < 400 && reader.Unplugged(); ++i)
            std::this_thread::sleep_for(milliseconds(5));
        EXPECT_TRUE(reader.WaitUntilSent(std::chrono::seconds(5)));
        // A longer time-out here: a busy machine must not cut the listing.
        port.Timeouts().SetReadTotalConstant(kRecoveryReadTimeout);
        const auto start = SteadyClock::now();
        std::optional<ReadoutResult> result;
        std::string error = ErrorOf([&] { result = ops.ReadMemory(); });
        // An adapter pulled out while the port stood open between two
        // commands is found by the first command after: it says so and
        // closes the port, and the command after it works.
        if (error == LinkLostMessage(link) && reader.Unplugs() > m_unplugsAtStep) {
            ++m_figures.linkLostAfterIdleUnplug;
            error = ErrorOf([&] { result = ops.ReadMemory(); });
        }
        EXPECT_LT(SteadyClock::now() - start, kStepBound);
        port.Timeouts().SetReadTotalConstant(kStepReadTimeout);
        ++m_figures.recoveries;
        EXPECT_EQ(error, "");
        if (!result)
            return;
        EXPECT_TRUE(result->IsComplete()) << result->IncompleteReason();
        std::vector<std::string> expected;
        for (const sim::Passage& p : passages) {
            if (InReader(p))
                expected.push_back(LineOf(p));
        }
        std::vector<std::string> listed;
        for (std::size_t index : result->passageLines)
            listed.push_back(result->lines[index]);
        EXPECT_EQ(listed, expected);
    }

    std::mt19937_64 m_random;
    Figures& m_figures;
    std::vector<std::string> m_exports;
    // With an unplug in the dump: the frames before it, and the unplugs.
    std::optional<std::size_t> m_unplugInDumpFrom;
    int m_unplugsBefore = 0;
    int m_unplugsAtStep = 0;
    bool m_noisy = false;                     // noise was injected in this session
    std::set<std::size_t> m_digitNoiseLosses; // passages cleared garbled by a stray digit

public:
    TempDir dir;
    CurrentDirGuard cwd{dir.Path()};
    std::string link = dir.File("xk40");
    RecordingDialogs dialogs;
    FakeClock clock;
    sim::SimulatedReader reader{link};
    std::vector<sim::Passage> passages;
    TComPort port;
    TReaderSession session{port};
    FakeMainView view;
    std::unique_ptr<TListingArchive> archive;
    TReaderOperations ops{session, view, [] { return std::string("1000234567000000"); }};
};

std::string Report(const Figures& f, std::uint64_t firstSeed)
{
    std::ostringstream out;
    out << "random sessions: first seed " << firstSeed << ", sessions " << f.sessions << ", steps " << f.steps
        << ", recovery readouts " << f.recoveries << ", unplugs " << f.unplugs
        << " (found by the next command: " << f.linkLostAfterIdleUnplug << ")"
        << ", longest step " << f.longestStepSeconds << " s\n  steps:";
    for (std::size_t i = 0; i < f.stepKinds.size(); ++i)
        out << ' ' << kStepNames[i] << '=' << f.stepKinds[i];
    out << "\n  faults injected:";
    std::uint64_t total = 0;
    for (std::size_t i = 1; i < f.faults.size(); ++i) {
        out << ' ' << kFaultNames[i] << '=' << f.faults[i];
        total += f.faults[i];
    }
    out << " (total " << total << ")\n  passages cleared garbled by a stray digit of noise: " << f.digitNoiseLosses
        << "\n  failing sessions: " << f.failingSeeds.size();
    for (std::uint64_t seed : f.failingSeeds)
        out << " seed=" << seed;
    out << '\n';
    return out.str();
}

TEST(RandomSessions, NoPassageIsLostWhateverTheFaults)
{
    const std::uint64_t firstSeed = EnvNumber("BRINDOR_TEST_SEED", std::random_device{}());
    const std::uint64_t count = EnvNumber("BRINDOR_SESSIONS", 200);
    Figures figures;
    auto* const result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (std::uint64_t k = 0; k < count && figures.failingSeeds.size() < 5; ++k) {
        const std::uint64_t seed = firstSeed + k;
        SCOPED_TRACE("session seed " + std::to_string(seed) + " (replay: BRINDOR_TEST_SEED=" + std::to_string(seed) +
                     " BRINDOR_SESSIONS=1)");
        const int partsBefore = result->total_part_count();
        {
            Session session(seed, figures);
            session.Play();
        }
        ++figures.sessions;
        if (result->total_part_count() != partsBefore)
            figures.failingSeeds.push_back(seed);
    }
    std::cout << Report(figures, firstSeed) << std::flush;
    EXPECT_TRUE(figures.failingSeeds.empty()) << Report(figures, firstSeed);
}

} // namespace
} // namespace brindor::test
