#pragma once
// The archive's writer: stores the listings handed to it on a thread of its
// own, one at a time and in the order they came, so a long listing goes in
// while the caller's thread (the window's) keeps turning.
//
// Whoever hands a listing over waits for it (Wait) before doing anything that
// depends on it being stored: a clearing, an outcome shown to the operator,
// a read of the archive. While listings are pending only the writer's thread
// touches the archive; once Flush has returned, the caller may use the
// archive directly until it hands over the next listing. Destroying the
// writer stores every listing still pending first: nothing handed over is
// lost.
//
// Should no thread be available, each listing is stored on the caller's
// thread as it is handed over.

#include "archive/ListingArchive.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace brindor {

class TArchiveWriter {
public:
    // What storing one listing gave: its id (nothing when the archive could
    // not store it) and what the archive had to tell the operator about it.
    struct Outcome {
        std::optional<std::int64_t> id;
        std::vector<std::string> notices;
    };
    // Gives a view of the listing to store; called on the writer's thread.
    // The view is borrowed from what the caller keeps as it is until the
    // listing is waited for, and from the maker itself (it lives until the
    // listing is stored): nothing copied.
    using ViewMaker = std::function<ListingView()>;
    using Ticket = std::uint64_t;

    // `archive` (not owned) must outlive the writer.
    explicit TArchiveWriter(TListingArchive& archive);
    // Stores the listings still pending, then stops.
    ~TArchiveWriter();
    TArchiveWriter(const TArchiveWriter&) = delete;
    TArchiveWriter& operator=(const TArchiveWriter&) = delete;

    TListingArchive& Archive() { return m_archive; }

    // Queues a listing after those already handed over; returns at once.
    // `keep`, when given, is asked on the writer's thread once the listing
    // is written, before its commit (TListingArchive::StoreListing): the
    // store may start before the caller knows the listing is final, and
    // blocks there until `keep` answers. Only with HasThread().
    Ticket Submit(ViewMaker makeView, std::function<bool()> keep = {});
    // Runs `task` on the writer's thread after what was handed over before
    // (it touches no archive): letting go of a large readout there keeps
    // the caller's thread free. Counts as pending until it has run.
    void RunLater(std::function<void()> task);
    // Whether listings are stored on a thread of their own (else on the
    // caller's, as they are handed over).
    bool HasThread() const { return !m_noThread; }
    // Waits until listing `ticket` is stored and gives its outcome (once:
    // a second wait for the same ticket gives an empty outcome). `keepAlive`,
    // when given, is called every few milliseconds meanwhile; what it throws
    // is dropped (the listing is stored all the same).
    Outcome Wait(Ticket ticket, const std::function<void()>& keepAlive = {});
    // Waits until every listing handed over so far is stored; their
    // outcomes stay for their own Wait.
    void Flush(const std::function<void()>& keepAlive = {});
    // Listings handed over and not stored yet.
    std::size_t Pending() const;

    // How often the waits call `keepAlive`.
    static constexpr std::chrono::milliseconds kKeepAlivePeriod{4};

private:
    struct Job {
        Ticket ticket;
        ViewMaker makeView;
        std::function<bool()> keep;
        std::function<void()> task; // instead of a listing (RunLater)
    };
    void Run();
    Outcome Store(const Job& job);
    Ticket Queue(Job job);
    // Waits, the lock held, until listing `ticket` is stored.
    void WaitUntilStored(std::unique_lock<std::mutex>& lock, Ticket ticket, const std::function<void()>& keepAlive);

    TListingArchive& m_archive;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;   // a job came, or the writer is to stop
    std::condition_variable m_stored; // a job was stored
    std::deque<Job> m_queue;
    std::map<Ticket, Outcome> m_outcomes;
    Ticket m_nextTicket = 1;
    Ticket m_storedUpTo = 0; // every ticket up to this one is stored
    bool m_stopping = false;
    bool m_noThread = false;
    std::thread m_thread;
};

} // namespace brindor
