// The reader operations with an archive: every listing read is stored before
// anything else is done with it, also when an error ends the readout; a
// clearing is sent only once the listing it follows is stored (the store
// runs on the archive writer's thread; the operation waits for it, keeping
// the view alive); an archived listing is exported again byte for byte. The
// archive keeps why a listing is incomplete, the badge type the options gave
// each passage, and every export file once it is written, against the
// listings it was written from.

#include "archive/ListingArchive.h"
#include "badge/BadgeTypes.h"
#include "base/FsPath.h"
#include "base/Win1252.h"
#include "operations/ExportFiles.h"
#include "operations/OperationsFixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

namespace brindor::test {
namespace {

namespace fs = std::filesystem;

const std::string kListing = "W\x05"
                             "F081512031234F"
                             "F081612035678F"
                             "\x03";

class ArchiveOperationsTest : public OperationsTest {
protected:
    ArchiveOperationsTest()
    {
        ops.SetArchive(&archive, [] { return std::string("ttyUSB0"); });
        SetListing(kListing);
        port.replies[ReaderFrame("CW")] = "\x06";
    }

    std::size_t ClearFrames() const
    {
        return static_cast<std::size_t>(std::count(port.written.begin(), port.written.end(), ReaderFrame("CW")));
    }

    TempDir store;
    TListingArchive archive{store.File("archive.sqlite")};
};

TEST_F(ArchiveOperationsTest, ReadoutStoresWhatItShowedBeforeReturning)
{
    const ReadoutResult result = ops.ReadMemory();
    ASSERT_TRUE(ops.LastListingId());
    const std::int64_t id = *ops.LastListingId();
    EXPECT_EQ(archive.Lines(id), view.memo);
    EXPECT_EQ(archive.ExportLines(id), result.ExportLines());
    EXPECT_EQ(HexDump(archive.RawBytes(id)), HexDump(kListing));
    const ListingSummary summary = *archive.Listing(id);
    EXPECT_TRUE(summary.complete);
    EXPECT_EQ(summary.port, "ttyUSB0");
    EXPECT_EQ(summary.version, "32");
    EXPECT_EQ(summary.passages, 2);
    EXPECT_EQ(ShortDateLongTime(summary.readAt), "24/12/2023 14:30:05");
}

TEST_F(ArchiveOperationsTest, ReadoutEndedByAnErrorStoresWhatArrived)
{
    // The handshake takes 15 bytes; the adapter vanishes 20 bytes into the
    // listing, within the second passage.
    port.failAfter = 15 + 20;
    EXPECT_EQ(ops.ReadMemory().error, port.unplugMessage);
    ASSERT_TRUE(ops.LastListingId());
    const std::int64_t id = *ops.LastListingId();
    EXPECT_FALSE(archive.Listing(id)->complete);
    EXPECT_EQ(HexDump(archive.RawBytes(id)), HexDump(kListing.substr(0, 20)));
    // The memo ends with the line that says why; the export would hold every
    // line before it.
    EXPECT_EQ(archive.Lines(id), view.memo);
    const std::vector<std::string> arrived(view.memo.begin(), view.memo.end() - 1);
    EXPECT_EQ(archive.ExportLines(id), arrived);
    EXPECT_EQ(arrived.back(), "08:15-12/03-1234");
}

TEST_F(ArchiveOperationsTest, ListingWithoutItsEndByteIsStoredIncomplete)
{
    SetListing("W\x05"
               "F081512031234F");
    const ReadoutResult result = ops.ReadMemory();
    EXPECT_FALSE(result.IsComplete());
    EXPECT_FALSE(archive.Listing(*ops.LastListingId())->complete);
}

// A reader that never stops sending: the readout cuts the listing at its byte
// bound, and the archive stores what was read up to there and no more, so
// both the memory held and the archive's growth are bounded by it.
TEST_F(ArchiveOperationsTest, EndlessListingIsStoredOnlyUpToTheReadoutsBound)
{
    const std::string passage = "F0815120312345678F";
    port.endless = [&] { return passage; };
    constexpr std::size_t kBound = 64 * 1024;
    ops.SetReadoutByteLimit(kBound);
    const ReadoutResult& readout = ops.ReadMemory();
    ASSERT_EQ(readout.stop, ReadoutStop::Endless);
    EXPECT_LE(readout.raw.size(), kBound + TReaderOperations::kReadoutChunk);

    ASSERT_TRUE(ops.LastListingId());
    const std::int64_t id = *ops.LastListingId();
    const ListingSummary summary = *archive.Listing(id);
    EXPECT_FALSE(summary.complete);
    EXPECT_EQ(summary.rawBytes, static_cast<std::int64_t>(readout.raw.size()));
    EXPECT_EQ(HexDump(archive.RawBytes(id)), HexDump(readout.raw));
    EXPECT_EQ(summary.passages, readout.passages);
    // The fixture's listing (two passages) comes before the endless ones.
    EXPECT_LE(static_cast<std::size_t>(summary.passages), 2 + kBound / passage.size() + 1);
    EXPECT_EQ(archive.Lines(id), view.memo);
    EXPECT_EQ(view.memo.back(), kReadoutEndlessLine);
    // The file: the bytes read, their lines and the indexes of those lines,
    // a few times the bound and not more.
    EXPECT_LE(fs::file_size(store.File("archive.sqlite")), 8 * kBound);
}

TEST_F(ArchiveOperationsTest, ExportClearsOnlyAfterTheListingIsStoredAndNotesTheClearing)
{
    const std::string target = dir.File("styl241223.dat");
    dialogs.saveAnswers = {target};
    dialogs.confirmAnswers = {true};
    ops.ExportPassages();
    EXPECT_EQ(ClearFrames(), 1u);
    ASSERT_EQ(archive.Listings().size(), 1u);

    // The reader lists the same passages again (a reader that ignored the
    // clearing, say): after the recorded clearing they count as new.
    ops.ReadMemory();
    EXPECT_EQ(archive.Listing(*ops.LastListingId())->newPassages, 2);
}

TEST_F(ArchiveOperationsTest, ClearingIsRefusedAfterAListingTheArchiveCouldNotStore)
{
    TempDir::WriteBytes(store.File("blocker"), "not a folder");
    TListingArchive blocked(store.File("blocker/archive.sqlite"));
    ops.SetArchive(&blocked, [] { return std::string("ttyUSB0"); });

    const std::string target = dir.File("styl241223.dat");
    dialogs.saveAnswers = {target};
    dialogs.confirmAnswers = {true, true};
    EXPECT_EQ(ErrorOf([&] { ops.ExportPassages(); }), kClearingNotArchived);
    // The export file is written and the failure was reported, but nothing
    // was cleared and no question was asked.
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(ClearFrames(), 0u);
    EXPECT_TRUE(dialogs.confirmations.empty());
    ASSERT_EQ(dialogs.messages.size(), 2u); // the archive's report, then "Exportation terminée"
    EXPECT_EQ(dialogs.messages[1], kExportDone);

    // The plain clearing after that listing is refused the same way.
    EXPECT_EQ(ErrorOf([&] { ops.ClearMemory(); }), kClearingNotArchived);
    EXPECT_EQ(ClearFrames(), 0u);
}

// Another program holding the archive's write lock until Release: a store
// waits meanwhile.
class ArchiveLock {
public:
    explicit ArchiveLock(const std::string& path)
    {
        if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
            held = sqlite3_exec(m_db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~ArchiveLock()
    {
        Release();
        sqlite3_close_v2(m_db);
    }
    ArchiveLock(const ArchiveLock&) = delete;
    ArchiveLock& operator=(const ArchiveLock&) = delete;
    void Release()
    {
        if (held)
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        held = false;
    }
    bool held = false;

private:
    sqlite3* m_db = nullptr;
};

struct PendingStoreCase {
    std::string name;
    bool viaExport; // the export's clearing, else the plain one
};

class PendingStoreTest : public ArchiveOperationsTest, public ::testing::WithParamInterface<PendingStoreCase> {};

TEST_P(PendingStoreTest, ClearingWaitsForTheListingsStoreAndTheViewKeepsTurning)
{
    archive.ArchiveKey(); // the file exists, so the other program can lock it
    ArchiveLock lock(store.File("archive.sqlite"));
    ASSERT_TRUE(lock.held);
    int whileStoring = 0;
    view.onKeepAlive = [&] {
        if (!lock.held || view.progress.empty() || !view.progress.back().finished)
            return;
        // The readout is over and its listing not stored yet: nothing is
        // asked, nothing goes to the reader.
        EXPECT_EQ(ClearFrames(), 0u);
        EXPECT_TRUE(dialogs.confirmations.empty());
        EXPECT_EQ(port.Commands().back(), "W");
        if (++whileStoring == 5)
            lock.Release();
    };
    dialogs.saveAnswers = {dir.File("styl241223.dat")};
    dialogs.confirmAnswers = {true};
    if (GetParam().viaExport)
        ops.ExportPassages();
    else
        ops.ClearMemory();

    EXPECT_EQ(whileStoring, 5);
    EXPECT_EQ(ClearFrames(), 1u);
    ASSERT_EQ(archive.Listings().size(), 1u);
    EXPECT_EQ(archive.Listings()[0].clearing, ClearingState::Confirmed);
    EXPECT_EQ(ops.LastListingId(), archive.Listings()[0].id);
}

INSTANTIATE_TEST_SUITE_P(Operations, PendingStoreTest,
                         ::testing::Values(PendingStoreCase{"ClearMemory", false}, PendingStoreCase{"Export", true}),
                         CaseName());

// The store starts when the end byte comes (the reader's final silence is
// awaited meanwhile); the archive keeps it only when the listing was final.
struct EarlyStoreCase {
    std::string name;
    std::string bytes;       // the reader's answer to W
    int cancelAfterProgress; // the operator cancels after that many progress reports
    bool complete;
};

class EarlyStoreTest : public ArchiveOperationsTest, public ::testing::WithParamInterface<EarlyStoreCase> {};

TEST_P(EarlyStoreTest, ArchiveHoldsTheListingAsItFinallyIs)
{
    const EarlyStoreCase& c = GetParam();
    SetListing(c.bytes);
    port.cuts = {20, 11}; // the end byte ends a read
    view.cancelAfterProgress = c.cancelAfterProgress;
    const ReadoutResult& result = ops.ReadMemory();
    EXPECT_EQ(result.IsComplete(), c.complete);
    ASSERT_EQ(archive.Listings().size(), 1u);
    ASSERT_TRUE(ops.LastListingId());
    const std::int64_t id = *ops.LastListingId();
    EXPECT_EQ(archive.Listing(id)->complete, c.complete);
    EXPECT_EQ(HexDump(archive.RawBytes(id)), HexDump(c.bytes));
    EXPECT_EQ(archive.Lines(id), view.memo);
    EXPECT_EQ(archive.ExportLines(id), result.ExportLines());
    EXPECT_TRUE(dialogs.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Operations, EarlyStoreTest,
                         ::testing::Values(EarlyStoreCase{"FinalSilence", kListing, -1, true},
                                           EarlyStoreCase{"BytesAfterTheEndByte", kListing + "F0817", -1, false},
                                           EarlyStoreCase{"CancelledDuringTheFinalSilence", kListing, 2, false}),
                         CaseName());

TEST_F(ArchiveOperationsTest, ClearingWithNoListingReadBeforeIsAsked)
{
    dialogs.confirmAnswers = {true};
    ops.ClearMemory();
    EXPECT_EQ(ClearFrames(), 1u);
}

TEST_F(ArchiveOperationsTest, ReexportWritesTheSameBytesUnderTheListingsDate)
{
    const std::string original = dir.File("original.dat");
    dialogs.saveAnswers = {original};
    dialogs.confirmAnswers = {false};
    ops.ExportPassages();
    const std::int64_t id = *ops.LastListingId();

    clock.now = MakeLocalTime(2024, 2, 3, 9, 0, 0);
    const std::string again = dir.File("again.dat");
    dialogs.saveAnswers = {again};
    ops.ReexportListing(id);
    EXPECT_EQ(HexDump(TempDir::ReadBytes(again)), HexDump(TempDir::ReadBytes(original)));
    EXPECT_EQ(dialogs.saveRequests.back().proposedName, "styl241223.dat");
    EXPECT_EQ(dialogs.saveRequests.back().title, "Export passages secours");
    EXPECT_EQ(dialogs.messages.back(), kExportDone);

    EXPECT_EQ(ErrorOf([&] { ops.ReexportListing(id + 1); }), UnknownListingMessage(id + 1));
}

struct ReasonCase {
    const char* name;
    std::string listing;
    std::optional<std::size_t> failAfter; // bytes before the adapter vanishes (the handshake takes 15)
    int cancelAfter;                      // progress reports before the operator cancels; -1: never
    std::string reason;                   // empty: complete
};

class ArchiveReasonTest : public ArchiveOperationsTest, public ::testing::WithParamInterface<ReasonCase> {};

TEST_P(ArchiveReasonTest, IncompleteListingKeepsTheReasonTheReadoutGave)
{
    const ReasonCase& c = GetParam();
    SetListing(c.listing);
    port.failAfter = c.failAfter;
    view.cancelAfterProgress = c.cancelAfter;
    const ReadoutResult& result = ops.ReadMemory();
    ASSERT_TRUE(ops.LastListingId());
    const ListingSummary summary = *archive.Listing(*ops.LastListingId());
    EXPECT_EQ(summary.complete, c.reason.empty());
    EXPECT_EQ(summary.incompleteReason, c.reason.empty() ? std::nullopt : std::optional<std::string>(c.reason));
    EXPECT_EQ(result.IncompleteReason(), c.reason);
    // The memo's warning line tells the same reason.
    if (result.warningLine) {
        EXPECT_EQ(view.memo.back(), kListingWarningPrefix + c.reason + kListingWarningSuffix);
    }
}

INSTANTIATE_TEST_SUITE_P(Readouts, ArchiveReasonTest,
                         ::testing::Values(ReasonCase{"Complete", kListing, std::nullopt, -1, ""},
                                           ReasonCase{"NoEndByte",
                                                      "W\x05"
                                                      "F081512031234F",
                                                      std::nullopt, -1, kIncompleteNoEnd},
                                           ReasonCase{"GarbledPassage",
                                                      "W\x05"
                                                      "F08x512031234F\x03",
                                                      std::nullopt, -1, kIncompleteUnreadable},
                                           ReasonCase{"TwoStarts",
                                                      "W\x05\x05"
                                                      "F081512031234F\x03",
                                                      std::nullopt, -1, kIncompleteMixed},
                                           ReasonCase{"AdapterUnplugged", kListing, 15 + 20, -1,
                                                      "Erreur de lecture du port"},
                                           ReasonCase{"Cancelled", kListing, std::nullopt, 1, kIncompleteCancelled}),
                         CaseName());

TEST_F(ArchiveOperationsTest, EachPassageKeepsTheBadgeTypeTheOptionsTold)
{
    // A CRIC badge (fifth character 6) and another one.
    SetListing("W\x05"
               "F0815120312346ABCDEF"
               "F081612031234512345678F"
               "\x03");
    struct Case {
        const char* name;
        bool cric;
        bool prox;
        std::vector<std::string> types;
    };
    const std::vector<Case> cases = {
        {"neither option", false, false, {"", ""}},
        {"proximity box", false, true, {"PROX", "PROX"}},
        {"CRIC", true, false, {"CRIC", "PROX"}},
        {"CRIC wins over the box", true, true, {"CRIC", "PROX"}},
    };
    for (const Case& c : cases) {
        view.cric = c.cric;
        view.prox = c.prox;
        ops.ReadMemory();
        std::vector<std::string> types;
        for (const ArchivedPassage& passage : archive.PassagesOfListings({*ops.LastListingId()}))
            types.push_back(FieldsOf(passage).badgeType);
        EXPECT_EQ(types, c.types) << c.name;
    }
}

TEST_F(ArchiveOperationsTest, ExportFilesAreNotedOnceWrittenAgainstTheirListings)
{
    auto files = [&](std::int64_t id) {
        std::vector<std::string> names;
        const std::optional<ListingSummary> listing = archive.Listing(id);
        for (const ExportedFile& file : listing->exportFiles)
            names.push_back(file.path + " " + FormatLocalTime(file.writtenAt, "dd/mm hh:nn"));
        return names;
    };
    // The export: the file noted against the listing it read.
    const std::string first = dir.File("styl241223.dat");
    dialogs.saveAnswers = {first};
    dialogs.confirmAnswers = {false};
    ops.ExportPassages();
    const std::int64_t id = *ops.LastListingId();
    EXPECT_EQ(files(id), (std::vector<std::string>{first + " 24/12 14:30"}));

    // Cancelled, or not written (a folder that does not exist): nothing noted.
    dialogs.saveAnswers = {std::nullopt};
    ops.ReexportListing(id);
    dialogs.saveAnswers = {dir.File("missing/folder/x.dat")};
    EXPECT_FALSE(ErrorOf([&] { ops.ReexportListing(id); }).empty());
    EXPECT_EQ(files(id).size(), 1u);

    // The re-export, later, under the name the operator chose (its accents
    // kept as Windows-1252).
    clock.now = MakeLocalTime(2024, 2, 3, 9, 0, 0);
    const std::string again = dir.File("\xC3\xA9t\xC3\xA9.dat");
    dialogs.saveAnswers = {again};
    ops.ReexportListing(id);
    ASSERT_EQ(files(id).size(), 2u);
    EXPECT_EQ(files(id)[1], Utf8ToWin1252(again) + " 03/02 09:00");
    EXPECT_TRUE(fs::exists(FsPath(again)));
}

TEST_F(ArchiveOperationsTest, ArchivedPassagesExportAsTheDatedFileWithoutTheLinesThatAreNotPassages)
{
    ops.ReadMemory();
    const std::int64_t first = *ops.LastListingId();
    SetListing("W\x05"
               "F091512039999F"
               "\x03");
    ops.ReadMemory();
    const std::int64_t second = *ops.LastListingId();
    std::vector<ArchivedPassage> passages = archive.PassagesOfListings({first, second});
    ASSERT_EQ(passages.size(), 3u);
    passages.insert(passages.begin() + 1, ArchivedPassage{second, {}, "32", "noise<"});

    clock.now = MakeLocalTime(2024, 1, 2, 8, 0, 0);
    const std::string target = dir.File("styl020124.dat");
    dialogs.saveAnswers = {target};
    EXPECT_EQ(ops.ExportArchivedPassages(passages), target);
    EXPECT_EQ(dialogs.saveRequests.back().proposedName, "styl020124.dat");
    EXPECT_EQ(dialogs.saveRequests.back().title, "Export passages secours");
    std::vector<std::string> expected{kBeginLine, kListingStartLine, "08:15-12/03-1234", "08:16-12/03-5678",
                                      "09:15-12/03-9999"};
    std::string bytes;
    for (const std::string& line : expected)
        bytes += line + "\r\n";
    EXPECT_EQ(HexDump(TempDir::ReadBytes(target)), HexDump(bytes));
    // Said once, with the line left out and its listing.
    ASSERT_FALSE(dialogs.messages.empty());
    EXPECT_EQ(dialogs.messages.back().rfind(kExportDone, 0), 0u);
    EXPECT_NE(dialogs.messages.back().find("lecture n\xB0 " + std::to_string(second) + " : \"noise<\""),
              std::string::npos)
        << dialogs.messages.back();
    for (const std::int64_t id : {first, second}) {
        ASSERT_EQ(archive.Listing(id)->exportFiles.size(), 1u) << id;
        EXPECT_EQ(archive.Listing(id)->exportFiles[0].path, target);
    }

    // Nothing that is a passage: said, nothing asked.
    const std::size_t asked = dialogs.saveRequests.size();
    EXPECT_EQ(ops.ExportArchivedPassages({ArchivedPassage{first, {}, "32", "noise"}}), std::nullopt);
    EXPECT_EQ(dialogs.saveRequests.size(), asked);
    EXPECT_EQ(dialogs.messages.back(), kNoPassageToExport);
}

} // namespace
} // namespace brindor::test
