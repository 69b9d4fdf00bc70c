// The archive's queries for the archive window and the history: listings kept
// by period, version and state, the totals, the passages of listings or of
// days each once with the listing they came from, the badge search across the
// archive (through its index, added to older archives when they are opened),
// the reason a listing is incomplete, the export files noted against it and
// each passage's badge type, the CSV export with its quoting, and archives of
// earlier versions upgraded in place.

#include "archive/ListingArchive.h"
#include "badge/BadgeTypes.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

namespace brindor::test {
namespace {

// Passage lines take the form hh:nn-dd/mm-badge, so the badge begins at the 13th character; the
// line_badge index checked further down keys on substr(text, 13) for that reason. kA and kD carry
// the same badge but are stored by different readers.
const std::string kA = "08:15-12/12-69393773";
const std::string kB = "08:20-12/12-12345";
const std::string kC = "23:59-31/12-6939"; // after the reading: of the year before
const std::string kD = "07:00-22/12-69393773";
// kOdd holds a double quote, a comma and a byte outside ASCII; as the CSV test expects, such a
// line is written whole and quoted, with its date and time fields left empty.
const std::string kOdd = "12:00-22/12-6\"9,3\xE9";
// kBroken has a CR LF inside the line, so a CSV writer has to keep it inside quotes rather than
// end the row there.
const std::string kBroken = "12:01-22/12-ab\r\ncd";
// kE has an alphanumeric badge with upper-case letters, which lets the search show that matching
// is case-sensitive.
const std::string kE = "09:00-02/01-A1B2";

// Builds a record with two header lines before the passages, so the first passage sits at index 2
// of lines; every line counts as exported, and raw gets a fixed prefix followed by each passage
// between 'F' characters.
ListingRecord Listing(const LocalTime& at, const std::string& port, const std::string& version, bool complete,
                      const std::vector<std::string>& passages)
{
    ListingRecord record;
    record.readAt = at;
    record.port = port;
    record.version = version;
    record.complete = complete;
    record.lines = {"---D\xE9"
                    "but de transmission---",
                    "Lecture m\xE9moire XK40"};
    record.raw = "W\x05";
    for (const std::string& passage : passages) {
        // The index is taken before the push, so each entry points at the passage just appended:
        // 2, 3, 4 and so on.
        record.passageLines.push_back(record.lines.size());
        record.lines.push_back(passage);
        record.raw += "F" + passage + "F";
    }
    // exportedLines covers the headers and every passage, so ExportLines would return the whole
    // listing.
    record.exportedLines = record.lines.size();
    return record;
}

const std::string kCancelled = "la lecture a \xE9t\xE9 annul\xE9"
                               "e";

// Four listings: 1 and 2 of one reader (2 repeats 1 and adds C), then that
// reader cleared (confirmed); 3 of another reader, cut short (cancelled),
// read with CRIC badges, cleared without an answer; 4 of the first reader
// after its clearing, in the new year.
class ArchiveQueryTest : public ::testing::Test {
protected:
    // Ids are handed out 1 to 4 in storage order, and the ASSERTs pin them because every case
    // below names listings by these numbers. Listing 2 repeats kA and kB from listing 1, so kC is
    // its only new passage.
    void SetUp() override
    {
        ASSERT_EQ(archive.StoreListing(Listing(MakeLocalTime(2023, 12, 20, 10, 0, 0), "ttyUSB0", "33", true, {kA, kB})),
                  1);
        ASSERT_EQ(
            archive.StoreListing(Listing(MakeLocalTime(2023, 12, 21, 11, 0, 0), "ttyUSB0", "33", true, {kA, kB, kC})),
            2);
        // The clearing names listing 2 and is confirmed; listing 1, from the same reader, still
        // reads as not cleared, so a clearing marks only the listing it names.
        ASSERT_TRUE(archive.RecordClearing("ttyUSB0", "33", MakeLocalTime(2023, 12, 21, 11, 1, 0), 2, true));
        // Read at 23:59:59, listing 3 lets the period filter show that an end day reaches its last
        // second.
        ListingRecord cut =
            Listing(MakeLocalTime(2023, 12, 22, 23, 59, 59), "ttyUSB1", "32", false, {kD, kOdd, kBroken});
        cut.incompleteReason = kCancelled;
        // Types line up with the passages by position: kD gets Cric, kOdd gets Prox and kBroken
        // gets None.
        cut.badgeTypes = {TypeCode::Cric, TypeCode::Prox, TypeCode::None};
        ASSERT_EQ(archive.StoreListing(cut), 3);
        // Recorded with confirmed false, this clearing gives listing 3 the NotConfirmed state.
        ASSERT_TRUE(archive.RecordClearing("ttyUSB1", "32", MakeLocalTime(2023, 12, 23, 0, 0, 0), 3, false));
        // Stored after the clearing, listing 4 must get id 4 and its passage kE counts as new.
        ASSERT_EQ(archive.StoreListing(Listing(MakeLocalTime(2024, 1, 2, 8, 0, 0), "ttyUSB0", "33", true, {kE})), 4);
    }

