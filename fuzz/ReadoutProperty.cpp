// The readout stream: any dump bytes, cut into any chunks.
//
// Input: one byte of options (raw copy, badge forms, reader version, site
// table, the operator's answers to the export), four bytes seeding the cuts,
// then the bytes the reader sends after the dump command.

#include "base/FileOps.h"
#include "crypto/SiteCodes.h"
#include "fuzz/FuzzSupport.h"
#include "operations/OperationsDoubles.h"
#include "operations/ReaderOperations.h"

#include <algorithm>
#include <random>

namespace brindor::fuzz {

namespace {

using test::ScriptedReaderPort;

// The window as far as the readout's properties look at it: the memo and
// the check boxes. Progress reports are dropped (a listing read one byte
// per read reports once a byte). The lines an export takes off the memo's
// end are kept aside, so the memo as the readout left it can be told
// afterwards.
class MemoWindow final : public IMainView {
public:
    void ShowPage(int) override {}
    void MemoClear() override
    {
        memo.clear();
        deleted.clear();
    }
    void MemoAdd(const std::string& line) override { memo.push_back(line); }
    void MemoDeleteLast() override
    {
        if (!memo.empty()) {
            deleted.push_back(std::move(memo.back()));
            memo.pop_back();
        }
    }
    bool RawCopyChecked() const override { return rawCopy; }
    bool ProxBadgesChecked() const override { return prox; }
    bool CricBadges() const override { return cric; }
    void KeepAlive() override {}

    // The memo before the deletions: what is left, then what was deleted.
    std::vector<std::string> MemoBeforeDeletions() const
    {
        std::vector<std::string> lines = memo;
        lines.insert(lines.end(), deleted.rbegin(), deleted.rend());
        return lines;
    }
    // Whether MemoBeforeDeletions() is `lines`, without building it.
    bool MemoBeforeDeletionsIs(const std::vector<std::string>& lines) const
    {
        return lines.size() == memo.size() + deleted.size() && std::equal(memo.begin(), memo.end(), lines.begin()) &&
               std::equal(deleted.rbegin(), deleted.rend(), lines.begin() + static_cast<std::ptrdiff_t>(memo.size()));
    }

    std::vector<std::string> memo;
    std::vector<std::string> deleted; // last deleted last
    bool rawCopy = false;
    bool prox = false;
    bool cric = false;
};

struct Options {
    bool rawCopy = false;
    bool prox = false;
    bool cric = false;
    bool newerReader = false;
    bool siteTable = false;
    bool save = false;    // the operator picks a file in the save dialog
    bool confirm = false; // ... and answers Oui to the clearing
};

Options OptionsOf(std::uint8_t bits)
{
    return {(bits & 1) != 0,  (bits & 2) != 0,  (bits & 4) != 0, (bits & 8) != 0,
            (bits & 16) != 0, (bits & 32) != 0, (bits & 64) != 0};
}

// The site table as a load leaves it: five characters per entry.
void SetSiteTable(bool filled)
{
    for (std::size_t i = 0; i < SiteCodeTable.size(); ++i)
        SiteCodeTable[i] = !filled ? "" : i == 0 ? "01234" : i == 1 ? "00567" : "00000";
}

// The file calls of the raw copy and the export with a flush that does
// nothing: the raw copy flushes every chunk it appends, a write to the
// system per chunk, yet the check reads the copy only once the readout has
// closed it, when every byte appended has gone through the stream. The
// bytes still go through the stream to a real file.
int NoFlush(std::FILE*)
{
    return 0;
}

class FlushAtClose {
public:
    FlushAtClose() : m_previous(SetFileOpsForTesting(&Ops())) {}
    ~FlushAtClose() { SetFileOpsForTesting(&m_previous); }
    FlushAtClose(const FlushAtClose&) = delete;
    FlushAtClose& operator=(const FlushAtClose&) = delete;

private:
    static const FileOps& Ops()
    {
        static const FileOps ops = [] {
            FileOps table = RealFileOps();
            table.flush = NoFlush;
            return table;
        }();
        return ops;
    }

