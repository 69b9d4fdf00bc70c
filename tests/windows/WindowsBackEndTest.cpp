// The Windows back ends: the serial device's control and time-out blocks,
// its error codes, the platform layer's files and folders, the archive's
// private file, the user's folders and the console's text. Run under Wine
// here (scripts/test-windows), on Windows anywhere else.

#include "archive/PrivateFile.h"
#include "base/FileReplacement.h"
#include "base/Locations.h"
#include "base/Platform.h"
#include "base/Platform_win.h"
#include "cli/CliText.h"
#include "link/ComPort.h"
#include "link/ComPort_win.h"
#include "link/PortErrors.h"
#include "link/SerialPorts.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace brindor {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// The device-control block, field by field

// The block the program's own settings give: 19200 bit/s, 8 data bits, no
// parity, one stop bit, no flow control, DTR and RTS held inactive.
ComLineSettings ProgramLine()
{
    // Only the speed departs from ComLineSettings' defaults, so every other field expected below
    // rests on those defaults.
    ComLineSettings line;
    line.baudRate = 19200;
    return line;
}

DCB ExpectedProgramBlock()
{
    DCB dcb;
    // Zeroed whole, padding included, so the test's memcmp compares every byte and any field not
    // set here must be zero.
    std::memset(&dcb, 0, sizeof dcb);
    // 28 is sizeof(DCB); the back end is expected to fill in the length itself.
    dcb.DCBlength = 28;
    dcb.BaudRate = 19200;
    dcb.ByteSize = 8;
    // These limits follow ComLineSettings' xonLimit and xoffLimit, as the
    // LimitsFromAnotherQueueSize case shows.
    dcb.XonLim = 256;
    dcb.XoffLim = 256;
    // 17 and 19 are the ASCII XON and XOFF characters (DC1, DC3), expected even with XON/XOFF flow
    // off.
    dcb.XonChar = 17;
    dcb.XoffChar = 19;
    // No case clears binary mode, so every block is expected to have it.
    dcb.fBinary = TRUE;
    return dcb;
}

// Pairs one setting changed from the program's line with the matching edit of the expected block;
// both functions work on copies that start from the program defaults.
struct BlockCase {
    const char* name;
    void (*change)(ComLineSettings&);
    void (*expect)(DCB&);
};

// Lets gtest print a case by its name.
std::ostream& operator<<(std::ostream& out, const BlockCase& c)
{
    return out << c.name;
}

class DeviceControlBlock : public ::testing::TestWithParam<BlockCase> {};

TEST_P(DeviceControlBlock, HoldsTheSettingsAndZeroElsewhere)
{
    // The same change goes to the settings and, mirrored, to the expected block, and then the back
    // end's block is compared with it.
    ComLineSettings line = ProgramLine();
    GetParam().change(line);
    DCB expected = ExpectedProgramBlock();
    GetParam().expect(expected);
    const DCB block = win::DeviceControlBlock(line);
    // Field checks come first so the fields most likely to differ give a readable failure; the
    // memcmp below catches all the others, bit fields included.
    EXPECT_EQ(block.DCBlength, 28u);
    EXPECT_EQ(block.BaudRate, expected.BaudRate);
    EXPECT_EQ(block.ByteSize, expected.ByteSize);
    EXPECT_EQ(block.Parity, expected.Parity);
    EXPECT_EQ(block.StopBits, expected.StopBits);
    EXPECT_EQ(block.fDtrControl, expected.fDtrControl);
    EXPECT_EQ(block.fRtsControl, expected.fRtsControl);
    EXPECT_EQ(block.ErrorChar, expected.ErrorChar);
    // The rest, flag word included, byte for byte.
    EXPECT_EQ(std::memcmp(&block, &expected, sizeof block), 0);
}

