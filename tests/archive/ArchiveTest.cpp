// The archive of listings on its own: what is stored comes back byte for
// byte, repeated passages are recognised across listings of one reader (only
// where an earlier listing is the start of a later one), period exports keep
// only well-formed passages and refuse empty or reversed periods, a damaged
// file is set aside, and a writer killed mid-way leaves a consistent archive.

#include "archive/ListingArchive.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brindor::test {
namespace {

namespace fs = std::filesystem;

// A listing as a readout gives it: the begin line, "Lecture mémoire XK40",
// the passages, the count line, an empty line and the end line; the export
// holds all but the last three.
ListingRecord MakeListing(const std::vector<std::string>& passages, const std::string& port = "ttyUSB0",
                          const std::string& version = "33")
{
    ListingRecord record;
    record.readAt = MakeLocalTime(2023, 12, 24, 14, 30, 5);
    record.port = port;
    record.version = version;
    record.complete = true;
    record.lines = {"---D\xE9"
                    "but de transmission---",
                    "Lecture m\xE9moire XK40"};
    record.raw = "W\x05";
    for (const std::string& passage : passages) {
        record.passageLines.push_back(record.lines.size());
        record.lines.push_back(passage);
        record.raw += "F" + passage + "F";
    }
    record.raw += "\x03";
    record.lines.push_back(std::to_string(passages.size()) + " passage(s) enregistr\xE9(s)");
    record.exportedLines = record.lines.size() - 1;
    record.lines.push_back("");
    record.lines.push_back("---Fin de transmission---");
    return record;
}

std::vector<std::string> Exported(const ListingRecord& record)
{
    return {record.lines.begin(), record.lines.begin() + static_cast<std::ptrdiff_t>(record.exportedLines)};
}

class ArchiveTest : public ::testing::Test {
protected:
    TempDir dir;
    RecordingDialogs dialogs;
    FakeClock clock;
    std::string path = dir.File("state/archive.sqlite");
    TListingArchive archive{path};
};

TEST_F(ArchiveTest, StoredListingReadsBackByteForByte)
{
    ListingRecord record = MakeListing({"08:15-12/03-12345678", std::string("09:00-12/03-\x00\x81\xE9\xFF", 16)});
    record.raw += std::string("\x00\x81\x90\xFF", 4);
    record.version = "3\xE9";

    const std::optional<std::int64_t> id = archive.StoreListing(record);
    ASSERT_TRUE(id);
    EXPECT_TRUE(dialogs.messages.empty());

    EXPECT_EQ(archive.Lines(*id), record.lines);
    EXPECT_EQ(archive.ExportLines(*id), Exported(record));
    EXPECT_EQ(HexDump(archive.RawBytes(*id)), HexDump(record.raw));
    const std::optional<ListingSummary> summary = archive.Listing(*id);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->port, "ttyUSB0");
    EXPECT_EQ(summary->version, "3\xE9");
    EXPECT_TRUE(summary->complete);
    EXPECT_EQ(summary->passages, 2);
    EXPECT_EQ(summary->newPassages, 2);
    EXPECT_EQ(summary->rawBytes, static_cast<std::int64_t>(record.raw.size()));
    EXPECT_EQ(ShortDateLongTime(summary->readAt), "24/12/2023 14:30:05");

    // The file (created with its folder) is its owner's alone.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The passage lines of a record are taken ascending and each once, whatever
// order the caller gave them in; indices past the lines are not passages.
TEST_F(ArchiveTest, PassageLinesOutOfOrderAreStoredAsInOrder)
{
    const std::vector<std::string> passages = {"08:15-12/03-1", "08:16-12/03-2", "08:15-12/03-1"};
    const ListingRecord ordered = MakeListing(passages);
    ListingRecord shuffled = MakeListing(passages, "ttyUSB1");
    shuffled.passageLines = {4, 2, 3, 2, 99};
    ASSERT_EQ(archive.StoreListing(ordered), 1);
    ASSERT_EQ(archive.StoreListing(shuffled), 2);

    const std::optional<ArchivedListing> a = archive.ListingContent(1);
    const std::optional<ArchivedListing> b = archive.ListingContent(2);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->lines.size(), b->lines.size());
    for (std::size_t i = 0; i < a->lines.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a->lines[i].text, b->lines[i].text);
        EXPECT_EQ(a->lines[i].passage, b->lines[i].passage);
        EXPECT_EQ(a->lines[i].occurrence, b->lines[i].occurrence);
    }
    EXPECT_EQ(a->lines[4].occurrence, 2) << "the second passage of the same text";
    EXPECT_EQ(b->summary.newPassages, 3);
}

