// The memory readout: how the listing bytes become memo lines, the badge
// forms, the raw copy and the ways a readout ends early.

#include "operations/OperationsFixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace brindor::test {
namespace {

namespace fs = std::filesystem;

// The memo's last line after an error stopped the readout.
std::string StopLine(const std::string& error)
{
    return kReadoutErrorLinePrefix + error + kReadoutErrorLineSuffix;
}

const std::string kCount0 = std::string("0") + kCountLineSuffix;
const std::string kCount1 = std::string("1") + kCountLineSuffix;
const std::string kCount2 = std::string("2") + kCountLineSuffix;

// ---------------------------------------------------------------------------
// Listing bytes -> passage lines (reader version "32", no badge option)
// ---------------------------------------------------------------------------

struct ListingCase {
    const char* name;
    std::string listing;
    std::vector<std::string> lines; // between the first line and the closing ones
};

std::ostream& operator<<(std::ostream& out, const ListingCase& c)
{
    return out << c.name << " [" << HexDump(c.listing) << "]";
}

const ListingCase kListingCases[] = {
    {"Normal",
     "W\x05"
     "F0815120312345678F\x03",
     {kListingStartLine, "08:15-12/03-12345678", kCount1}},
    {"EmptyMemoryCountsZero", "W\x05\x03", {kListingStartLine, kCount0}},
    {"NoFNoCount",
     "W\x05"
     "0815",
     {kListingStartLine}},
    {"ThirdFOpensARecordNeverShown",
     "F0815120311F"
     "F0916",
     {"08:15-12/03-11"}},
    {"CountMidListingAndSecondCount",
     "F0815120311F\x03"
     "F0916120322F\x03",
     {"08:15-12/03-11", kCount1, "09:16-12/03-22", kCount2}},
    {"TextBetweenRecordsStartsTheNext",
     "F0815120311Fxy"
     "F0916F",
     {"08:15-12/03-11", "xy:09-16/-"}},
    {"TextBeforeFirstF",
     "ab"
     "F12F",
     {"ab:12-/-"}},
    {"WInsideRecordDropped", "F08W15120312WWF", {"08:15-12/03-12"}},
    {"StxBeforeFirstRecordShiftsFields",
     "\x02"
     "F0815120312345678F",
     {"\x02"
      "0:81-51/20-312345678"}},
    {"EightCharacters", "F08151203F", {"08:15-12/03-"}},
    {"FiveCharacters", "F08151F", {"08:15-1/-"}},
    {"EmptyRecord", "FF", {":-/-"}},
    {"RecordLongerThanAChunk",
     "\x05"
     "F0815120312345678901234567890ABCDE"
     "F\x03",
     {kListingStartLine, "08:15-12/03-12345678901234567890ABCDE", kCount1}},
    {"BadgeFieldCutAt255", "F08151203" + std::string(300, '7') + "F", {"08:15-12/03-" + std::string(255, '7')}},
};

class ListingTest : public OperationsTest, public ::testing::WithParamInterface<ListingCase> {};

// ---------------------------------------------------------------------------
// Complete listings: only these may lead to clearing the reader
// ---------------------------------------------------------------------------

struct CompletenessCase {
    const char* name;
    std::string listing;
    bool complete;
    const char* reason; // the reason an export gives, when not complete
};

std::ostream& operator<<(std::ostream& out, const CompletenessCase& c)
{
    return out << c.name << " [" << HexDump(c.listing) << "]";
}

const CompletenessCase kCompletenessCases[] = {
    {"Normal",
     "W\x05"
     "F0815120312345678FF0916120322F\x03",
     true, ""},
    {"EmptyMemory", "W\x05\x03", true, ""},
    {"WithoutTheEcho",
     "\x05"
     "F0815120311F\x03",
     true, ""},
    {"LimitsOfEachField",
     "\x05"
     "F2359311212FF0000010199F\x03",
     true, ""},
    {"SilentReader", "", false, kIncompleteNoEnd},
    {"NoEndByte",
     "W\x05"
     "F0815120311F",
     false, kIncompleteNoEnd},
    {"BytesAfterTheEnd",
     "W\x05"
     "F0815120311F\x03"
     "x",
     false, kIncompleteNoEnd},
    {"RecordLeftOpen",
     "W\x05"
     "F0815120311FF0916\x03",
     false, kIncompleteMixed},
    {"TextOutsideARecord",
     "W\x05"
     "F0815120311Fxy\x03",
     false, kIncompleteMixed},
    // The rest of an earlier answer before this one: the passages it holds
    // would be counted twice.
    {"RestOfAnEarlierListingFirst",
     "F0916120322F\x03"
     "W\x05"
     "F0815120311F\x03",
     false, kIncompleteMixed},
    {"NoStartByte", "F0815120311F\x03", false, kIncompleteMixed},
    {"CountMidListing",
     "\x05"
     "F0815120311F\x03"
     "F0916120322F\x03",
     false, kIncompleteMixed},
    {"TwoStartBytes",
     "\x05"
     "F0815120311F\x05\x03",
     false, kIncompleteMixed},
    {"Hour24",
     "\x05"
     "F2400120311F\x03",
     false, kIncompleteUnreadable},
    {"Minute60",
     "\x05"
     "F0860120311F\x03",
     false, kIncompleteUnreadable},
    {"Day00",
     "\x05"
     "F0815000311F\x03",
     false, kIncompleteUnreadable},
    {"Day32",
     "\x05"
     "F0815320311F\x03",
     false, kIncompleteUnreadable},
    {"Month00",
     "\x05"
     "F0815120011F\x03",
     false, kIncompleteUnreadable},
    {"Month13",
     "\x05"
     "F0815121311F\x03",
     false, kIncompleteUnreadable},
    {"ShortRecord",
     "\x05"
     "F081512F\x03",
     false, kIncompleteUnreadable},
    // Noise in the line: a stray byte shifts the fields of a record.
    {"NoiseInARecord",
     "\x05"
     "F{14203011956438F\x03",
     false, kIncompleteUnreadable},
    // A stray byte inside a badge field leaves the time alone but changes
    // the badge number: found by the random sessions.
    {"NoiseInABadgeField",
     "\x05"
     "F0658171277656}055F\x03",
     false, kIncompleteUnreadable},
};

class CompletenessTest : public OperationsTest, public ::testing::WithParamInterface<CompletenessCase> {};

TEST_P(CompletenessTest, OnlyAWholeListingOfTimesIsComplete)
{
    SetListing(GetParam().listing);
    const ReadoutResult readout = ops.ReadMemory();
    EXPECT_EQ(readout.complete, GetParam().complete);
    EXPECT_EQ(readout.IncompleteReason(), GetParam().reason);
    EXPECT_EQ(readout.stop, ReadoutStop::None);
}

INSTANTIATE_TEST_SUITE_P(Readout, CompletenessTest, ::testing::ValuesIn(kCompletenessCases), CaseName());

// A CRIC badge carries its number in hexadecimal after its "6": with CRIC
// badges on, such a field is a badge like any other, so the listing stays
// complete and may be cleared; without them its letters are noise.
TEST_F(OperationsTest, HexadecimalBadgeFieldsAreWholeOnlyForCricBadges)
{
    for (const bool cric : {true, false}) {
        SCOPED_TRACE(cric ? "CRIC badges" : "plain badges");
        view.cric = cric;
        SetListing("\x05"
                   "F08151203000061A2b3F\x03");
        const ReadoutResult readout = ops.ReadMemory();
        EXPECT_EQ(readout.complete, cric);
        EXPECT_EQ(readout.passages, 1);
    }
}

TEST_P(ListingTest, ShowsTheLinesOfTheListing)
{
    SetListing(GetParam().listing);
    ops.ReadMemory();
    EXPECT_EQ(PassageLines(), GetParam().lines);
    EXPECT_EQ(view.CurrentPage(), kPageMemo);
}

// However the reply is cut into reads, the same lines come out: records,
// boundaries and count bytes span chunks.
TEST_P(ListingTest, SameLinesWhateverTheChunking)
{
    SetListing(GetParam().listing);
    ops.ReadMemory();
    const std::vector<std::string> whole = view.memo;
    for (std::size_t perRead : {1u, 2u, 3u, 7u, 19u}) {
        SCOPED_TRACE("bytes per read: " + std::to_string(perRead));
        port.maxPerRead = perRead;
        ops.ReadMemory();
        EXPECT_EQ(view.memo, whole);
    }
}

INSTANTIATE_TEST_SUITE_P(Readout, ListingTest, ::testing::ValuesIn(kListingCases), CaseName());

// ---------------------------------------------------------------------------
// Badge forms
// ---------------------------------------------------------------------------

struct BadgeCase {
    const char* name;
    std::string version;
    bool cric;
    bool prox;
    std::vector<std::string> siteCodes;
    std::string field;
    std::string shown;
};

std::ostream& operator<<(std::ostream& out, const BadgeCase& c)
{
    return out << c.name;
}

const BadgeCase kBadgeCases[] = {
    {"AsStored", "32", false, false, {}, "12345678", "12345678"},
    {"Proximity", "32", false, true, {}, "12345678", "PROX00545678"},
    {"ProximityShortField", "32", false, true, {}, "12", "PROX005"},
    {"CricIgnoresProximity", "32", true, true, {}, "12346ABCDE", "0007037100"},
    {"CricNonCricText", "32", true, false, {}, "1234512345678", "0054512345"},
    {"Version31NoSiteTest", "31", false, false, {}, "1234567890", "1234567890"},
    {"EmptyVersionLikeOlder", "", false, false, {}, "1234567890", "1234567890"},
    {"Version33DecodesUnknownSite", "33", false, false, {"00001"}, "1234567890", "1111111118"},
    {"Version4IsNewer", "4", false, false, {}, "0000000000", "2222222228"},
    {"Version33KnownSiteShownAsStored", "33", false, false, {"00007", "", "02345"}, "1234567890", "1234567890"},
    {"Version33EmptyFieldIsSiteZero", "33", false, false, {"00000"}, "", ""},
    {"Version33ProximitySiteTested", "33", false, true, {"00000"}, "12345678", "PROX00545678"},
    {"Version33CricTextDecoded", "33", true, false, {}, "0000600000", "2222222228"},
};

class BadgeFormTest : public OperationsTest, public ::testing::WithParamInterface<BadgeCase> {};

TEST_P(BadgeFormTest, PassageShowsTheBadgeForm)
{
    const BadgeCase& c = GetParam();
    SetVersion(c.version);
    view.cric = c.cric;
    view.prox = c.prox;
    for (std::size_t i = 0; i < c.siteCodes.size(); ++i)
        SiteCodeTable[i] = c.siteCodes[i];
    SetListing("F08151203" + c.field + "F");
    ops.ReadMemory();
    EXPECT_EQ(session.ReaderVersion, c.version);
    EXPECT_EQ(PassageLines(), std::vector<std::string>{"08:15-12/03-" + c.shown});
}

INSTANTIATE_TEST_SUITE_P(Readout, BadgeFormTest, ::testing::ValuesIn(kBadgeCases), CaseName());

TEST_F(OperationsTest, SiteCodeThatIsNotAnIntegerEndsTheReadout)
{
    SetVersion("33");
    SiteCodeTable[0] = "1x345";
    SetListing("\x05"
               "F0815120312345678F");
    const ReadoutResult readout = ops.ReadMemory();
    EXPECT_EQ(readout.stop, ReadoutStop::Error);
    EXPECT_EQ(readout.error, "'1x345' n'est pas une valeur enti\xE8re correcte");
    EXPECT_EQ(view.memo, (std::vector<std::string>{kBeginLine, kListingStartLine, StopLine(readout.error)}));
    EXPECT_FALSE(readout.complete);
}

// ---------------------------------------------------------------------------
// Connection, frames and repeated readouts
// ---------------------------------------------------------------------------

TEST_F(OperationsTest, ReadoutSendsTheDumpFrameAfterTheHandshakeAndReadsUntilSilence)
{
    SetListing("W\x05"
               "F0815120312345678F\x03");
    const ReadoutResult readout = ops.ReadMemory();
    EXPECT_EQ(port.Commands(), (std::vector<std::string>{"CT", "IL", "IR", "W"}));
    // After the W frame, 20-character chunks: two for the 21 bytes (the short
    // one does not end the loop), one that brings nothing.
    ASSERT_GE(port.readCounts.size(), 3u);
    EXPECT_EQ(std::vector<std::int32_t>(port.readCounts.end() - 3, port.readCounts.end()),
              (std::vector<std::int32_t>{20, 20, 20}));
    EXPECT_GE(view.keepAlives, 3);
    EXPECT_TRUE(readout.complete);
    EXPECT_EQ(readout.stop, ReadoutStop::None);
    EXPECT_EQ(readout.rawBytes, 21u);
    ASSERT_FALSE(view.progress.empty());
    EXPECT_EQ(view.progress.back().passages, 1);
    EXPECT_EQ(view.progress.back().bytes, 21u);
    EXPECT_TRUE(view.progress.back().finished);
    EXPECT_EQ(
        std::count_if(view.progress.begin(), view.progress.end(), [](const ReadoutProgress& p) { return p.finished; }),
        1);

    // A second readout on the open port identifies the reader again: another
    // one may be on the cable now.
    ops.ReadMemory();
    EXPECT_EQ(port.Commands(), (std::vector<std::string>{"CT", "IL", "IR", "W", "CT", "IL", "IR", "W"}));
    EXPECT_EQ(port.opens, 1);
    EXPECT_EQ(PassageLines().size(), 3u);
}

// What a readout leaves unread (the rest of a listing that paused) is
// dropped before the next operation, never taken for its answer.
TEST_F(OperationsTest, StaleBytesAreDiscardedBeforeTheNextReadout)
{
    SetListing("\x05"
               "F0815120311F\x03");
    ops.ReadMemory();
    port.input = "F0916120322F\x03"; // arrives late, after the readout ended
    ops.ReadMemory();
    EXPECT_EQ(PassageLines(), (std::vector<std::string>{kListingStartLine, "08:15-12/03-11", kCount1}));
}

TEST_F(OperationsTest, FailedConnectionLeavesPageMemoAndRawCopyUntouched)
{
    port.replies.erase(ReaderFrame("CT"));
    view.memo = {"previous result"};
    view.rawCopy = true;
    TempDir::WriteBytes(kRawCopyFileName, "older raw copy");
    EXPECT_EQ(ErrorOf([&] { ops.ReadMemory(); }), kNoReaderAnswer);
    EXPECT_EQ(port.Commands(), (std::vector<std::string>{"CT"}));
    EXPECT_EQ(view.memo, (std::vector<std::string>{"previous result"}));
    EXPECT_TRUE(view.pages.empty());
    EXPECT_EQ(TempDir::ReadBytes(kRawCopyFileName), "older raw copy");
}

// ---------------------------------------------------------------------------
// Raw copy (secours.log)
// ---------------------------------------------------------------------------

TEST_F(OperationsTest, RawCopyHoldsExactlyTheBytesReceived)
{
    const std::string listing = "W\x05"
                                "F08W15120312345678F" +
                                std::string(50, '\x02') + "\x03\xFF";
    SetListing(listing);
    view.rawCopy = true;
    TempDir::WriteBytes(kRawCopyFileName, std::string(500, 'x'));
    ops.ReadMemory();
    EXPECT_EQ(HexDump(TempDir::ReadBytes(kRawCopyFileName)), HexDump(listing));
}

TEST_F(OperationsTest, RawCopyOfASilentReaderIsEmpty)
{
    view.rawCopy = true;
    TempDir::WriteBytes(kRawCopyFileName, "older raw copy");
    ops.ReadMemory();
    EXPECT_TRUE(fs::exists(kRawCopyFileName));
    EXPECT_EQ(fs::file_size(kRawCopyFileName), 0u);
    EXPECT_TRUE(PassageLines().empty());
}

TEST_F(OperationsTest, RawCopyOffNeitherCreatesNorTouchesTheFile)
{
    SetListing("\x05"
               "F0815120312345678F\x03");
    ops.ReadMemory();
    EXPECT_FALSE(fs::exists(kRawCopyFileName));

    TempDir::WriteBytes(kRawCopyFileName, "older raw copy");
    ops.ReadMemory();
    EXPECT_EQ(TempDir::ReadBytes(kRawCopyFileName), "older raw copy");
}

// The raw copy is made ready before the dump command: when it cannot be,
// the reader is not even asked.
TEST_F(OperationsTest, RawCopyThatCannotBeCreatedStopsBeforeTheDumpCommand)
{
    fs::create_directory(kRawCopyFileName);
    view.rawCopy = true;
    view.memo = {"previous result"};
    SetListing("\x05"
               "F0815120312345678F\x03");
    EXPECT_EQ(ErrorOf([&] { ops.ReadMemory(); }), "C'est un dossier");
    EXPECT_EQ(port.Commands(), (std::vector<std::string>{"CT", "IL", "IR"}));
    EXPECT_EQ(view.memo, (std::vector<std::string>{"previous result"}));
}

#ifndef _WIN32 // named pipes and /dev are POSIX's
// A pipe or a device in the raw copy's place (a pipe without a reader would
// hold the readout forever) is refused by name before anything is read.
TEST_F(OperationsTest, APipeOrDeviceInPlaceOfTheRawCopyIsRefusedByName)
{
    for (const bool pipe : {true, false}) {
        SCOPED_TRACE(pipe ? "named pipe" : "device");
        if (pipe)
            ASSERT_EQ(::mkfifo(kRawCopyFileName, 0600), 0);
        else
            fs::create_symlink("/dev/null", kRawCopyFileName);
        view.rawCopy = true;
        view.memo.clear();
        SetListing("\x05"
                   "F0815120312345678F\x03");
        const std::string error = ErrorOf([&] { ops.ReadMemory(); });
        EXPECT_NE(error.find(kRawCopyFileName), std::string::npos) << error;
        EXPECT_NE(error.find("n'est pas un fichier ordinaire"), std::string::npos) << error;
        // Refused before the dump command: the memo is as it was.
        EXPECT_TRUE(view.memo.empty());
        fs::remove(kRawCopyFileName);
        port.ClosePort(); // the next readout starts with its handshake
    }
}
#endif

TEST_F(OperationsTest, ARawCopyThatCannotBeWrittenEndsWithTheSystemTextAndItsPath)
{
    ops.SetRawCopyFile(dir.File("absent/secours.log"));
    view.rawCopy = true;
    SetListing("\x05"
               "F0815120312345678F\x03");
    try {
        ops.ReadMemory();
        FAIL() << "no error";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(), "Le fichier sp\xE9"
                               "cifi\xE9 est introuvable");
        EXPECT_EQ(e.FileName(), dir.File("absent/secours.log"));
    }
    EXPECT_TRUE(view.memo.empty());
}

