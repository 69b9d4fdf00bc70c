#include "support/TestSupport.h"

#include "base/Dialogs.h"
#include "base/Helpers.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#ifdef _WIN32
#include <process.h>
#else
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace brindor::test {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
int getpid()
{
    return ::_getpid();
}

// The third argument is ignored, so this always overwrites.
int setenv(const char* name, const char* value, int)
{
    return ::_putenv_s(name, value);
}

// An empty value removes the variable on Windows.
int unsetenv(const char* name)
{
    return ::_putenv_s(name, "");
}
#endif

// Every test process starts with the user's folders in a temporary folder
// of its own, so that no test reads or writes the settings, site codes or
// logs of whoever runs the tests; tests that look at those folders set their
// own (FileLocations).
class PrivateUserFolders {
public:
    // Built during static initialisation, before main, so every test starts with these variables
    // set; the folders themselves are not created here.
    PrivateUserFolders()
    {
        std::error_code ec;
        m_root = fs::temp_directory_path(ec) / ("brindor-test-home-" + std::to_string(getpid()));
        setenv("XDG_CONFIG_HOME", (m_root / "config").string().c_str(), 1);
        setenv("XDG_STATE_HOME", (m_root / "state").string().c_str(), 1);
    }
    ~PrivateUserFolders()
    {
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

private:
    fs::path m_root;
};

const PrivateUserFolders g_privateUserFolders;

} // namespace

TempDir::TempDir()
{
    // The process id, a counter shared by all TempDirs of the process and a random part make each
    // attempt's name. create_directory gives false for a name already taken, and the loop then
    // tries the next.
    static std::atomic<int> counter{0};
    std::random_device rd;
    for (;;) {
        auto candidate = fs::temp_directory_path() / ("brindor-test-" + std::to_string(getpid()) + "-" +
                                                      std::to_string(counter++) + "-" + std::to_string(rd() % 100000));
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            m_path = candidate;
            return;
        }
    }
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Write bits come back on every entry first, since a test may leave read-only folders that
    // remove_all could not empty. Errors are ignored.
    for (auto it = fs::recursive_directory_iterator(m_path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_path, ec);
}

std::string TempDir::ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // A file that cannot be opened yields an empty string.
    out << in.rdbuf();
    return out.str();
}

void TempDir::WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> FilesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    // Throws when folder does not exist.
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

CurrentDirGuard::CurrentDirGuard(const fs::path& dir) : m_previous(fs::current_path())
{
    fs::current_path(dir);
}

CurrentDirGuard::~CurrentDirGuard()
{
    std::error_code ec;
    fs::current_path(m_previous, ec);
}

EnvGuard::EnvGuard(const char* name, const std::optional<std::string>& value) : m_name(name)
{
    // The value is copied at once, because the pointer from getenv may not survive the setenv
    // below.
    if (const char* previous = std::getenv(name))
        m_previous = previous;
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

EnvGuard::~EnvGuard()
{
    if (m_previous)
        setenv(m_name.c_str(), m_previous->c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

// m_home is declared before the two EnvGuards, so it exists when their initialisers read its path.
// Destruction runs in reverse, so the variables are restored before the folders are removed.
FileLocations::FileLocations(bool portable)
    : m_config("XDG_CONFIG_HOME", (m_home.Path() / "config").string()),
      m_state("XDG_STATE_HOME", (m_home.Path() / "state").string())
{
    SetProgramFilePathForTesting(m_program.File("brindor"));
    if (portable)
        TempDir::WriteBytes(m_program.File("secours.ini"), "");
}

FileLocations::~FileLocations()
{
    SetProgramFilePathForTesting("");
}

void FileLocations::WriteConfigFile(const std::string& name, const std::string& bytes) const
{
    fs::create_directories(ConfigDir());
    TempDir::WriteBytes(ConfigFile(name), bytes);
}

void RunUnprivileged(const std::vector<fs::path>& owned, const std::function<void()>& body)
{
#ifdef _WIN32
    // No root on Windows: the body runs as the user who runs the tests.
    (void)owned;
    body();
#else
    // Without root, the permission checks in the body already apply to the current user.
    if (::geteuid() != 0) {
        body();
        return;
    }
    constexpr uid_t kNobody = 65534;
    constexpr gid_t kNogroup = 65534;
    for (const fs::path& root : owned) {
        ::lchown(root.c_str(), kNobody, kNogroup);
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            ::lchown(it->path().c_str(), kNobody, kNogroup);
    }
    // Buffers are flushed before fork so that pending output is not written twice, once by each
    // process.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Supplementary groups go first, and the group id before the user id, since after setuid
        // the process may no longer change them. Exit code 3 marks this step failing.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0)
            ::_exit(3);
        body();
        // Flushed by hand because _exit skips the usual flushing and static destructors, so the
        // child never removes the parent's private user folders. The exit code tells whether the
        // body failed.
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the unprivileged part failed (status " << status << ")";
#endif
}

RecordingDialogs::RecordingDialogs() : m_previous(SetDialogs(this)) {}
RecordingDialogs::~RecordingDialogs()
{
    SetDialogs(m_previous);
}

void RecordingDialogs::ShowMessage(const std::string& text)
{
    messages.push_back(text);
    messageOwners.push_back(DialogOwnerScope::Current());
}

bool RecordingDialogs::Confirm(const std::string& text)
{
    confirmations.push_back(text);
    // onConfirm runs before the answer is taken, as if the operator acted while the question was
    // open. An empty queue answers false.
    if (onConfirm)
        onConfirm();
    if (confirmAnswers.empty())
        return false;
    const bool answer = confirmAnswers.front();
    confirmAnswers.pop_front();
    return answer;
}

void RecordingDialogs::ShowError(const std::string& text)
{
    errors.push_back(text);
}

std::optional<std::string> RecordingDialogs::AskSaveFile(const SaveFileRequest& request)
{
    saveRequests.push_back(request);
    // An empty queue cancels, and a queued nullopt cancels too.
    if (saveAnswers.empty())
        return std::nullopt;
    auto answer = saveAnswers.front();
    saveAnswers.pop_front();
    return answer;
}

FakeClock::FakeClock(LocalTime start) : now(start), m_previous(SetClock(this)) {}
FakeClock::~FakeClock()
{
    SetClock(m_previous);
}

void FakeClock::Sleep(int milliseconds)
{
    sleeps.push_back(milliseconds);
    // Advance the wall time so minute-seeded values move as they would.
    int total = now.millisecond + milliseconds;
    now.millisecond = total % 1000;
    int carry = total / 1000;
    now.second += carry;
    now.minute += now.second / 60;
    now.second %= 60;
    now.hour += now.minute / 60;
    now.minute %= 60;
    now.hour %= 24;
}

std::string HexDump(const std::string& bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        if (!out.empty())
            out += ' ';
        // The high nibble comes first, then the low one: the bytes 0A and FF give "0A FF".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::uint32_t TestSeed()
{
    if (const char* fixed = std::getenv("BRINDOR_TEST_SEED"))
        return static_cast<std::uint32_t>(std::strtoul(fixed, nullptr, 10));
    return std::random_device{}();
}

std::string SeedTrace(std::uint32_t seed)
{
    return "seed " + std::to_string(seed) + " (replay with BRINDOR_TEST_SEED=" + std::to_string(seed) + ")";
}

} // namespace brindor::test
