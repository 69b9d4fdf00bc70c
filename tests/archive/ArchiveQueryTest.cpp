// The archive's queries for the archive window and the history: listings kept
// by period, version and state, the totals, the passages of listings or of
// days each once with the listing they came from, the badge search across the
// archive (through its index, added to older archives when they are opened),
// and the CSV export with its quoting.

#include "archive/ListingArchive.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

namespace brindor::test {
namespace {

const std::string kA = "08:15-12/12-69393773";
const std::string kB = "08:20-12/12-12345";
const std::string kC = "23:59-31/12-6939"; // after the reading: of the year before
const std::string kD = "07:00-22/12-69393773";
const std::string kOdd = "12:00-22/12-6\"9,3\xE9";
const std::string kBroken = "12:01-22/12-ab\r\ncd";
const std::string kE = "09:00-02/01-A1B2";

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
        record.passageLines.push_back(record.lines.size());
        record.lines.push_back(passage);
        record.raw += "F" + passage + "F";
    }
    record.exportedLines = record.lines.size();
    return record;
}

// Four listings: 1 and 2 of one reader (2 repeats 1 and adds C), then that
// reader cleared (confirmed); 3 of another reader, cut short, cleared without
// an answer; 4 of the first reader after its clearing, in the new year.
class ArchiveQueryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(archive.StoreListing(Listing(MakeLocalTime(2023, 12, 20, 10, 0, 0), "ttyUSB0", "33", true, {kA, kB})),
                  1);
        ASSERT_EQ(
            archive.StoreListing(Listing(MakeLocalTime(2023, 12, 21, 11, 0, 0), "ttyUSB0", "33", true, {kA, kB, kC})),
            2);
        ASSERT_TRUE(archive.RecordClearing("ttyUSB0", "33", MakeLocalTime(2023, 12, 21, 11, 1, 0), 2, true));
        ASSERT_EQ(archive.StoreListing(
                      Listing(MakeLocalTime(2023, 12, 22, 23, 59, 59), "ttyUSB1", "32", false, {kD, kOdd, kBroken})),
                  3);
        ASSERT_TRUE(archive.RecordClearing("ttyUSB1", "32", MakeLocalTime(2023, 12, 23, 0, 0, 0), 3, false));
        ASSERT_EQ(archive.StoreListing(Listing(MakeLocalTime(2024, 1, 2, 8, 0, 0), "ttyUSB0", "33", true, {kE})), 4);
    }

    TempDir dir;
    RecordingDialogs dialogs;
    std::string path = dir.File("archive.sqlite");
    TListingArchive archive{path};
};

std::vector<std::int64_t> Ids(const std::vector<ListingSummary>& listings)
{
    std::vector<std::int64_t> ids;
    for (const ListingSummary& listing : listings)
        ids.push_back(listing.id);
    return ids;
}

std::vector<std::pair<std::int64_t, std::string>> Found(const std::vector<ArchivedPassage>& passages)
{
    std::vector<std::pair<std::int64_t, std::string>> found;
    for (const ArchivedPassage& passage : passages)
        found.emplace_back(passage.listing, passage.text);
    return found;
}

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
    EXPECT_EQ(all[1].clearing, ClearingState::Confirmed);
    EXPECT_EQ(all[2].clearing, ClearingState::NotConfirmed);
    EXPECT_EQ(all[3].clearing, ClearingState::NotAsked);
    EXPECT_EQ(archive.Versions(), (std::vector<std::string>{"32", "33"}));
}

TEST_F(ArchiveQueryTest, TotalsCountEveryPassageAndTheNewOnesOnce)
{
    const ListingTotals totals = TotalsOf(archive.FindListings({}));
    EXPECT_EQ(totals.listings, 4);
    EXPECT_EQ(totals.complete, 3);
    EXPECT_EQ(totals.passages, 2 + 3 + 3 + 1);
    EXPECT_EQ(totals.newPassages, 2 + 1 + 3 + 1);
    const ListingTotals none = TotalsOf({});
    EXPECT_EQ(none.listings, 0);
    EXPECT_EQ(none.passages, 0);
}

