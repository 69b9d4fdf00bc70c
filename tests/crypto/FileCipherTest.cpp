/*
 * Tests whole-file enciphering and deciphering by a cipher manager in CTS mode, keyed from a pass
 * phrase through a linked hash manager. The fixture sets the mode, the hash manager and the pass
 * phrase before each test. Encipher writes the plain text into a temporary folder, codes it to a
 * second file and reads the result back. Tests compare that output with the block cipher driven
 * directly, check that in-place and out-of-place coding agree, and check which files exist or keep
 * their bytes after a failure.
 */
#include "crypto/CipherManager.h"

#include "crypto/RipeMD256.h"
#include "crypto/Shark.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace brindor {
namespace {

namespace fs = std::filesystem;
using test::FilesIn;
using test::HexDump;
using test::TempDir;

// Every fixture test and the recorded bytes below depend on this exact text;
// OtherPassPhraseDeciphersToOtherBytesWithoutError changes one character of it.
const char* const kPassPhrase = "KAV Puo";

// The key and initial vector rebuilt from the parts, each tested on its own:
// the first 16 bytes of the RIPEMD-256 digest, and the encipherment of eight
// FF bytes.
TShark SharkFor(const std::string& passPhrase)
{
    const TRipeMD256::Digest digest = TRipeMD256::Of(passPhrase);
    // Only the first 16 digest bytes form the key, the same slice
    // ChunkedFileEqualsOneRunOverTheWholeBuffer passes to InitKey.
    return TShark(std::span(digest).first(16));
}

// Gives reproducible content: the same length and seed always give the same bytes, so a failing
// case can be replayed. Each byte keeps the low eight bits of one 32-bit draw.
std::string Bytes(std::size_t length, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(length, '\0');
    for (char& ch : bytes)
        ch = static_cast<char>(random());
    return bytes;
}

class FileCipher : public testing::Test {
protected:
    // Without these calls EncipherFile throws, as CodingBeforeAKeyFailsAndTouchesNothing and
    // OnlyTheCtsModeIsProvidedAndItIsNotTheInitialOne show.
    FileCipher()
    {
        manager.SetMode(TCipherMode::cmCTS);
        manager.SetHashManager(&hashes);
        manager.SetPassPhrase(kPassPhrase);
    }

    // Always reuses the names "plain" and "coded", so each call overwrites the files of the
    // previous one; callers keep earlier results as strings.
    std::string Encipher(const std::string& plain)
    {
        TempDir::WriteBytes(dir.File("plain"), plain);
        manager.EncipherFile(dir.File("plain"), dir.File("coded"));
        return TempDir::ReadBytes(dir.File("coded"));
    }

