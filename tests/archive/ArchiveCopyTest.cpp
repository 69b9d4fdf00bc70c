// What a copy of the archive elsewhere (the site's shared archive) reads of
// it: a listing whole with each passage's identity, the clearings, and the
// archive's own key, kept with the file and new for a new file.

#include "archive/ListingArchive.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <regex>

namespace brindor::test {
namespace {

// Builds a complete listing: a header line, one line per passage with its index noted in
// passageLines, then a count line, all of them exported. Two passages give four lines,
// passageLines {1, 2} and exportedLines 4.
ListingRecord Listing(const std::vector<std::string>& passages, const std::string& port = "ttyUSB0")
{
    ListingRecord record;
    record.readAt = MakeLocalTime(2023, 12, 24, 14, 30, 5);
    record.port = port;
    record.version = "33";
    record.complete = true;
    record.lines = {"Lecture m\xE9moire XK40"};
    for (const std::string& passage : passages) {
        // The index is taken before the push, so it names the passage's own line. The header sits
        // at 0, so the first passage is at 1.
        record.passageLines.push_back(record.lines.size());
        record.lines.push_back(passage);
    }
    record.lines.push_back(std::to_string(passages.size()) + " passage(s) enregistr\xE9(s)");
    record.exportedLines = record.lines.size();
    // The length 4 is given explicitly so the embedded zero byte is kept; built from the literal
    // alone, the string would stop at it.
    record.raw = std::string("W\x05\x00\xFF", 4);
    return record;
}

class ArchiveCopyTest : public ::testing::Test {
protected:
    TempDir dir;
    RecordingDialogs dialogs;
    FakeClock clock;
    // archive is built from path, and path from dir, so their order here must stay: members are
    // initialised in declaration order.
    std::string path = dir.File("state/archive.sqlite");
    TListingArchive archive{path};
};

TEST_F(ArchiveCopyTest, ListingWholeGivesEachPassageItsFirstListingAndOccurrence)
{
    const auto first = archive.StoreListing(Listing({"08:00-24/12-1", "08:00-24/12-1"}));
    // The same text three times: occurrence numbers the repeats within a listing, and the first
    // two repeats match the two already stored.
    const auto second = archive.StoreListing(Listing({"08:00-24/12-1", "08:00-24/12-1", "08:00-24/12-1"}));
    ASSERT_TRUE(first && second);

    const std::optional<ArchivedListing> listing = archive.ListingContent(*second);
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->summary.id, *second);
    EXPECT_EQ(listing->summary.passages, 3);
    EXPECT_EQ(listing->raw, std::string("W\x05\x00\xFF", 4));
    // Three passages plus the header and count lines make 5, all exported.
    EXPECT_EQ(listing->exportedLines, 5);
    ASSERT_EQ(listing->lines.size(), 5u);
    EXPECT_FALSE(listing->lines[0].passage);
    EXPECT_EQ(listing->lines[0].text, "Lecture m\xE9moire XK40");
    // The first two were in the first listing; the third is new.
    const std::vector<std::pair<std::int64_t, std::int64_t>> identities{{1, *first}, {2, *first}, {3, *second}};
    for (std::size_t i = 0; i < identities.size(); ++i) {
        EXPECT_TRUE(listing->lines[i + 1].passage);
        EXPECT_EQ(listing->lines[i + 1].occurrence, identities[i].first) << i;
        EXPECT_EQ(listing->lines[i + 1].firstListing, identities[i].second) << i;
    }
    // There are only two listings, so an id past the last one gives no content.
    EXPECT_FALSE(archive.ListingContent(*second + 1));
}

TEST_F(ArchiveCopyTest, ClearingsComeOldestFirstWithTheListingTheyFollow)
{
    // Asked before anything was stored, so the archive file does not exist yet.
    EXPECT_TRUE(archive.Clearings().empty()) << "a missing archive has none";
    ASSERT_TRUE(archive.StoreListing(Listing({"08:00-24/12-1"})));
    ASSERT_TRUE(archive.RecordClearing("ttyUSB0", "33", MakeLocalTime(2023, 12, 24, 15, 0, 0)));
    ASSERT_TRUE(archive.StoreListing(Listing({"08:00-24/12-2"}, "ttyUSB1")));
    ASSERT_TRUE(archive.RecordClearing("ttyUSB1", "33", MakeLocalTime(2023, 12, 24, 16, 0, 0)));
    const std::vector<ArchivedClearing> clearings = archive.Clearings();
    ASSERT_EQ(clearings.size(), 2u);
    EXPECT_EQ(clearings[0].port, "ttyUSB0");
    // afterListing is the id of the listing stored just before the clearing: 1 for the first, 2
    // for the second.
    EXPECT_EQ(clearings[0].afterListing, 1);
    EXPECT_EQ(FormatLocalTime(clearings[0].clearedAt, "hh:nn"), "15:00");
    EXPECT_EQ(clearings[1].port, "ttyUSB1");
    EXPECT_EQ(clearings[1].afterListing, 2);
}

TEST_F(ArchiveCopyTest, KeyIsAUuidKeptWithTheFileAndNewForANewFile)
{
    ASSERT_TRUE(archive.StoreListing(Listing({"08:00-24/12-1"})));
    const std::string key = archive.ArchiveKey();
    // Lowercase version-4 UUID form: a 4 opens the third group and 8, 9, a or b opens the fourth.
    EXPECT_TRUE(
        std::regex_match(key, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << key;
    EXPECT_EQ(archive.ArchiveKey(), key);
    // A new archive object on the same path reads the existing key instead of making one.
    EXPECT_EQ(TListingArchive(path).ArchiveKey(), key) << "kept in the file";
    // The archive with its key reads as before.
    EXPECT_EQ(TListingArchive(path).Listings().size(), 1u);
    EXPECT_EQ(TListingArchive(path).Lines(1), Listing({"08:00-24/12-1"}).lines);

    TListingArchive other(dir.File("state/other.sqlite"));
    // other has stored nothing, yet it still gives a key, and a different one.
    EXPECT_NE(other.ArchiveKey(), key);

    // A damaged archive set aside: its successor starts its ids again, so
    // it has a key of its own.
    const std::string damagedPath = dir.File("state/damaged.sqlite");
    std::string before;
    {
        TListingArchive damaged(damagedPath);
        ASSERT_TRUE(damaged.StoreListing(Listing({"08:00-24/12-1"})));
        before = damaged.ArchiveKey();
    }
    // The block above has ended the first archive's lifetime; its file is now overwritten with
    // 4096 bytes of 'x', which are not a database.
    TempDir::WriteBytes(damagedPath, std::string(4096, 'x'));
    TListingArchive successor(damagedPath);
    ASSERT_TRUE(successor.StoreListing(Listing({"08:00-24/12-1"})));
    // before was read while the file was intact.
    EXPECT_NE(successor.ArchiveKey(), before);
}

TEST_F(ArchiveCopyTest, KeyOfAnArchiveThatCannotBeOpenedThrows)
{
    const std::string garbage(4096, 'x');
    TempDir::WriteBytes(dir.File("archive.sqlite"), garbage);
    TListingArchive damaged(dir.File("archive.sqlite"));
    // Unlike the case above, nothing is stored first, so the damaged file is not replaced and
    // asking for the key throws.
    EXPECT_THROW(damaged.ArchiveKey(), EArchiveError);
    EXPECT_TRUE(TempDir::ReadBytes(dir.File("archive.sqlite")) == garbage) << "left where it is";
}

} // namespace
} // namespace brindor::test