// Each case names its test through BlockCase::name, by way of the lambda at the end of the call.
INSTANTIATE_TEST_SUITE_P(
    Windows, DeviceControlBlock,
    ::testing::Values(BlockCase{"ProgramSettings", [](ComLineSettings&) {}, [](DCB&) {}},
                      BlockCase{"Speed300", [](ComLineSettings& l) { l.baudRate = 300; },
                                [](DCB& d) { d.BaudRate = 300; }},
                      BlockCase{"SevenBitsEvenParity",
                                [](ComLineSettings& l) {
                                    // Seven bits with even parity but no parity check, so fParity
                                    // stays zero in the expected block.
                                    l.dataBits = 7;
                                    l.parity.bits = TParityBits::prEven;
                                },
                                [](DCB& d) {
                                    d.ByteSize = 7;
                                    d.Parity = EVENPARITY;
                                }},
                      BlockCase{"MarkAndSpaceParity", [](ComLineSettings& l) { l.parity.bits = TParityBits::prSpace; },
                                [](DCB& d) { d.Parity = SPACEPARITY; }},
                      BlockCase{"OneAndAHalfStopBitsWithFiveBits",
                                [](ComLineSettings& l) {
                                    // One and a half stop bits paired with five data bits.
                                    l.dataBits = 5;
                                    l.stopBits = TStopBits::sbOne5StopBits;
                                },
                                [](DCB& d) {
                                    d.ByteSize = 5;
                                    d.StopBits = ONE5STOPBITS;
                                }},
                      BlockCase{"TwoStopBits", [](ComLineSettings& l) { l.stopBits = TStopBits::sbTwoStopBits; },
                                [](DCB& d) { d.StopBits = TWOSTOPBITS; }},
                      BlockCase{"ParityCheckedAndReplaced",
                                [](ComLineSettings& l) {
                                    // Odd parity, checked, with '?' replacing bytes that fail the
                                    // check: the check sets fParity, and the replacement sets
                                    // fErrorChar and ErrorChar.
                                    l.parity.bits = TParityBits::prOdd;
                                    l.parity.check = true;
                                    l.parity.replace = true;
                                    l.parity.replaceChar = '?';
                                },
                                [](DCB& d) {
                                    d.Parity = ODDPARITY;
                                    d.fParity = TRUE;
                                    d.fErrorChar = TRUE;
                                    d.ErrorChar = '?';
                                }},
                      BlockCase{"ReplacementWithoutCheckIsIgnored",
                                [](ComLineSettings& l) {
                                    // Replacement is asked for without a check, so the expected
                                    // block is the program's own and fErrorChar and ErrorChar stay
                                    // zero.
                                    l.parity.replace = true;
                                    l.parity.replaceChar = '?';
                                },
                                [](DCB&) {}},
                      BlockCase{"HardwareHandshake",
                                [](ComLineSettings& l) {
                                    // Every hardware handshake setting is on at once, each mapped
                                    // to its own DCB field.
                                    l.flow.outCTSFlow = true;
                                    l.flow.outDSRFlow = true;
                                    l.flow.controlDTR = TDTRFlowControl::dtrHandshake;
                                    l.flow.controlRTS = TRTSFlowControl::rtsToggle;
                                    l.flow.dsrSensitivity = true;
                                },
                                [](DCB& d) {
                                    d.fOutxCtsFlow = TRUE;
                                    d.fOutxDsrFlow = TRUE;
                                    d.fDtrControl = DTR_CONTROL_HANDSHAKE;
                                    d.fRtsControl = RTS_CONTROL_TOGGLE;
                                    d.fDsrSensitivity = TRUE;
                                }},
                      BlockCase{"LinesHeldActive",
                                [](ComLineSettings& l) {
                                    // Enable holds both lines active instead of the program's
                                    // inactive default.
                                    l.flow.controlDTR = TDTRFlowControl::dtrEnable;
                                    l.flow.controlRTS = TRTSFlowControl::rtsEnable;
                                },
                                [](DCB& d) {
                                    d.fDtrControl = DTR_CONTROL_ENABLE;
                                    d.fRtsControl = RTS_CONTROL_ENABLE;
                                }},
                      BlockCase{"XonXoffBothWays",
                                [](ComLineSettings& l) {
                                    // XON/XOFF both ways with characters other than 17 and 19, so
                                    // the block must take them from the settings.
                                    l.flow.xonXoffIn = true;
                                    l.flow.xonXoffOut = true;
                                    l.flow.txContinueOnXoff = true;
                                    l.flow.xonChar = 'Q';
                                    l.flow.xoffChar = 'S';
                                },
                                [](DCB& d) {
                                    d.fInX = TRUE;
                                    d.fOutX = TRUE;
                                    d.fTXContinueOnXoff = TRUE;
                                    d.XonChar = 'Q';
                                    d.XoffChar = 'S';
                                }},
                      BlockCase{"NullsDiscardedAndEventCharacter",
                                [](ComLineSettings& l) {
                                    // Null discarding maps to fNull, and the event character maps
                                    // to EvtChar.
                                    l.discardNull = true;
                                    l.eventChar = '\x03';
                                },
                                [](DCB& d) {
                                    d.fNull = TRUE;
                                    d.EvtChar = '\x03';
                                }},
                      BlockCase{"LimitsFromAnotherQueueSize",
                                [](ComLineSettings& l) {
                                    // 1024 in place of 256 shows that the limits come from the
                                    // settings.
                                    l.xonLimit = 1024;
                                    l.xoffLimit = 1024;
                                },
                                [](DCB& d) {
                                    d.XonLim = 1024;
                                    d.XoffLim = 1024;
                                }}),
    [](const ::testing::TestParamInfo<BlockCase>& param) { return std::string(param.param.name); });

