#pragma once
// Shared pieces of the property checks: failing a property, reading an input
// field by field, a scratch folder per process, and doubles for the clock
// and the dialogs.

#include "base/Clock.h"
#include "base/Dialogs.h"
#include "fuzz/Properties.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace brindor::fuzz {

// Throws PropertyViolation with `what`.
[[noreturn]] void Fail(const std::string& what);

// Throws PropertyViolation with `what` unless `holds`. A fixed message is
// taken as it is written: the checks call this many times a run, and a
// text made a string on every call costs an allocation each time.
inline void Require(bool holds, const char* what)
{
    if (!holds)
        Fail(what);
}
inline void Require(bool holds, const std::string& what)
{
    if (!holds)
        Fail(what);
}
// The same with a message that costs something to build: `describe`, any
// callable giving the text, is called only when the property fails (and
// is not wrapped in a std::function, which would allocate for a lambda
// that captures much).
template <typename Describe, typename = std::enable_if_t<std::is_invocable_r_v<std::string, Describe&>>>
void Require(bool holds, Describe&& describe)
{
    if (!holds)
        Fail(describe());
}

// `bytes` as uppercase hexadecimal pairs, at most the first 64 bytes, for
// the messages of a violation.
std::string Hex(std::string_view bytes);

// Reads an input field by field; past its end every field is empty or zero,
// so any input is a valid one.
class InputReader {
public:
    explicit InputReader(std::string_view input) : m_rest(input) {}

    std::uint8_t Byte();
    std::uint32_t Word();
    std::string Take(std::size_t count);
    // One byte of length, then that many bytes.
    std::string ShortText() { return Take(Byte()); }
    std::string Rest();
    bool Empty() const { return m_rest.empty(); }

private:
    std::string_view m_rest;
};

// A folder of its own for this process, under the system's temporary
// folder, removed when the process exits normally.
const std::filesystem::path& ScratchFolder();

// For the length of one check: the scratch folder, empty, as the program's
// folder (AppDirectory, in portable mode: it starts with an empty
// secours.ini) and as the current directory; afterwards both are
// restored and the folder emptied again (secours.ini is kept, to be
// emptied by the next session), so no check sees another's files.
class ScratchSession {
public:
    ScratchSession();
    ~ScratchSession();
    ScratchSession(const ScratchSession&) = delete;
    ScratchSession& operator=(const ScratchSession&) = delete;

    const std::filesystem::path& Folder() const { return ScratchFolder(); }
    std::string File(const std::string& name) const { return (ScratchFolder() / name).string(); }

    // The names in the folder, sorted.
    std::vector<std::string> Names() const;

private:
    std::filesystem::path m_previousDirectory;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, std::string_view bytes);

// Installed for its lifetime: a fixed time, sleeps that only advance it.
class FixedClock final : public IClock {
public:
    explicit FixedClock(LocalTime now);
    ~FixedClock() override;
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;

    LocalTime Now() override { return m_now; }
    void Sleep(int) override {}
    std::uint32_t RandomSeed() override { return 1; }

private:
    LocalTime m_now;
    IClock* m_previous;
};

// Installed for its lifetime: records what is shown and asked, answers
// confirmations and the save dialog from queues (empty queue: Non, cancel).
class ScriptedDialogs final : public IDialogs {
public:
    ScriptedDialogs();
    ~ScriptedDialogs() override;
    ScriptedDialogs(const ScriptedDialogs&) = delete;
    ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    bool Confirm(const std::string& text) override;
    void ShowError(const std::string& text) override { errors.push_back(text); }
    std::optional<std::string> AskSaveFile(const SaveFileRequest& request) override;

    std::vector<std::string> messages;
    std::vector<std::string> errors;
    std::vector<std::string> confirmations;
    int saveRequests = 0;
    std::deque<bool> confirmAnswers;
    std::deque<std::optional<std::string>> saveAnswers;

private:
    IDialogs* m_previous;
};

} // namespace brindor::fuzz