    FileOps m_previous;
};

// One readout (or export) against a fresh reader and window: the objects
// stay there for the check to look at what they hold.
class Reading {
public:
    Reading(const Options& options, const std::string& dump, std::deque<std::size_t> cuts)
        : m_port(options.newerReader ? "33" : "32"), m_session(m_port),
          m_ops(m_session, m_view, [] { return std::string(16, '0'); })
    {
        m_port.replies[ReaderFrame("W")] = dump;
        // Nobody looks at the sizes of the reads.
        m_port.recordReads = false;
        m_port.cuts = std::move(cuts);
        m_view.rawCopy = options.rawCopy;
        m_view.prox = options.prox;
        m_view.cric = options.cric;
        // The scripted line's silences are immediate.
        m_ops.SetPauseBound(std::chrono::milliseconds(0));
        // Only a run with the raw copy checked writes one (and reads it
        // back): the copy of the run before is emptied, so a run that wrote
        // nothing cannot pass for one that wrote every byte. (Emptied, not
        // removed: a file made and removed on every run costs more.)
        std::error_code ec;
        if (options.rawCopy)
            std::filesystem::resize_file(kRawCopyFileName, 0, ec);
    }

    const ReadoutResult& Read() { return m_ops.ReadMemory(); }
    void Export() { m_ops.ExportPassages(); }