    // Holds every file a test writes; the FilesIn checks compare its whole listing, so stray files
    // make them fail.
    TempDir dir;
    THashManager hashes;
    TCipherManager manager;
};

// ---------------------------------------------------------------------------
// Round trips over a table of lengths: empty, each partial length, one block,
// around the 4096-byte chunk, odd sizes of several chunks
// ---------------------------------------------------------------------------

class FileCipherLengths : public FileCipher, public testing::WithParamInterface<std::size_t> {};

TEST_P(FileCipherLengths, DecipherRestoresTheFileToAnotherFileAndInPlace)
{
    const std::size_t length = GetParam();
    // Seeding with the length gives each parameter its own content while staying reproducible.
    const std::string plain = Bytes(length, static_cast<unsigned>(length));
    const std::string coded = Encipher(plain);
    // CTS adds no padding: the coded file has exactly the plain length, including 0 to 7 bytes.
    ASSERT_EQ(coded.size(), length);
    // At length 0 both texts are empty, and below eight bytes a zero pad byte leaves that byte
    // unchanged, so inequality is required only from one full block up.
    if (length >= 8) {
        EXPECT_NE(coded, plain);
    }

    manager.DecipherFile(dir.File("coded"), dir.File("back"));
    EXPECT_EQ(TempDir::ReadBytes(dir.File("back")), plain);

    // In place gives the same bytes as to another file.
    TempDir::WriteBytes(dir.File("inplace"), plain);
    // Source and destination are the same path here, and the result must match the out-of-place
    // bytes.
    manager.EncipherFile(dir.File("inplace"), dir.File("inplace"));
    EXPECT_EQ(TempDir::ReadBytes(dir.File("inplace")), coded);
    // An empty destination name means the source file is rewritten in place.
    manager.DecipherFile(dir.File("inplace"), "");
    EXPECT_EQ(TempDir::ReadBytes(dir.File("inplace")), plain);
}

// Coding in chunks equals coding the whole buffer in one run.
TEST_P(FileCipherLengths, ChunkedFileEqualsOneRunOverTheWholeBuffer)
{
    const std::string plain = Bytes(GetParam(), 99);
    std::vector<std::uint8_t> whole(plain.begin(), plain.end());
    // Drives the block cipher with the same key derivation as the manager, without any file or
    // chunking.
    TCipher_Shark cipher;
    const TRipeMD256::Digest digest = TRipeMD256::Of(kPassPhrase);
    cipher.InitKey(std::span(digest).first(16));
    // Codes the whole buffer in one call, so equality shows the file path carries the CTS register
    // across its chunk borders.
    cipher.Encode(TCipherMode::cmCTS, whole);
    EXPECT_EQ(Encipher(plain), std::string(whole.begin(), whole.end()));
}

// 0 to 20 cover the empty file, 1 to 7 bytes (pad only), one block and the tails after one and two
// blocks. The rest sit on both sides of one, two and three 4096-byte chunks, plus odd sizes.
std::vector<std::size_t> Lengths()
{
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 20; ++n)
        lengths.push_back(n);
    for (std::size_t n : {4095u, 4096u, 4097u, 8191u, 8192u, 8193u, 1237u, 5003u, 12289u})
        lengths.push_back(n);
    return lengths;
}

// Names each instance BytesN, so a failing length shows in the test name.
INSTANTIATE_TEST_SUITE_P(Lengths, FileCipherLengths, testing::ValuesIn(Lengths()),
                         [](const testing::TestParamInfo<std::size_t>& entry) {
                             return "Bytes" + std::to_string(entry.param);
                         });

// ---------------------------------------------------------------------------
// The mode's rules, checked against the block cipher directly
// ---------------------------------------------------------------------------

TEST_F(FileCipher, OneToSevenBytesAreXoredWithTheEncipheredInitialVector)
{
    const TShark shark = SharkFor(kPassPhrase);
    // The initial vector as a word: the encipherment of all one bits.
    const std::uint64_t iv = shark.EncipherWord(~std::uint64_t{0});
    // For a file shorter than a block, the register is enciphered once more and its bytes become
    // the pad.
    const std::uint64_t pad = shark.EncipherWord(iv);
    for (std::size_t r = 1; r <= 7; ++r) {
        SCOPED_TRACE(std::to_string(r) + " bytes");
        const std::string plain = Bytes(r, 7);
        std::string expected = plain;
        for (std::size_t k = 0; k < r; ++k)
            expected[k] = static_cast<char>(expected[k] ^ static_cast<char>(pad >> (8 * k)));
        EXPECT_EQ(HexDump(Encipher(plain)), HexDump(expected));
        // Deciphering applies the same rule: a short file is its own inverse.
        manager.DecipherFile(dir.File("plain"), dir.File("back"));
        EXPECT_EQ(HexDump(TempDir::ReadBytes(dir.File("back"))), HexDump(expected));
    }
}

