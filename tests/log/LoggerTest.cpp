/*
 * Tests TLogger, which gathers text lines and event markers in its Lines buffer and writes them to
 * its file as a block. A block is written on a save, when the buffer passes MaxLines, or when the
 * logger goes out of scope. LogDebug reaches the logger through the global AppLogger, puts a
 * marker before each text and swallows failures, and a logger going out of scope clears AppLogger.
 * Blocks begin with a banner and use CRLF line ends. A viewer window made by a settable factory
 * gets the buffer first, then each new text line, while a FakeClock fixes every timestamp.
 */
#include "log/Logger.h"

#include "base/Exceptions.h"
#include "base/Helpers.h"
#include "base/Locations.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace brindor {
namespace {

using test::TempDir;

// Every appended block starts with this banner, except when an over-large file is restarted.
const std::string kBannerBlockStart = "\r\n**********************************\r\n";

class LoggerFile : public ::testing::Test {
protected:
    TempDir dir;
    // The fake clock fixes the time that the stop line and date prefixes show.
    test::FakeClock clock{MakeLocalTime(2025, 12, 8, 14, 3, 27)};
    std::string path = dir.File("trace.log.txt");
};

// Serves as both mirror and viewer. Memo returns this same object, so lines sent to the viewer's
// memo land in lines, and shown counts the ShowAndRaise calls.
class RecordingMirror final : public ILogMirror, public ILogViewer {
public:
    void AddLine(const std::string& line) override { lines.push_back(line); }
    void SetLines(const std::vector<std::string>& all) override { lines = all; }
    void Clear() override { lines.clear(); }
    ILogMirror& Memo() override { return *this; }
    void ShowAndRaise() override { ++shown; }
    std::vector<std::string> lines;
    int shown = 0;
};

TEST_F(LoggerFile, ShortRunWritesOneBlockEndingWithTheStopLine)
{
    {
        // Lines stay buffered until the logger goes out of scope, which writes them with the stop
        // line and resets AppLogger.
        TLogger logger(path);
        AppLogger = &logger;
        // Each LogDebug call puts a "<DebugEvent>" marker before its text, as the expected file
        // shows.
        LogDebug("-write: #2CT#3", false);
        LogDebug("-Read: Y", false);
        EXPECT_TRUE(std::filesystem::exists(dir.Path())); // nothing written yet
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    EXPECT_EQ(AppLogger, nullptr);
    EXPECT_EQ(TempDir::ReadBytes(path), kBannerBlockStart +
                                            "<DebugEvent>\r\n-write: #2CT#3\r\n<DebugEvent>\r\n-Read: Y\r\n"
                                            " - Arr\xEAt du log - 08/12/2025 14:03:27\r\n");
}

TEST_F(LoggerFile, BlockIsSavedWhenTheBufferPassesItsLimit)
{
    TLogger logger(path);
    AppLogger = &logger;
    // Markers do not check the limit, so the save happens on the text line
    // that brings the buffer to 1002 lines.
    for (int i = 0; i < 500; ++i)
        LogDebug("line " + std::to_string(i), false);
    // 500 calls give 1000 lines, a marker and a text each, still within the limit.
    EXPECT_EQ(logger.Lines.size(), 1000u);
    EXPECT_FALSE(std::filesystem::exists(path));
    logger.SetEventType(TLogEventType::DebugEvent);
    EXPECT_EQ(logger.Lines.size(), 1001u);
    logger.WriteLine("line 500");
    // The save empties the buffer once the block is written.
    EXPECT_TRUE(logger.Lines.empty());
    const std::string text = TempDir::ReadBytes(path);
    EXPECT_EQ(text.rfind(kBannerBlockStart + "<DebugEvent>\r\nline 0\r\n", 0), 0u);
    EXPECT_NE(text.find("<DebugEvent>\r\nline 500\r\n"), std::string::npos);
    AppLogger = nullptr;
}

TEST_F(LoggerFile, OverLargeFileRestartsWithTheBufferAlone)
{
    struct Case {
        std::size_t size;
        bool restarted;
    };
    // The limit is 1,000,000 bytes. A file one byte over is replaced by the buffer alone, with no
    // banner; a file at exactly the limit gets the banner and the buffer appended.
    for (const Case c : {Case{1000001, true}, Case{1000000, false}}) {
        SCOPED_TRACE(c.size);
        TempDir::WriteBytes(path, std::string(c.size, 'x'));
        TLogger logger(path);
        logger.WriteLine("new");
        logger.SaveLog();
        const std::string text = TempDir::ReadBytes(path);
        if (c.restarted)
            EXPECT_EQ(text, "new\r\n");
        else
            EXPECT_EQ(text, std::string(c.size, 'x') + kBannerBlockStart + "new\r\n");
        // Emptying the buffer before the logger goes out of scope keeps this case's line from
        // being written again into the same path.
        logger.Lines.clear();
        logger.Suspended = true; // keep the stop line out of the next case
    }
}

TEST_F(LoggerFile, FailedSaveKeepsTheBufferAndTheNextLineRetries)
{
    // A folder in place of the log file: it cannot be opened for appending.
    std::filesystem::create_directory(path);
    TLogger logger(path);
    logger.MaxLines = 20;
    for (int i = 0; i < 20; ++i)
        logger.WriteLine("l" + std::to_string(i));
    // The 21st line passes the MaxLines of 20, and the save throws EInOutError; the buffer keeps
    // all 21 lines.
    EXPECT_THROW(logger.WriteLine("l20"), EInOutError);
    EXPECT_EQ(logger.Lines.size(), 21u);
    std::filesystem::remove(path);
    // With the folder gone, the next line retries the save and writes the whole buffer.
    logger.WriteLine("l21");
    EXPECT_TRUE(logger.Lines.empty());
    const std::string text = TempDir::ReadBytes(path);
    EXPECT_EQ(text.rfind(kBannerBlockStart + "l0\r\n", 0), 0u);
    EXPECT_NE(text.find("l20\r\nl21\r\n"), std::string::npos);
}

TEST_F(LoggerFile, LogDebugNeverFailsAndDoesNothingWithoutALogger)
{
    AppLogger = nullptr;
    EXPECT_NO_THROW(LogDebug("nothing", false));
    std::filesystem::create_directory(path);
    TLogger logger(path);
    logger.MaxLines = 1;
    AppLogger = &logger;
    // The failing save under LogDebug is swallowed. With true, the line is prefixed with the
    // clock's date and time, and the failed save leaves it in the buffer.
    EXPECT_NO_THROW(LogDebug("a", false));
    EXPECT_NO_THROW(LogDebug("b", true));
    EXPECT_EQ(logger.Lines.back(), "08/12/2025 14:03:27 : b");
    AppLogger = nullptr;
    // Suspended keeps the logger's own stop line out when it goes out of scope over the folder.
    logger.Suspended = true;
}

TEST(Logger, EventMarkersAndFileNames)
{
    TempDir dir;
    test::CurrentDirGuard cwd(dir.Path());
    {
        // An empty name falls back to "log.txt" in the current folder, which the guard points at
        // the temporary one.
        TLogger logger("");
        EXPECT_EQ(logger.FileName, "log.txt");
        for (int t = 0; t <= static_cast<int>(TLogEventType::NoEvent); ++t)
            logger.SetEventType(static_cast<TLogEventType>(t));
        const std::vector<std::string> expected = {"<LogEvent>",         "<userAction>", "<ExceptionNotTreated>",
                                                   "<ExceptionTreated>", "<DebugEvent>", "<CheckPerfEvent>",
                                                   "<ErrorEvent>"};
        EXPECT_EQ(logger.Lines, expected);
    }
    // The file appears only after the logger goes out of scope.
    EXPECT_TRUE(std::filesystem::exists(dir.File("log.txt")));

    const std::string nested = dir.File("logs/new/trace.txt");
    // Missing parent folders are made when the logger is built.
    TLogger logger(nested);
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("logs/new")));
    // The program's own log: its file name + ".log.txt" in the user's state
    // folder, made (for the user only) by the logger.
    const std::string own = TLogger().FileName;
    EXPECT_EQ(own, DebugLogPath());
    const std::string program = std::filesystem::path(ProgramFilePath()).filename().string();
    EXPECT_EQ(std::filesystem::path(own).filename().string(), program + ".log.txt");
    // Only the owner's permission bits may be set on the state folder.
    EXPECT_EQ(std::filesystem::status(StateDirectory()).permissions() & std::filesystem::perms::mask,
              std::filesystem::perms::owner_all);
    logger.Suspended = true;
}