    // The readout, also the one an export made.
    const ReadoutResult& Result() const { return *m_ops.LastReadout(); }
    const MemoWindow& View() const { return m_view; }
    const std::vector<std::string>& Frames() const { return m_port.written; }

private:
    ScriptedReaderPort m_port;
    TReaderSession m_session;
    MemoWindow m_view;
    TReaderOperations m_ops;
};

// The longest listing also read one byte per read.
constexpr std::size_t kBytewiseLimit = 96;

bool IsCountLine(const std::string& line)
{
    const std::string suffix = kCountLineSuffix;
    if (line.size() <= suffix.size() || line.compare(line.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    for (std::size_t i = 0; i < line.size() - suffix.size(); ++i)
        if (line[i] < '0' || line[i] > '9')
            return false;
    return true;
}

std::string Lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += Hex(line) + " | ";
    return text.substr(0, 600);
}

} // namespace

void CheckReadout(std::string_view input)
{
    InputReader reader(input);
    const Options options = OptionsOf(reader.Byte());
    const std::uint32_t seed = reader.Word();
    const std::string dump = reader.Rest();

    ScratchSession scratch;
    FixedClock clock(MakeLocalTime(2023, 12, 24, 14, 30, 5));
    FlushAtClose flushAtClose;
    SetSiteTable(options.siteTable);
    struct TableReset {
        ~TableReset() { SetSiteTable(false); }
    } tableReset;

    // The listing as the line delivers it, in the largest chunks a read
    // takes; then one byte per read; then, by the export, in the input's
    // cuts. Each readout that cuts it otherwise must give what this one gave.
    Reading whole(options, dump, {});
    const ReadoutResult& result = whole.Read();
    const std::vector<std::string>& memo = whole.View().memo;
    Require(memo == result.lines, "the lines returned are not the lines shown");
    Require(result.rawBytes == dump.size(), "the readout did not count every byte received");
    // The raw copy holds every byte received, in order.
    if (options.rawCopy)
        Require(ReadFileBytes(kRawCopyFileName) == dump, "the raw copy is not the bytes received");

    const auto requireSameReadout = [&](const ReadoutResult& other, const MemoWindow& view, const char* memoChanged) {
        Require(view.MemoBeforeDeletionsIs(memo), [&] {
            return std::string(memoChanged) + ": [" + Lines(memo) + "] vs [" + Lines(view.MemoBeforeDeletions()) + "]";
        });
        Require(other.passages == result.passages && other.lastLineIsCount == result.lastLineIsCount &&
                    other.endedProperly == result.endedProperly && other.complete == result.complete,
                "cutting the listing changed what the readout tells the export");
        Require(other.rawBytes == dump.size(), "the readout did not count every byte received");
        if (options.rawCopy)
            Require(ReadFileBytes(kRawCopyFileName) == dump, "the raw copy of a cut listing lost bytes");
    };

    // One byte per read costs a read per byte: done on short listings, where
    // the framing bytes are a large share; the random cuts of the export
    // hand longer ones one-byte reads among the others.
    if (dump.size() <= kBytewiseLimit) {
        Reading bytewise(options, dump, std::deque<std::size_t>(dump.size() + 1, 1));
        const ReadoutResult& bytewiseResult = bytewise.Read();
        requireSameReadout(bytewiseResult, bytewise.View(), "a byte-per-read listing changed the memo");
    }

    // A listing that ran to its end without being complete ends with a line
    // that says so, after the end line; it is the only such line.
    Require(result.warningLine == (result.stop == ReadoutStop::None && !result.complete),
            "an incomplete listing is not said to be incomplete on the memo (or a complete one is)");
    std::size_t end = memo.size();
    if (result.warningLine) {
        Require(memo.back().rfind(kListingWarningPrefix, 0) == 0, "the warning line is not the memo's last line");
        --end;
    }
    // Passage lines are the only ones with a colon.
    std::int32_t passageLines = 0;
    for (std::size_t i = 0; i < end; ++i)
        passageLines += memo[i].find(':') != std::string::npos ? 1 : 0;
    Require(passageLines == result.passages, "the passage count is not the number of passage lines");

    // The memo closes with an empty line and the end line; the export keeps
    // the rest, less a count line that comes last.
    Require(end >= 3 && memo.front() == kBeginLine && memo[end - 2].empty() && memo[end - 1] == kEndLine,
            "the memo is not framed by the begin and end lines");
    std::size_t exportedEnd = end - 2;
    if (IsCountLine(memo[exportedEnd - 1]))
        --exportedEnd;
    const auto exported = [&](const std::vector<std::string>& lines) {
        return lines.size() == exportedEnd && std::equal(lines.begin(), lines.end(), memo.begin());
    };
    Require(exported(result.ExportLines()), "the export lines are not the memo less its closing lines");

    // The export, through the save dialog and the clearing question, reads
    // the listing in the input's cuts.
    std::mt19937 draw(seed);
    std::deque<std::size_t> cuts;
    for (std::size_t total = 0; total < dump.size();) {
        cuts.push_back(std::uniform_int_distribution<std::size_t>(1, TReaderOperations::kReadoutChunk)(draw));
        total += cuts.back();
    }
    ScriptedDialogs dialogs;
    const std::string exportPath = scratch.File("export.dat");
    if (options.save)
        dialogs.saveAnswers.push_back(exportPath);
    dialogs.confirmAnswers.push_back(options.confirm);
    Reading cut(options, dump, cuts);
    cut.Export();
    // Its readout is the listing cut (the clearing's own reading of the
    // memory, if any, shows nothing and replaces nothing).
    requireSameReadout(cut.Result(), cut.View(), "cutting the listing changed the memo");
    Require(exported(cut.View().memo), "after the export the memo is not the exported lines");

    int clearings = 0;
    for (const std::string& frame : cut.Frames())
        clearings += frame == ReaderFrame("CW") ? 1 : 0;
    if (options.save) {
        std::string expectedFile;
        for (std::size_t i = 0; i < exportedEnd; ++i) {
            expectedFile += memo[i];
            expectedFile += "\r\n";
        }
        Require(ReadFileBytes(exportPath) == expectedFile, "the export file is not the exported lines");
        // Only a complete listing leads to the clearing question.
        Require(dialogs.confirmations.size() == (result.complete ? 1u : 0u),
                result.complete ? "the clearing was not asked exactly once after a complete listing was saved"
                                : "the clearing was offered after an incomplete listing");
    } else {
        Require(!std::filesystem::exists(exportPath), "a cancelled export wrote a file");
        Require(dialogs.confirmations.empty(), "a cancelled export asked about clearing");
    }
    Require(clearings == (options.save && options.confirm && result.complete ? 1 : 0), [&] {
        return "the reader was cleared " + std::to_string(clearings) +
               " time(s) without a complete listing saved and an explicit Oui";
    });
}

} // namespace brindor::fuzz
