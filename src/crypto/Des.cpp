#include "crypto/Des.h"

#include "base/Dialogs.h"
#include "base/Exceptions.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace brindor {

namespace {

// The codec's information messages (shown in English, as the readers' tool
// always did).
constexpr char kInputTooLong[] = "Input String Length Must Less 127 Character.";
constexpr char kHexInputTooLong[] = "HexInput String Length Must Less 255 Character.";
constexpr char kKeyTooLong[] = "Key String Length Must Less 9 Character.";

} // namespace

namespace des {

namespace {

// ============================================================================
// Tables
//
// All from FIPS 46 (Data Encryption Standard), Appendix 1 and Appendix 2.
// Bits are numbered from 1, the most significant bit of the first byte.
// ============================================================================

// clang-format off
constexpr std::array<std::uint8_t, 64> kInitialPermutation = {
    58, 50, 42, 34, 26, 18, 10, 2,
    60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6,
    64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1,
    59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5,
    63, 55, 47, 39, 31, 23, 15, 7,
};

constexpr std::array<std::uint8_t, 64> kFinalPermutation = {
    40, 8,  48, 16, 56, 24, 64, 32,
    39, 7,  47, 15, 55, 23, 63, 31,
    38, 6,  46, 14, 54, 22, 62, 30,
    37, 5,  45, 13, 53, 21, 61, 29,
    36, 4,  44, 12, 52, 20, 60, 28,
    35, 3,  43, 11, 51, 19, 59, 27,
    34, 2,  42, 10, 50, 18, 58, 26,
    33, 1,  41, 9,  49, 17, 57, 25,
};

constexpr std::array<std::uint8_t, 32> kPermutationP = {
    16, 7,  20, 21, 29, 12, 28, 17,
    1,  15, 23, 26, 5,  18, 31, 10,
    2,  8,  24, 14, 32, 27, 3,  9,
    19, 13, 30, 6,  22, 11, 4,  25,
};

// S1 to S8, each as 4 rows of 16 columns.
constexpr std::uint8_t kSBoxes[8][4][16] = {
    // S1
    {{14,  4, 13,  1,  2, 15, 11,  8,  3, 10,  6, 12,  5,  9,  0,  7},
     { 0, 15,  7,  4, 14,  2, 13,  1, 10,  6, 12, 11,  9,  5,  3,  8},
     { 4,  1, 14,  8, 13,  6,  2, 11, 15, 12,  9,  7,  3, 10,  5,  0},
     {15, 12,  8,  2,  4,  9,  1,  7,  5, 11,  3, 14, 10,  0,  6, 13}},
    // S2
    {{15,  1,  8, 14,  6, 11,  3,  4,  9,  7,  2, 13, 12,  0,  5, 10},
     { 3, 13,  4,  7, 15,  2,  8, 14, 12,  0,  1, 10,  6,  9, 11,  5},
     { 0, 14,  7, 11, 10,  4, 13,  1,  5,  8, 12,  6,  9,  3,  2, 15},
     {13,  8, 10,  1,  3, 15,  4,  2, 11,  6,  7, 12,  0,  5, 14,  9}},
    // S3
    {{10,  0,  9, 14,  6,  3, 15,  5,  1, 13, 12,  7, 11,  4,  2,  8},
     {13,  7,  0,  9,  3,  4,  6, 10,  2,  8,  5, 14, 12, 11, 15,  1},
     {13,  6,  4,  9,  8, 15,  3,  0, 11,  1,  2, 12,  5, 10, 14,  7},
     { 1, 10, 13,  0,  6,  9,  8,  7,  4, 15, 14,  3, 11,  5,  2, 12}},
    // S4
    {{ 7, 13, 14,  3,  0,  6,  9, 10,  1,  2,  8,  5, 11, 12,  4, 15},
     {13,  8, 11,  5,  6, 15,  0,  3,  4,  7,  2, 12,  1, 10, 14,  9},
     {10,  6,  9,  0, 12, 11,  7, 13, 15,  1,  3, 14,  5,  2,  8,  4},
     { 3, 15,  0,  6, 10,  1, 13,  8,  9,  4,  5, 11, 12,  7,  2, 14}},
    // S5
    {{ 2, 12,  4,  1,  7, 10, 11,  6,  8,  5,  3, 15, 13,  0, 14,  9},
     {14, 11,  2, 12,  4,  7, 13,  1,  5,  0, 15, 10,  3,  9,  8,  6},
     { 4,  2,  1, 11, 10, 13,  7,  8, 15,  9, 12,  5,  6,  3,  0, 14},
     {11,  8, 12,  7,  1, 14,  2, 13,  6, 15,  0,  9, 10,  4,  5,  3}},
    // S6
    {{12,  1, 10, 15,  9,  2,  6,  8,  0, 13,  3,  4, 14,  7,  5, 11},
     {10, 15,  4,  2,  7, 12,  9,  5,  6,  1, 13, 14,  0, 11,  3,  8},
     { 9, 14, 15,  5,  2,  8, 12,  3,  7,  0,  4, 10,  1, 13, 11,  6},
     { 4,  3,  2, 12,  9,  5, 15, 10, 11, 14,  1,  7,  6,  0,  8, 13}},
    // S7
    {{ 4, 11,  2, 14, 15,  0,  8, 13,  3, 12,  9,  7,  5, 10,  6,  1},
     {13,  0, 11,  7,  4,  9,  1, 10, 14,  3,  5, 12,  2, 15,  8,  6},
     { 1,  4, 11, 13, 12,  3,  7, 14, 10, 15,  6,  8,  0,  5,  9,  2},
     { 6, 11, 13,  8,  1,  4, 10,  7,  9,  5,  0, 15, 14,  2,  3, 12}},
    // S8
    {{13,  2,  8,  4,  6, 15, 11,  1, 10,  9,  3, 14,  5,  0, 12,  7},
     { 1, 15, 13,  8, 10,  3,  7,  4, 12,  5,  6, 11,  0, 14,  9,  2},
     { 7, 11,  4,  1,  9, 12, 14,  2,  0,  6, 10, 13, 15,  3,  5,  8},
     { 2,  1, 14,  7,  4, 10,  8, 13, 15, 12,  9,  0,  3,  5,  6, 11}},
};

// Permuted choice 1: 56 key bits out of 64 (the parity bits 8, 16, ... 64
// are left out).
constexpr std::array<std::uint8_t, 56> kPermutedChoice1 = {
    57, 49, 41, 33, 25, 17, 9,
    1,  58, 50, 42, 34, 26, 18,
    10, 2,  59, 51, 43, 35, 27,
    19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15,
    7,  62, 54, 46, 38, 30, 22,
    14, 6,  61, 53, 45, 37, 29,
    21, 13, 5,  28, 20, 12, 4,
};

// Left rotations of each 28-bit key half before rounds 1 to 16.
constexpr std::array<std::uint8_t, 16> kKeyShifts = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// clang-format on

// ============================================================================
// Helpers
// ============================================================================

// Picks the bits named by `table` (1 = most significant of the `width`-bit
// input) into a new value, the first entry becoming the most significant bit.
template <std::size_t N>
constexpr std::uint64_t Permute(std::uint64_t input, unsigned width, const std::array<std::uint8_t, N>& table)
{
    std::uint64_t output = 0;
    for (std::uint8_t bit : table)
        output = (output << 1) | ((input >> (width - bit)) & 1u);
    return output;
}

// The same selection as one look-up per 4-bit digit of the input: entry
// [n][v] is what digit n (0 = most significant) contributes when it is v.
template <std::size_t Digits> using DigitTables = std::array<std::array<std::uint64_t, 16>, Digits>;

template <std::size_t Digits, std::size_t N>
constexpr DigitTables<Digits> MakeDigitTables(const std::array<std::uint8_t, N>& table)
{
    constexpr unsigned width = 4 * Digits;
    DigitTables<Digits> tables{};
    for (unsigned n = 0; n < Digits; ++n)
        for (std::uint64_t v = 0; v < 16; ++v)
            tables[n][v] = Permute(v << (width - 4 - 4 * n), width, table);
    return tables;
}

template <std::size_t Digits>
constexpr std::uint64_t PermuteByDigits(std::uint64_t input, const DigitTables<Digits>& tables)
{
    constexpr unsigned width = 4 * Digits;
    std::uint64_t output = 0;
    for (unsigned n = 0; n < Digits; ++n)
        output |= tables[n][(input >> (width - 4 - 4 * n)) & 0x0Fu];
    return output;
}

constexpr std::uint32_t Rotate28(std::uint32_t half, unsigned count)
{
    return ((half << count) | (half >> (28 - count))) & 0x0FFFFFFFu;
}

// ============================================================================
// Table-driven rounds
//
// Both halves are kept rotated left by one bit (bit 32 of R in front of
// bit 1). Then the expansion needs no bit work: with r the rotated half,
// bits 2..7 of each byte of rotr(r, 4) are the inputs of S1, S3, S5, S7 and
// those of r itself the inputs of S2, S4, S6, S8. The round keys are packed
// to match (see PackRoundKey), and each S-box is merged with permutation P
// (and the same one-bit rotation) into one table.
// ============================================================================

// Indexed by a whole byte whose low six bits are the S-box input: the two
// high bits are ignored (each entry appears four times), which spares
// masking them off in the rounds. 8 KiB in all.
using SpTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr std::uint32_t RotateLeft32(std::uint32_t x, unsigned count)
{
    return (x << count) | (x >> (32 - count));
}

constexpr SpTables MakeSpTables()
{
    SpTables tables{};
    for (unsigned box = 0; box < 8; ++box) {
        for (unsigned index = 0; index < 256; ++index) {
            const unsigned input = index & 0x3Fu;
            const unsigned row = ((input >> 4) & 2u) | (input & 1u);
            const unsigned column = (input >> 1) & 0x0Fu;
            const std::uint64_t nibble = kSBoxes[box][row][column];
            const std::uint64_t placed = nibble << (28 - 4 * box);
            tables[box][index] = RotateLeft32(static_cast<std::uint32_t>(Permute(placed, 32, kPermutationP)), 1);
        }
    }
    return tables;
}

constexpr SpTables kSpTables = MakeSpTables();

// Round key bits 6i+1 .. 6i+6 feed S-box i+1. The first word holds the
// inputs of S1, S3, S5, S7 in the low six bits of its bytes (most
// significant byte first), the second those of S2, S4, S6, S8.
constexpr std::array<std::uint32_t, 2> PackRoundKey(std::uint64_t roundKey)
{
    const auto group = [roundKey](unsigned box) {
        return static_cast<std::uint32_t>((roundKey >> (42 - 6 * box)) & 0x3Fu);
    };
    return {group(0) << 24 | group(2) << 16 | group(4) << 8 | group(6),
            group(1) << 24 | group(3) << 16 | group(5) << 8 | group(7)};
}

// Swaps the bits of `a` selected by `mask` with the bits of `b` `shift`
// places lower: the steps of the initial and final permutations.
constexpr void SwapBits(std::uint32_t& a, std::uint32_t& b, unsigned shift, std::uint32_t mask)
{
    const std::uint32_t t = ((a >> shift) ^ b) & mask;
    b ^= t;
    a ^= t << shift;
}

// The initial permutation (a bit transposition, done as five exchanges of
// bit groups), leaving both halves rotated left by one.
constexpr void InitialPermutation(std::uint32_t& left, std::uint32_t& right)
{
    SwapBits(left, right, 4, 0x0F0F0F0Fu);
    SwapBits(left, right, 16, 0x0000FFFFu);
    SwapBits(right, left, 2, 0x33333333u);
    SwapBits(right, left, 8, 0x00FF00FFu);
    right = RotateLeft32(right, 1);
    const std::uint32_t t = (left ^ right) & 0xAAAAAAAAu;
    left ^= t;
    right ^= t;
    left = RotateLeft32(left, 1);
}

// The inverse of InitialPermutation, from the rotated halves.
constexpr void FinalPermutation(std::uint32_t& left, std::uint32_t& right)
{
    left = RotateLeft32(left, 31);
    const std::uint32_t t = (left ^ right) & 0xAAAAAAAAu;
    left ^= t;
    right ^= t;
    right = RotateLeft32(right, 31);
    SwapBits(right, left, 8, 0x00FF00FFu);
    SwapBits(right, left, 2, 0x33333333u);
    SwapBits(left, right, 16, 0x0000FFFFu);
    SwapBits(left, right, 4, 0x0F0F0F0Fu);
}

// Both permutations are linear in the bits, so agreeing with the published
// tables on the 64 single-bit blocks proves them equal to the tables.
constexpr bool BitExchangesMatchTheTables()
{
    for (unsigned bit = 0; bit < 64; ++bit) {
        const std::uint64_t unit = std::uint64_t{1} << bit;
        const std::uint64_t ip = Permute(unit, 64, kInitialPermutation);
        auto left = static_cast<std::uint32_t>(unit >> 32);
        auto right = static_cast<std::uint32_t>(unit);
        InitialPermutation(left, right);
        if (left != RotateLeft32(static_cast<std::uint32_t>(ip >> 32), 1) ||
            right != RotateLeft32(static_cast<std::uint32_t>(ip), 1))
            return false;

        const std::uint64_t fp = Permute(unit, 64, kFinalPermutation);
        left = RotateLeft32(static_cast<std::uint32_t>(unit >> 32), 1);
        right = RotateLeft32(static_cast<std::uint32_t>(unit), 1);
        FinalPermutation(left, right);
        if (left != static_cast<std::uint32_t>(fp >> 32) || right != static_cast<std::uint32_t>(fp))
            return false;
    }
    return true;
}
static_assert(BitExchangesMatchTheTables());

// f(R, K) XORed into the other half; `right` is the rotated half, `key`
// the two packed words of the round key.
inline void Round(std::uint32_t& left, std::uint32_t right, const std::uint32_t* key)
{
    const std::uint32_t odd = RotateLeft32(right, 28) ^ key[0];
    const std::uint32_t even = right ^ key[1];
    left ^= kSpTables[0][odd >> 24] ^ kSpTables[1][even >> 24] ^ kSpTables[2][(odd >> 16) & 0xFFu] ^
            kSpTables[3][(even >> 16) & 0xFFu] ^ kSpTables[4][(odd >> 8) & 0xFFu] ^ kSpTables[5][(even >> 8) & 0xFFu] ^
            kSpTables[6][odd & 0xFFu] ^ kSpTables[7][even & 0xFFu];
}

inline std::uint32_t LoadBigEndian32(const std::uint8_t* bytes)
{
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

inline void StoreBigEndian32(std::uint32_t word, std::uint8_t* bytes)
{
    bytes[0] = static_cast<std::uint8_t>(word >> 24);
    bytes[1] = static_cast<std::uint8_t>(word >> 16);
    bytes[2] = static_cast<std::uint8_t>(word >> 8);
    bytes[3] = static_cast<std::uint8_t>(word);
}

// `Lanes` independent blocks from `in` to `out` (which may be the same
// bytes), their rounds interleaved so that the processor overlaps their
// look-ups.
template <TActionType Action, std::size_t Lanes>
inline void Crypt(const KeySchedule& schedule, const std::uint8_t* in, std::uint8_t* out)
{
    std::uint32_t left[Lanes];
    std::uint32_t right[Lanes];
    for (std::size_t lane = 0; lane < Lanes; ++lane) {
        left[lane] = LoadBigEndian32(in + 8 * lane);
        right[lane] = LoadBigEndian32(in + 8 * lane + 4);
        InitialPermutation(left[lane], right[lane]);
    }

    const std::uint32_t* keys = schedule.packedKeys.data();
#pragma GCC unroll 8
    for (std::size_t i = 0; i < 16; i += 2) {
        const std::uint32_t* first = Action == TActionType::Encryption ? keys + 2 * i : keys + 30 - 2 * i;
        const std::uint32_t* second = Action == TActionType::Encryption ? keys + 2 * i + 2 : keys + 28 - 2 * i;
        for (std::size_t lane = 0; lane < Lanes; ++lane)
            Round(left[lane], right[lane], first);
        for (std::size_t lane = 0; lane < Lanes; ++lane)
            Round(right[lane], left[lane], second);
    }

    for (std::size_t lane = 0; lane < Lanes; ++lane) {
        // The halves are swapped once more before the final permutation.
        FinalPermutation(right[lane], left[lane]);
        StoreBigEndian32(right[lane], out + 8 * lane);
        StoreBigEndian32(left[lane], out + 8 * lane + 4);
    }
}

template <TActionType Action>
void CryptBlocks(const KeySchedule& schedule, const std::uint8_t* in, std::uint8_t* out, std::size_t blocks)
{
    constexpr std::size_t kLanes = 4;
    std::size_t block = 0;
    for (; block + kLanes <= blocks; block += kLanes)
        Crypt<Action, kLanes>(schedule, in + 8 * block, out + 8 * block);
    for (; block < blocks; ++block)
        Crypt<Action, 1>(schedule, in + 8 * block, out + 8 * block);
}

// ============================================================================
// Key schedule tables
// ============================================================================

constexpr DigitTables<16> kPc1Tables = MakeDigitTables<16>(kPermutedChoice1);

} // namespace

// clang-format off
constexpr PermutedChoice2 kFips46Pc2Table = {
    14, 17, 11, 24, 1,  5,
    3,  28, 15, 6,  21, 10,
    23, 19, 12, 4,  26, 8,
    16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55,
    30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53,
    46, 42, 50, 36, 29, 32,
};

// Identical to the published table except the twelfth entry (19 where
// FIPS 46 has 10).
constexpr PermutedChoice2 kReaderPc2Table = {
    14, 17, 11, 24, 1,  5,
    3,  28, 15, 6,  21, 19, // FIPS 46: 10
    23, 19, 12, 4,  26, 8,
    16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55,
    30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53,
    46, 42, 50, 36, 29, 32,
};
// clang-format on

const PermutedChoice2 kFips46Pc2 = kFips46Pc2Table;
const PermutedChoice2 kReaderPc2 = kReaderPc2Table;

namespace {

constexpr DigitTables<14> kFips46Pc2Tables = MakeDigitTables<14>(kFips46Pc2Table);
constexpr DigitTables<14> kReaderPc2Tables = MakeDigitTables<14>(kReaderPc2Table);

} // namespace

// ============================================================================
// Key schedule
// ============================================================================

KeySchedule MakeKeySchedule(const Block& key, const PermutedChoice2& pc2)
{
    std::uint64_t keyWord = 0;
    for (std::uint8_t byte : key)
        keyWord = (keyWord << 8) | byte;
    const std::uint64_t selected = PermuteByDigits(keyWord, kPc1Tables);
    auto c = static_cast<std::uint32_t>(selected >> 28);
    auto d = static_cast<std::uint32_t>(selected & 0x0FFFFFFFu);

    // The two tables in use have look-up forms; any other goes bit by bit.
    const DigitTables<14>* tables = nullptr;
    if (pc2 == kReaderPc2Table)
        tables = &kReaderPc2Tables;
    else if (pc2 == kFips46Pc2Table)
        tables = &kFips46Pc2Tables;

    KeySchedule schedule;
    for (std::size_t round = 0; round < 16; ++round) {
        c = Rotate28(c, kKeyShifts[round]);
        d = Rotate28(d, kKeyShifts[round]);
        const std::uint64_t reg = (std::uint64_t{c} << 28) | d;
        const std::uint64_t roundKey = tables != nullptr ? PermuteByDigits(reg, *tables) : Permute(reg, 56, pc2);
        schedule.roundKeys[round] = roundKey;
        const std::array<std::uint32_t, 2> packed = PackRoundKey(roundKey);
        schedule.packedKeys[2 * round] = packed[0];
        schedule.packedKeys[2 * round + 1] = packed[1];
    }
    return schedule;
}

// ============================================================================
// Block function
// ============================================================================

Block CodeBlock(const KeySchedule& schedule, const Block& block, TActionType action)
{
    Block out;
    if (action == TActionType::Encryption)
        Crypt<TActionType::Encryption, 1>(schedule, block.data(), out.data());
    else
        Crypt<TActionType::Decryption, 1>(schedule, block.data(), out.data());
    return out;
}

void CodeBlocks(const KeySchedule& schedule, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                TActionType action)
{
    const std::size_t blocks = std::min(in.size(), out.size()) / 8;
    if (action == TActionType::Encryption)
        CryptBlocks<TActionType::Encryption>(schedule, in.data(), out.data(), blocks);
    else
        CryptBlocks<TActionType::Decryption>(schedule, in.data(), out.data(), blocks);
}

} // namespace des

// ============================================================================
// Hexadecimal forms
// ============================================================================

std::string BytesToHex(const std::string& bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        const auto code = static_cast<unsigned char>(ch);
        hex += kDigits[code >> 4];
        hex += kDigits[code & 0x0Fu];
    }
    return hex;
}