TEST(TimeoutBlock, MinusOneIsNoneAndTheRestGoesAsItIs)
{
    ComTimeoutValues program;
    // -1 stands for no interval time-out and becomes MAXDWORD; the other read values go across
    // unchanged.
    program.readInterval = -1;
    program.readTotalMultiplier = 1;
    program.readTotalConstant = 255;
    const COMMTIMEOUTS block = win::TimeoutBlock(program);
    EXPECT_EQ(block.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(block.ReadTotalTimeoutMultiplier, 1u);
    EXPECT_EQ(block.ReadTotalTimeoutConstant, 255u);
    // The write values are not set here, so 100 and 1000 come from ComTimeoutValues' defaults.
    EXPECT_EQ(block.WriteTotalTimeoutMultiplier, 100u);
    EXPECT_EQ(block.WriteTotalTimeoutConstant, 1000u);

    // With all five values zero the block is all zero, so only -1 is translated.
    ComTimeoutValues zero{0, 0, 0, 0, 0};
    const COMMTIMEOUTS none = win::TimeoutBlock(zero);
    EXPECT_EQ(none.ReadIntervalTimeout, 0u);
    EXPECT_EQ(none.WriteTotalTimeoutConstant, 0u);
}

// ---------------------------------------------------------------------------
// Error codes of the serial device

TEST(ComErrors, TransfersOnAVanishedDeviceAreTheDeviceGone)
{
    struct Case {
        int code;
        bool gone;
    };
    // Read and write failures with these codes mean the adapter went away; a time-out, a bad
    // parameter, lack of memory and code 0 do not.
    const Case cases[] = {
        {ERROR_ACCESS_DENIED, true},
        {ERROR_BAD_COMMAND, true},
        {ERROR_OPERATION_ABORTED, true},
        {ERROR_DEVICE_REMOVED, true},
        {ERROR_GEN_FAILURE, true},
        {ERROR_DEVICE_NOT_CONNECTED, true},
        {433, true},
        {ERROR_IO_DEVICE, true},
        {ERROR_TIMEOUT, false},
        {ERROR_INVALID_PARAMETER, false},
        {ERROR_NOT_ENOUGH_MEMORY, false},
        {0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(IsDeviceGoneCode(c.code), c.gone);
        // DeviceGone depends on both the error number and the code, so the same code gives
        // different answers for a transfer and an open.
        EXPECT_EQ(EComPort(comerror::ReadFailed, c.code).DeviceGone(), c.gone);
        EXPECT_EQ(EComPort(comerror::WriteFailed, c.code).DeviceGone(), c.gone);
        // Opening a port in use answers ERROR_ACCESS_DENIED too: that is no
        // vanished device.
        EXPECT_FALSE(EComPort(comerror::OpenFailed, c.code).DeviceGone());
    }
}

TEST(ComErrors, AMissingPortIsRefusedWithTheSystemsCodeAndStaysClosed)
{
    // COM199 is taken to be absent on the test machine.
    TComPort port;
    port.SetPort("COM199");
    try {
        port.OpenPort();
        FAIL() << "COM199 opened";
    } catch (const EComPort& error) {
        EXPECT_EQ(error.ErrorNumber(), comerror::OpenFailed);
        EXPECT_EQ(error.SystemCode(), ERROR_FILE_NOT_FOUND);
        // The message carries the raw code; ERROR_FILE_NOT_FOUND is 2.
        EXPECT_EQ(error.Message(), "Unable to open com port (win error code: 2)");
    }
    // A failed open leaves the port disconnected.
    EXPECT_FALSE(port.Connected());
    // An empty name is no device either, and a closed port refuses transfers.
    port.SetPort("");
    EXPECT_THROW(port.OpenPort(), EComPort);
    std::string dest;
    // A read on the closed port throws rather than returning nothing.
    EXPECT_THROW(port.ReadText(dest, 4), EComPort);
}

TEST(ComErrors, AFileIsNoCommunicationsDevice)
{
    test::TempDir dir;
    test::TempDir::WriteBytes(dir.File("plain.txt"), "abc");
    TComPort port;
    port.SetPort("\\\\?\\" + dir.File("plain.txt"));
    EXPECT_THROW(port.OpenPort(), EComPort);
    EXPECT_FALSE(port.Connected());
}

TEST(ComErrors, TheExplanationFollowsTheSystemsCode)
{
    struct Case {
        int number;
        int code;
        const char* says; // empty: nothing to add to the message
    };
    // Each case pairs an error number and a system code with a fragment expected in the
    // explanation; the same code can give different fragments for an open and a transfer.
    const Case cases[] = {
        {comerror::OpenFailed, ERROR_FILE_NOT_FOUND, "n'existe pas sur cet ordinateur"},
        {comerror::OpenFailed, ERROR_ACCESS_DENIED, "est d\xE9j\xE0 utilis\xE9 par un autre programme"},
        {comerror::OpenFailed, ERROR_SHARING_VIOLATION, "est d\xE9j\xE0 utilis\xE9 par un autre programme"},
        {comerror::OpenFailed, ERROR_INVALID_FUNCTION, "n'est pas un port s\xE9rie"},
        {comerror::ReadFailed, ERROR_BROKEN_PIPE,
         "est perdue (adaptateur d\xE9"
         "branch\xE9 ?)"},
        {comerror::WriteFailed, ERROR_ACCESS_DENIED, "est perdue"},
        {comerror::ReadFailed, ERROR_INVALID_PARAMETER, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.number) + " / " + std::to_string(c.code));
        const std::string explanation = ExplainComError(EComPort(c.number, c.code), "COM3");
        // An empty fragment means no explanation at all.
        if (*c.says == '\0') {
            EXPECT_EQ(explanation, "");
            continue;
        }
        EXPECT_NE(explanation.find(c.says), std::string::npos) << explanation;
        // The port by its own name, never a /dev path.
        EXPECT_NE(explanation.find("COM3"), std::string::npos) << explanation;
        EXPECT_EQ(explanation.find("/dev/"), std::string::npos) << explanation;
    }
}

// ---------------------------------------------------------------------------
// Serial port names and listing

TEST(SerialPortsOnWindows, TheOriginalToolsNamesAreTheSystemsOwn)
{
    std::vector<SerialPortInfo> none;
    // Names pass through unchanged, case kept, even when no ports are listed.
    EXPECT_EQ(ResolvePortName("COM3", none), "COM3");
    EXPECT_EQ(ResolvePortName("com12", none), "com12");
}

TEST(SerialPortsOnWindows, TheRegistryListGivesComNamesAndTheirDevicePaths)
{
    std::vector<SerialPortInfo> ports;
    // 0 means the listing succeeded. The machine may list no ports, and then the loop checks
    // nothing.
    ASSERT_EQ(ListSystemSerialPorts(ports), 0);
    for (const SerialPortInfo& port : ports) {
        SCOPED_TRACE(port.name);
        EXPECT_EQ(port.path, "\\\\.\\" + port.name);
        EXPECT_FALSE(port.isExtra);
    }
}

TEST(SerialPortsOnWindows, ExtraPortsAreSeparatedBySemicolons)
{
    // One plain name and one device path, separated by a semicolon; both are kept as written.
    test::EnvGuard extra("BRINDOR_EXTRA_PORTS", std::string("COM7;\\\\.\\COM8"));
    const std::vector<SerialPortInfo> ports = ExtraSerialPorts();
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].name, "COM7");
    EXPECT_EQ(ports[1].name, "\\\\.\\COM8");
}

