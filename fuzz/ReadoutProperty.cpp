// The readout stream: any dump bytes, cut into any chunks.
//
// Input: one byte of options (raw copy, badge forms, reader version, site
// table, the operator's answers to the export), four bytes seeding the cuts,
// then the bytes the reader sends after the dump command.

#include "crypto/SiteCodes.h"
#include "fuzz/FuzzSupport.h"
#include "operations/OperationsDoubles.h"
#include "operations/ReaderOperations.h"

#include <random>

namespace brindor::fuzz {

namespace {

using test::ScriptedReaderPort;

// The window as far as the readout's properties look at it: the memo and
// the check boxes. Progress reports are dropped (a listing read one byte
// per read reports once a byte).
class MemoWindow final : public IMainView {
public:
    void ShowPage(int) override {}
    void MemoClear() override { memo.clear(); }
    void MemoAdd(const std::string& line) override { memo.push_back(line); }
    void MemoDeleteLast() override
    {
        if (!memo.empty())
            memo.pop_back();
    }
    bool RawCopyChecked() const override { return rawCopy; }
    bool ProxBadgesChecked() const override { return prox; }
    bool CricBadges() const override { return cric; }
    void KeepAlive() override {}

    std::vector<std::string> memo;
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

struct Run {
    ReadoutResult result;
    std::vector<std::string> memo;
    std::vector<std::string> frames;
    std::string rawCopy;
};

// One readout (or export) against a fresh reader and window.
Run ReadOnce(const Options& options, const std::string& dump, std::deque<std::size_t> cuts, bool exportToo)
{
    ScriptedReaderPort port(options.newerReader ? "33" : "32");
    port.replies[ReaderFrame("W")] = dump;
    port.cuts = std::move(cuts);
    TReaderSession session(port);
    MemoWindow view;
    view.rawCopy = options.rawCopy;
    view.prox = options.prox;
    view.cric = options.cric;
    TReaderOperations ops(session, view, [] { return std::string(16, '0'); });
    // The scripted line's silences are immediate.
    ops.SetPauseBound(std::chrono::milliseconds(0));

    Run run;
    // Only a run with the raw copy checked writes one (and reads it back).
    std::error_code ec;
    if (options.rawCopy)
        std::filesystem::remove(kRawCopyFileName, ec);
    if (exportToo)
        ops.ExportPassages();
    else
        run.result = ops.ReadMemory();
    run.memo = view.memo;
    run.frames = port.written;
    if (options.rawCopy)
        run.rawCopy = ReadFileBytes(kRawCopyFileName);
    return run;
}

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
    SetSiteTable(options.siteTable);
    struct TableReset {
        ~TableReset() { SetSiteTable(false); }
    } tableReset;

    // The listing as the line delivers it, in the largest chunks a read
    // takes; then in the input's cuts; then one byte per read.
    const Run whole = ReadOnce(options, dump, {}, false);
    std::mt19937 draw(seed);
    std::deque<std::size_t> cuts;
    for (std::size_t total = 0; total < dump.size();) {
        cuts.push_back(std::uniform_int_distribution<std::size_t>(1, TReaderOperations::kReadoutChunk)(draw));
        total += cuts.back();
    }
    const Run cut = ReadOnce(options, dump, cuts, false);
    // One byte per read costs a read per byte: done on short listings, where
    // the framing bytes are a large share; the random cuts above hand longer
    // ones one-byte reads among the others.
    const Run bytewise = dump.size() <= kBytewiseLimit
                             ? ReadOnce(options, dump, std::deque<std::size_t>(dump.size() + 1, 1), false)
                             : cut;

    Require(whole.memo == whole.result.lines, "the lines returned are not the lines shown");
    Require(cut.memo == whole.memo, [&] {
        return "cutting the listing changed the memo: [" + Lines(whole.memo) + "] vs [" + Lines(cut.memo) + "]";
    });
    Require(bytewise.memo == whole.memo, "a byte-per-read listing changed the memo");
    Require(cut.result.passages == whole.result.passages && bytewise.result.passages == whole.result.passages &&
                cut.result.lastLineIsCount == whole.result.lastLineIsCount &&
                cut.result.endedProperly == whole.result.endedProperly &&
                bytewise.result.endedProperly == whole.result.endedProperly &&
                cut.result.complete == whole.result.complete && bytewise.result.complete == whole.result.complete,
            "cutting the listing changed what the readout tells the export");
    Require(whole.result.rawBytes == dump.size() && cut.result.rawBytes == dump.size(),
            "the readout did not count every byte received");

    // A listing that ran to its end without being complete ends with a line
    // that says so, after the end line; it is the only such line.
    std::vector<std::string> memo = whole.memo;
    Require(whole.result.warningLine == (whole.result.stop == ReadoutStop::None && !whole.result.complete),
            "an incomplete listing is not said to be incomplete on the memo (or a complete one is)");
    if (whole.result.warningLine) {
        Require(memo.back().rfind(kListingWarningPrefix, 0) == 0, "the warning line is not the memo's last line");
        memo.pop_back();
    }
    // Passage lines are the only ones with a colon.
    std::int32_t passageLines = 0;
    for (const std::string& line : memo)
        passageLines += line.find(':') != std::string::npos ? 1 : 0;
    Require(passageLines == whole.result.passages, "the passage count is not the number of passage lines");

    // The raw copy holds every byte received, in order.
    if (options.rawCopy) {
        Require(whole.rawCopy == dump, "the raw copy is not the bytes received");
        Require(cut.rawCopy == dump && bytewise.rawCopy == dump, "the raw copy of a cut listing lost bytes");
    }

    // The memo closes with an empty line and the end line; the export keeps
    // the rest, less a count line that comes last.
    Require(memo.size() >= 3 && memo.front() == kBeginLine && memo[memo.size() - 2].empty() && memo.back() == kEndLine,
            "the memo is not framed by the begin and end lines");
    std::vector<std::string> exported(memo.begin(), memo.end() - 2);
    if (IsCountLine(exported.back()))
        exported.pop_back();
    Require(whole.result.ExportLines() == exported, "the export lines are not the memo less its closing lines");

    // The export, through the save dialog and the clearing question.
    ScriptedDialogs dialogs;
    const std::string exportPath = scratch.File("export.dat");
    if (options.save)
        dialogs.saveAnswers.push_back(exportPath);
    dialogs.confirmAnswers.push_back(options.confirm);
    const Run exportRun = ReadOnce(options, dump, cuts, true);
    Require(exportRun.memo == exported, "after the export the memo is not the exported lines");

    int clearings = 0;
    for (const std::string& frame : exportRun.frames)
        clearings += frame == ReaderFrame("CW") ? 1 : 0;
    if (options.save) {
        std::string expectedFile;
        for (const std::string& line : exported)
            expectedFile += line + "\r\n";
        Require(ReadFileBytes(exportPath) == expectedFile, "the export file is not the exported lines");
        // Only a complete listing leads to the clearing question.
        Require(dialogs.confirmations.size() == (whole.result.complete ? 1u : 0u),
                whole.result.complete ? "the clearing was not asked exactly once after a complete listing was saved"
                                      : "the clearing was offered after an incomplete listing");
    } else {
        Require(!std::filesystem::exists(exportPath), "a cancelled export wrote a file");
        Require(dialogs.confirmations.empty(), "a cancelled export asked about clearing");
    }
    Require(clearings == (options.save && options.confirm && whole.result.complete ? 1 : 0), [&] {
        return "the reader was cleared " + std::to_string(clearings) +
               " time(s) without a complete listing saved and an explicit Oui";
    });
}

} // namespace brindor::fuzz
