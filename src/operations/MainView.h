#pragma once
// What the reader operations need of the main window: its pages, the
// transfer-results memo, the three options they read and a way to keep the
// window alive during a long exchange. TMainForm implements it; tests use a
// plain recording double. Texts are Windows-1252 byte strings.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace brindor {

// Pages of the window's notebook, in their order.
inline constexpr int kPageMemo = 0;
inline constexpr int kPageMain = 1;
inline constexpr int kPageParams = 2;

// How far a memory readout has come, given to the view as it runs.
struct ReadoutProgress {
    std::int32_t passages = 0;            // passage lines shown so far
    std::size_t bytes = 0;                // bytes received after the dump command
    std::chrono::milliseconds elapsed{0}; // since the dump command was sent
    bool finished = false;                // the last report: the readout has ended
    // With `finished`: the listing ran to its end byte and silence
    // (otherwise it was cancelled, cut or stopped), and whether it is complete.
    bool ranToEnd = false;
    bool complete = false;
    std::string version; // the version of the reader identified for this readout
};

class IMainView {
public:
    virtual ~IMainView() = default;

    // Brings page kPageMemo, kPageMain or kPageParams to the front.
    virtual void ShowPage(int page) = 0;

    // The transfer-results memo (Memo1): empty it, add one line at the end,
    // remove its last line (nothing when empty). The operations keep their
    // own copy of what they show; they never read the memo back.
    virtual void MemoClear() = 0;
    virtual void MemoAdd(const std::string& line) = 0;
    virtual void MemoDeleteLast() = 0;

    // "Exporter données brutes" (logcb): copy each readout to secours.log.
    virtual bool RawCopyChecked() const = 0;
    // "Badge de proximité" (CheckBoxBadgeProx).
    virtual bool ProxBadgesChecked() const = 0;
    // The window's CricBadges field (setting "BadgeCRIC").
    virtual bool CricBadges() const = 0;

    // Called after every read from the reader and within every pause, so the
    // window can repaint and show progress. It must not let the operator start
    // another command: user input waits until the operation returns. It may
    // be called tens of thousands of times in one readout, so an
    // implementation is free to do its work only every few milliseconds.
    virtual void KeepAlive() = 0;

    // True once the operator asked to stop the operation running (a cancel
    // button, Escape, a close request, Ctrl-C). The readout asks after every
    // read, so it stops within a read time-out of the request; it keeps what
    // arrived and clears nothing. The view clears its request when it starts
    // the next operation.
    virtual bool CancelRequested() { return false; }

    // The readout's progress, after every read (so up to tens of thousands
    // of times: show it every few hundred milliseconds at most). A last call,
    // with `finished` set, comes when the readout ends.
    virtual void ShowProgress(const ReadoutProgress& /*progress*/) {}
};

} // namespace brindor