// ---------------------------------------------------------------------------
// Files and folders

TEST(WindowsFiles, KindsOfPaths)
{
    test::TempDir dir;
    test::TempDir::WriteBytes(dir.File("file"), "x");
    // A regular file, a folder and a missing path each give their own kind.
    EXPECT_EQ(platform::KindOf(dir.File("file")), platform::FileKind::Regular);
    EXPECT_EQ(platform::KindOf(dir.Path().string()), platform::FileKind::Directory);
    EXPECT_EQ(platform::KindOf(dir.File("missing")), platform::FileKind::Missing);
    // An empty path counts as missing.
    EXPECT_EQ(platform::KindOf(""), platform::FileKind::Missing);
    // A device where a file is expected is never read or written.
    EXPECT_EQ(platform::KindOf("NUL"), platform::FileKind::Other);
    EXPECT_TRUE(platform::FileExists(dir.File("file")));
    // FileExists holds only for regular files, not for folders.
    EXPECT_FALSE(platform::FileExists(dir.Path().string()));
}

TEST(WindowsFiles, ReadingGivesTheCLibrarysErrorNumbers)
{
    test::TempDir dir;
    // Filled beforehand to show that a failed read empties the buffer.
    std::string bytes = "left over";
    EXPECT_EQ(platform::ReadRegularFile(dir.File("missing"), bytes), ENOENT);
    EXPECT_TRUE(bytes.empty());
    // A missing parent folder also gives ENOENT.
    EXPECT_EQ(platform::ReadRegularFile(dir.File("nofolder\\missing"), bytes), ENOENT);
    EXPECT_EQ(platform::ReadRegularFile(dir.Path().string(), bytes), EISDIR);
    // A device gives the platform's own code for what is not a regular file.
    EXPECT_EQ(platform::ReadRegularFile("NUL", bytes), platform::NotRegularFileCode());

    // The length is given because the literal holds a null byte; the CR LF pair checks that
    // nothing is translated.
    const std::string content("a\0b\r\nc", 6);
    test::TempDir::WriteBytes(dir.File("data"), content);
    EXPECT_EQ(platform::ReadRegularFile(dir.File("data"), bytes), 0);
    EXPECT_EQ(bytes, content); // bytes as they are, no text-mode translation
    // The size of the file as opened, which is the 6 bytes written.
    EXPECT_EQ(platform::OpenFileSize(dir.File("data")), 6);
}

