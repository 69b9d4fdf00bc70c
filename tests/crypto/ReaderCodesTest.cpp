/*
 * Tests the reader code helpers: the badge-field decoder, a minute-seeded XOR chain that turns
 * bytes into hexadecimal text and back, and the DES codec with its default key. Fixed cases come
 * from parameter tables, each test named after its entry. Random round trips draw from a seed
 * shown on failure so a run can be replayed. The encode tests fix the local time with a fake
 * clock, because the chain's first byte is the current minute.
 */
#include "crypto/ReaderCodes.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

namespace brindor {
namespace {

// Seed of the random round trips: BRINDOR_TEST_SEED when set (to replay a
// failure), otherwise a fresh one; every test prints it on failure.
std::uint32_t RoundTripSeed()
{
    return test::TestSeed();
}

// Names the generated tests and the failing case after the table entry.
template <class Case> std::string CaseName(const testing::TestParamInfo<Case>& entry)
{
    return entry.param.name;
}

// Keeps the low eight bits of each draw, so any byte value from 0 to 255 can occur, including NUL
// and high bytes.
std::string RandomBytes(std::mt19937& random, std::size_t length)
{
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i)
        bytes += static_cast<char>(random() & 0xFFu);
    return bytes;
}

// ---------------------------------------------------------------------------
// DecodeBadgeField
// ---------------------------------------------------------------------------

struct BadgeCase {
    const char* name;
    std::string field;
    std::string decoded;
};

// Lets gtest print only the case name, not the string members, when a case fails.
void PrintTo(const BadgeCase& c, std::ostream* out)
{
    *out << c.name;
}

class DecodeBadge : public testing::TestWithParam<BadgeCase> {};

TEST_P(DecodeBadge, GivesBadgeDigitsAndSelector)
{
    EXPECT_EQ(DecodeBadgeField(GetParam().field), GetParam().decoded);
}

// The first three are the documented answers of the readers' scrambling, the
// next two the rules for a non-digit selector and the empty field; the others
// were worked out from the decoding rules by a separate literal transcription
// (1-based, as the rules are written), to cover both selector halves, odd
// lengths and non-digit fields.
INSTANTIATE_TEST_SUITE_P(
    Fields, DecodeBadge,
    testing::Values(BadgeCase{"TenDigits", "1234567890", "1111111118"},
                    BadgeCase{"TenZeros", "0000000000", "2222222228"},
                    BadgeCase{"OneCharacterGivesSelectorAlone", "5", "3"},
                    BadgeCase{"NonDigitSelectorGivesSelectorAlone", "12z", "P"},
                    BadgeCase{"EmptyFieldGivesEmptyText", "", ""}, BadgeCase{"TwoDigitsLowSelector", "12", "10"},
                    BadgeCase{"TenDigitsLowSelector", "9876543212", "3333333130"},
                    BadgeCase{"ElevenDigitsLowSelector", "31415926535", "49985384803"},
                    BadgeCase{"NineDigitsHighSelector", "123456789", "111111117"},
                    BadgeCase{"OneCharacterHighSelector", "8", "6"}, BadgeCase{"ControlCharacter", "7\x01", "61"},
                    BadgeCase{"Blanks", "  12  3", "2052131"}, BadgeCase{"HighByte", "1234567\xFF", "\xD5"}),
    CaseName<BadgeCase>);

TEST(DecodeBadge, NeverFailsAndKeepsTheLengthOfADigitField)
{
    const std::uint32_t seed = RoundTripSeed();
    SCOPED_TRACE(test::SeedTrace(seed));
    std::mt19937 random(seed);
    for (std::size_t length = 1; length <= 40; ++length) {
        std::string field;
        for (std::size_t i = 0; i < length; ++i)
            field += static_cast<char>('0' + random() % 10);
        SCOPED_TRACE(field);
        const std::string decoded = DecodeBadgeField(field);
        // A field of decimal digits decodes to the same number of decimal digits.
        ASSERT_EQ(decoded.size(), length);
        EXPECT_EQ(decoded.find_first_not_of("0123456789"), std::string::npos);
        // Arbitrary bytes with the result discarded: only that no exception escapes is tested.
        DecodeBadgeField(RandomBytes(random, length));
    }
}

// ---------------------------------------------------------------------------
// XOR chain: EncodeForReader and DecodeFromReader
// ---------------------------------------------------------------------------

struct ChainCase {
    const char* name;
    int minute;
    std::string value;
    std::string hex;
};

void PrintTo(const ChainCase& c, std::ostream* out)
{
    *out << c.name;
}

class EncodeChain : public testing::TestWithParam<ChainCase> {};

TEST_P(EncodeChain, IsSeededByTheMinuteReadAsHexadecimal)
{
    const ChainCase& c = GetParam();
    // Fixes the clock so the chain's seed byte comes from c.minute; the other time fields are
    // arbitrary.
    test::FakeClock clock(MakeLocalTime(2024, 3, 9, 17, c.minute, 42));
    std::string value = c.value;
    EncodeForReader(value);
    // Output is 2*(n+1) uppercase hex digits: the minute's two decimal digits read as a hex byte,
    // then each byte XORed with the previous output byte.
    EXPECT_EQ(value, c.hex);
}

// Minute 37 gives seed 0x37, then '1' (0x31) XOR 0x37 = 0x06 and '2' (0x32) XOR 0x06 = 0x34. For
// the last case, 0x10 gives 0xFF XOR 0x10 = 0xEF, then 0x00 XOR 0xEF = 0xEF.
INSTANTIATE_TEST_SUITE_P(Values, EncodeChain,
                         testing::Values(ChainCase{"Digits", 37, "12345678", "37063407330630073F"},
                                         ChainCase{"EmptyAtMinute5", 5, "", "05"},
                                         ChainCase{"EmptyAtMinute0", 0, "", "00"},
                                         ChainCase{"LetterAtMinute59", 59, "A", "5918"},
                                         ChainCase{"HighAndZeroBytes", 10, std::string("\xFF\x00", 2), "10EFEF"}),
                         CaseName<ChainCase>);

struct DecodeCase {
    const char* name;
    std::string hex;
    std::string value;
};

void PrintTo(const DecodeCase& c, std::ostream* out)
{
    *out << c.name;
}

class DecodeChain : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeChain, XorsNeighbouringPairs)
{
    std::string text = GetParam().hex;
    DecodeFromReader(text);
    EXPECT_EQ(test::HexDump(text), test::HexDump(GetParam().value));
}