TEST_F(FileCipher, NineBytesAreOneBlockThenOneByteOfTheUpdatedRegister)
{
    const TShark shark = SharkFor(kPassPhrase);
    const std::uint64_t iv = shark.EncipherWord(~std::uint64_t{0});
    const std::string plain = "SiteID=12";
    std::uint8_t block[8];
    for (int k = 0; k < 8; ++k)
        block[k] = static_cast<std::uint8_t>(plain[static_cast<std::size_t>(k)]);
    // The first full block is XORed with the initial vector, then enciphered.
    const std::uint64_t c0 = shark.EncipherWord(TShark::LoadBlock(block) ^ iv);
    // The register becomes c0 XOR iv, and its encipherment is the pad for the tail: 9 bytes = one
    // block + 1.
    const std::uint64_t pad = shark.EncipherWord(c0 ^ iv);

    std::string expected(9, '\0');
    // The first eight bytes of the expected file are the coded block.
    TShark::StoreBlock(c0, reinterpret_cast<std::uint8_t*>(expected.data()));
    // A one-byte tail uses only the pad's lowest byte.
    expected[8] = static_cast<char>(plain[8] ^ static_cast<char>(pad));
    EXPECT_EQ(HexDump(Encipher(plain)), HexDump(expected));
}

TEST_F(FileCipher, InitialVectorComesFromThePassPhrase)
{
    const TShark shark = SharkFor(kPassPhrase);
    TShark::Block ones{};
    ones.fill(0xFF);
    // The block form of the word-level ~0 used above: eight 0xFF bytes enciphered with the
    // pass-phrase key.
    EXPECT_EQ(manager.CipherObject().InitVector(), shark.Encipher(ones));
    // Straight after the pass phrase is set, the register already holds the initial vector.
    EXPECT_EQ(manager.CipherObject().Feedback(), manager.CipherObject().InitVector());
}

// Recorded from this implementation once every check value above held; it
// pins the bytes of existing site-code files against accidental change.
TEST_F(FileCipher, KnownSiteCodeFileEnciphersToRecordedBytes)
{
    const std::string codes = "[Sites ID]\r\nSiteID00=1234\r\nSiteID01=567\r\n";
    // 41 bytes are five blocks plus one, so this also pins the short-tail rule. Any change to key
    // derivation, initial vector, mode or chunking changes these bytes.
    EXPECT_EQ(HexDump(Encipher(codes)), "F8 A3 0C 3E 24 61 C3 07 D7 03 99 9E 49 55 93 A0 80 AF B2 98 E8 15 F0 E1 A8 99 "
                                        "DC 65 BE 8B 1F C6 B4 71 7B DC D3 33 27 68 A4");
}

TEST_F(FileCipher, SameFileAlwaysGivesTheSameBytes)
{
    const std::string plain = Bytes(100, 1);
    const std::string first = Encipher(plain);
    // The same manager codes twice, so equal bytes show the register restarts at the initial
    // vector for each file instead of carrying over.
    EXPECT_EQ(Encipher(plain), first);
    EXPECT_EQ(manager.CipherObject().Feedback(), manager.CipherObject().InitVector());
}

TEST_F(FileCipher, OtherPassPhraseDeciphersToOtherBytesWithoutError)
{
    const std::string plain = Bytes(40, 2);
    Encipher(plain);
    manager.SetPassPhrase("KAV Pu0");
    // Deciphering does no key check: it succeeds and only the content differs.
    manager.DecipherFile(dir.File("coded"), dir.File("back"));
    EXPECT_NE(TempDir::ReadBytes(dir.File("back")), plain);
}

// ---------------------------------------------------------------------------
// Which file is written
// ---------------------------------------------------------------------------

TEST_F(FileCipher, LongerDestinationIsReplacedAndCut)
{
    // The destination already holds 10000 bytes. The result must be truncated to the 5 new bytes,
    // not just overwritten at the front.
    TempDir::WriteBytes(dir.File("coded"), std::string(10000, 'x'));
    EXPECT_EQ(Encipher("short").size(), 5u);
}