namespace {

int HexDigitValue(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    return -1;
}

} // namespace

std::string HexToBytes(const std::string& hex)
{
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int high = HexDigitValue(hex[i]);
        const int low = HexDigitValue(hex[i + 1]);
        // Each pair is read as the integer "$" + pair; the error names it so.
        if (high < 0 || low < 0)
            throw EConvertError::NotAnInteger("$" + hex.substr(i, 2));
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

// ============================================================================
// TEncryption
// ============================================================================

void TEncryption::SetInput(const std::string& value)
{
    if (value.size() > kMaxInputLength) {
        Dialogs().ShowMessage(kInputTooLong);
        return;
    }
    m_input = value;
    m_hexInput = BytesToHex(value);
}

void TEncryption::SetHexInput(const std::string& value)
{
    if (value.size() > kMaxHexInputLength) {
        Dialogs().ShowMessage(kHexInputTooLong);
        return;
    }
    m_hexInput = value;
    m_input = HexToBytes(value);
}

void TEncryption::SetOutput(const std::string& value)
{
    m_output = value;
    m_hexOutput = BytesToHex(value);
}

void TEncryption::SetHexOutput(const std::string& value)
{
    m_hexOutput = value;
    m_output = HexToBytes(value);
}

void TEncryption::SetKey(const std::string& value)
{
    if (value.size() > kMaxKeyLength) {
        Dialogs().ShowMessage(kKeyTooLong);
        return;
    }
    m_key = value;
}

void TEncryption::Execute()
{
    m_output.clear();
    if (m_key.empty())
        m_key = kDefaultDesKey;

    // Short keys and the last partial block are filled with zero bytes.
    des::Block keyBlock{};
    for (std::size_t i = 0; i < m_key.size(); ++i)
        keyBlock[i] = static_cast<std::uint8_t>(m_key[i]);
    const des::KeySchedule schedule = des::MakeKeySchedule(keyBlock, des::kReaderPc2);

    // The input with its last block padded, coded in place.
    std::vector<std::uint8_t> blocks((m_input.size() + 7) / 8 * 8, 0);
    std::copy(m_input.begin(), m_input.end(), blocks.begin());
    des::CodeBlocks(schedule, blocks, blocks, m_action);
    m_output.assign(blocks.begin(), blocks.end());
    m_hexOutput = BytesToHex(m_output);
}

} // namespace brindor