TEST_F(ArchiveTest, MissingArchiveReadsAsEmptyAndIsNotCreated)
{
    EXPECT_TRUE(archive.Listings().empty());
    EXPECT_FALSE(archive.Listing(1));
    EXPECT_TRUE(archive.Lines(1).empty());
    EXPECT_TRUE(
        archive.PassagesBetween(MakeLocalTime(2000, 1, 1, 0, 0, 0), MakeLocalTime(2100, 1, 1, 0, 0, 0)).empty());
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(ArchiveTest, ListingsComeNewestLastAndAnIncompleteOneKeepsEveryLine)
{
    ListingRecord first = MakeListing({"08:15-12/03-1"});
    ListingRecord cut = MakeListing({"08:15-12/03-1", "08:16-12/03-2"});
    // Cut short by an error: no count line and no closing lines; its export
    // is every line it has.
    cut.lines.resize(4);
    cut.exportedLines = 4;
    cut.complete = false;
    cut.raw = "W\x05"
              "F08:15-12/03-1FF08:16-12/03-2F";
    ASSERT_EQ(archive.StoreListing(first), 1);
    ASSERT_EQ(archive.StoreListing(cut), 2);

    const std::vector<ListingSummary> listings = archive.Listings();
    ASSERT_EQ(listings.size(), 2u);
    EXPECT_EQ(listings[0].id, 1);
    EXPECT_EQ(listings[1].id, 2);
    EXPECT_FALSE(listings[1].complete);
    EXPECT_EQ(archive.ExportLines(2), cut.lines);
}

// ---------------------------------------------------------------------------
// Passages repeated by later listings
// ---------------------------------------------------------------------------

struct Step {
    bool clearing = false; // a clearing of the reader instead of a listing
    std::vector<std::string> passages;
    std::string port = "ttyUSB0";
    std::string version = "33";
    int day = 24;         // the day it is read, December 2023
    bool complete = true; // false: cut short after its last passage
};

Step Listed(std::vector<std::string> passages, std::string port = "ttyUSB0", std::string version = "33", int day = 24)
{
    return Step{false, std::move(passages), std::move(port), std::move(version), day};
}

Step Cleared()
{
    return Step{true, {}, "ttyUSB0", "33", 24};
}

// A listing cut short after its passages (an unplug, a silence): no count
// line, no closing lines, and its export is every line it has.
Step Cut(std::vector<std::string> passages)
{
    return Step{false, std::move(passages), "ttyUSB0", "33", 24, false};
}

ListingRecord RecordOf(const Step& step)
{
    ListingRecord record = MakeListing(step.passages, step.port, step.version);
    if (!step.complete) {
        record.lines.resize(2 + step.passages.size());
        record.exportedLines = record.lines.size();
        record.raw.pop_back();
        record.complete = false;
    }
    return record;
}

struct DedupCase {
    std::string name;
    std::vector<Step> steps;
    std::vector<int> newPassages;      // of each listing stored, in order
    int fromDay = 1, toDay = 31;       // the range exported
    std::vector<std::string> exported; // the passages of the range, well-formed or not
    // The passage lines of the range that are not well-formed, each with the
    // number of the listing (from 1, in the order stored) it was read in.
    std::vector<std::pair<std::int64_t, std::string>> rejected = {};
};

// Named in test listings by its name alone.
void PrintTo(const DedupCase& c, std::ostream* os)
{
    *os << c.name;
}

class ArchiveDedupTest : public ArchiveTest, public ::testing::WithParamInterface<DedupCase> {};

TEST_P(ArchiveDedupTest, EachPassageOnceOverARange)
{
    const DedupCase& c = GetParam();
    std::vector<int> fresh;
    for (const Step& step : c.steps) {
        clock.now = MakeLocalTime(2023, 12, step.day, 10, 0, 0);
        if (step.clearing) {
            ASSERT_TRUE(archive.RecordClearing(step.port, step.version, clock.now));
            continue;
        }
        ListingRecord record = RecordOf(step);
        record.readAt = clock.now;
        const std::optional<std::int64_t> id = archive.StoreListing(record);
        ASSERT_TRUE(id);
        fresh.push_back(archive.Listing(*id)->newPassages);
    }
    EXPECT_EQ(fresh, c.newPassages);
    const LocalTime from = MakeLocalTime(2023, 12, c.fromDay, 0, 0, 0);
    const LocalTime to = MakeLocalTime(2023, 12, c.toDay, 0, 0, 0);
    EXPECT_EQ(archive.PassagesBetween(from, to), c.exported);

    // The export of the period: the same passages less those not well-formed,
    // which come back with their listing.
    const PeriodPassages period = archive.PassagesOfPeriod(from, to);
    std::vector<std::string> wellFormed;
    for (const std::string& passage : c.exported)
        if (std::find_if(c.rejected.begin(), c.rejected.end(), [&](const auto& r) { return r.second == passage; }) ==
            c.rejected.end())
            wellFormed.push_back(passage);
    EXPECT_EQ(period.passages, wellFormed);
    std::vector<std::pair<std::int64_t, std::string>> rejected;
    for (const RejectedPassageLine& line : period.rejected)
        rejected.emplace_back(line.listing, line.text);
    EXPECT_EQ(rejected, c.rejected);
}

const std::string P1 = "08:15-12/03-11111111";
const std::string P2 = "08:16-12/03-22222222";
const std::string P3 = "08:17-12/03-33333333";
// One person through two doors in the same minute, as in an evacuation.
const std::string PX = "10:15-09/03-22222222";
// What line noise makes of passage lines.
const std::string G1 = "1K:24-20/90-8<4727400s556";
const std::string G2 = "08:18-12/03-";

struct DedupCaseName {
    std::string operator()(const ::testing::TestParamInfo<DedupCase>& entry) const { return entry.param.name; }
};

INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveDedupTest,
    ::testing::Values(
        // A reader not cleared between two readouts lists its old passages again.
        DedupCase{"OverlappingListings", {Listed({P1, P2}), Listed({P1, P2, P3})}, {2, 1}, 1, 31, {P1, P2, P3}},
        // Two passages of one badge in the same minute are two passages.
        DedupCase{"SameTextTwiceInOneListing", {Listed({P1, P1}), Listed({P1, P1, P1})}, {2, 1}, 1, 31, {P1, P1, P1}},
        // After a clearing, the same text is a new passage.
        DedupCase{"ClearingInBetween", {Listed({P1, P2}), Cleared(), Listed({P1})}, {2, 1}, 1, 31, {P1, P2, P1}},
        // Another reader (port or version) has passages of its own.
        DedupCase{"OtherReader",
                  {Listed({P1}), Listed({P1}, "ttyUSB1"), Listed({P1}, "ttyUSB0", "40")},
                  {1, 1, 1},
                  1,
                  31,
                  {P1, P1, P1}},
        // A range that leaves the first listing out still holds what the
        // later one repeats.
        DedupCase{"RangeWithoutTheFirstListing",
                  {Listed({P1, P2}, "ttyUSB0", "33", 20), Listed({P1, P2, P3}, "ttyUSB0", "33", 22)},
                  {2, 1},
                  21,
                  23,
                  {P1, P2, P3}},
        // Two readers of one version read in turn on one adapter, each holding
        // the same passage: neither listing is the start of the other, so
        // both passages are kept, wherever the shared one stands.
        DedupCase{"TwoReadersSamePassageLast", {Listed({P1, PX}), Listed({P2, PX})}, {2, 2}, 1, 31, {P1, PX, P2, PX}},
        DedupCase{"TwoReadersSamePassageFirst", {Listed({PX, P1}), Listed({PX, P2})}, {2, 2}, 1, 31, {PX, P1, PX, P2}},
        // A memory that grows by appending: each listing adds its last passage.
        DedupCase{"GrownMemoryCountedOnce",
                  {Listed({P1}), Listed({P1, P2}), Listed({P1, P2, P3})},
                  {1, 1, 1},
                  1,
                  31,
                  {P1, P2, P3}},
        // The same texts elsewhere than at the start are other passages.
        DedupCase{
            "MatchThatIsNotTheStartIsKept", {Listed({P1, P2}), Listed({P2, P3})}, {2, 2}, 1, 31, {P1, P2, P2, P3}},
        // A memory does not shrink: a shorter complete listing is not the
        // same reader's (or it was cleared without a record).
        DedupCase{"ShorterCompleteListingIsNew", {Listed({P1, P2}), Listed({P1})}, {2, 1}, 1, 31, {P1, P2, P1}},
        // Readers taking turns: each later listing repeats its own reader's.
        DedupCase{"ReadersTakingTurns",
                  {Listed({P1}), Listed({P3}), Listed({P1, P2}), Listed({P3, P1})},
                  {1, 1, 1, 1},
                  1,
                  31,
                  {P1, P3, P2, P1}},
        // A listing cut short holds the start of what the reader held: the
        // complete listing after it repeats it, and it repeats the complete
        // one before it.
        DedupCase{"IncompleteThenComplete", {Cut({P1, P2}), Listed({P1, P2, P3})}, {2, 1}, 1, 31, {P1, P2, P3}},
        DedupCase{"CompleteThenIncomplete", {Listed({P1, P2, P3}), Cut({P1, P2})}, {3, 0}, 1, 31, {P1, P2, P3}},
        // A longer listing between them is not the start of a complete one:
        // the older, shorter one is.
        DedupCase{"LongerListingInBetween",
                  {Listed({P1}), Listed({P1, P2, P3}), Listed({P1, P2})},
                  {1, 2, 1},
                  1,
                  31,
                  {P1, P2, P3, P2}},
        // The longest start shared wins over a later, shorter one.
        DedupCase{
            "LongestSharedStart", {Listed({P1, P2}), Cut({P1}), Listed({P1, P2, P3})}, {2, 0, 1}, 1, 31, {P1, P2, P3}},
        // Garbled lines of a noisy, cut listing stay in the archive but not
        // in the period's export; each is handed back with its listing.
        DedupCase{
            "GarbledLinesRejected", {Listed({P1}), Cut({P1, G1, G2})}, {1, 2}, 1, 31, {P1, G1, G2}, {{2, G1}, {2, G2}}},
        // Only the days asked for, both ends included.
        DedupCase{
            "DaysOutsideTheRange",
            {Listed({P1}, "ttyUSB0", "33", 20), Listed({P2}, "ttyUSB1", "33", 21), Listed({P3}, "ttyUSB2", "33", 22)},
            {1, 1, 1},
            21,
            21,
            {P2}}),
    DedupCaseName());

