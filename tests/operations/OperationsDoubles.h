#pragma once
// Doubles for the reader operations: a reader port that answers each frame
// from a table, entirely in memory (a read with nothing queued returns at
// once, as a timed-out read would), and a main window that records what the
// operations do to it.

#include "base/Exceptions.h"
#include "link/ReaderSession.h"
#include "operations/MainView.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brindor::test {

// The bytes waiting on a scripted line, taken from the front without moving
// the rest: a listing read one byte per read costs time in its length, not
// in its square. Assigned and appended to as a string.
class PendingInput {
public:
    PendingInput& operator=(std::string text)
    {
        m_text = std::move(text);
        m_begin = 0;
        return *this;
    }
    PendingInput& operator+=(const std::string& text)
    {
        Compact();
        m_text += text;
        return *this;
    }
    bool empty() const { return m_begin == m_text.size(); }
    std::size_t size() const { return m_text.size() - m_begin; }
    void clear() { *this = std::string(); }
    // The waiting bytes, as a string.
    std::string str() const { return m_text.substr(m_begin); }
    // Removes the first `count` bytes (at most all) into `dest`.
    void TakeInto(std::string& dest, std::size_t count)
    {
        count = std::min(count, size());
        dest.assign(m_text, m_begin, count);
        m_begin += count;
    }

private:
    // Drops what was taken once it outweighs what waits.
    void Compact()
    {
        if (m_begin > 0 && m_begin >= m_text.size() / 2) {
            m_text.erase(0, m_begin);
            m_begin = 0;
        }
    }

    std::string m_text;
    std::size_t m_begin = 0;
};

class ScriptedReaderPort final : public IReaderPort {
public:
    // A handshake that passes with version `version`.
    explicit ScriptedReaderPort(const std::string& version = "32")
    {
        replies[ReaderFrame("CT")] = "\x02Y";
        replies[ReaderFrame("IL")] = "\x02IL03\x03";
        replies[ReaderFrame("IR")] = "\x02IR0" + version + "\x03";
        // The reader's word after a clearing and after the clock.
        replies[ReaderFrame("CW")] = "\x06";
        replies[ReaderFrame("SH")] = "\x02SHOK\x03";
        // An operation writes a handful of frames.
        written.reserve(16);
    }

    bool Connected() const override { return open; }
    void OpenPort() override
    {
        if (!open)
            ++opens;
        open = true;
    }
    void ClosePort() override
    {
        open = false;
        input.clear();
    }

    std::int32_t WriteText(const std::string& text) override
    {
        if (!open)
            throw Exception("port closed");
        written.push_back(text);
        if (const auto reply = replies.find(text); reply != replies.end())
            input += reply->second;
        else if (text.size() > 3 && text.front() == '\x02')
            // A frame with a payload answers as its command does.
            if (const auto byCommand = replies.find(ReaderFrame(text.substr(1, 2))); byCommand != replies.end())
                input += byCommand->second;
        if (text == ReaderFrame("W")) {
            dumpAsked = true;
            if (endless)
                feedForever = true;
        }
        return static_cast<std::int32_t>(text.size());
    }

    std::int32_t ReadText(std::string& dest, std::int32_t count) override
    {
        if (!open)
            throw Exception("port closed");
        if (recordReads)
            readCounts.push_back(count);
        if (input.empty() && feedForever)
            input = endless();
        std::size_t take = std::min({input.size(), static_cast<std::size_t>(count), maxPerRead});
        if (dumpAsked && !cuts.empty() && take != 0) {
            take = std::min(take, std::max<std::size_t>(cuts.front(), 1));
            cuts.pop_front();
        }
        if (failAfter) {
            if (*failAfter == 0)
                throw Exception(unplugMessage);
            take = std::min(take, *failAfter);
            *failAfter -= take;
        }
        input.TakeInto(dest, take);
        if (recordReads)
            readSizes.push_back(static_cast<std::int32_t>(take));
        return static_cast<std::int32_t>(take);
    }

