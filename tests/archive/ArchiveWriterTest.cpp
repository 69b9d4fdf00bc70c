// The archive's writer on its own: listings are stored on its thread in the
// order they were handed over, each waiter gets its own listing's outcome
// (a failure with its notice), a listing let go before its commit leaves
// nothing, the caller is kept alive while it waits, and nothing handed over
// is lost when the writer goes away.

#include "operations/ArchiveWriter.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <thread>

namespace brindor::test {
namespace {

ListingRecord Listing(const std::string& passage)
{
    ListingRecord record;
    record.readAt = MakeLocalTime(2023, 12, 24, 14, 30, 5);
    record.port = "ttyUSB0";
    record.version = "32";
    record.complete = true;
    record.lines = {"Lecture m\xE9moire XK40", passage, "1 passage(s) enregistr\xE9(s)"};
    record.passageLines = {1};
    record.raw = "W\x05"
                 "F" +
                 passage + "F\x03";
    record.exportedLines = record.lines.size();
    return record;
}

// Handed over as the program does: a view of the record `make` builds on
// the writer's thread, kept by the maker until it is stored.
TArchiveWriter::ViewMaker ViewOfMade(std::function<ListingRecord()> make)
{
    return [record = std::make_shared<ListingRecord>(), make = std::move(make)] {
        *record = make();
        return ViewOf(*record);
    };
}

// The passage of each listing of the archive, oldest first.
std::vector<std::string> StoredPassages(TListingArchive& archive)
{
    std::vector<std::string> passages;
    for (const ListingSummary& listing : archive.Listings())
        passages.push_back(archive.Lines(listing.id).at(1));
    return passages;
}

class ArchiveWriterTest : public ::testing::Test {
protected:
    TempDir dir;
    RecordingDialogs dialogs;
    FakeClock clock;
    TListingArchive archive{dir.File("archive.sqlite")};
};

TEST_F(ArchiveWriterTest, ListingsAreStoredInOrderAndEachWaitGetsItsOwnOutcome)
{
    TArchiveWriter writer(archive);
    const auto first = writer.Submit(ViewOfMade([] { return Listing("08:15-12/03-1111"); }));
    // A listing that cannot even be prepared (memory short): reported to its
    // own waiter, and the next ones are stored all the same.
    const auto failing = writer.Submit(ViewOfMade([]() -> ListingRecord { throw std::bad_alloc(); }));
    const auto third = writer.Submit(ViewOfMade([] { return Listing("08:17-12/03-3333"); }));

    const TArchiveWriter::Outcome thirdOutcome = writer.Wait(third);
    const TArchiveWriter::Outcome failed = writer.Wait(failing);
    const TArchiveWriter::Outcome firstOutcome = writer.Wait(first);
    ASSERT_TRUE(firstOutcome.id);
    ASSERT_TRUE(thirdOutcome.id);
    EXPECT_LT(*firstOutcome.id, *thirdOutcome.id);
    EXPECT_TRUE(firstOutcome.notices.empty());
    EXPECT_TRUE(thirdOutcome.notices.empty());
    EXPECT_FALSE(failed.id);
    ASSERT_EQ(failed.notices.size(), 1u);
    EXPECT_NE(failed.notices[0].find("pas pu \xEAtre enregistr\xE9"), std::string::npos);
    EXPECT_EQ(writer.Pending(), 0u);
    EXPECT_EQ(StoredPassages(archive), (std::vector<std::string>{"08:15-12/03-1111", "08:17-12/03-3333"}));
    // An outcome is given once.
    EXPECT_FALSE(writer.Wait(first).id);
}

TEST_F(ArchiveWriterTest, ListingLetGoBeforeItsCommitLeavesNothing)
{
    TArchiveWriter writer(archive);
    bool asked = false;
    const auto letGo = writer.Submit(ViewOfMade([] { return Listing("08:15-12/03-1111"); }), [&asked] {
        asked = true;
        return false;
    });
    const auto kept = writer.Submit(ViewOfMade([] { return Listing("08:16-12/03-2222"); }), [] { return true; });
    const TArchiveWriter::Outcome letGoOutcome = writer.Wait(letGo);
    EXPECT_TRUE(asked);
    EXPECT_FALSE(letGoOutcome.id);
    EXPECT_TRUE(letGoOutcome.notices.empty()); // nothing failed: nothing to report
    EXPECT_TRUE(writer.Wait(kept).id);
    EXPECT_EQ(StoredPassages(archive), std::vector<std::string>{"08:16-12/03-2222"});
}

TEST_F(ArchiveWriterTest, ArchiveFailureReachesTheWaiterOfThatListing)
{
    TempDir::WriteBytes(dir.File("blocker"), "not a folder");
    TListingArchive blocked(dir.File("blocker/archive.sqlite"));
    TArchiveWriter writer(blocked);
    const TArchiveWriter::Outcome outcome =
        writer.Wait(writer.Submit(ViewOfMade([] { return Listing("08:15-12/03-1111"); })));
    EXPECT_FALSE(outcome.id);
    ASSERT_EQ(outcome.notices.size(), 1u);
    // Taken by the writer for its waiter: the archive keeps none of it.
    EXPECT_TRUE(blocked.TakeNotices().empty());
}

TEST_F(ArchiveWriterTest, WaitKeepsTheCallerAliveUntilTheListingIsStored)
{
    TArchiveWriter writer(archive);
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    const auto ticket = writer.Submit(ViewOfMade([opened] {
        opened.wait();
        return Listing("08:15-12/03-1111");
    }));
    int keepAlives = 0;
    const TArchiveWriter::Outcome outcome = writer.Wait(ticket, [&] {
        // Still storing: the archive is not the caller's to read yet.
        EXPECT_EQ(writer.Pending(), 1u);
        if (++keepAlives == 3)
            gate.set_value();
    });
    EXPECT_GE(keepAlives, 3); // and more while the opened store went on
    EXPECT_TRUE(outcome.id);
}

TEST_F(ArchiveWriterTest, ClosingStoresEveryListingStillPending)
{
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::thread opener;
    {
        TArchiveWriter writer(archive);
        writer.Submit(ViewOfMade([opened] {
            opened.wait();
            return Listing("08:15-12/03-1111");
        }));
        writer.Submit(ViewOfMade([] { return Listing("08:16-12/03-2222"); }));
        writer.Submit(ViewOfMade([] { return Listing("08:17-12/03-3333"); }));
        EXPECT_EQ(writer.Pending(), 3u); // the first one waits for its gate
        // The first store goes on only once the writer is being destroyed.
        opener = std::thread([&gate] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            gate.set_value();
        });
    }
    opener.join();
    EXPECT_EQ(StoredPassages(archive),
              (std::vector<std::string>{"08:15-12/03-1111", "08:16-12/03-2222", "08:17-12/03-3333"}));
}

TEST_F(ArchiveWriterTest, TaskRunsOnTheWritersThreadAfterWhatCameBefore)
{
    TArchiveWriter writer(archive);
    const auto stored = writer.Submit(ViewOfMade([] { return Listing("08:15-12/03-1111"); }));
    std::size_t listingsSeen = 0;
    std::thread::id ranOn;
    auto large = std::make_shared<std::vector<std::string>>(1000, "08:15-12/03-1111");
    std::weak_ptr<std::vector<std::string>> watch = large;
    writer.RunLater([&, large = std::move(large)] {
        ranOn = std::this_thread::get_id();
        listingsSeen = archive.Listings().size(); // nothing else uses the archive meanwhile
    });
    writer.Flush();
    EXPECT_EQ(listingsSeen, 1u);
    EXPECT_NE(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(watch.expired()); // what it held was let go there
    EXPECT_TRUE(writer.Wait(stored).id);
}

TEST_F(ArchiveWriterTest, FlushLeavesTheArchiveToTheCaller)
{
    TArchiveWriter writer(archive);
    for (const char* passage : {"08:15-12/03-1111", "08:16-12/03-2222"})
        writer.Submit(ViewOfMade([passage] { return Listing(passage); }));
    writer.Flush();
    EXPECT_EQ(writer.Pending(), 0u);
    EXPECT_EQ(StoredPassages(archive).size(), 2u);
}

} // namespace
} // namespace brindor::test
