/*
 * Stores listings through the archive on one worker thread in ticket order. Queue and RunLater put
 * jobs with rising tickets on a deque under m_mutex. Run takes them one at a time, stores each
 * outside the lock, files its Outcome by ticket, advances m_storedUpTo and wakes waiters on
 * m_stored. Wait and Flush block until m_storedUpTo reaches a ticket. When no thread could start,
 * both queueing calls do the work on the caller's thread.
 */
#include "operations/ArchiveWriter.h"

#include <system_error>
#include <utility>

namespace brindor {

namespace {

// The notice of a listing that could not even be prepared for the archive.
constexpr char kNotStoredNoMemory[] =
    "La lecture n'a pas pu \xEAtre enregistr\xE9"
    "e dans l'archive (m\xE9moire insuffisante). Fermez les autres programmes, puis refaites la lecture.";

} // namespace

TArchiveWriter::TArchiveWriter(TListingArchive& archive) : m_archive(archive)
{
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        // From here on, every Queue and RunLater runs its job inline.
        m_noThread = true;
    }
}

TArchiveWriter::~TArchiveWriter()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock so Run cannot miss the wake between its predicate check and its wait.
        m_stopping = true;
    }
    m_wake.notify_all();
    // The thread stores what is still queued before it ends.
    if (m_thread.joinable())
        m_thread.join();
}

TArchiveWriter::Outcome TArchiveWriter::Store(const Job& job)
{
    Outcome outcome;
    try {
        // Any exception, the view maker's included, gives an empty id and the out-of-memory
        // notice. The archive's own notices follow either way.
        outcome.id = m_archive.StoreListing(job.makeView(), {}, job.keep);
    } catch (const std::exception&) {
        outcome.id.reset();
        outcome.notices.emplace_back(kNotStoredNoMemory);
    }
    for (std::string& notice : m_archive.TakeNotices())
        outcome.notices.push_back(std::move(notice));
    return outcome;
}

TArchiveWriter::Ticket TArchiveWriter::Submit(ViewMaker makeView, std::function<bool()> keep)
{
    return Queue(Job{0, std::move(makeView), std::move(keep), nullptr});
}

TArchiveWriter::Ticket TArchiveWriter::Queue(Job job)
{
    std::unique_lock lock(m_mutex);
    // Tickets start at 1, so an m_storedUpTo of 0 means nothing is stored yet.
    const Ticket ticket = m_nextTicket++;
    job.ticket = ticket;
    if (m_noThread) {
        // Stored here and now; nothing else is queued then.
        lock.unlock();
        Outcome outcome = Store(job);
        lock.lock();
        m_outcomes[ticket] = std::move(outcome);
        m_storedUpTo = ticket;
        return ticket;
    }
    m_queue.push_back(std::move(job));
    lock.unlock();
    m_wake.notify_one();
    return ticket;
}

void TArchiveWriter::RunLater(std::function<void()> task)
{
    std::unique_lock lock(m_mutex);
    if (m_noThread) {
        lock.unlock();
        task();
        return;
    }
    // A task takes a ticket too, so Flush and Pending count it until it has run. It leaves no
    // outcome.
    m_queue.push_back(Job{m_nextTicket++, nullptr, nullptr, std::move(task)});
    lock.unlock();
    m_wake.notify_one();
}

void TArchiveWriter::Run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        // The wait ends empty only when stopping, so destruction first drains every queued job.
        if (m_queue.empty())
            return; // stopping, and nothing left to store
        Job job = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        if (job.task) {
            try {
                job.task();
            } catch (...) {
                // Nothing waits for its outcome.
            }
            job.task = nullptr; // what it captured goes here too
            lock.lock();
            // Jobs leave the queue in ticket order, so this also marks every earlier ticket done.
            m_storedUpTo = job.ticket;
            m_stored.notify_all();
            continue;
        }
        Outcome outcome = Store(job);
        job.makeView = nullptr; // what they captured is let go before the waiter goes on
        job.keep = nullptr;
        lock.lock();
        m_outcomes[job.ticket] = std::move(outcome);
        m_storedUpTo = job.ticket;
        m_stored.notify_all();
    }
}

void TArchiveWriter::WaitUntilStored(std::unique_lock<std::mutex>& lock, Ticket ticket,
                                     const std::function<void()>& keepAlive)
{
    while (m_storedUpTo < ticket) {
        if (!keepAlive) {
            m_stored.wait(lock, [&] { return m_storedUpTo >= ticket; });
            return;
        }
        if (m_stored.wait_for(lock, kKeepAlivePeriod, [&] { return m_storedUpTo >= ticket; }))
            return;
        // keepAlive runs without the lock, so the writer can finish meanwhile. The loop then
        // checks again.
        lock.unlock();
        try {
            keepAlive();
        } catch (...) {
            // The listing is being stored whatever the caller's view does.
        }
        lock.lock();
    }
}

TArchiveWriter::Outcome TArchiveWriter::Wait(Ticket ticket, const std::function<void()>& keepAlive)
{
    std::unique_lock lock(m_mutex);
    WaitUntilStored(lock, ticket, keepAlive);
    Outcome outcome;
    // A ticket already collected, or a RunLater ticket, has no entry and gives an empty Outcome.
    if (const auto found = m_outcomes.find(ticket); found != m_outcomes.end()) {
        outcome = std::move(found->second);
        m_outcomes.erase(found);
    }
    return outcome;
}

void TArchiveWriter::Flush(const std::function<void()>& keepAlive)
{
    std::unique_lock lock(m_mutex);
    WaitUntilStored(lock, m_nextTicket - 1, keepAlive);
}

std::size_t TArchiveWriter::Pending() const
{
    std::lock_guard lock(m_mutex);
    // For example, after tickets 1 to 5 with 3 stored, m_nextTicket is 6, giving 6 - 1 - 3 = 2.
    return static_cast<std::size_t>(m_nextTicket - 1 - m_storedUpTo);
}

} // namespace brindor