TEST_F(FileCipher, OtherSpellingsOfTheSourceCodeItInPlace)
{
    const std::string plain = Bytes(300, 3);
    const std::string coded = Encipher(plain);
    // A blank name, a path through "." and a path through the parent folder all name the source,
    // so each must code it in place.
    const std::vector<std::string> sameFile = {"   ", (dir.Path() / "." / "plain").string(),
                                               (dir.Path() / ".." / dir.Path().filename() / "plain").string()};
    for (const std::string& destination : sameFile) {
        SCOPED_TRACE("destination '" + destination + "'");
        // Restores the plain text, because the previous iteration enciphered the file.
        TempDir::WriteBytes(dir.File("plain"), plain);
        manager.EncipherFile(dir.File("plain"), destination);
        EXPECT_EQ(TempDir::ReadBytes(dir.File("plain")), coded);
    }
}

TEST_F(FileCipher, DestinationNamedAsLongAsTheFolderAllowsIsWritten)
{
    // Longest file-name component this folder allows; pathconf returns -1 when there is no limit
    // or on failure, which the assertion rejects.
    const long longest = ::pathconf(dir.Path().c_str(), _PC_NAME_MAX);
    ASSERT_GT(longest, 0);
    const std::string destination = dir.File(std::string(static_cast<std::size_t>(longest), 'c'));
    TempDir::WriteBytes(dir.File("plain"), "some text");
    manager.EncipherFile(dir.File("plain"), destination);
    EXPECT_EQ(TempDir::ReadBytes(destination), Encipher("some text"));
}

TEST_F(FileCipher, NamesDifferingInCaseAreTwoFilesOnACaseSensitiveSystem)
{
    TempDir::WriteBytes(dir.File("codes.txt"), "plain text");
    // On a case-insensitive system the upper-case probe finds the file just written, so the test
    // is skipped.
    if (fs::exists(dir.File("CODES.TXT")))
        GTEST_SKIP() << "file system ignores case";
    manager.EncipherFile(dir.File("codes.txt"), dir.File("CODES.TXT"));
    EXPECT_EQ(TempDir::ReadBytes(dir.File("codes.txt")), "plain text");
    // Source untouched, and a separate destination of 10 bytes, the length of "plain text".
    EXPECT_EQ(TempDir::ReadBytes(dir.File("CODES.TXT")).size(), 10u);
}

