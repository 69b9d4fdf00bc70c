/*
 * Checks the Shark block cipher's parts against check values and against each other: GF(2^8)
 * multiplication, the S-box and its inverse, the matrices G and H, and the key schedule constant.
 * A slow reference, Theta and ReferenceCrypt, rebuilds each round from Multiply, SBox, G and H.
 * The seeded SharkRandom fixture compares EncipherWord and DecipherWord with that reference over
 * random keys and words. Further tests cover bulk coding of byte buffers, how key bytes enter the
 * round words, key padding and cutting, and the little-endian mapping between eight bytes and a
 * 64-bit word.
 */
#include "crypto/Shark.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace brindor {
namespace {

// Returns byte i of a word counted from the most significant end: i = 0 gives bits 56 to 63, and i
// = 7 gives the lowest byte.
std::uint8_t ByteOf(std::uint64_t word, int i)
{
    return static_cast<std::uint8_t>(word >> (56 - 8 * i));
}

// ---------------------------------------------------------------------------
// Field, S-box and matrices against the check values of the cipher's
// definition
// ---------------------------------------------------------------------------

TEST(Shark, TwoGeneratesTheMultiplicativeGroup)
{
    // Collects 2^0 to 2^254; 255 distinct values plus a return to 1 after 255 steps mean 2 has
    // order 255, so its powers cover every non-zero byte.
    std::set<std::uint8_t> powers;
    std::uint8_t x = 1;
    for (int i = 0; i < 255; ++i) {
        powers.insert(x);
        x = shark::Multiply(x, 2);
    }
    EXPECT_EQ(powers.size(), 255u);
    EXPECT_EQ(x, 1);
    // The reduction polynomial 0x1F5 shows in the first wrap.
    EXPECT_EQ(shark::Multiply(0x80, 2), 0xF5);
}

TEST(Shark, ZeroAndOneBehaveAsInEveryField)
{
    // v is an int because a uint8_t counter would wrap at 255 and never reach 256.
    for (int v = 0; v < 256; ++v) {
        const auto x = static_cast<std::uint8_t>(v);
        EXPECT_EQ(shark::Multiply(x, 0), 0);
        EXPECT_EQ(shark::Multiply(0, x), 0);
        EXPECT_EQ(shark::Multiply(x, 1), x);
    }
}

TEST(Shark, SBoxCheckValues)
{
    const std::array<std::uint8_t, 8> expected{0xB1, 0xCE, 0xC3, 0x95, 0x5A, 0xAD, 0xE7, 0x02};
    for (std::uint8_t x = 0; x < 8; ++x)
        EXPECT_EQ(shark::SBox(x), expected[x]) << "S(" << int(x) << ")";
    const std::array<std::uint8_t, 4> inverse{0x35, 0xBE, 0x07, 0x2E};
    for (std::uint8_t x = 0; x < 4; ++x)
        EXPECT_EQ(shark::InverseSBox(x), inverse[x]) << "S^-1(" << int(x) << ")";
}

TEST(Shark, SBoxIsAPermutationWithItsInverse)
{
    // 256 distinct images, together with S^-1(S(x)) = x for every byte, show that the S-box is a
    // bijection and InverseSBox is its inverse.
    std::set<std::uint8_t> images;
    for (int v = 0; v < 256; ++v) {
        const auto x = static_cast<std::uint8_t>(v);
        images.insert(shark::SBox(x));
        EXPECT_EQ(shark::InverseSBox(shark::SBox(x)), x);
    }
    EXPECT_EQ(images.size(), 256u);
}

TEST(Shark, HIsTheInverseOfG)
{
    const std::array<std::uint8_t, 8> row0{0xE7, 0x30, 0x90, 0x85, 0xD0, 0x4B, 0x91, 0x41};
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(shark::H(0, k), row0[static_cast<std::size_t>(k)]) << "H[0][" << k << "]";
    // Multiplies G by H over the field, with XOR as addition, and expects the identity: 1 on the
    // diagonal and 0 elsewhere.
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) {
            std::uint8_t sum = 0;
            for (int k = 0; k < 8; ++k)
                sum ^= shark::Multiply(shark::G(i, k), shark::H(k, j));
            EXPECT_EQ(sum, i == j ? 1 : 0) << "(G.H)[" << i << "][" << j << "]";
        }
}

