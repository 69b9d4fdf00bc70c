#pragma once
// Doubles and fixtures shared by the test binaries.

#include "base/Clock.h"
#include "base/Dialogs.h"

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

namespace brindor::test {

// A fresh folder under the system's temporary folder, removed (with its
// contents, write bits restored first) when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::string File(const std::string& name) const { return (m_path / name).string(); }

    // Whole-file helpers working on raw bytes.
    static std::string ReadBytes(const std::string& path);
    static void WriteBytes(const std::string& path, const std::string& bytes);

private:
    std::filesystem::path m_path;
};

// The names of the entries of `folder`, sorted.
std::vector<std::string> FilesIn(const std::filesystem::path& folder);

// Makes the current directory `dir` for the lifetime of the object.
class CurrentDirGuard {
public:
    explicit CurrentDirGuard(const std::filesystem::path& dir);
    ~CurrentDirGuard();

private:
    std::filesystem::path m_previous;
};

// Installs itself as the program's dialogs; records every request and
// answers confirmations and save dialogs from queues (default: Non, cancel).
class RecordingDialogs final : public IDialogs {
public:
    RecordingDialogs();
    ~RecordingDialogs() override;

    void ShowMessage(const std::string& text) override;
    bool Confirm(const std::string& text) override;
    void ShowError(const std::string& text) override;
    std::optional<std::string> AskSaveFile(const SaveFileRequest& request) override;

    std::vector<std::string> messages;
    std::vector<std::string> confirmations;
    std::vector<std::string> errors;
    std::vector<SaveFileRequest> saveRequests;
    std::deque<bool> confirmAnswers;
    std::deque<std::optional<std::string>> saveAnswers;

private:
    IDialogs* m_previous;
};

// Installs itself as the program's clock: a fixed time that Sleep advances
// instead of waiting; every Sleep is recorded.
class FakeClock final : public IClock {
public:
    explicit FakeClock(LocalTime now = MakeLocalTime(2023, 12, 24, 14, 30, 5));
    ~FakeClock() override;

    LocalTime Now() override { return now; }
    void Sleep(int milliseconds) override;
    std::uint32_t RandomSeed() override { return seed; }

    LocalTime now;
    std::uint32_t seed = 12345;
    std::vector<int> sleeps;

private:
    IClock* m_previous;
};

// Bytes as uppercase hexadecimal pairs separated by blanks, for messages.
std::string HexDump(const std::string& bytes);

} // namespace brindor::test