TEST_F(FileCipher, InPlaceKeepsThePermissionBitsAndLeavesNoTemporaryFile)
{
    TempDir::WriteBytes(dir.File("plain"), "some text");
    // Unusual permission bits, so a replacement file created with default bits would be noticed.
    fs::permissions(dir.File("plain"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    manager.EncipherFile(dir.File("plain"), "");
    EXPECT_EQ(fs::status(dir.File("plain")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Only the source remains: any intermediate file used for in-place coding has been removed.
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"plain"});
}

// ---------------------------------------------------------------------------
// Failures: what is raised and what is left
// ---------------------------------------------------------------------------

TEST(FileCipherSetup, CodingBeforeAKeyFailsAndTouchesNothing)
{
    TempDir dir;
    TempDir::WriteBytes(dir.File("plain"), "text");
    // No pass phrase is set, so the cipher has no key.
    TCipherManager manager;
    manager.SetMode(TCipherMode::cmCTS);
    try {
        manager.EncipherFile(dir.File("plain"), dir.File("coded"));
        FAIL() << "no exception";
    } catch (const ECipherException& e) {
        // The message names the cipher class and the two initialising calls.
        EXPECT_EQ(e.Message(), "TCipher_Shark is not initialized call Init() or InitKey() before.");
    }
    EXPECT_FALSE(fs::exists(dir.File("coded")));
}

TEST(FileCipherSetup, OnlyTheCtsModeIsProvidedAndItIsNotTheInitialOne)
{
    TempDir dir;
    TempDir::WriteBytes(dir.File("plain"), "text");
    TCipherManager manager;
    manager.SetPassPhrase(kPassPhrase);
    // A new manager starts in CBC mode, which EncipherFile rejects until the mode is set to CTS.
    EXPECT_EQ(manager.Mode(), TCipherMode::cmCBC);
    EXPECT_THROW(manager.EncipherFile(dir.File("plain"), dir.File("coded")), ECipherException);
    EXPECT_FALSE(fs::exists(dir.File("coded")));
    manager.SetMode(TCipherMode::cmCTS);
    EXPECT_NO_THROW(manager.EncipherFile(dir.File("plain"), dir.File("coded")));
}

TEST(FileCipherSetup, ClassNamesAndTheWeakLinkToTheHashManager)
{
    TCipherManager manager;
    EXPECT_EQ(manager.Cipher(), "TCipher_Shark");
    // Only the one cipher class and the one hash class are accepted; other names throw.
    EXPECT_THROW(manager.SetCipher("TCipher_Blowfish"), ECipherException);
    auto hashes = std::make_unique<THashManager>();
    EXPECT_EQ(hashes->Hash(), "THash_RipeMD256");
    EXPECT_THROW(hashes->SetHash("THash_MD5"), ECipherException);

    manager.SetHashManager(hashes.get());
    manager.SetPassPhrase(kPassPhrase);
    const TShark::Block withManager = manager.CipherObject().InitVector();
    // Destroying the hash manager must clear the manager's pointer, as the next check expects.
    hashes.reset();
    EXPECT_EQ(manager.HashManager(), nullptr);
    // With no hash manager linked, the same pass phrase gives the same initial vector as before.
    manager.SetPassPhrase(kPassPhrase);
    EXPECT_EQ(manager.CipherObject().InitVector(), withManager);
}

TEST_F(FileCipher, MissingSourceRaisesOpenErrorAndCreatesNothing)
{
    try {
        manager.EncipherFile(dir.File("absent"), dir.File("coded"));
        FAIL() << "no exception";
    } catch (const EFOpenError& e) {
        // rfind(prefix, 0) == 0 tests that the message starts with the prefix and the quoted path;
        // anything after it may vary.
        EXPECT_EQ(e.Message().rfind("Impossible d'ouvrir le fichier \"" + dir.File("absent") + "\". ", 0), 0u)
            << e.Message();
    }
    EXPECT_TRUE(FilesIn(dir.Path()).empty());
}

TEST_F(FileCipher, DestinationThatCannotBeCreatedLeavesTheSourceUntouched)
{
    const std::string plain = Bytes(5000, 4);
    TempDir::WriteBytes(dir.File("plain"), plain);
    // The parent folder does not exist, so the destination cannot be created.
    const std::string destination = dir.File("missing-folder/coded");
    try {
        manager.EncipherFile(dir.File("plain"), destination);
        FAIL() << "no exception";
    } catch (const EFCreateError& e) {
        // The literal is split after the hex escape so the following letters are not read as more
        // hex digits.
        EXPECT_EQ(e.Message().rfind("Impossible de cr\xE9"
                                    "er le fichier \"" +
                                        destination + "\". ",
                                    0),
                  0u)
            << e.Message();
    }
    EXPECT_EQ(TempDir::ReadBytes(dir.File("plain")), plain);
    // The failed create leaves the source's 5000 bytes intact and adds no file to the folder.
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"plain"});
}

// A source that opens but cannot be read (a folder) fails at the first
// read: the existing destination keeps its bytes and no temporary file stays.
TEST_F(FileCipher, ReadFailureKeepsTheExistingDestination)
{
    // A folder opens as a source but fails at the first read.
    fs::create_directory(dir.File("folder"));
    TempDir::WriteBytes(dir.File("coded"), "previous");
    // Only the base exception type is required here.
    EXPECT_THROW(manager.EncipherFile(dir.File("folder"), dir.File("coded")), Exception);
    EXPECT_EQ(TempDir::ReadBytes(dir.File("coded")), "previous");
    EXPECT_EQ(FilesIn(dir.Path()), (std::vector<std::string>{"coded", "folder"}));
    // The register is back at the initial vector for the next file.
    EXPECT_EQ(manager.CipherObject().Feedback(), manager.CipherObject().InitVector());
}

} // namespace
} // namespace brindor
