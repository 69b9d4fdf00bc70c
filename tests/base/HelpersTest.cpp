/*
 * Tests the small text, hex, path and file helpers: cutting and padding text, spelling out control
 * bytes, loose hex reading, joining paths, finding the program's folder and skin, and taking file
 * sizes without failing. Tests that override the program path set it back to empty when done, so
 * later tests see the real one.
 */
#include "base/Helpers.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace brindor {
namespace {

TEST(TextHelpers, RightAndLeftChars)
{
    struct Case {
        std::string text;
        int count;
        std::string right;
        std::string left;
    };
    // A count past the length gives the whole text, and zero or a negative count gives empty, so
    // neither helper indexes out of range.
    const Case cases[] = {
        {"abc", 3, "abc", "abc"}, {"abc", 7, "abc", "abc"}, {"abc", 0, "", ""},
        {"abc", -2, "", ""},      {"abc", 2, "bc", "ab"},   {"", 4, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " / " + std::to_string(c.count));
        EXPECT_EQ(RightChars(c.text, c.count), c.right);
        EXPECT_EQ(LeftChars(c.text, c.count), c.left);
    }
}

TEST(TextHelpers, PadLeftAlwaysGivesExactlyWidthCharacters)
{
    struct Case {
        std::string text;
        std::uint16_t width;
        char fill;
        std::string expected;
    };
    // Shorter text is filled on the left; longer text keeps its last width characters, as abcde at
    // width 3 gives cde, and width 0 gives empty.
    const Case cases[] = {
        {"7", 3, '0', "007"}, {"abcde", 3, '0', "cde"}, {"", 4, '0', "0000"},
        {"xyz", 0, '0', ""},  {"123", 3, ' ', "123"},   {"1234567890", 8, '0', "34567890"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PadLeft(c.text, c.width, c.fill), c.expected);
    }
    EXPECT_EQ(RepeatChar(0, 'x'), "");
    EXPECT_EQ(RepeatChar(65535, 'x').size(), 65535u);
    EXPECT_EQ(BoolToBit(true), 1);
    EXPECT_EQ(BoolToBit(false), 0);
}

TEST(TextHelpers, PrintableFormSpellsOutControlCharacters)
{
    // Bytes below 32 become # and their decimal code, wrapped in parentheses when the second
    // argument is true; 0x7F and bytes above 127 pass through unchanged.
    EXPECT_EQ(CharToPrintable('\x02', false), "#2");
    EXPECT_EQ(CharToPrintable('\x0D', false), "#13");
    EXPECT_EQ(CharToPrintable('\x02', true), "(#2)");
    EXPECT_EQ(CharToPrintable('\x7F', true), "\x7F");
    EXPECT_EQ(CharToPrintable('\xE9', false), "\xE9");
    EXPECT_EQ(ToPrintable(std::string("\x02"
                                      "CT\x03")),
              "#2CT#3");
    EXPECT_EQ(ToPrintable(std::string("\r\n")), "#13#10");
    EXPECT_EQ(ToPrintable(std::string(1, '\0')), "#0");
    EXPECT_EQ(ToPrintable("#2"), "#2"); // not escaped: reads like the byte 2
    EXPECT_EQ(ToPrintable(""), "");
}

TEST(TextHelpers, HexToIntSkipsNonDigitsAndWraps)
{
    struct Case {
        std::string text;
        std::int32_t expected;
    };
    // Characters that are not hex digits are skipped, a sign included, so -$10 gives 16. Digits
    // shift in four bits at a time and only the low 32 bits are kept, so a ninth leading digit
    // falls off and 100000000 gives 0.
    const Case cases[] = {
        {"1A", 26},
        {"1 a", 26},
        {"G7", 7},
        {"ff", 255},
        {"", 0},
        {"xyz", 0},
        {"100000000", 0},
        {"FFFFFFFF", -1},
        {"80000000", INT32_MIN},
        {"-$10", 16},
        {"123456789", 0x23456789},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(HexToInt(c.text), c.expected);
    }
}

TEST(PathHelpers, JoinPathAddsOneSeparator)
{
    const std::string s(1, PathSeparator());
    // A separator is added only between two non-empty parts, and only when the folder does not
    // already end with one.
    EXPECT_EQ(JoinPath("", ""), "");
    EXPECT_EQ(JoinPath("", "a"), "a");
    EXPECT_EQ(JoinPath("dir", ""), "dir");
    EXPECT_EQ(JoinPath("dir", "a.txt"), "dir" + s + "a.txt");
    EXPECT_EQ(JoinPath("dir" + s, "a.txt"), "dir" + s + "a.txt");
    // A full path as the name is appended as it is, giving a path that
    // cannot exist.
    EXPECT_EQ(JoinPath(s + "prog" + s, s + "prog" + s + "a"), s + "prog" + s + s + "prog" + s + "a");
}

TEST(PathHelpers, ProgramFolderComesFromTheRunningProgram)
{
    const std::string program = ProgramFilePath();
    ASSERT_FALSE(program.empty());
    EXPECT_TRUE(std::filesystem::exists(program));
    const std::string dir = AppDirectory();
    ASSERT_FALSE(dir.empty());
    // AppDirectory ends with the separator and is a prefix of the program path, so AppFilePath is
    // plain concatenation.
    EXPECT_EQ(dir.back(), PathSeparator());
    EXPECT_EQ(program.rfind(dir, 0), 0u);
    EXPECT_EQ(AppFilePath("x.ini"), dir + "x.ini");
}

TEST(PathHelpers, SkinIsLookedForBesideTheProgramOnly)
{
    test::TempDir programDir;
    test::TempDir workDir;
    // The program is placed in programDir while the current folder is workDir, so the skin written
    // to workDir shows that the current folder is not searched.
    SetProgramFilePathForTesting(programDir.File("tool"));
    test::CurrentDirGuard cwd(workDir.Path());

    test::TempDir::WriteBytes(workDir.File("VelmoraCSv2.skn"), "x");
    EXPECT_EQ(SkinFilePath(), "");
    test::TempDir::WriteBytes(programDir.File("VelmoraCSv2.skn"), "x");
    EXPECT_EQ(SkinFilePath(), programDir.File("VelmoraCSv2.skn"));
    SetProgramFilePathForTesting("");
}

TEST(PathHelpers, FileSizeOfNeverFails)
{
    test::TempDir dir;
    // An empty name and a missing file both give 0 rather than an error.
    EXPECT_EQ(FileSizeOf(""), 0);
    EXPECT_EQ(FileSizeOf(dir.File("missing")), 0);
    test::TempDir::WriteBytes(dir.File("five"), "12345");
    EXPECT_EQ(FileSizeOf(dir.File("five")), 5);
}

#ifndef _WIN32 // named pipes of the file system are POSIX's
TEST(PathHelpers, FileSizeOfAPipeReturnsWithoutAWriter)
{
    // A named pipe where a file is expected (the debug log's name, say):
    // opening it for reading must not wait for a writer.
    test::TempDir dir;
    const std::string fifo = dir.File("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Runs on another thread so a blocking open cannot hang the test itself; a std::async future
    // waits for its task when destroyed, which is why the blocked open is released below.
    auto size = std::async(std::launch::async, [&] { return FileSizeOf(fifo); });
    const bool returned = size.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!returned) { // release the blocked open so the test can end
        // Opening the write end without blocking lets the stuck reading open complete.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        ::close(writer);
    }
    EXPECT_TRUE(returned);
    // A pipe's size reads as 0.
    EXPECT_EQ(size.get(), 0);
}
#endif

} // namespace
} // namespace brindor