TEST(Logger, DeltaAndDateOptionsPrefixLines)
{
    TempDir dir;
    test::FakeClock clock(MakeLocalTime(2025, 12, 8, 14, 3, 27, 512));
    TLogger logger(dir.File("x.txt"));
    RecordingMirror mirror;
    logger.MirrorMemo = &mirror;
    logger.ShowDelta = true;
    logger.ShowDateTime = true;
    logger.WriteLine("first");
    // Moving the fake clock on by 15 ms gives the delta between the two lines: 527 − 512 = 15.
    clock.now.millisecond = 527;
    logger.WriteLine("second");
    EXPECT_EQ(logger.DeltaMs, 15);
    EXPECT_EQ(logger.Lines.back(), "14.03.27.527. Delta ms : 15 - 08/12/2025 14:03:27 - second");
    // With the delta shown, each line reaches the mirror twice: first the delta text alone, then
    // the full line. Two lines give 4 entries.
    ASSERT_EQ(mirror.lines.size(), 4u);
    EXPECT_EQ(mirror.lines[2], "14.03.27.527. Delta ms : 15");
    EXPECT_EQ(mirror.lines[3], logger.Lines.back());
    logger.MirrorMemo = nullptr;
    logger.Suspended = true;
}

TEST(Logger, LogWindowShowsTheBufferThenMirrorsNewLines)
{
    TempDir dir;
    RecordingMirror* window = nullptr;
    int created = 0;
    // The factory makes the window, and the test keeps a pointer to check it and deletes the
    // window itself after the close.
    SetLogViewerFactory([&](TLogger&) -> ILogViewer* {
        ++created;
        window = new RecordingMirror;
        return window;
    });
    {
        TLogger logger(dir.File("x.txt"));
        AppLogger = &logger;
        LogDebug("before", false);
        // Showing hands the whole buffer, markers included, to the window.
        logger.ShowLog();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->lines, (std::vector<std::string>{"<DebugEvent>", "before"}));
        LogDebug("after", false);
        EXPECT_EQ(window->lines.back(), "after");
        EXPECT_EQ(window->lines.size(), 3u); // markers are not mirrored
        // A second ShowLog reuses the window and raises it again.
        logger.ShowLog();
        EXPECT_EQ(created, 1);
        EXPECT_EQ(window->shown, 2);
        EXPECT_FALSE(std::filesystem::exists(dir.File("x.txt"))); // showing saves nothing

        // Closing: the window is released by itself; the logger forgets it.
        bool told = false;
        logger.OnViewerClose = [&](TLogger&) { told = true; };
        // ViewerClosed calls OnViewerClose and drops the mirror, so the 1000 lines below never
        // touch the deleted window.
        logger.ViewerClosed();
        delete window;
        window = nullptr;
        EXPECT_TRUE(told);
        for (int i = 0; i < 1000; ++i)
            logger.WriteLine("more");
        EXPECT_EQ(logger.MirrorMemo, nullptr);
        AppLogger = nullptr;
    }
    // Resetting the factory keeps later tests from making windows through this lambda and its
    // captures of this test's locals.
    SetLogViewerFactory(nullptr);
}

} // namespace
} // namespace brindor