TEST_F(ArchiveQueryTest, PassagesOfListingsOrDaysComeOnceWithTheListingTheyCameFrom)
{
    using Found_ = std::vector<std::pair<std::int64_t, std::string>>;
    const Found_ firstTwo = {{1, kA}, {1, kB}, {2, kC}};
    struct Case {
        const char* name;
        std::vector<std::int64_t> ids;
        Found_ found;
    };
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

    EXPECT_EQ(Found(archive.PassagesOfDays(Day(2023, 12, 20), Day(2023, 12, 21))), firstTwo);
    // As the period export counts them.
    const std::vector<ArchivedPassage> year = archive.PassagesOfDays(Day(2023, 1, 1), Day(2023, 12, 31));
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
    EXPECT_EQ(PassagesCsv(archive.PassagesOfListings({2, 3})), "listing,version,date,time,badge\r\n"
                                                               "2,33,2023-12-12,08:15,69393773\r\n"
                                                               "2,33,2023-12-12,08:20,12345\r\n"
                                                               "2,33,2022-12-31,23:59,6939\r\n"
                                                               "3,32,2023-12-22,07:00,69393773\r\n"
                                                               "3,32,,,\"12:00-22/12-6\"\"9,3\xC3\xA9\"\r\n"
                                                               "3,32,,,\"12:01-22/12-ab\r\ncd\"\r\n");
    EXPECT_EQ(PassagesCsv({}), "listing,version,date,time,badge\r\n");
}

TEST(PassageCsv, OddFieldsAreQuotedAndConvertedToUtf8)
{
    struct Case {
        const char* name;
        std::string version;
        std::string line;
        LocalTime readAt;
        std::string row;
    };
    const LocalTime jan = MakeLocalTime(2024, 1, 15, 9, 0, 0);
    const std::vector<Case> cases = {
        {"plain", "33", "09:00-15/01-42", jan, "7,33,2024-01-15,09:00,42"},
        {"read the same day, later", "33", "23:59-15/01-42", jan, "7,33,2024-01-15,23:59,42"},
        {"a day after the reading: the year before", "33", "00:00-16/01-42", jan, "7,33,2023-01-16,00:00,42"},
        {"December read in January", "33", "10:00-31/12-42", jan, "7,33,2023-12-31,10:00,42"},
        {"comma", "33", "09:00-15/01-4,2", jan, "7,33,,,\"09:00-15/01-4,2\""},
        {"quote", "33", "\"", jan, "7,33,,,\"\"\"\""},
        {"line break", "33", "a\nb", jan, "7,33,,,\"a\nb\""},
        {"carriage return", "33", "a\rb", jan, "7,33,,,\"a\rb\""},
        {"accent, unquoted", "3\xE9", "\xE9t\xE9", jan, "7,3\xC3\xA9,,,\xC3\xA9t\xC3\xA9"},
        {"version with a comma", "3,", "09:00-15/01-42", jan, "7,\"3,\",2024-01-15,09:00,42"},
        {"empty line", "33", "", jan, "7,33,,,"},
    };
    for (const Case& c : cases) {
        const ArchivedPassage passage{7, c.readAt, c.version, c.line};
        EXPECT_EQ(PassagesCsv({passage}), "listing,version,date,time,badge\r\n" + c.row + "\r\n") << c.name;
    }
}

TEST(PassageChart, PassagesPerHourOrPerDayWithTheGapsAndTheReadingsMarked)
{
    const LocalTime read = MakeLocalTime(2024, 1, 2, 8, 30, 0);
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
    EXPECT_EQ(chart.bins[2].start, "2024-01-01 01:00");
    EXPECT_EQ(chart.bins[2].passages, 1);
    EXPECT_EQ(chart.bins[1].passages, 0);
    EXPECT_EQ(chart.bins.back().start, "2024-01-02 08:00");
    EXPECT_EQ(chart.bins.back().listingsRead, (std::vector<std::int64_t>{1, 2}));
}

// An archive written before the badge index: opened, it gains the index and
// reads as before.
TEST_F(ArchiveQueryTest, ArchiveOfTheFormerVersionGainsTheBadgeIndex)
{
    auto exec = [&](const char* sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    };
    auto number = [&](const char* sql) {
        sqlite3* db = nullptr;
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        std::string text;
        while (sqlite3_step(statement) == SQLITE_ROW)
            text += reinterpret_cast<const char*>(sqlite3_column_text(statement, sqlite3_column_count(statement) - 1));
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return text;
    };
    EXPECT_EQ(number("PRAGMA user_version"), "3");
    // The search is written so that the index serves it.
    EXPECT_NE(number("EXPLAIN QUERY PLAN SELECT l.text FROM line l WHERE l.passage = 1 AND substr(l.text, 13) = x'31'")
                  .find("line_badge"),
              std::string::npos);

    {
        TListingArchive closing(path);
    } // nothing open on the file
    exec("DROP INDEX line_badge; PRAGMA user_version = 2;");
    TListingArchive older(path);
    EXPECT_EQ(Ids(older.Listings()), (std::vector<std::int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(Found(older.FindBadge("69393773")),
              (std::vector<std::pair<std::int64_t, std::string>>{{1, kA}, {3, kD}}));
    EXPECT_EQ(number("PRAGMA user_version"), "3");
    EXPECT_EQ(number("SELECT count(*) FROM sqlite_master WHERE name = 'line_badge'"), "1");
}

} // namespace
} // namespace brindor::test