TEST(PassageLine, WellFormedOnlyWithTimeFieldsInRangeAndABadgeOfLettersAndDigits)
{
    const struct {
        std::string line;
        bool wellFormed;
    } cases[] = {
        {"08:15-12/03-12345678", true},
        {"00:00-01/01-0", true},
        {"23:59-31/12-PROX00545678", true},
        {"10:15-09/03-6A3f", true},
        {"24:00-12/03-12345678", false}, // hour
        {"08:60-12/03-12345678", false}, // minute
        {"08:15-00/03-12345678", false}, // day 0
        {"08:15-32/03-12345678", false}, // day 32
        {"08:15-12/00-12345678", false}, // month 0
        {"08:15-12/13-12345678", false}, // month 13
        {"08:15-12/03-", false},         // no badge
        {"08:15-12/03-1234 678", false}, // blank in the badge
        {"08:15-12/03-1234<678", false}, // stray byte in the badge
        {"08:15-12/03-12\xE9", false},   // not ASCII
        {"1K:24-20/90-8<4727400s556", false},
        {"8:15-12/03-12345678", false},  // one-digit hour
        {"08-15-12/03-12345678", false}, // separators
        {"08:15-12-03-12345678", false},
        {"08:15-12/03/12345678", false},
        {"08:15-12/03", false},
        {"", false},
        {std::string("08:15-12/03-1\x00", 14), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsWellFormedPassageLine(c.line), c.wellFormed) << HexDump(c.line);
}

enum class PeriodOutcome { Passages, NoPassage, Empty, Reversed };

// A period export that would write nothing is refused with a kind of its own:
// no listing read on those days (a missing archive included), or days given
// in reverse order. A period whose listings hold no passage is not empty.
TEST_F(ArchiveTest, EmptyOrReversedPeriodIsRefused)
{
    const auto day = [](int d) { return MakeLocalTime(2023, 12, d, 12, 0, 0); };
    EXPECT_THROW(archive.PassagesOfPeriod(day(1), day(31)), EArchiveEmptyPeriod) << "no archive yet";
    EXPECT_FALSE(fs::exists(path));

    ListingRecord record = MakeListing({P1});
    record.readAt = MakeLocalTime(2023, 12, 24, 23, 59, 59);
    ASSERT_TRUE(archive.StoreListing(record));
    ListingRecord none = MakeListing({});
    none.readAt = MakeLocalTime(2023, 12, 26, 0, 0, 0);
    ASSERT_TRUE(archive.StoreListing(none));

    const struct {
        int from, to;
        PeriodOutcome outcome;
    } cases[] = {
        {24, 24, PeriodOutcome::Passages},  {1, 24, PeriodOutcome::Passages},  {24, 31, PeriodOutcome::Passages},
        {26, 26, PeriodOutcome::NoPassage}, {25, 25, PeriodOutcome::Empty},    {1, 23, PeriodOutcome::Empty},
        {27, 31, PeriodOutcome::Empty},     {25, 24, PeriodOutcome::Reversed}, {31, 1, PeriodOutcome::Reversed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        try {
            const PeriodPassages period = archive.PassagesOfPeriod(day(c.from), day(c.to));
            EXPECT_TRUE(c.outcome == PeriodOutcome::Passages || c.outcome == PeriodOutcome::NoPassage);
            EXPECT_EQ(period.passages,
                      c.outcome == PeriodOutcome::Passages ? std::vector<std::string>{P1} : std::vector<std::string>{});
            EXPECT_GE(period.listings, 1);
        } catch (const EArchiveEmptyPeriod& error) {
            EXPECT_EQ(c.outcome, PeriodOutcome::Empty);
            EXPECT_NE(error.Message().find("Aucune lecture"), std::string::npos) << error.Message();
        } catch (const EArchiveReversedPeriod& error) {
            EXPECT_EQ(c.outcome, PeriodOutcome::Reversed);
            EXPECT_NE(error.Message().find("\xE0 l'envers"), std::string::npos) << error.Message();
        }
    }
    // The same days in the right order: a reversed period is refused before
    // the archive is read.
    EXPECT_NO_THROW(archive.PassagesOfPeriod(day(24), day(25)));
}

// ---------------------------------------------------------------------------
// Failures
// ---------------------------------------------------------------------------

TEST_F(ArchiveTest, DamagedFileIsSetAsideAndTheListingStoredInANewOne)
{
    fs::create_directories(fs::path(path).parent_path());
    const std::string garbage(4096, '\x5A');
    TempDir::WriteBytes(path, garbage);

    const std::optional<std::int64_t> id = archive.StoreListing(MakeListing({P1}));
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, 1);
    // The archive tells its caller; it shows nothing itself.
    const std::vector<std::string> notices = archive.TakeNotices();
    EXPECT_TRUE(dialogs.messages.empty());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("endommag\xE9"
                              "e"),
              std::string::npos)
        << notices[0];

    const std::string aside = path + ".damaged-20231224-143005";
    EXPECT_EQ(TempDir::ReadBytes(aside), garbage);
    EXPECT_NE(notices[0].find(aside), std::string::npos);
    EXPECT_EQ(archive.Listings().size(), 1u);

    // A second damage the same second gets a name of its own.
    TListingArchive again(dir.File("state/other.sqlite"));
    TempDir::WriteBytes(dir.File("state/other.sqlite"), garbage);
    TempDir::WriteBytes(dir.File("state/other.sqlite.damaged-20231224-143005"), "earlier");
    ASSERT_TRUE(again.StoreListing(MakeListing({P1})));
    EXPECT_EQ(TempDir::ReadBytes(dir.File("state/other.sqlite.damaged-20231224-143005")), "earlier");
    EXPECT_EQ(TempDir::ReadBytes(dir.File("state/other.sqlite.damaged-20231224-143005-2")), garbage);
}