// A word with a single 1 byte picks a column of H; zero bytes add nothing.
TEST(Shark, MatrixStepOnUnitWordsGivesTheColumnsOfH)
{
    EXPECT_EQ(shark::MultiplyByH(0), 0u);
    for (int k = 0; k < 8; ++k) {
        // Byte k from the top is 1 and all other bytes are 0, so output byte i is H[i][k] times 1,
        // which is column k of H.
        const std::uint64_t unit = std::uint64_t{1} << (56 - 8 * k);
        const std::uint64_t column = shark::MultiplyByH(unit);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(ByteOf(column, i), shark::H(i, k)) << "row " << i << ", column " << k;
    }
}

TEST(Shark, KeyScheduleConstantCheckValue)
{
    EXPECT_EQ(shark::ScheduleConstant(), 0x9A0F73521CAD5B90u);
}

// ---------------------------------------------------------------------------
// Rounds: the table-driven layer against the field arithmetic it stands for
// ---------------------------------------------------------------------------

std::uint64_t Theta(std::uint64_t y, bool forward)
{
    // Output byte i is the field sum over j of G[i][j]·S(y_j) when enciphering, or
    // H[i][j]·S^-1(y_j) when deciphering: the S-box layer comes first, then the matrix.
    std::uint64_t out = 0;
    for (int i = 0; i < 8; ++i) {
        std::uint8_t byte = 0;
        for (int j = 0; j < 8; ++j) {
            const std::uint8_t z = forward ? shark::SBox(ByteOf(y, j)) : shark::InverseSBox(ByteOf(y, j));
            byte ^= shark::Multiply(forward ? shark::G(i, j) : shark::H(i, j), z);
        }
        out |= std::uint64_t{byte} << (56 - 8 * i);
    }
    return out;
}

std::uint64_t ReferenceCrypt(std::uint64_t x, const TShark::RoundWords& k, bool forward)
{
    // Five rounds of adding a round word and applying Theta, then round word 5, a last S-box layer
    // with no matrix, and round word 6: seven round words in all.
    for (int r = 0; r < 5; ++r)
        x = Theta(x ^ k[static_cast<std::size_t>(r)], forward);
    x ^= k[5];
    std::uint64_t out = 0;
    for (int i = 0; i < 8; ++i)
        out |= std::uint64_t{forward ? shark::SBox(ByteOf(x, i)) : shark::InverseSBox(ByteOf(x, i))} << (56 - 8 * i);
    return out ^ k[6];
}

// Seeded from BRINDOR_TEST_SEED when set (to replay a failure), otherwise
// afresh; the seed is printed and recorded with every test.
class SharkRandom : public testing::Test {
protected:
    // The seed is recorded as a test property and printed, so a failing run can be repeated with
    // the same keys and words.
    void SetUp() override
    {
        const std::uint32_t seed = test::TestSeed();
        RecordProperty("seed", std::to_string(seed));
        std::printf("%s\n", test::SeedTrace(seed).c_str());
        random.seed(seed);
    }
    // mt19937_64 yields full 64-bit words, so every bit of a block is random.
    std::uint64_t Word() { return random(); }
    std::array<std::uint8_t, 16> Key()
    {
        std::array<std::uint8_t, 16> key{};
        // Each key byte takes the low eight bits of one draw.
        for (auto& byte : key)
            byte = static_cast<std::uint8_t>(random());
        return key;
    }
    std::mt19937_64 random;
};

TEST_F(SharkRandom, TableRoundsEqualFieldArithmetic)
{
    for (int n = 0; n < 8; ++n) {
        const TShark shark(Key());
        for (int m = 0; m < 16; ++m) {
            const std::uint64_t x = Word();
            // Each direction uses its own round words: DecipherRoundWords, with the inverse S-box
            // and H, must match the reference just as EncipherRoundWords does with the S-box and
            // G.
            EXPECT_EQ(shark.EncipherWord(x), ReferenceCrypt(x, shark.EncipherRoundWords(), true));
            EXPECT_EQ(shark.DecipherWord(x), ReferenceCrypt(x, shark.DecipherRoundWords(), false));
        }
    }
}

TEST_F(SharkRandom, DecipherUndoesEncipher)
{
    for (int n = 0; n < 16; ++n) {
        const TShark shark(Key());
        for (int m = 0; m < 64; ++m) {
            const std::uint64_t x = Word();
            EXPECT_EQ(shark.DecipherWord(shark.EncipherWord(x)), x);
            // Both orders are checked, since each direction is a bijection of 64-bit words.
            EXPECT_EQ(shark.EncipherWord(shark.DecipherWord(x)), x);
        }
    }
}