// ---------------------------------------------------------------------------
// Readouts that end early
// ---------------------------------------------------------------------------

TEST_F(OperationsTest, UnpluggedAdapterKeepsLinesAndRawBytes)
{
    const std::string listing = "\x05"
                                "F0815120311F"
                                "F0916120322F"
                                "F1017120333F\x03";
    SetListing(listing);
    view.rawCopy = true;
    port.failAfter = 2 + 6 + 7 + 30; // the handshake's replies, then 30 bytes of the listing
    const ReadoutResult readout = ops.ReadMemory();
    EXPECT_EQ(readout.stop, ReadoutStop::Error);
    EXPECT_EQ(readout.error, port.unplugMessage);
    EXPECT_EQ(view.memo, (std::vector<std::string>{kBeginLine, kListingStartLine, "08:15-12/03-11", "09:16-12/03-22",
                                                   StopLine(port.unplugMessage)}));
    EXPECT_EQ(readout.ExportLines(),
              (std::vector<std::string>{kBeginLine, kListingStartLine, "08:15-12/03-11", "09:16-12/03-22"}));
    EXPECT_EQ(TempDir::ReadBytes(kRawCopyFileName), listing.substr(0, 30));
}

TEST_F(OperationsTest, EndlessStreamStopsPastTheBoundKeepingEverything)
{
    const std::string passage = "F0815120312345678F";
    port.endless = [&] { return passage; };
    view.rawCopy = true;
    ops.SetReadoutByteLimit(10000);
    const ReadoutResult readout = ops.ReadMemory();
    EXPECT_EQ(readout.stop, ReadoutStop::Endless);
    EXPECT_EQ(readout.error, kEndlessReadout);

    const auto received = fs::file_size(kRawCopyFileName);
    EXPECT_GT(received, 10000u);
    EXPECT_LE(received, 10000u + TReaderOperations::kReadoutChunk);
    EXPECT_EQ(view.memo.size(), 2 + received / passage.size());
    EXPECT_EQ(view.memo[view.memo.size() - 2], "08:15-12/03-12345678");
    EXPECT_EQ(view.memo.back(), kReadoutEndlessLine);
}

