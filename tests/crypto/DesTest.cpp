#include "crypto/Des.h"

#include "base/Exceptions.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace brindor {
namespace {

using des::Block;

Block BlockFromHex(const std::string& hex)
{
    const std::string bytes = HexToBytes(hex);
    Block block{};
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>(bytes[i]);
    return block;
}

std::string BlockToHex(const Block& block)
{
    return BytesToHex(std::string(block.begin(), block.end()));
}

std::string CodeHex(const std::string& keyHex, const std::string& blockHex, TActionType action,
                    const des::PermutedChoice2& pc2)
{
    const des::KeySchedule schedule = des::MakeKeySchedule(BlockFromHex(keyHex), pc2);
    return BlockToHex(des::CodeBlock(schedule, BlockFromHex(blockHex), action));
}

struct BlockVector {
    const char* name;
    const des::PermutedChoice2* pc2;
    const char* key;
    const char* plain;
    const char* cipher;
};

// Names the generated tests and the failing case after the table entry.
template <class Case> std::string CaseName(const testing::TestParamInfo<Case>& entry)
{
    return entry.param.name;
}

void PrintTo(const BlockVector& v, std::ostream* out)
{
    *out << v.name;
}

// ---------------------------------------------------------------------------
// The unchanged algorithm first: with the published PC-2, the block function
// must be FIPS 46 DES.
// ---------------------------------------------------------------------------

class DesKnownAnswer : public testing::TestWithParam<BlockVector> {};

TEST_P(DesKnownAnswer, EnciphersAndDeciphers)
{
    const BlockVector& v = GetParam();
    EXPECT_EQ(CodeHex(v.key, v.plain, TActionType::Encryption, *v.pc2), v.cipher);
    EXPECT_EQ(CodeHex(v.key, v.cipher, TActionType::Decryption, *v.pc2), v.plain);
}

// Classic published known answers: the worked example of the FIPS 46
// literature (key 133457799BBCDFF1), the FIPS 81 ECB example ("Now is t"),
// the NBS SP 500-20 variable-plaintext and variable-key tests, and two
// widely quoted validation vectors.
INSTANTIATE_TEST_SUITE_P(
    Fips46, DesKnownAnswer,
    testing::Values(
        BlockVector{"WorkedExample", &des::kFips46Pc2, "133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
        BlockVector{"Fips81NowIsT", &des::kFips46Pc2, "0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
        BlockVector{"ZeroResult", &des::kFips46Pc2, "0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
        BlockVector{"VariablePlaintextBit1", &des::kFips46Pc2, "0101010101010101", "8000000000000000",
                    "95F8A5E5DD31D900"},
        BlockVector{"VariableKeyBit1", &des::kFips46Pc2, "8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
        BlockVector{"Validation7CA1", &des::kFips46Pc2, "7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"}),
    CaseName<BlockVector>);

// Rivest's chained test of both directions ("Testing implementations of DES",
// 1985): starting from X0 = 9474B8E8C73BCA7D, each X(i+1) is X(i) enciphered
// (even i) or deciphered (odd i) under itself as the key.
TEST(PublishedDes, RivestChainOfSixteenReachesPublishedValue)
{
    std::string x = "9474B8E8C73BCA7D";
    for (int i = 0; i < 16; ++i)
        x = CodeHex(x, x, i % 2 == 0 ? TActionType::Encryption : TActionType::Decryption, des::kFips46Pc2);
    EXPECT_EQ(x, "1B1A2DDB4C642438");
}

TEST(PublishedDes, ParityBitsOfTheKeyAreIgnored)
{
    // 133457799BBCDFF1 with every low (parity) bit flipped.
    EXPECT_EQ(CodeHex("123556789ABDDEF0", "0123456789ABCDEF", TActionType::Encryption, des::kFips46Pc2),
              "85E813540F0AB405");
}

// ---------------------------------------------------------------------------
// The readers' variant.
// ---------------------------------------------------------------------------

TEST(ReaderPc2, DiffersFromThePublishedTableOnlyInItsTwelfthEntry)
{
    for (std::size_t i = 0; i < des::kFips46Pc2.size(); ++i) {
        SCOPED_TRACE(i + 1);
        if (i == 11) {
            EXPECT_EQ(des::kFips46Pc2[i], 10);
            EXPECT_EQ(des::kReaderPc2[i], 19);
        } else {
            EXPECT_EQ(des::kReaderPc2[i], des::kFips46Pc2[i]);
        }
    }
}

TEST(ReaderPc2, RoundKeysAreThePublishedOnesWithBit12CopiedFromBit14)
{
    // Bits numbered 1..48 from the most significant.
    const auto bit = [](std::uint64_t roundKey, unsigned n) { return (roundKey >> (48 - n)) & 1u; };
    for (const char* keyHex : {"133457799BBCDFF1", "0123456789ABCDEF", "FFFFFFFFFFFFFFFF", "4B61762050756F20"}) {
        SCOPED_TRACE(keyHex);
        const auto published = des::MakeKeySchedule(BlockFromHex(keyHex), des::kFips46Pc2);
        const auto reader = des::MakeKeySchedule(BlockFromHex(keyHex), des::kReaderPc2);
        for (std::size_t r = 0; r < 16; ++r) {
            SCOPED_TRACE(r + 1);
            const std::uint64_t bit12 = std::uint64_t{1} << (48 - 12);
            const std::uint64_t expected = (published.roundKeys[r] & ~bit12) | (bit(published.roundKeys[r], 14) << 36);
            EXPECT_EQ(reader.roundKeys[r], expected);
        }
    }
}

// Answers of the variant computed by a separate bit-by-bit implementation of
// the same tables (which reproduces the published vectors above with the
// published PC-2). The first three use the keys of the published table: the
// results differ from the published answers.
INSTANTIATE_TEST_SUITE_P(
    ReaderVariant, DesKnownAnswer,
    testing::Values(
        BlockVector{"WorkedExampleKey", &des::kReaderPc2, "133457799BBCDFF1", "0123456789ABCDEF", "E86B549877A7B3C7"},
        BlockVector{"Fips81Key", &des::kReaderPc2, "0123456789ABCDEF", "4E6F772069732074", "02F1568CC359D426"},
        BlockVector{"ZeroResultKey", &des::kReaderPc2, "0E329232EA6D0D73", "8787878787878787", "A88EAE52A872A4B6"},
        BlockVector{"DefaultKeyDigits", &des::kReaderPc2, "4B61762050756F20", "3132333435363738", "8E7139BDAA24F719"},
        BlockVector{"DefaultKeyLetters", &des::kReaderPc2, "4B61762050756F20", "4142434445464748", "893E86EB170CF32E"}),
    CaseName<BlockVector>);

TEST(ReaderDes, DeciphersWhatItEnciphersAndDiffersFromPublishedDesForMostKeys)
{
    const std::uint32_t seed = test::TestSeed();
    SCOPED_TRACE(test::SeedTrace(seed));
    std::mt19937 random(seed);
    constexpr int kTrials = 200;
    int differing = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        Block key{};
        Block plain{};
        for (auto& byte : key)
            byte = static_cast<std::uint8_t>(random());
        for (auto& byte : plain)
            byte = static_cast<std::uint8_t>(random());
        const auto reader = des::MakeKeySchedule(key, des::kReaderPc2);
        const Block cipher = des::CodeBlock(reader, plain, TActionType::Encryption);
        ASSERT_EQ(BlockToHex(des::CodeBlock(reader, cipher, TActionType::Decryption)), BlockToHex(plain))
            << "key " << BlockToHex(key);
        const auto published = des::MakeKeySchedule(key, des::kFips46Pc2);
        if (des::CodeBlock(published, cipher, TActionType::Decryption) != plain)
            ++differing;
    }
    // Only keys whose register bits 10 and 19 agree in every round coincide.
    EXPECT_GT(differing, kTrials * 9 / 10);
}

// ---------------------------------------------------------------------------
// Hexadecimal forms
// ---------------------------------------------------------------------------

TEST(HexForms, BytesToHexWritesTwoUppercaseDigitsPerByte)
{
    EXPECT_EQ(BytesToHex(""), "");
    EXPECT_EQ(BytesToHex(std::string("\x00\x0A\xAB\xFF", 4)), "000AABFF");
}

TEST(HexForms, HexToBytesReadsPairsOfEitherCaseAndIgnoresAnOddDigit)
{
    EXPECT_EQ(HexToBytes(""), "");
    EXPECT_EQ(HexToBytes("7"), "");
    EXPECT_EQ(HexToBytes("00aBfF3"), std::string("\x00\xAB\xFF", 3));
}

TEST(HexForms, HexToBytesRejectsANonHexadecimalPairByName)
{
    for (const char* pair : {"G1", "1G", " 1", "-1", "x1"}) {
        SCOPED_TRACE(pair);
        try {
            HexToBytes(std::string("41") + pair);
            FAIL() << "no error";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), "'$" + std::string(pair) + "' n'est pas une valeur enti\xE8re correcte");
        }
    }
}

// ---------------------------------------------------------------------------
// TEncryption
// ---------------------------------------------------------------------------

class Encryption : public testing::Test {
protected:
    test::RecordingDialogs dialogs;
    TEncryption codec;
};

TEST_F(Encryption, StartsEmptyAndEnciphering)
{
    EXPECT_EQ(codec.Input(), "");
    EXPECT_EQ(codec.HexInput(), "");
    EXPECT_EQ(codec.Output(), "");
    EXPECT_EQ(codec.HexOutput(), "");
    EXPECT_EQ(codec.Key(), "");
    EXPECT_EQ(codec.Action(), TActionType::Encryption);
    EXPECT_EQ(static_cast<int>(TActionType::Decryption), 1);
}

TEST_F(Encryption, EmptyKeyUsesAndKeepsTheDefaultKey)
{
    codec.SetInput("12345678");
    codec.Execute();
    EXPECT_EQ(codec.HexOutput(), "8E7139BDAA24F719");
    EXPECT_EQ(codec.Key(), "Kav Puo ");

    TEncryption explicitKey;
    explicitKey.SetKey("Kav Puo ");
    explicitKey.SetInput("12345678");
    explicitKey.Execute();
    EXPECT_EQ(explicitKey.Output(), codec.Output());
}

TEST_F(Encryption, PadsTheLastBlockWithZeroBytes)
{
    codec.SetInput("1234567");
    codec.Execute();
    EXPECT_EQ(codec.HexOutput(), "92007F5E70CED2D6");

    codec.SetInput("123456789");
    codec.Execute();
    EXPECT_EQ(codec.HexOutput(), "8E7139BDAA24F719F43AECDB3E7448AE");
    EXPECT_EQ(codec.Output(), HexToBytes(codec.HexOutput()));
}

TEST_F(Encryption, EmptyInputGivesEmptyOutput)
{
    codec.SetOutput("stale");
    codec.Execute();
    EXPECT_EQ(codec.Output(), "");
    EXPECT_EQ(codec.HexOutput(), "");
}

TEST_F(Encryption, PadsAShortKeyWithZeroBytes)
{
    codec.SetKey("abc");
    codec.SetInput("12345678");
    codec.Execute();
    EXPECT_EQ(codec.HexOutput(), "1D9310E4363B529A");

    TEncryption padded;
    padded.SetKey(std::string("abc\0\0\0\0\0", 8));
    padded.SetInput("12345678");
    padded.Execute();
    EXPECT_EQ(padded.HexOutput(), codec.HexOutput());
}

TEST_F(Encryption, DecipheringReturnsTheInputFollowedByItsPadding)
{
    // Lengths below one block, exactly one, each side of a block boundary,
    // and the longest input whose cipher text (120 bytes) the codec still
    // accepts back as Input; keys of several lengths, zero bytes included.
    const std::string alphabet("A\0\xFFz 9", 6);
    for (std::size_t keyLength : {0u, 1u, 5u, 8u}) {
        for (std::size_t length : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 120u}) {
            SCOPED_TRACE("key length " + std::to_string(keyLength) + ", input length " + std::to_string(length));
            std::string input;
            for (std::size_t i = 0; i < length; ++i)
                input += alphabet[i % alphabet.size()];
            std::string key;
            for (std::size_t i = 0; i < keyLength; ++i)
                key += i % 2 == 0 ? 'k' : '\0';
            TEncryption forward;
            forward.SetKey(key);
            forward.SetInput(input);
            forward.Execute();
            ASSERT_EQ(forward.Output().size(), (length + 7) / 8 * 8);

            TEncryption backward;
            backward.SetKey(forward.Key());
            backward.SetAction(TActionType::Decryption);
            backward.SetHexInput(forward.HexOutput());
            backward.Execute();
            EXPECT_EQ(BytesToHex(backward.Output()),
                      BytesToHex(input + std::string(forward.Output().size() - length, '\0')));
        }
    }
    EXPECT_TRUE(dialogs.messages.empty());
}

struct LengthLimit {
    const char* name;
    void (TEncryption::*set)(const std::string&);
    const std::string& (TEncryption::*get)() const;
    std::size_t longest;
    const char* message;
};

void PrintTo(const LengthLimit& limit, std::ostream* out)
{
    *out << limit.name;
}

class EncryptionLimits : public testing::TestWithParam<LengthLimit> {
protected:
    test::RecordingDialogs dialogs;
};

TEST_P(EncryptionLimits, AcceptsTheLongestAndRefusesOneMoreWithItsMessage)
{
    const LengthLimit& limit = GetParam();
    TEncryption codec;
    const std::string accepted(limit.longest, 'A');
    (codec.*limit.set)(accepted);
    EXPECT_EQ((codec.*limit.get)(), accepted);
    EXPECT_TRUE(dialogs.messages.empty());

    const std::string hexBefore = codec.HexInput();
    (codec.*limit.set)(std::string(limit.longest + 1, 'B'));
    EXPECT_EQ((codec.*limit.get)(), accepted);
    EXPECT_EQ(codec.HexInput(), hexBefore);
    EXPECT_EQ(dialogs.messages, std::vector<std::string>{limit.message});
}

INSTANTIATE_TEST_SUITE_P(Properties, EncryptionLimits,
                         testing::Values(LengthLimit{"Input", &TEncryption::SetInput, &TEncryption::Input, 127,
                                                     "Input String Length Must Less 127 Character."},
                                         LengthLimit{"HexInput", &TEncryption::SetHexInput, &TEncryption::HexInput, 254,
                                                     "HexInput String Length Must Less 255 Character."},
                                         LengthLimit{"Key", &TEncryption::SetKey, &TEncryption::Key, 8,
                                                     "Key String Length Must Less 9 Character."}),
                         CaseName<LengthLimit>);

TEST_F(Encryption, RefusedInputLeavesTheOldInputForExecute)
{
    codec.SetInput("12345678");
    codec.SetInput(std::string(128, 'x'));
    codec.Execute();
    EXPECT_EQ(codec.HexOutput(), "8E7139BDAA24F719");
    EXPECT_EQ(dialogs.messages.size(), 1u);
}

TEST_F(Encryption, HexPropertiesKeepBothFormsInStep)
{
    codec.SetHexInput("4b61");
    EXPECT_EQ(codec.Input(), "Ka");
    EXPECT_EQ(codec.HexInput(), "4b61");
    codec.SetInput("Ka");
    EXPECT_EQ(codec.HexInput(), "4B61");

    codec.SetHexOutput("ff00");
    EXPECT_EQ(codec.Output(), std::string("\xFF\x00", 2));
    codec.SetOutput(std::string("\xFF\x00", 2));
    EXPECT_EQ(codec.HexOutput(), "FF00");
}

TEST_F(Encryption, NonHexadecimalPairKeepsTheNewHexTextAndTheOldPlainText)
{
    codec.SetInput("AB");
    EXPECT_THROW(codec.SetHexInput("41zz"), EConvertError);
    EXPECT_EQ(codec.HexInput(), "41zz");
    EXPECT_EQ(codec.Input(), "AB");

    codec.SetOutput("CD");
    EXPECT_THROW(codec.SetHexOutput("41 1"), EConvertError);
    EXPECT_EQ(codec.HexOutput(), "41 1");
    EXPECT_EQ(codec.Output(), "CD");
}

TEST_F(Encryption, OutputAndHexOutputHaveNoLengthLimit)
{
    const std::string longText(300, 'z');
    codec.SetOutput(longText);
    EXPECT_EQ(codec.Output(), longText);
    codec.SetHexOutput(std::string(600, 'a'));
    EXPECT_EQ(codec.Output(), std::string(300, '\xAA'));
    EXPECT_TRUE(dialogs.messages.empty());
}

} // namespace
} // namespace brindor
