/*
 * Checks the DES block codec against known answers, against a plain bit-at-a-time DES kept in this
 * file, and then checks TEncryption, which wraps it. A key schedule is built from an 8-byte key
 * and a PC-2 table, either the published one or the readers' variant that differs in its twelfth
 * entry. CodeBlock or CodeBlocks then applies that schedule in either direction. Random cases draw
 * from an mt19937 seeded by TestSeed, and SeedTrace puts the seed into every failure so a run can
 * be repeated. TEncryption is driven through its string properties and Execute, while
 * RecordingDialogs collects the messages it raises when a length limit is exceeded.
 */
#include "crypto/Des.h"

#include "base/Exceptions.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace brindor {
namespace {

using des::Block;

using test::SeedTrace;
using test::TestSeed;

// Each byte takes the low 8 bits of one mt19937 draw, so a given seed always yields the same
// blocks in the same order. Tests that share one generator therefore depend on the order of their
// draws.
Block RandomBlock(std::mt19937& random)
{
    Block block{};
    for (auto& byte : block)
        byte = static_cast<std::uint8_t>(random());
    return block;
}

// Precondition: hex holds at least 16 digits, because every one of the eight block bytes is read
// from the decoded string.
Block BlockFromHex(const std::string& hex)
{
    const std::string bytes = HexToBytes(hex);
    Block block{};
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>(bytes[i]);
    return block;
}

// BytesToHex writes uppercase, which is why the expected literals in this file are uppercase.
std::string BlockToHex(const Block& block)
{
    return BytesToHex(std::string(block.begin(), block.end()));
}

// Builds the schedule under the given PC-2, then codes one block, with hex on both sides so
// failures print readably. For example, key 133457799BBCDFF1 with block 0123456789ABCDEF enciphers
// under the published table to 85E813540F0AB405.
std::string CodeHex(const std::string& keyHex, const std::string& blockHex, TActionType action,
                    const des::PermutedChoice2& pc2)
{
    const des::KeySchedule schedule = des::MakeKeySchedule(BlockFromHex(keyHex), pc2);
    return BlockToHex(des::CodeBlock(schedule, BlockFromHex(blockHex), action));
}

// One known-answer row. pc2 points at one of the namespace-level tables, so rows can be written
// inline in testing::Values.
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

// Lets gtest print a row by its name instead of dumping its pointers.
void PrintTo(const BlockVector& v, std::ostream* out)
{
    *out << v.name;
}

// ---------------------------------------------------------------------------
// The unchanged algorithm first: with the published PC-2, the block function
// must be FIPS 46 DES.
// ---------------------------------------------------------------------------

class DesKnownAnswer : public testing::TestWithParam<BlockVector> {};

// Each row is checked in both directions: plain to cipher under the key, and cipher back to plain.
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
    // x serves as both key and block at each step, so every step also tests a freshly derived key
    // schedule.
    std::string x = "9474B8E8C73BCA7D";
    for (int i = 0; i < 16; ++i)
        x = CodeHex(x, x, i % 2 == 0 ? TActionType::Encryption : TActionType::Decryption, des::kFips46Pc2);
    EXPECT_EQ(x, "1B1A2DDB4C642438");
}

// PC-1 never selects a bit numbered as a multiple of 8. The low bit of each key byte therefore
// never reaches the round keys, so changing those bits changes nothing.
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
    // Index 11 is the twelfth entry; SCOPED_TRACE shows the 1-based number so a failure names the
    // entry as the tables do.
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