    // The count each answer was asked for: reads that go on gathering a
    // short answer (asking for the rest) are folded into the read they
    // continue.
    std::vector<std::int32_t> AnswerCounts() const
    {
        std::vector<std::int32_t> counts;
        for (std::size_t i = 0; i < readCounts.size(); ++i) {
            const bool continues = i > 0 && i - 1 < readSizes.size() && readSizes[i - 1] > 0 &&
                                   readSizes[i - 1] < readCounts[i - 1] &&
                                   readCounts[i] == readCounts[i - 1] - readSizes[i - 1];
            if (!continues)
                counts.push_back(readCounts[i]);
        }
        return counts;
    }

    // Commands of the frames written, in order ("CT", "W", "SH", ...).
    std::vector<std::string> Commands() const
    {
        std::vector<std::string> commands;
        for (const std::string& frame : written) {
            std::size_t letters = 1;
            while (letters < frame.size() && frame[letters] >= 'A' && frame[letters] <= 'Z' && letters < 3)
                ++letters;
            commands.push_back(frame.substr(1, letters - 1));
        }
        return commands;
    }

    // Payload of the n-th written frame with that command.
    std::string Payload(const std::string& command, std::size_t nth = 0) const
    {
        for (const std::string& frame : written) {
            if (frame.compare(1, command.size(), command) == 0 && nth-- == 0)
                return frame.substr(1 + command.size(), frame.size() - command.size() - 2);
        }
        return "<no " + command + " frame>";
    }

    std::map<std::string, std::string> replies; // frame -> bytes queued when it is written
    PendingInput input;                         // bytes waiting to be read
    std::vector<std::string> written;
    std::vector<std::int32_t> readCounts; // count asked for by each read
    std::vector<std::int32_t> readSizes;  // bytes each read gave
    // Whether the two above are kept (a check that reads long listings one
    // byte per read and never looks at them may spare their growth).
    bool recordReads = true;
    std::size_t maxPerRead = static_cast<std::size_t>(-1);
    // Once the dump is asked for, each read that finds bytes waiting returns
    // at most the next of these (at least one byte), as a line that delivers
    // the listing in pieces of any size; then the rules above alone.
    std::deque<std::size_t> cuts;
    bool dumpAsked = false;
    std::optional<std::size_t> failAfter; // bytes readable before the adapter "vanishes"
    std::string unplugMessage = "Erreur de lecture du port";
    std::function<std::string()> endless; // after W, refills the input whenever it runs dry
    bool feedForever = false;
    bool open = false;
    int opens = 0;
};

class FakeMainView final : public IMainView {
public:
    void ShowPage(int page) override { pages.push_back(page); }
    void MemoClear() override { memo.clear(); }
    void MemoAdd(const std::string& line) override { memo.push_back(line); }
    void MemoDeleteLast() override
    {
        if (!memo.empty())
            memo.pop_back();
    }
    bool RawCopyChecked() const override { return rawCopy; }
    bool ProxBadgesChecked() const override { return prox; }
    bool CricBadges() const override { return cric; }
    void KeepAlive() override
    {
        ++keepAlives;
        if (onKeepAlive)
            onKeepAlive();
    }
    // The operator cancels once `cancelAfterProgress` progress reports have
    // come (never when negative).
    bool CancelRequested() override
    {
        ++cancelQuestions;
        return cancelAfterProgress >= 0 && static_cast<int>(progress.size()) >= cancelAfterProgress;
    }
    void ShowProgress(const ReadoutProgress& report) override { progress.push_back(report); }

    int CurrentPage() const { return pages.empty() ? kPageMain : pages.back(); }

    std::vector<std::string> memo;
    std::vector<int> pages;
    bool rawCopy = false;
    bool prox = false;
    bool cric = false;
    int keepAlives = 0;
    std::function<void()> onKeepAlive; // called by every KeepAlive
    int cancelAfterProgress = -1;
    int cancelQuestions = 0;
    std::vector<ReadoutProgress> progress;
};

} // namespace brindor::test
