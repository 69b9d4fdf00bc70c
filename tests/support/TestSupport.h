#pragma once
// Doubles and fixtures shared by the test binaries.

#include "base/Clock.h"
#include "base/Dialogs.h"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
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

// Sets an environment variable (or unsets it, for nothing) for the lifetime
// of the object, then puts back what was there.
class EnvGuard {
public:
    EnvGuard(const char* name, const std::optional<std::string>& value);
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_previous;
};

// Where the program's files go, on fresh folders: the program file sits in
// Program() (SetProgramFilePathForTesting) and the user's base folders
// XDG_CONFIG_HOME and XDG_STATE_HOME are Home()/config and Home()/state.
// With `portable`, an empty secours.ini beside the program makes every file
// stay beside it. Everything is put back afterwards.
class FileLocations {
public:
    explicit FileLocations(bool portable = false);
    ~FileLocations();
    FileLocations(const FileLocations&) = delete;
    FileLocations& operator=(const FileLocations&) = delete;

    const TempDir& Program() const { return m_program; }
    const TempDir& Home() const { return m_home; }
    // The user's folders for the program (created by the program, not here).
    std::filesystem::path ConfigDir() const { return m_home.Path() / "config" / "brindor"; }
    std::filesystem::path StateDir() const { return m_home.Path() / "state" / "brindor"; }
    std::string ConfigFile(const std::string& name) const { return (ConfigDir() / name).string(); }
    std::string StateFile(const std::string& name) const { return (StateDir() / name).string(); }
    std::string ProgramFile(const std::string& name) const { return m_program.File(name); }
    // Writes the user's file `name` (making the folder first).
    void WriteConfigFile(const std::string& name, const std::string& bytes) const;

private:
    TempDir m_program;
    TempDir m_home;
    EnvGuard m_config;
    EnvGuard m_state;
};

// Runs `body` as an ordinary user, for what root would be let through
// (files without permission): directly when the tests do not run as root;
// as root, in a child process that gave up root for the user "nobody", after
// giving that user the folders `owned` (recursively) so that it may use
// them. A failure inside fails the calling test.
void RunUnprivileged(const std::vector<std::filesystem::path>& owned, const std::function<void()>& body);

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
    // DialogOwnerScope::Current() when each message was shown.
    std::vector<std::uintptr_t> messageOwners;
    std::vector<std::string> confirmations;
    std::vector<std::string> errors;
    std::vector<SaveFileRequest> saveRequests;
    std::deque<bool> confirmAnswers;
    // Run while a confirmation is open (the operator doing something meanwhile).
    std::function<void()> onConfirm;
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

// The seed of a randomised test: BRINDOR_TEST_SEED when set (to replay a
// failure), otherwise a fresh one. Print it with SCOPED_TRACE(SeedTrace(seed))
// so a failure names it.
std::uint32_t TestSeed();
std::string SeedTrace(std::uint32_t seed);

} // namespace brindor::test