// The test expects position 12 of each reader round key to equal position 14 of the published one,
// with all other positions unchanged.
TEST(ReaderPc2, RoundKeysAreThePublishedOnesWithBit12CopiedFromBit14)
{
    // Bits numbered 1..48 from the most significant.
    const auto bit = [](std::uint64_t roundKey, unsigned n) { return (roundKey >> (48 - n)) & 1u; };
    // Four keys, including all ones, so both a set and a clear bit 14 occur across the rounds.
    for (const char* keyHex : {"133457799BBCDFF1", "0123456789ABCDEF", "FFFFFFFFFFFFFFFF", "4B61762050756F20"}) {
        SCOPED_TRACE(keyHex);
        const auto published = des::MakeKeySchedule(BlockFromHex(keyHex), des::kFips46Pc2);
        const auto reader = des::MakeKeySchedule(BlockFromHex(keyHex), des::kReaderPc2);
        for (std::size_t r = 0; r < 16; ++r) {
            SCOPED_TRACE(r + 1);
            const std::uint64_t bit12 = std::uint64_t{1} << (48 - 12);
            // Clears position 12 of the published key, then moves bit 14's value there: shifting
            // left by 36 (that is, 48 − 12) lands it on position 12.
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

// For each of 200 random pairs, the reader schedule must decipher what it enciphered; ASSERT stops
// at the first failure and prints the key. Separately, the published schedule must fail to recover
// the plaintext for more than 180 pairs (200 × 9 / 10), which means at least 181.
TEST(ReaderDes, DeciphersWhatItEnciphersAndDiffersFromPublishedDesForMostKeys)
{
    const std::uint32_t seed = test::TestSeed();
    SCOPED_TRACE(test::SeedTrace(seed));
    std::mt19937 random(seed);
    constexpr int kTrials = 200;
    int differing = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        const Block key = RandomBlock(random);
        const Block plain = RandomBlock(random);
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
// The table-driven block function against a plain DES that follows the
// published description one bit at a time (kept here, independent of the
// codec's tables and tricks).
// ---------------------------------------------------------------------------

namespace plain {

using Bits = std::vector<std::uint8_t>; // one bit per element, bit 1 first

// clang-format off
constexpr std::uint8_t kInitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// Expansion maps 32 bits to 48 as 1-based source positions. Edge bits repeat, so each 6-bit group
// overlaps its neighbours, and the first and last entries wrap around to 32 and 1.
constexpr std::uint8_t kExpansion[48] = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11, 12, 13, 12, 13, 14, 15, 16, 17,
    16, 17, 18, 19, 20, 21, 20, 21, 22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
// Permutation P is applied to the 32 concatenated S-box output bits.
constexpr std::uint8_t kPermutationP[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6, 22, 11, 4, 25};
// PC-1 takes 56 of the 64 key bits; its first 28 entries form C and its last 28 form D.
constexpr std::uint8_t kPermutedChoice1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43, 35, 27, 19, 11, 3,
    60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22, 14, 6,  61, 53, 45, 37,
    29, 21, 13, 5,  28, 20, 12, 4};
// Left rotations per round for both C and D. Four 1s and twelve 2s sum to 28, so each half is back
// at its start after round 16.
constexpr int kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// Each box holds 64 entries in row-major order, 4 rows of 16 columns, indexed as 16 × row + column
// in CipherFunction.
constexpr std::uint8_t kSBoxes[8][64] = {
    {14, 4,  13, 1,  2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6,  12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0,  15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7,  2,  13, 12, 0,  5,  10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5,  0,  14, 7,  11, 10, 4,  13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2,  8,  5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7,  2,  12, 1,  10, 14, 9,  10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4,  3,  15, 0,  6,  10, 1,  13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};
// clang-format on

template <std::size_t N> Bits Select(const Bits& in, const std::uint8_t (&table)[N])
{
    // Tables are 1-based, so every entry must lie in 1..in.size(); out[i] takes input bit
    // table[i].
    Bits out(N);
    for (std::size_t i = 0; i < N; ++i)
        out[i] = in[table[i] - 1u];
    return out;
}

// The same selection for a PC-2 array, whose length comes from the array type instead of a
// template size.
Bits Select(const Bits& in, const des::PermutedChoice2& table)
{
    Bits out(table.size());
    for (std::size_t i = 0; i < table.size(); ++i)
        out[i] = in[table[i] - 1u];
    return out;
}

// Bit 1 is the most significant bit of byte 0; for example, a first byte of 0x80 gives 1 followed
// by seven 0s.
Bits ToBits(const Block& block)
{
    Bits bits;
    for (std::uint8_t byte : block)
        for (int i = 7; i >= 0; --i)
            bits.push_back(static_cast<std::uint8_t>((byte >> i) & 1));
    return bits;
}

// Inverse of ToBits. It expects exactly 64 bits and ORs each one into its byte from the most
// significant end.
Block FromBits(const Bits& bits)
{
    Block block{};
    for (std::size_t i = 0; i < 64; ++i)
        block[i / 8] = static_cast<std::uint8_t>(block[i / 8] | bits[i] << (7 - i % 8));
    return block;
}

// a is taken by value and returned changed; b must be at least as long as a.
Bits Xor(Bits a, const Bits& b)
{
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] ^= b[i];
    return a;
}

// After PC-1, C and D are rotated left for each round and joined, C first, into a 56-bit register.
// PC-2 picks 48 positions from that register, so the readers' table reading position 19 instead of
// 10 changes exactly one round-key bit.
std::vector<Bits> RoundKeys(const Block& key, const des::PermutedChoice2& pc2)
{
    const Bits selected = Select(ToBits(key), kPermutedChoice1);
    Bits c(selected.begin(), selected.begin() + 28);
    Bits d(selected.begin() + 28, selected.end());
    std::vector<Bits> keys;
    for (int shift : kShifts) {
        // std::rotate brings element [shift] to the front, which is a left rotation by shift.
        std::rotate(c.begin(), c.begin() + shift, c.end());
        std::rotate(d.begin(), d.begin() + shift, d.end());
        Bits reg = c;
        reg.insert(reg.end(), d.begin(), d.end());
        keys.push_back(Select(reg, pc2));
    }
    return keys;
}

// Expands the right half, mixes in the round key, and maps each 6-bit group through its box. The
// outer bits give the row and the inner four give the column. For example, 101101 gives row 3,
// column 6 and index 54.
Bits CipherFunction(const Bits& right, const Bits& roundKey)
{
    const Bits mixed = Xor(Select(right, kExpansion), roundKey);
    Bits substituted;
    for (std::size_t box = 0; box < 8; ++box) {
        const std::uint8_t* in = &mixed[6 * box];
        const int row = in[0] * 2 + in[5];
        const int column = in[1] * 8 + in[2] * 4 + in[3] * 2 + in[4];
        const int value = kSBoxes[box][16 * row + column];
        // Appends the four output bits most significant first, keeping the bit-1-first layout used
        // throughout.
        for (int i = 3; i >= 0; --i)
            substituted.push_back(static_cast<std::uint8_t>((value >> i) & 1));
    }
    return Select(substituted, kPermutationP);
}

// Decryption runs the same 16 rounds with the round keys in reverse order; nothing else changes.
Block Code(const Block& key, const Block& block, const des::PermutedChoice2& pc2, TActionType action)
{
    std::vector<Bits> keys = RoundKeys(key, pc2);
    if (action == TActionType::Decryption)
        std::reverse(keys.begin(), keys.end());
    const Bits permuted = Select(ToBits(block), kInitialPermutation);
    Bits left(permuted.begin(), permuted.begin() + 32);
    Bits right(permuted.begin() + 32, permuted.end());
    for (const Bits& roundKey : keys) {
        Bits next = Xor(left, CipherFunction(right, roundKey));
        left = right;
        right = next;
    }
    // R16 L16 through the final permutation, the inverse of the initial one.
    Bits preOutput = right;
    preOutput.insert(preOutput.end(), left.begin(), left.end());
    Bits output(64);
    // Writing preOutput[i] to position kInitialPermutation[i] applies the inverse permutation
    // without a second table. For example, IP[0] = 58, so pre-output bit 1 lands at output bit 58.
    for (std::size_t i = 0; i < 64; ++i)
        output[kInitialPermutation[i] - 1u] = preOutput[i];
    return FromBits(output);
}

// The first bit becomes the most significant. A 48-bit round key therefore fills the low 48 bits,
// in the layout the comparison with KeySchedule::roundKeys expects.
std::uint64_t ToWord(const Bits& bits)
{
    std::uint64_t word = 0;
    for (std::uint8_t bit : bits)
        word = word << 1 | bit;
    return word;
}

} // namespace plain

// The reference must itself reproduce the worked example before its agreement with the codec means
// anything.
TEST(PlainDes, ReproducesThePublishedWorkedExample)
{
    EXPECT_EQ(BlockToHex(plain::Code(BlockFromHex("133457799BBCDFF1"), BlockFromHex("0123456789ABCDEF"),
                                     des::kFips46Pc2, TActionType::Encryption)),
              "85E813540F0AB405");
}

struct Pc2Case {
    const char* name;
    const des::PermutedChoice2* pc2;
};

void PrintTo(const Pc2Case& c, std::ostream* out)
{
    *out << c.name;
}

// seed is declared before random, so the generator is built from an already initialised seed; each
// test gets its own generator.
class DesAgainstPlainDes : public testing::TestWithParam<Pc2Case> {
protected:
    const des::PermutedChoice2& Pc2() const { return *GetParam().pc2; }
    const std::uint32_t seed = TestSeed();
    std::mt19937 random{seed};
};

// For 64 keys, all 16 round keys are compared as words first, then 16 random blocks in each
// direction. ASSERT stops at the first mismatch so the traces name it.
TEST_P(DesAgainstPlainDes, RoundKeysAndBlocksInBothDirections)
{
    SCOPED_TRACE(SeedTrace(seed));
    for (int k = 0; k < 64; ++k) {
        const Block key = RandomBlock(random);
        SCOPED_TRACE("key " + BlockToHex(key));
        const des::KeySchedule schedule = des::MakeKeySchedule(key, Pc2());
        const std::vector<plain::Bits> roundKeys = plain::RoundKeys(key, Pc2());
        for (std::size_t r = 0; r < 16; ++r)
            ASSERT_EQ(schedule.roundKeys[r], plain::ToWord(roundKeys[r])) << "round " << r + 1;
        for (int b = 0; b < 16; ++b) {
            const Block block = RandomBlock(random);
            for (TActionType action : {TActionType::Encryption, TActionType::Decryption})
                ASSERT_EQ(BlockToHex(des::CodeBlock(schedule, block, action)),
                          BlockToHex(plain::Code(key, block, Pc2(), action)))
                    << "block " << BlockToHex(block)
                    << (action == TActionType::Encryption ? " enciphered" : " deciphered");
        }
    }
}

// Blocks coded several at a time (in place or into another buffer) are
// coded one by one, whatever their number; a trailing partial block is left
// as it was.
TEST_P(DesAgainstPlainDes, ManyBlocksAtOnceAreEachBlockOnItsOwn)
{
    SCOPED_TRACE(SeedTrace(seed));
    // Counts include zero and values on each side of 4, 8 and 16 blocks.
    for (std::size_t blocks : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 16u, 17u}) {
        for (TActionType action : {TActionType::Encryption, TActionType::Decryption}) {
            const Block key = RandomBlock(random);
            // 0 to 7 trailing bytes that do not form a whole block.
            const std::size_t tail = random() % 8;
            std::vector<std::uint8_t> in(8 * blocks + tail);
            for (auto& byte : in)
                byte = static_cast<std::uint8_t>(random());
            // The expected buffer is coded block by block with the reference, and its tail stays
            // as it was in the input.
            std::vector<std::uint8_t> expected = in;
            for (std::size_t i = 0; i < blocks; ++i) {
                Block block{};
                std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(8 * i), 8, block.begin());
                const Block coded = plain::Code(key, block, Pc2(), action);
                std::copy(coded.begin(), coded.end(), expected.begin() + static_cast<std::ptrdiff_t>(8 * i));
            }
            SCOPED_TRACE(std::to_string(blocks) + " blocks and " + std::to_string(tail) + " bytes, key " +
                         BlockToHex(key) + (action == TActionType::Encryption ? ", enciphered" : ", deciphered"));

            const des::KeySchedule schedule = des::MakeKeySchedule(key, Pc2());
            // Filled with 0xA5 so any whole block left unwritten shows up. The tail is copied from
            // the input beforehand, since the expected buffer holds the input's tail there.
            std::vector<std::uint8_t> out(in.size(), 0xA5);
            std::copy(in.end() - static_cast<std::ptrdiff_t>(tail), in.end(),
                      out.end() - static_cast<std::ptrdiff_t>(tail));
            des::CodeBlocks(schedule, in, out, action);
            EXPECT_EQ(out, expected);

            // The same vector is passed as both source and destination, which checks coding in
            // place.
            std::vector<std::uint8_t> inPlace = in;
            des::CodeBlocks(schedule, inPlace, inPlace, action);
            EXPECT_EQ(inPlace, expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothTables, DesAgainstPlainDes,
                         testing::Values(Pc2Case{"Published", &des::kFips46Pc2}, Pc2Case{"Readers", &des::kReaderPc2}),
                         CaseName<Pc2Case>);

// A table other than the two in use is taken bit by bit; it must still be
// the table that decides.
TEST(PlainDes, AgreesForAnyOtherPermutedChoice2)
{
    // A shuffle of the published table is still a permutation of the same register positions.
    // Agreement on it shows the codec reads whatever table it is given, not a built-in one.
    const std::uint32_t seed = TestSeed();
    SCOPED_TRACE(SeedTrace(seed));
    std::mt19937 random(seed);
    des::PermutedChoice2 shuffled = des::kFips46Pc2;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    for (int k = 0; k < 16; ++k) {
        const Block key = RandomBlock(random);
        const Block block = RandomBlock(random);
        const des::KeySchedule schedule = des::MakeKeySchedule(key, shuffled);
        for (TActionType action : {TActionType::Encryption, TActionType::Decryption})
            ASSERT_EQ(BlockToHex(des::CodeBlock(schedule, block, action)),
                      BlockToHex(plain::Code(key, block, shuffled, action)))
                << "key " << BlockToHex(key) << ", block " << BlockToHex(block);
    }
}

// ---------------------------------------------------------------------------
// Hexadecimal forms
// ---------------------------------------------------------------------------

TEST(HexForms, BytesToHexWritesTwoUppercaseDigitsPerByte)
{
    EXPECT_EQ(BytesToHex(""), "");
    EXPECT_EQ(BytesToHex(std::string("\x00\x0A\xAB\xFF", 4)), "000AABFF");
}

// "7" alone yields nothing, and the final digit of "00aBfF3" is dropped, leaving three bytes.
TEST(HexForms, HexToBytesReadsPairsOfEitherCaseAndIgnoresAnOddDigit)
{
    EXPECT_EQ(HexToBytes(""), "");
    EXPECT_EQ(HexToBytes("7"), "");
    EXPECT_EQ(HexToBytes("00aBfF3"), std::string("\x00\xAB\xFF", 3));
}

TEST(HexForms, HexToBytesRejectsANonHexadecimalPairByName)
{
    // Each bad pair follows a valid "41", so the error comes from the second pair. The message
    // quotes the pair prefixed with '$'.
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
    // Declared before codec, so it is constructed first and destroyed last.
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
    // The test also fixes Decryption's numeric value as 1.
    EXPECT_EQ(static_cast<int>(TActionType::Decryption), 1);
}

// With an empty key, Execute uses the default key and stores it in Key, so setting that key
// explicitly gives the same output. The result equals the DefaultKeyDigits row of the readers'
// variant.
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

// "1234567" gains one zero byte. For "123456789", the first block matches the 8-byte case and the
// second is "9" followed by seven zero bytes.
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

// Output held from before is replaced by an empty result.
TEST_F(Encryption, EmptyInputGivesEmptyOutput)
{
    codec.SetOutput("stale");
    codec.Execute();
    EXPECT_EQ(codec.Output(), "");
    EXPECT_EQ(codec.HexOutput(), "");
}

// A 3-byte key behaves exactly like the same bytes followed by five zero bytes.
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

// Output length is rounded up to a whole block: (length + 7) / 8 × 8, so 17 gives 24. The reverse
// pass uses forward.Key(), which holds the default key when the given key was empty. It also goes
// through hex, since cipher text is arbitrary bytes.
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
    // None of these lengths triggers a limit message.
    EXPECT_TRUE(dialogs.messages.empty());
}

// Member pointers let one test drive each property; longest is the largest length the property
// accepts.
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

// At the limit, the value is kept with no message. One byte more leaves the value and HexInput
// unchanged and records exactly one message.
TEST_P(EncryptionLimits, AcceptsTheLongestAndRefusesOneMoreWithItsMessage)
{
    const LengthLimit& limit = GetParam();
    TEncryption codec;
    const std::string accepted(limit.longest, 'A');
    (codec.*limit.set)(accepted);
    EXPECT_EQ((codec.*limit.get)(), accepted);
    EXPECT_TRUE(dialogs.messages.empty());

    // A refused set must leave the hex form unchanged as well as the plain one.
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

// The refused 128-character input keeps "12345678", so Execute still yields the default-key cipher
// text.
TEST_F(Encryption, RefusedInputLeavesTheOldInputForExecute)
{
    codec.SetInput("12345678");
    codec.SetInput(std::string(128, 'x'));
    codec.Execute();
    EXPECT_EQ(codec.HexOutput(), "8E7139BDAA24F719");
    EXPECT_EQ(dialogs.messages.size(), 1u);
}

// The hex setter keeps the caller's case ("4b61"), while setting the plain text regenerates the
// hex in uppercase.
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

// The bad hex text is stored before the conversion throws, so the hex and plain forms disagree
// afterwards.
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

// 600 'a' digits decode to 300 bytes of 0xAA with no limit message.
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