// Whole blocks coded several at a time are coded one by one, whatever their
// number; a trailing partial block is left as it was.
TEST_F(SharkRandom, ManyBlocksAtOnceAreEachBlockOnItsOwn)
{
    const TShark shark(Key());
    // The lengths cover zero, less than one block, whole multiples and trailing remainders; for
    // example, 67 bytes with blocks of one 64-bit word give eight blocks coded and three bytes
    // left alone.
    for (std::size_t length : {0u, 5u, 8u, 16u, 24u, 31u, 32u, 40u, 67u, 109u, 1024u}) {
        std::vector<std::uint8_t> data(length);
        for (auto& byte : data)
            byte = static_cast<std::uint8_t>(random());
        for (bool encipher : {true, false}) {
            SCOPED_TRACE(std::to_string(length) + (encipher ? " bytes enciphered" : " bytes deciphered"));
            std::vector<std::uint8_t> expected = data;
            // The expected buffer codes each whole block on its own through LoadBlock, the word
            // cipher and StoreBlock; the loop stops before any tail shorter than kBlockSize.
            for (std::size_t at = 0; at + TShark::kBlockSize <= length; at += TShark::kBlockSize) {
                const std::uint64_t word = TShark::LoadBlock(&expected[at]);
                TShark::StoreBlock(encipher ? shark.EncipherWord(word) : shark.DecipherWord(word), &expected[at]);
            }
            std::vector<std::uint8_t> coded = data;
            if (encipher)
                shark.EncipherBlocks(coded);
            else
                shark.DecipherBlocks(coded);
            EXPECT_EQ(coded, expected);
        }
    }
}

// ---------------------------------------------------------------------------
// Key schedule and byte order
// ---------------------------------------------------------------------------

// The schedule reads the key from byte 1: key byte 0 enters only the second
// key word, so the first round word does not see it.
TEST(Shark, KeyByteZeroEntersOnlyFromTheSecondRoundWord)
{
    std::array<std::uint8_t, 16> key{};
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<std::uint8_t>(i * 17 + 3);
    std::array<std::uint8_t, 16> other = key;
    // The two keys differ only in byte 0.
    other[0] ^= 0x5A;
    const TShark a(key);
    const TShark b(other);
    EXPECT_EQ(a.EncipherRoundWords()[0], b.EncipherRoundWords()[0]);
    EXPECT_NE(a.EncipherRoundWords()[1], b.EncipherRoundWords()[1]);
    // With A0 = K1..K8 most significant first and t the schedule constant.
    std::uint64_t a0 = 0;
    // Builds A0 from key bytes 1 to 8, most significant first: here its top byte is 20 and its
    // lowest byte is 139.
    for (std::size_t i = 1; i <= 8; ++i)
        a0 = a0 << 8 | key[i];
    EXPECT_EQ(a.EncipherRoundWords()[0], a0 ^ shark::ScheduleConstant());
}

TEST(Shark, ShortKeyIsFollowedByZeroBytesAndLongKeyIsCut)
{
    // Five bytes stand for a key shorter than sixteen; padded holds the same five followed by
    // eleven zeros and must give the same schedule.
    const std::array<std::uint8_t, 5> shortKey{1, 2, 3, 4, 5};
    const std::array<std::uint8_t, 16> padded{1, 2, 3, 4, 5};
    // Twenty bytes of 0x77 must give the same schedule as their first sixteen.
    std::array<std::uint8_t, 20> longKey{};
    longKey.fill(0x77);
    std::array<std::uint8_t, 16> cut{};
    cut.fill(0x77);
    EXPECT_EQ(TShark(shortKey).EncipherRoundWords(), TShark(padded).EncipherRoundWords());
    EXPECT_EQ(TShark(longKey).EncipherRoundWords(), TShark(cut).EncipherRoundWords());
}

TEST(Shark, BlocksAreLittleEndianWords)
{
    const TShark::Block bytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    // Byte 0 is the least significant byte of the word, and byte 7 the most significant.
    EXPECT_EQ(TShark::LoadBlock(bytes.data()), 0xEFCDAB8967452301u);
    TShark::Block back{};
    TShark::StoreBlock(0xEFCDAB8967452301u, back.data());
    EXPECT_EQ(back, bytes);

    const std::array<std::uint8_t, 16> key{9, 8, 7, 6, 5, 4, 3, 2, 1};
    const TShark shark(key);
    TShark::Block expected{};
    // Encipher on bytes must equal loading the word, enciphering it and storing the result, so the
    // byte order is all that the block functions add.
    TShark::StoreBlock(shark.EncipherWord(0xEFCDAB8967452301u), expected.data());
    EXPECT_EQ(shark.Encipher(bytes), expected);
    EXPECT_EQ(shark.Decipher(shark.Encipher(bytes)), bytes);
}

} // namespace
} // namespace brindor