TEST(WindowsFiles, WritingAppendsOrEmptiesAndRefusesDevices)
{
    test::TempDir dir;
    const std::string path = dir.File("log.txt");
    // Two openings in append mode give two lines; "wb" below then empties the file.
    for (const char* mode : {"ab", "ab"}) {
        int error = 0;
        std::FILE* file = platform::OpenRegularFileForWriting(path, mode, error);
        ASSERT_NE(file, nullptr) << error;
        std::fputs("line\n", file);
        std::fclose(file);
    }
    EXPECT_EQ(test::TempDir::ReadBytes(path), "line\nline\n");
    int error = 0;
    std::FILE* file = platform::OpenRegularFileForWriting(path, "wb", error);
    ASSERT_NE(file, nullptr);
    std::fputs("new\n", file);
    std::fclose(file);
    EXPECT_EQ(test::TempDir::ReadBytes(path), "new\n");

    // Devices and folders are refused with no stream, and error says why.
    EXPECT_EQ(platform::OpenRegularFileForWriting("NUL", "wb", error), nullptr);
    EXPECT_EQ(error, platform::NotRegularFileCode());
    EXPECT_EQ(platform::OpenRegularFileForWriting(dir.Path().string(), "ab", error), nullptr);
    EXPECT_EQ(error, EISDIR);
}