// Each byte is the XOR of two neighbouring hex pairs, so 37 06 gives 0x31. In "3G06", G is
// skipped, so "3G" reads as 0x03, and 0x03 XOR 0x06 = 0x05. An odd "0" slice reads as 0x00, so
// "370" gives 0x37.
INSTANTIATE_TEST_SUITE_P(Texts, DecodeChain,
                         testing::Values(DecodeCase{"Digits", "37063407330630073F", "12345678"},
                                         DecodeCase{"Lowercase", "37063407330630073f", "12345678"},
                                         DecodeCase{"SeedAloneGivesItsByte", "05", "\x05"},
                                         DecodeCase{"EmptyGivesOneZeroByte", "", std::string(1, '\0')},
                                         DecodeCase{"OddTrailingDigitIsALastShortSlice", "370", "7"},
                                         DecodeCase{"NonHexCharacterIsSkippedInItsSlice", "3G06", "\x05"}),
                         CaseName<DecodeCase>);

TEST(ReaderChain, DecodeRestoresWhatEncodeProducedAtAnyMinute)
{
    const std::uint32_t seed = RoundTripSeed();
    SCOPED_TRACE(test::SeedTrace(seed));
    std::mt19937 random(seed);
    test::FakeClock clock;
    // The step grows with the length (1 + length/8), so short lengths are all tried and longer
    // ones are sampled up to 300.
    for (std::size_t length = 0; length <= 300; length += 1 + length / 8) {
        clock.now.minute = static_cast<int>(random() % 60);
        const std::string value = RandomBytes(random, length);
        std::string text = value;
        EncodeForReader(text);
        // One seed byte plus one byte per input byte, each written as two hex digits.
        ASSERT_EQ(text.size(), 2 * (length + 1));
        ASSERT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos) << text;
        DecodeFromReader(text);
        if (length == 0)
            continue; // the seed byte alone comes back
        ASSERT_EQ(test::HexDump(text), test::HexDump(value)) << "length " << length;
    }
}

// ---------------------------------------------------------------------------
// DesCode
// ---------------------------------------------------------------------------

TEST(DesCode, UsesTheDefaultKey)
{
    // A recorded pair for the default key, checked in both directions.
    EXPECT_EQ(BytesToHex(DesCode("12345678", TActionType::Encryption)), "8E7139BDAA24F719");
    EXPECT_EQ(DesCode(HexToBytes("8E7139BDAA24F719"), TActionType::Decryption), "12345678");
}

TEST(DesCode, DecipheringRestoresTheTextWithItsPadding)
{
    const std::uint32_t seed = RoundTripSeed();
    SCOPED_TRACE(test::SeedTrace(seed));
    std::mt19937 random(seed);
    // Up to 120 bytes: longer texts give 128 bytes of cipher text, more than
    // the codec's Input takes back.
    for (std::size_t length = 0; length <= 120; ++length) {
        const std::string text = RandomBytes(random, length);
        const std::string coded = DesCode(text, TActionType::Encryption);
        // The cipher text is rounded up to whole 8-byte blocks: 13 bytes give 16, and 0 gives 0.
        ASSERT_EQ(coded.size(), (length + 7) / 8 * 8);
        // Deciphering returns the text followed by the NUL bytes that filled its last block.
        const std::string padded = text + std::string(coded.size() - length, '\0');
        ASSERT_EQ(test::HexDump(DesCode(coded, TActionType::Decryption)), test::HexDump(padded)) << "length " << length;
    }
}

TEST(DesCode, OverLongTextShowsTheCodecMessageAndGivesNothing)
{
    test::RecordingDialogs dialogs;
    // 128 characters is over the codec's limit: the call returns empty text and shows one dialog.
    EXPECT_EQ(DesCode(std::string(128, '1'), TActionType::Encryption), "");
    EXPECT_EQ(dialogs.messages, std::vector<std::string>{"Input String Length Must Less 127 Character."});
}

} // namespace
} // namespace brindor