TEST_F(ArchiveTest, ReadingADamagedFileThrowsAndLeavesItInPlace)
{
    fs::create_directories(fs::path(path).parent_path());
    TempDir::WriteBytes(path, std::string(2048, '\x01'));
    try {
        archive.Listings();
        FAIL() << "no error";
    } catch (const EArchiveError& error) {
        EXPECT_NE(error.Message().find("ne peut pas \xEAtre lue"), std::string::npos) << error.Message();
    }
    EXPECT_EQ(FilesIn(fs::path(path).parent_path()), std::vector<std::string>{"archive.sqlite"});
}

TEST_F(ArchiveTest, FolderThatCannotBeCreatedIsReportedWithoutThrowing)
{
    TempDir::WriteBytes(dir.File("blocker"), "a file where the folder should be");
    TListingArchive blocked(dir.File("blocker/archive.sqlite"));
    EXPECT_FALSE(blocked.StoreListing(MakeListing({P1})));
    EXPECT_FALSE(blocked.RecordClearing("ttyUSB0", "33", clock.now));
    const std::vector<std::string> notices = blocked.TakeNotices();
    EXPECT_TRUE(blocked.TakeNotices().empty());
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].rfind("La lecture n'a pas pu \xEAtre enregistr\xE9"
                               "e dans l'archive",
                               0),
              0u)
        << notices[0];
    // Nothing was set aside: the file that is in the way is not the archive.
    EXPECT_EQ(TempDir::ReadBytes(dir.File("blocker")), "a file where the folder should be");
}