TEST(WindowsFiles, NewFilesAreNeverExistingOnes)
{
    test::TempDir dir;
    int error = 0;
    // The first create succeeds and its stream can be synced. The second create on the same name
    // fails with EEXIST and leaves the file alone.
    std::FILE* file = platform::CreateNewFile(dir.File("once"), true, error);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(platform::SyncFile(file), 0);
    std::fclose(file);
    EXPECT_EQ(platform::CreateNewFile(dir.File("once"), true, error), nullptr);
    EXPECT_EQ(error, EEXIST);
}

TEST(WindowsFiles, PrivateFoldersAreMadeLevelByLevelAndKeepTheirAccessList)
{
    test::TempDir dir;
    // Three levels, none of which exists yet.
    const std::string deep = dir.File("a\\b\\c");
    EXPECT_EQ(platform::CreatePrivateDirectories(deep), 0);
    EXPECT_EQ(platform::KindOf(deep), platform::FileKind::Directory);
    // The new folders are private and writable, while the TempDir holding them is not private.
    EXPECT_TRUE(platform::IsPrivateDirectory(deep));
    EXPECT_TRUE(platform::IsWritableDirectory(deep));
    EXPECT_FALSE(platform::IsPrivateDirectory(dir.Path().string()));
    // Again: nothing to do. Through a file: refused.
    EXPECT_EQ(platform::CreatePrivateDirectories(deep), 0);
    test::TempDir::WriteBytes(dir.File("file"), "x");
    // A file in the path stops the creation with ENOTDIR, and an empty path gives ENOENT.
    EXPECT_EQ(platform::CreatePrivateDirectories(dir.File("file\\sub")), ENOTDIR);
    EXPECT_EQ(platform::CreatePrivateDirectories(""), ENOENT);
    // The probe of a writable folder leaves nothing behind.
    EXPECT_EQ(test::FilesIn(deep).size(), 0u);
}

TEST(WindowsFiles, AReplacementReplacesAnExistingFileOrMakesANewOne)
{
    test::TempDir dir;
    const std::string target = dir.File("secours.ini");
    // The first pass creates the file and the second replaces it; after each pass only the target
    // remains.
    for (const std::string& content : {std::string("[secours]\r\nport=COM3\r\n"), std::string("[secours]\r\n")}) {
        TFileReplacement replacement(target);
        replacement.Write(content.data(), content.size());
        replacement.Commit();
        EXPECT_EQ(test::TempDir::ReadBytes(target), content);
        // No temporary file left beside it.
        EXPECT_EQ(test::FilesIn(dir.Path()), std::vector<std::string>{"secours.ini"});
    }
}