TEST_F(OperationsTest, EndlessNoiseStopsAtTheDefaultBound)
{
    port.endless = [] { return std::string(4000, '\0'); };
    const std::size_t before = port.readCounts.size();
    EXPECT_EQ(ops.ReadMemory().error, kEndlessReadout);
    // The discarding read and the handshake's seven reads come first (the
    // short answer to IL takes a second, empty read).
    const std::size_t reads = port.readCounts.size() - before - 8;
    EXPECT_EQ(reads, TReaderOperations::kReadoutByteLimit / TReaderOperations::kReadoutChunk + 1);
    EXPECT_EQ(view.memo, (std::vector<std::string>{kBeginLine, kReadoutEndlessLine}));
}

// "Annuler" (or Escape, a close request, a signal) stops the readout at the
// next read; what arrived is kept and nothing is cleared.
TEST_F(OperationsTest, CancelStopsTheReadoutKeepingWhatArrived)
{
    SetListing("\x05"
               "F0815120311F"
               "F0916120322F"
               "F1017120333F\x03");
    port.maxPerRead = 20;
    view.rawCopy = true;
    view.cancelAfterProgress = 1; // after the first chunk
    const ReadoutResult readout = ops.ReadMemory();
    EXPECT_EQ(readout.stop, ReadoutStop::Cancelled);
    EXPECT_TRUE(readout.error.empty());
    EXPECT_FALSE(readout.complete);
    EXPECT_EQ(view.memo,
              (std::vector<std::string>{kBeginLine, kListingStartLine, "08:15-12/03-11", kReadoutCancelledLine}));
    EXPECT_EQ(TempDir::ReadBytes(kRawCopyFileName).size(), 20u);
    EXPECT_EQ(port.Commands().back(), "W");
    EXPECT_EQ(readout.IncompleteReason(), kIncompleteCancelled);
}

TEST_F(OperationsTest, ALongRealListingStaysUnderTheBound)
{
    // 40,000 passages of a newer reader's size, far more than a reader keeps.
    std::string listing = "\x05";
    for (int i = 0; i < 40000; ++i)
        listing += "F0815120312345678901234F";
    listing += "\x03";
    SetListing(listing);
    ops.ReadMemory();
    EXPECT_EQ(PassageLines().back(), std::string("40000") + kCountLineSuffix);
}

} // namespace
} // namespace brindor::test