// ---------------------------------------------------------------------------
// A writer killed mid-way
// ---------------------------------------------------------------------------

std::uint32_t TestSeed()
{
    if (const char* fixed = std::getenv("BRINDOR_TEST_SEED"))
        return static_cast<std::uint32_t>(std::strtoul(fixed, nullptr, 10));
    return std::random_device{}();
}

// PRAGMA integrity_check straight through SQLite.
std::string IntegrityOf(const std::string& path)
{
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
    }
    sqlite3_close_v2(db);
    return result;
}

TEST_F(ArchiveTest, WriterKilledMidWayLeavesEveryStoredListingWhole)
{
    const std::uint32_t seed = TestSeed();
    SCOPED_TRACE("BRINDOR_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);

    // Large enough that a good share of the writer's time is spent inside a
    // transaction.
    std::vector<std::string> passages;
    for (int i = 0; i < 3000; ++i)
        passages.push_back("08:" + std::to_string(10 + i % 50) + "-12/03-" + std::to_string(10000000 + i));
    const ListingRecord record = MakeListing(passages);

    std::size_t before = 0;
    int killedInsideATransaction = 0;
    for (int round = 0; round < 6; ++round) {
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeFds[0]);
            TListingArchive writer(path);
            for (;;) {
                if (!writer.StoreListing(record))
                    ::_exit(3);
                const char done = 1;
                if (::write(pipeFds[1], &done, 1) != 1)
                    ::_exit(4);
            }
        }
        ::close(pipeFds[1]);
        // Two listings stored (the time between them is what one takes), then
        // a kill at a random moment of the next one.
        char done = 0;
        ASSERT_EQ(::read(pipeFds[0], &done, 1), 1);
        const auto first = std::chrono::steady_clock::now();
        ASSERT_EQ(::read(pipeFds[0], &done, 1), 1);
        const auto storeMicroseconds =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - first).count();
        ::usleep(static_cast<useconds_t>(
            std::uniform_int_distribution<long long>(0, static_cast<long long>(storeMicroseconds))(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(pipeFds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself with " << WEXITSTATUS(status);
        // A journal left behind: the writer died inside a transaction.
        if (fs::exists(path + "-journal") && fs::file_size(path + "-journal") > 0)
            ++killedInsideATransaction;

        // The next opening rolls back what the writer left half done.
        TListingArchive reader(path);
        const std::vector<ListingSummary> listings = reader.Listings();
        ASSERT_GT(listings.size(), before);
        for (const ListingSummary& listing : listings) {
            ASSERT_EQ(listing.passages, static_cast<std::int32_t>(passages.size())) << "listing " << listing.id;
            ASSERT_EQ(reader.Lines(listing.id), record.lines) << "listing " << listing.id;
        }
        EXPECT_EQ(listings.front().newPassages, static_cast<std::int32_t>(passages.size()));
        EXPECT_EQ(listings.back().newPassages, listings.size() == 1 ? listings.back().passages : 0);
        EXPECT_EQ(IntegrityOf(path), "ok");
        before = listings.size();
    }
    // Most kills land inside a transaction: the test saw what it is about.
    EXPECT_GT(killedInsideATransaction, 0);
    // And it takes the next listing as usual.
    EXPECT_TRUE(archive.StoreListing(MakeListing({P1})));
    EXPECT_TRUE(dialogs.messages.empty());
}

} // namespace
} // namespace brindor::test