TEST(WindowsFiles, AReplacementLeftUncommittedLeavesTheFileAsItWas)
{
    test::TempDir dir;
    const std::string target = dir.File("clavier.dll");
    test::TempDir::WriteBytes(target, "old");
    {
        // Destroyed without Commit.
        TFileReplacement replacement(target);
        replacement.Write("new", 3);
    }
    EXPECT_EQ(test::TempDir::ReadBytes(target), "old");
    EXPECT_EQ(test::FilesIn(dir.Path()), std::vector<std::string>{"clavier.dll"});
}

TEST(WindowsFiles, AFolderMarkedReadOnlyStillTakesFiles)
{
    // On a folder the read-only mark means nothing to the system (Explorer
    // sets it on the folders it customises, "Documents" among them): a save
    // there goes through. A read-only file is refused and kept.
    test::TempDir dir;
    const std::string folder = dir.File("Documents");
    ASSERT_EQ(platform::CreatePrivateDirectories(folder), 0);
    // The folder is marked read-only, and then a save goes into it.
    ASSERT_TRUE(::SetFileAttributesW(platform::win::Wide(folder).c_str(), FILE_ATTRIBUTE_READONLY));
    const std::string target = folder + "\\styl010125.dat";
    {
        TFileReplacement replacement(target);
        replacement.Write("ok", 2);
        replacement.Commit();
    }
    EXPECT_EQ(test::TempDir::ReadBytes(target), "ok");
    // A read-only file makes ReplacementRefusal answer EACCES, and its content stays.
    ASSERT_TRUE(::SetFileAttributesW(platform::win::Wide(target).c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(ReplacementRefusal(target), EACCES);
    EXPECT_EQ(test::TempDir::ReadBytes(target), "ok");
    ::SetFileAttributesW(platform::win::Wide(target).c_str(), FILE_ATTRIBUTE_NORMAL);
    ::SetFileAttributesW(platform::win::Wide(folder).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(WindowsFiles, NamesOutsideTheCodePageWork)
{
    // UTF-8 names: a folder and a file with letters of no single code page.
    test::TempDir dir;
    const std::string folder = dir.File("Fran\xC3\xA7ois \xCE\xB1\xCE\xB2");
    ASSERT_EQ(platform::CreatePrivateDirectories(folder), 0);
    // The file name is UTF-8 too; writing, reading and KindOf all go through it.
    const std::string file = folder + "\\r\xC3\xA9glages.ini";
    TFileReplacement replacement(file);
    replacement.Write("x=1", 3);
    replacement.Commit();
    std::string bytes;
    EXPECT_EQ(platform::ReadRegularFile(file, bytes), 0);
    EXPECT_EQ(bytes, "x=1");
    EXPECT_EQ(platform::KindOf(file), platform::FileKind::Regular);
}

TEST(WindowsFiles, TheArchivesFileIsCreatedPrivateAndKept)
{
    test::TempDir dir;
    const std::string path = dir.File("archive.sqlite");
    // Creating gives 0 on a new file and again on an existing one, whose content is kept; a
    // missing folder makes it fail.
    EXPECT_EQ(CreatePrivateFile(path), 0);
    EXPECT_EQ(platform::KindOf(path), platform::FileKind::Regular);
    test::TempDir::WriteBytes(path, "data");
    EXPECT_EQ(CreatePrivateFile(path), 0);
    EXPECT_EQ(test::TempDir::ReadBytes(path), "data");
    EXPECT_NE(CreatePrivateFile(dir.File("missing\\archive.sqlite")), 0);
}

TEST(WindowsFiles, WindowsErrorsBecomeTheCLibrarysNumbers)
{
    struct Case {
        unsigned long windows;
        int c;
    };
    // Each Windows error code with the C library number expected for it; several codes can map to
    // one number.
    const Case cases[] = {
        {ERROR_SUCCESS, 0},
        {ERROR_FILE_NOT_FOUND, ENOENT},
        {ERROR_PATH_NOT_FOUND, ENOENT},
        {ERROR_ACCESS_DENIED, EACCES},
        {ERROR_SHARING_VIOLATION, EBUSY},
        {ERROR_DISK_FULL, ENOSPC},
        {ERROR_FILE_EXISTS, EEXIST},
        {ERROR_ALREADY_EXISTS, EEXIST},
        {ERROR_WRITE_PROTECT, EACCES},
        {ERROR_CRC, EIO},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::win::ErrnoFromWindowsError(c.windows), c.c) << c.windows;
}

// ---------------------------------------------------------------------------
// The user's folders

TEST(WindowsLocations, TheUsersFilesGoToAppDataBrindor)
{
    // Both XDG variables are unset, so the roots fall back to APPDATA.
    test::EnvGuard config("XDG_CONFIG_HOME", std::nullopt);
    test::EnvGuard state("XDG_STATE_HOME", std::nullopt);
    const auto appData = platform::EnvironmentVariable("APPDATA");
    ASSERT_TRUE(appData.has_value());
    const std::string root = platform::UserConfigRoot();
    // Compared as paths rather than as strings, component by component.
    EXPECT_EQ(fs::path(platform::win::Wide(root)), fs::path(platform::win::Wide(*appData)));
    EXPECT_EQ(platform::UserStateRoot(), root);
    // Configuration and state share one folder, the root followed by \Brindor\.
    EXPECT_EQ(ConfigDirectory(), root + "\\Brindor\\");
    EXPECT_EQ(StateDirectory(), root + "\\Brindor\\");
}

TEST(WindowsLocations, AnAbsoluteXdgFolderStillTakesPrecedence)
{
    test::TempDir dir;
    test::EnvGuard config("XDG_CONFIG_HOME", dir.Path().string());
    test::EnvGuard relative("XDG_STATE_HOME", std::string("relative\\folder"));
    // An absolute XDG folder is taken as it is, and a relative one is not used.
    EXPECT_EQ(platform::UserConfigRoot(), dir.Path().string());
    EXPECT_NE(platform::UserStateRoot(), "relative\\folder");
}

TEST(WindowsLocations, TheProgramAndTheUserAreKnown)
{
    const std::string program = platform::RunningProgramPath();
    // The running program is this test binary.
    EXPECT_EQ(fs::path(platform::win::Wide(program)).filename(), fs::path(L"test_windows.exe"));
    EXPECT_FALSE(platform::UserName().empty());
}

// ---------------------------------------------------------------------------
// The console's text

TEST(WindowsConsoleText, Windows1252TextInTheConsolesOrTheFilesCodePage)
{
    const std::string text = "R\xE9gl\xE9 \x80"; // "Réglé €"
    // UTF-8 and CP65001 both convert to UTF-8, and CP1252 leaves the bytes as they are.
    EXPECT_EQ(cli::TextOutput("UTF-8").Convert(text), "R\xC3\xA9gl\xC3\xA9 \xE2\x82\xAC");
    EXPECT_EQ(cli::TextOutput("CP65001").Convert(text), "R\xC3\xA9gl\xC3\xA9 \xE2\x82\xAC");
    EXPECT_EQ(cli::TextOutput("CP1252").Convert(text), text);
    // CP850 is handled as the locale's encoding, in which é becomes 0x82.
    const cli::TextOutput oem("CP850");
    EXPECT_EQ(oem.GetEncoding(), cli::TextOutput::Encoding::Locale);
    EXPECT_EQ(oem.Convert("R\xE9gl\xE9"), "R\x82gl\x82");
    // An unknown code page: UTF-8.
    EXPECT_EQ(cli::TextOutput("CP99999").GetEncoding(), cli::TextOutput::Encoding::Utf8);
    // A name with no CP prefix also falls back to UTF-8.
    EXPECT_EQ(cli::TextOutput("KOI8").GetEncoding(), cli::TextOutput::Encoding::Utf8);
}

} // namespace
} // namespace brindor