    // Members are built in declaration order, so dir exists before path is formed and path is set
    // before the archive opens it.
    TempDir dir;
    RecordingDialogs dialogs;
    std::string path = dir.File("archive.sqlite");
    TListingArchive archive{path};
};

// Keeps the order the query returned, so every comparison checks the order as well as the set.
std::vector<std::int64_t> Ids(const std::vector<ListingSummary>& listings)
{
    std::vector<std::int64_t> ids;
    for (const ListingSummary& listing : listings)
        ids.push_back(listing.id);
    return ids;
}

// Pairs each passage with the listing it is credited to, which is how the repeat-folding shows up
// in the expectations.
std::vector<std::pair<std::int64_t, std::string>> Found(const std::vector<ArchivedPassage>& passages)
{
    std::vector<std::pair<std::int64_t, std::string>> found;
    for (const ArchivedPassage& passage : passages)
        found.emplace_back(passage.listing, passage.text);
    return found;
}

// Noon is used so the boundary does not fall on a time of day; the cases show that a start day
// counts from its beginning and an end day counts to its end.
LocalTime Day(int year, int month, int day)
{
    return MakeLocalTime(year, month, day, 12, 0, 0);
}

TEST_F(ArchiveQueryTest, FiltersKeepTheListingsOfThePeriodVersionAndState)
{
    struct Case {
        const char* name;
        ListingFilter filter;
        std::vector<std::int64_t> ids;
    };
    using S = ListingStateFilter;
    // Filter fields are from, to, version and state, and an empty one sets no bound. For the "two
    // days" case, 21 and 22 December keep listing 2 and listing 3, the latter at 23:59:59.
    const std::vector<Case> cases = {
        {"everything", {}, {1, 2, 3, 4}},
        {"two days, the last to its last second", {Day(2023, 12, 21), Day(2023, 12, 22), {}, S::Any}, {2, 3}},
        {"up to a day", {{}, Day(2023, 12, 31), {}, S::Any}, {1, 2, 3}},
        {"from a day", {Day(2024, 1, 1), {}, {}, S::Any}, {4}},
        {"a day without listings", {Day(2023, 12, 25), Day(2023, 12, 25), {}, S::Any}, {}},
        {"version", {{}, {}, std::string("32"), S::Any}, {3}},
        {"unknown version", {{}, {}, std::string("99"), S::Any}, {}},
        {"complete", {{}, {}, {}, S::Complete}, {1, 2, 4}},
        {"incomplete", {{}, {}, {}, S::Incomplete}, {3}},
        {"cleared, confirmed", {{}, {}, {}, S::ClearedConfirmed}, {2}},
        {"cleared, not confirmed", {{}, {}, {}, S::ClearedNotConfirmed}, {3}},
        {"not cleared", {{}, {}, {}, S::NotCleared}, {1, 4}},
        {"all three", {Day(2023, 12, 20), Day(2023, 12, 20), std::string("33"), S::NotCleared}, {1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Ids(archive.FindListings(c.filter)), c.ids) << c.name;

    const std::vector<ListingSummary> all = archive.FindListings({});
    ASSERT_EQ(all.size(), 4u);
    // all[1], all[2] and all[3] are listings 2, 3 and 4, so the three clearing states each appear
    // once.
    EXPECT_EQ(all[1].clearing, ClearingState::Confirmed);
    EXPECT_EQ(all[2].clearing, ClearingState::NotConfirmed);
    EXPECT_EQ(all[3].clearing, ClearingState::NotAsked);
    // Versions comes back sorted and distinct, even though version 33 is used by three listings.
    EXPECT_EQ(archive.Versions(), (std::vector<std::string>{"32", "33"}));
}

TEST_F(ArchiveQueryTest, TotalsCountEveryPassageAndTheNewOnesOnce)
{
    const ListingTotals totals = TotalsOf(archive.FindListings({}));
    EXPECT_EQ(totals.listings, 4);
    EXPECT_EQ(totals.complete, 3);
    // Every passage line counts: 2 + 3 + 3 + 1 = 9.
    EXPECT_EQ(totals.passages, 2 + 3 + 3 + 1);
    // Only first sightings per reader count, giving 7: listing 2 adds only kC, while kD is new
    // even though it shares kA's badge, because it came from another reader.
    EXPECT_EQ(totals.newPassages, 2 + 1 + 3 + 1);
    // An empty list gives zero totals rather than failing.
    const ListingTotals none = TotalsOf({});
    EXPECT_EQ(none.listings, 0);
    EXPECT_EQ(none.passages, 0);
}

TEST_F(ArchiveQueryTest, PassagesOfListingsOrDaysComeOnceWithTheListingTheyCameFrom)
{
    using Found_ = std::vector<std::pair<std::int64_t, std::string>>;
    // kA and kB are credited to listing 1, where they first appeared, and listing 2 is left with
    // only kC.
    const Found_ firstTwo = {{1, kA}, {1, kB}, {2, kC}};
    struct Case {
        const char* name;
        std::vector<std::int64_t> ids;
        Found_ found;
    };
    // Folding works only within the requested set: asked alone, listing 2 gets all three of its
    // passages. Order and duplicate ids in the request change nothing, and unknown or empty
    // requests give nothing.
    const std::vector<Case> cases = {
        {"a listing and the one repeating it", {1, 2}, firstTwo},
        {"given in any order, twice", {2, 1, 2}, firstTwo},
        {"the later one alone", {2}, {{2, kA}, {2, kB}, {2, kC}}},
        {"another reader's same badge is another passage",
         {1, 3},
         {{1, kA}, {1, kB}, {3, kD}, {3, kOdd}, {3, kBroken}}},
        {"after a clearing", {4}, {{4, kE}}},
        {"unknown", {99}, {}},
        {"none", {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Found(archive.PassagesOfListings(c.ids)), c.found) << c.name;

    // 20 and 21 December cover listings 1 and 2, so the day query folds repeats just as the
    // listing query does.
    EXPECT_EQ(Found(archive.PassagesOfDays(Day(2023, 12, 20), Day(2023, 12, 21))), firstTwo);
    // As the period export counts them.
    const std::vector<ArchivedPassage> year = archive.PassagesOfDays(Day(2023, 1, 1), Day(2023, 12, 31));
    // Whatever PassagesBetween counts for the same period must match, so the export count and this
    // list agree.
    EXPECT_EQ(year.size(), archive.PassagesBetween(Day(2023, 1, 1), Day(2023, 12, 31)).size());
    EXPECT_TRUE(archive.PassagesOfDays(Day(2023, 12, 25), Day(2023, 12, 25)).empty());
}

TEST_F(ArchiveQueryTest, BadgeSearchFindsANumberOrAPrefixAcrossTheArchiveEachOnce)
{
    using Found_ = std::vector<std::pair<std::int64_t, std::string>>;
    struct Case {
        std::string badge;
        bool prefix;
        Found_ found;
    };
    // An exact "6939" matches only kC, not the start of kA's longer badge; with prefix it also
    // finds kA and kD, each once. A search longer than any badge, a search in the wrong case and
    // an empty search find nothing.
    const std::vector<Case> cases = {
        {"69393773", false, {{1, kA}, {3, kD}}}, // repeated by listing 2: once
        {"6939", false, {{2, kC}}},
        {"6939", true, {{1, kA}, {2, kC}, {3, kD}}},
        {"693937730", true, {}},
        {"12345", false, {{1, kB}}},
        {"1234", false, {}},
        {"A1", true, {{4, kE}}},
        {"a1", true, {}},
        {"6\"9,", true, {{3, kOdd}}},
        {"", false, {}},
        {"", true, {}},
        {"\xFF", true, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Found(archive.FindBadge(c.badge, c.prefix)), c.found) << c.badge << (c.prefix ? "*" : "");
}

TEST_F(ArchiveQueryTest, CsvGivesOnePassagePerRowWithTheYearOfItsReading)
{
    // Listing 2 was read on 21 December 2023, so kC's 31/12 lies after the reading and gets 2022.
    // Rows end in CRLF. The type field is empty for listing 2, which was stored without types, and
    // for None; kOdd's quote is doubled and its byte \xE9 becomes the two UTF-8 bytes \xC3\xA9.
    EXPECT_EQ(PassagesCsv(archive.PassagesOfListings({2, 3})), "listing,version,date,time,badge,badgeType\r\n"
                                                               "2,33,2023-12-12,08:15,69393773,\r\n"
                                                               "2,33,2023-12-12,08:20,12345,\r\n"
                                                               "2,33,2022-12-31,23:59,6939,\r\n"
                                                               "3,32,2023-12-22,07:00,69393773,CRIC\r\n"
                                                               "3,32,,,\"12:00-22/12-6\"\"9,3\xC3\xA9\",PROX\r\n"
                                                               "3,32,,,\"12:01-22/12-ab\r\ncd\",\r\n");
    // With no passages, only the header line is written.
    EXPECT_EQ(PassagesCsv({}), "listing,version,date,time,badge,badgeType\r\n");
}

TEST(PassageCsv, OddFieldsAreQuotedAndConvertedToUtf8)
{
    struct Case {
        const char* name;
        std::string version;
        std::string line;
        LocalTime readAt;
        std::string row;
        // When a case does not say otherwise, the passage tells no badge type.
        std::uint8_t type = TypeCode::None;
    };
    const LocalTime jan = MakeLocalTime(2024, 1, 15, 9, 0, 0);
    // The year is chosen by date, not time: 23:59 on the reading day keeps 2024 even though it is
    // after 09:00, while 16/01, one day past the reading on 15 January, becomes 2023.
    const std::vector<Case> cases = {
        {"plain", "33", "09:00-15/01-42", jan, "7,33,2024-01-15,09:00,42,"},
        {"read the same day, later", "33", "23:59-15/01-42", jan, "7,33,2024-01-15,23:59,42,"},
        {"a day after the reading: the year before", "33", "00:00-16/01-42", jan, "7,33,2023-01-16,00:00,42,"},
        {"December read in January", "33", "10:00-31/12-42", jan, "7,33,2023-12-31,10:00,42,"},
        {"comma", "33", "09:00-15/01-4,2", jan, "7,33,,,\"09:00-15/01-4,2\","},
        {"quote", "33", "\"", jan, "7,33,,,\"\"\"\","},
        {"line break", "33", "a\nb", jan, "7,33,,,\"a\nb\","},
        {"carriage return", "33", "a\rb", jan, "7,33,,,\"a\rb\","},
        {"accent, unquoted", "3\xE9", "\xE9t\xE9", jan, "7,3\xC3\xA9,,,\xC3\xA9t\xC3\xA9,"},
        {"version with a comma", "3,", "09:00-15/01-42", jan, "7,\"3,\",2024-01-15,09:00,42,"},
        {"empty line", "33", "", jan,
         "7,33,,,"
         ","},
        {"CRIC badge", "33", "09:00-15/01-0007037100", jan, "7,33,2024-01-15,09:00,0007037100,CRIC", TypeCode::Cric},
        {"PROX badge", "33", "09:00-15/01-PROX00545678", jan, "7,33,2024-01-15,09:00,PROX00545678,PROX",
         TypeCode::Prox},
        {"a code outside the table: nothing told", "33", "09:00-15/01-42", jan, "7,33,2024-01-15,09:00,42,", 200},
    };
    for (const Case& c : cases) {
        // Every case uses listing 7, so each expected row starts with 7.
        const ArchivedPassage passage{7, c.readAt, c.version, c.line, c.type};
        EXPECT_EQ(PassagesCsv({passage}), "listing,version,date,time,badge,badgeType\r\n" + c.row + "\r\n") << c.name;
    }
}

TEST(PassageChart, PassagesPerHourOrPerDayWithTheGapsAndTheReadingsMarked)
{
    const LocalTime read = MakeLocalTime(2024, 1, 2, 8, 30, 0);
    // Every passage shares the reading time of 2 January 08:30, so the reading always falls in the
    // bin containing that moment.
    auto passage = [&](std::int64_t listing, const std::string& line) {
        return ArchivedPassage{listing, read, "33", line};
    };
    struct Case {
        const char* name;
        std::vector<ArchivedPassage> passages;
        bool perDay;
        std::vector<std::pair<std::string, std::int32_t>> bins;
        std::vector<std::pair<std::size_t, std::int64_t>> readings; // bin, listing
    };
    // Lines with no valid time, such as hour 25, are left out and produce no bins. Span decides
    // the bin size: 29/12 10:00 to 2/1 00:00 gives five day bins with the empty ones kept, and the
    // reading marks bin 4 once for each listing.
    const std::vector<Case> cases = {
        {"nothing", {}, false, {}, {}},
        {"lines without a time only", {passage(1, "noise"), passage(1, "25:00-01/01-1")}, false, {}, {}},
        {"one hour", {passage(1, "07:00-02/01-1"), passage(1, "07:59-02/01-2")}, false, {{"2024-01-02 07:00", 2}}, {}},
        {"four days: per day",
         {passage(1, "10:00-29/12-1"), passage(1, "11:00-29/12-2"), passage(2, "00:00-02/01-3")},
         true,
         {{"2023-12-29", 2}, {"2023-12-30", 0}, {"2023-12-31", 0}, {"2024-01-01", 0}, {"2024-01-02", 1}},
         {{4, 1}, {4, 2}}},
    };
    for (const Case& c : cases) {
        // The reading's 2 January makes 29/12 fall in 2023, the same year rule the CSV uses.
        const PassageChart chart = PassagesPerHour(c.passages);
        EXPECT_EQ(chart.perDay, c.perDay) << c.name;
        std::vector<std::pair<std::string, std::int32_t>> bins;
        std::vector<std::pair<std::size_t, std::int64_t>> readings;
        for (std::size_t i = 0; i < chart.bins.size(); ++i) {
            bins.emplace_back(chart.bins[i].start, chart.bins[i].passages);
            for (const std::int64_t listing : chart.bins[i].listingsRead)
                readings.emplace_back(i, listing);
        }
        EXPECT_EQ(bins, c.bins) << c.name;
        EXPECT_EQ(readings, c.readings) << c.name;
    }

    // Hours across the new year, the empty ones kept, the reading marked.
    const PassageChart chart =
        PassagesPerHour({passage(1, "23:10-31/12-1"), passage(1, "01:05-01/01-2"), passage(2, "08:00-02/01-3")});
    // 31/12 23h to 02/01 08h: 34 hours, the reading (02/01 08:30) in the last.
    ASSERT_EQ(chart.bins.size(), 34u);
    EXPECT_FALSE(chart.perDay);
    EXPECT_EQ(chart.bins.front().start, "2023-12-31 23:00");
    EXPECT_EQ(chart.bins.front().passages, 1);
    // 01:05 on 1 January falls in bin 2, two hours after the 23:00 start.
    EXPECT_EQ(chart.bins[2].start, "2024-01-01 01:00");
    EXPECT_EQ(chart.bins[2].passages, 1);
    // The hour from 00:00 on 1 January has no passages but is still kept as a bin.
    EXPECT_EQ(chart.bins[1].passages, 0);
    EXPECT_EQ(chart.bins.back().start, "2024-01-02 08:00");
    // Listings 1 and 2 share the reading time, so both are marked in the last bin, which is 08:00
    // on 2 January because the reading was at 08:30.
    EXPECT_EQ(chart.bins.back().listingsRead, (std::vector<std::int64_t>{1, 2}));
}

// Runs `sql` on the file at `path`, without the archive.
void Exec(const std::string& path, const std::string& sql)
{
    // ASSERT_EQ inside a void helper only returns from the helper; sqlite3_exec runs every
    // statement in the string, one after the other.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// The last column of every row of `sql`, joined.
std::string Text(const std::string& path, const std::string& sql)
{
    // EXPLAIN QUERY PLAN puts its detail text in the last column, which is why the last column is
    // read. NULL values give a null pointer from sqlite3_column_text and are skipped, and the rows
    // are joined with no separator.
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    std::string text;
    while (sqlite3_step(statement) == SQLITE_ROW)
        if (const unsigned char* value = sqlite3_column_text(statement, sqlite3_column_count(statement) - 1))
            text += reinterpret_cast<const char*>(value);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return text;
}

TEST_F(ArchiveQueryTest, EachListingKeepsWhyItIsIncompleteAndItsExportFiles)
{
    const LocalTime at = MakeLocalTime(2024, 1, 3, 10, 0, 0);
    const std::string name = "D:\\exports\\styl030124 \xE9t\xE9.dat"; // as the operator typed it
    // The name is stored as it was given, spaces and non-ASCII bytes included, and is read back
    // unchanged.
    EXPECT_TRUE(archive.RecordExport({3}, name, at));
    // The duplicate id 1 and the unknown id 99 do not make the call fail; listing 1 gets a single
    // entry.
    EXPECT_TRUE(archive.RecordExport({1, 2, 1, 99}, "all.dat", MakeLocalTime(2024, 1, 3, 11, 0, 0)));
    EXPECT_TRUE(archive.RecordExport({3}, "again.dat", MakeLocalTime(2024, 1, 4, 8, 0, 0)));
    EXPECT_TRUE(archive.RecordExport({}, "none.dat", at)); // nothing to note
    // None of these calls, including the one with an unknown id and the one with no ids, leaves a
    // notice behind.
    EXPECT_TRUE(archive.TakeNotices().empty());

    struct Case {
        std::int64_t id;
        std::optional<std::string> reason;
        std::vector<std::string> files; // "path @ written"
    };
    const std::vector<Case> cases = {
        {1, std::nullopt, {"all.dat @ 2024-01-03 11:00"}}, // once though named twice
        {2, std::nullopt, {"all.dat @ 2024-01-03 11:00"}},
        {3, kCancelled, {name + " @ 2024-01-03 10:00", "again.dat @ 2024-01-04 08:00"}},
        {4, std::nullopt, {}},
    };
    auto files = [](const ListingSummary& listing) {
        std::vector<std::string> texts;
        for (const ExportedFile& file : listing.exportFiles)
            texts.push_back(file.path + " @ " + FormatLocalTime(file.writtenAt, "yyyy-mm-dd hh:nn"));
        return texts;
    };
    const std::vector<ListingSummary> all = archive.Listings();
    const std::vector<ListingSummary> found = archive.FindListings({});
    ASSERT_EQ(all.size(), cases.size());
    ASSERT_EQ(found.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // The three ways of reading a listing must agree on its reason and its files, which come
        // back in the order they were written.
        for (const ListingSummary& listing : {all[i], found[i], *archive.Listing(c.id)}) {
            EXPECT_EQ(listing.id, c.id);
            EXPECT_EQ(listing.incompleteReason, c.reason) << c.id;
            EXPECT_EQ(files(listing), c.files) << c.id;
        }
    }

    // A complete listing keeps no reason, whatever it was given; an
    // incomplete one without a known reason keeps the empty one.
    ListingRecord odd = Listing(MakeLocalTime(2024, 1, 5, 8, 0, 0), "ttyUSB0", "33", true, {});
    odd.incompleteReason = "given by mistake";
    // StoreListing returns an optional id; it is dereferenced here because storing is expected to
    // succeed.
    const std::int64_t complete = *archive.StoreListing(odd);
    odd.complete = false;
    odd.incompleteReason.clear();
    const std::int64_t unknown = *archive.StoreListing(odd);
    // A complete listing drops any reason it was given, so this reads as nullopt.
    EXPECT_EQ(archive.Listing(complete)->incompleteReason, std::nullopt);
    // An incomplete listing with no reason keeps an empty string, which is distinct from nullopt,
    // the value for a complete listing or one stored before reasons were kept.
    EXPECT_EQ(archive.Listing(unknown)->incompleteReason, std::string());
}

TEST_F(ArchiveQueryTest, EachPassageKeepsTheBadgeTypeItsReadoutTold)
{
    auto types = [](const std::vector<ArchivedPassage>& passages) {
        std::vector<std::pair<std::string, int>> found;
        for (const ArchivedPassage& passage : passages)
            found.emplace_back(passage.text, passage.badgeType);
        return found;
    };
    using T = std::vector<std::pair<std::string, int>>;
    struct Case {
        const char* name;
        std::vector<ArchivedPassage> passages;
        T found;
    };
    // Taken against SetUp, these numbers show Cric stored as 6, Prox as 4 and None as 0. FindBadge
    // with no second argument searches for the exact badge and returns the same types the listing
    // queries give.
    const std::vector<Case> cases = {
        {"listing with types", archive.PassagesOfListings({3}), {{kD, 6}, {kOdd, 4}, {kBroken, 0}}},
        {"listing without", archive.PassagesOfListings({1}), {{kA, 0}, {kB, 0}}},
        {"badge search, from both", archive.FindBadge("69393773"), {{kA, 0}, {kD, 6}}},
        {"days", archive.PassagesOfDays(Day(2023, 12, 22), Day(2023, 12, 22)), {{kD, 6}, {kOdd, 4}, {kBroken, 0}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(types(c.passages), c.found) << c.name;
    // Result [1] is kD from listing 3; FieldsOf names its type CRIC, and gives empty text for
    // None.
    EXPECT_EQ(FieldsOf(archive.FindBadge("69393773")[1]).badgeType, "CRIC");
    EXPECT_EQ(FieldsOf(archive.FindBadge("69393773")[0]).badgeType, "");

    // Types given for fewer passages than the listing holds: the others tell none.
    ListingRecord shortTypes = Listing(MakeLocalTime(2024, 1, 5, 8, 0, 0), "ttyUSB2", "33", true, {kA, kB});
    // One type for two passages: the first passage gets Prox and the second reads as None.
    shortTypes.badgeTypes = {TypeCode::Prox};
    const std::int64_t id = *archive.StoreListing(shortTypes);
    EXPECT_EQ(types(archive.PassagesOfListings({id})), (T{{kA, 4}, {kB, 0}}));
}

// The search is written so that the badge index serves it.
TEST_F(ArchiveQueryTest, BadgeSearchUsesTheIndex)
{
    // 4 is the version the archive writes on a new file.
    EXPECT_EQ(Text(path, "PRAGMA user_version"), "4");
    // The query repeats the index's expression and its passage = 1 condition so the planner can
    // choose the partial index line_badge; the test passes when the plan's detail names that
    // index.
    EXPECT_NE(
        Text(path, "EXPLAIN QUERY PLAN SELECT l.text FROM line l WHERE l.passage = 1 AND substr(l.text, 13) = x'31'")
            .find("line_badge"),
        std::string::npos);
}

// Archives written by the earlier versions of the program, as they wrote
// them: opened, each is brought to the current version in place and reads
// as before, its listings without a known reason nor export files; new
// listings and exports then go in.
TEST(ArchiveUpgrade, EarlierVersionsAreUpgradedInPlace)
{
    // In the version 1 layout, line text and version are stored as BLOBs, and the clearing table
    // has no column naming a listing. Listing 1 has three lines with one passage, and listing 2 is
    // incomplete.
    const std::string v1 = R"sql(
CREATE TABLE listing (id INTEGER PRIMARY KEY, read_at TEXT NOT NULL, port TEXT NOT NULL, version BLOB NOT NULL,
    complete INTEGER NOT NULL, raw BLOB NOT NULL, line_count INTEGER NOT NULL, export_lines INTEGER NOT NULL,
    passages INTEGER NOT NULL, new_passages INTEGER NOT NULL);
CREATE INDEX listing_read_at ON listing (read_at);
CREATE TABLE line (listing INTEGER NOT NULL REFERENCES listing (id), position INTEGER NOT NULL, text BLOB NOT NULL,
    passage INTEGER NOT NULL, occurrence INTEGER, first_listing INTEGER, PRIMARY KEY (listing, position)) WITHOUT ROWID;
CREATE INDEX line_passage ON line (text, occurrence, listing) WHERE passage = 1;
CREATE TABLE clearing (id INTEGER PRIMARY KEY, cleared_at TEXT NOT NULL, port TEXT NOT NULL, version BLOB NOT NULL,
    after_listing INTEGER NOT NULL);
INSERT INTO listing VALUES (1, '2023-12-20 10:00:00', 'ttyUSB0', x'3333', 1, x'5705', 3, 3, 1, 1);
INSERT INTO line VALUES (1, 0, CAST('Lecture' AS BLOB), 0, NULL, NULL),
    (1, 1, CAST('08:15-12/12-69393773' AS BLOB), 1, 1, 1), (1, 2, CAST('fin' AS BLOB), 0, NULL, NULL);
INSERT INTO listing VALUES (2, '2023-12-21 10:00:00', 'ttyUSB0', x'3333', 0, x'57', 2, 2, 1, 1);
INSERT INTO line VALUES (2, 0, CAST('Lecture' AS BLOB), 0, NULL, NULL),
    (2, 1, CAST('09:00-21/12-12345' AS BLOB), 1, 1, 2);
INSERT INTO clearing VALUES (1, '2023-12-20 10:01:00', 'ttyUSB0', x'3333', 1);
)sql";
    const std::string v2 = "ALTER TABLE clearing ADD COLUMN listing INTEGER; "
                           "ALTER TABLE clearing ADD COLUMN confirmed INTEGER NOT NULL DEFAULT 1; "
                           "UPDATE clearing SET listing = 1;";
    // Version 3 is the first to carry line_badge, the index the search test above expects.
    const std::string v3 = "CREATE INDEX line_badge ON line (substr(text, 13)) WHERE passage = 1;";
    struct Case {
        int version;
        std::string sql;
        ClearingState firstCleared;
    };
    // With no listing column in version 1, the clearing cannot be tied to listing 1, so it reads
    // NotAsked. Version 2 sets listing = 1 and confirmed defaults to 1, so listing 1 reads
    // Confirmed.
    const std::vector<Case> cases = {
        {1, v1, ClearingState::NotAsked}, // the clearing named no listing then
        {2, v1 + v2, ClearingState::Confirmed},
        {3, v1 + v2 + v3, ClearingState::Confirmed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version));
        TempDir dir;
        const std::string file = dir.File("archive.sqlite");
        // user_version is written last so the file claims exactly the version whose tables it
        // holds.
        Exec(file, c.sql + "PRAGMA user_version = " + std::to_string(c.version) + ";");

        TListingArchive archive(file);
        const std::vector<ListingSummary> listings = archive.Listings();
        // By the time Listings has returned, the file itself has been moved to version 4.
        EXPECT_EQ(Text(file, "PRAGMA user_version"), "4");
        EXPECT_EQ(Text(file, "SELECT count(*) FROM sqlite_master WHERE name = 'line_badge'"), "1");
        // The upgrade drops the old line_passage index while line_badge is present.
        EXPECT_EQ(Text(file, "SELECT count(*) FROM sqlite_master WHERE name = 'line_passage'"), "0");
        ASSERT_EQ(Ids(listings), (std::vector<std::int64_t>{1, 2}));
        EXPECT_TRUE(listings[0].complete);
        EXPECT_FALSE(listings[1].complete);
        EXPECT_EQ(listings[1].incompleteReason, std::nullopt) << "stored before the reason was kept";
        EXPECT_TRUE(listings[0].exportFiles.empty());
        EXPECT_TRUE(listings[1].exportFiles.empty());
        EXPECT_EQ(listings[0].clearing, c.firstCleared);
        EXPECT_EQ(Found(archive.FindBadge("6939", true)),
                  (std::vector<std::pair<std::int64_t, std::string>>{{1, "08:15-12/12-69393773"}}));
        // Element [0] is listing 1's only passage; no type was stored before the upgrade, so it
        // reads as None.
        EXPECT_EQ(archive.PassagesOfListings({1, 2})[0].badgeType, TypeCode::None);
        // export_lines is 3 in the old row, so all three lines come back, the non-passage lines
        // included.
        EXPECT_EQ(archive.ExportLines(1), (std::vector<std::string>{"Lecture", "08:15-12/12-69393773", "fin"}));

        ListingRecord record = Listing(MakeLocalTime(2023, 12, 22, 10, 0, 0), "ttyUSB0", "33", false, {kA});
        record.incompleteReason = kCancelled;
        // New ids carry on after the old rows, so this listing gets 3.
        EXPECT_EQ(archive.StoreListing(record), 3);
        // An export can name an old listing, 2, alongside a new one, 3; each then holds one export
        // file.
        EXPECT_TRUE(archive.RecordExport({2, 3}, "styl221223.dat", MakeLocalTime(2023, 12, 22, 10, 1, 0)));
        const std::vector<ListingSummary> after = archive.Listings();
        ASSERT_EQ(after.size(), 3u);
        EXPECT_EQ(after[2].incompleteReason, kCancelled);
        ASSERT_EQ(after[1].exportFiles.size(), 1u);
        EXPECT_EQ(after[1].exportFiles[0].path, "styl221223.dat");
        EXPECT_EQ(after[2].exportFiles.size(), 1u);
        EXPECT_TRUE(archive.TakeNotices().empty());
    }
}

// A file of a later version than the program's is not touched.
TEST(ArchiveUpgrade, LaterVersionIsRefusedUntouched)
{
    TempDir dir;
    const std::string file = dir.File("archive.sqlite");
    // Version 5 is above the 4 that the archive writes, so the file is newer than the program.
    Exec(file, "CREATE TABLE future (x); PRAGMA user_version = 5;");
    TListingArchive archive(file);
    // Constructing the archive does not throw; the error shows up at the first query.
    EXPECT_THROW(archive.Listings(), EArchiveError);
    // The version number is left at 5 after the refusal, so the file was not upgraded.
    EXPECT_EQ(Text(file, "PRAGMA user_version"), "5");
}

} // namespace
} // namespace brindor::test
