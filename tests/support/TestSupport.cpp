#include "support/TestSupport.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>

namespace brindor::test {

namespace fs = std::filesystem;

TempDir::TempDir()
{
    static std::atomic<int> counter{0};
    std::random_device rd;
    for (;;) {
        auto candidate = fs::temp_directory_path() / ("brindor-test-" + std::to_string(::getpid()) + "-" +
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

RecordingDialogs::RecordingDialogs() : m_previous(SetDialogs(this)) {}
RecordingDialogs::~RecordingDialogs()
{
    SetDialogs(m_previous);
}

void RecordingDialogs::ShowMessage(const std::string& text)
{
    messages.push_back(text);
}

bool RecordingDialogs::Confirm(const std::string& text)
{
    confirmations.push_back(text);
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
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

} // namespace brindor::test
