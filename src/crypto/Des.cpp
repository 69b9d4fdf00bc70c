#include "crypto/Des.h"

#include "base/Dialogs.h"
#include "base/Exceptions.h"

#include <cstddef>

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

constexpr std::array<std::uint8_t, 48> kExpansion = {
    32, 1,  2,  3,  4,  5,
    4,  5,  6,  7,  8,  9,
    8,  9,  10, 11, 12, 13,
    12, 13, 14, 15, 16, 17,
    16, 17, 18, 19, 20, 21,
    20, 21, 22, 23, 24, 25,
    24, 25, 26, 27, 28, 29,
    28, 29, 30, 31, 32, 1,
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

constexpr std::uint32_t Rotate28(std::uint32_t half, unsigned count)
{
    return ((half << count) | (half >> (28 - count))) & 0x0FFFFFFFu;
}

// Each S-box followed by permutation P, one table per box indexed by its
// 6-bit input: the round function then needs one look-up per box. Computed
// at compile time from the two published tables above.
using SpTables = std::array<std::array<std::uint32_t, 64>, 8>;

constexpr SpTables MakeSpTables()
{
    SpTables tables{};
    for (unsigned box = 0; box < 8; ++box) {
        for (unsigned input = 0; input < 64; ++input) {
            const unsigned row = ((input >> 4) & 2u) | (input & 1u);
            const unsigned column = (input >> 1) & 0x0Fu;
            const std::uint64_t nibble = kSBoxes[box][row][column];
            const std::uint64_t placed = nibble << (28 - 4 * box);
            tables[box][input] = static_cast<std::uint32_t>(Permute(placed, 32, kPermutationP));
        }
    }
    return tables;
}

constexpr SpTables kSpTables = MakeSpTables();

std::uint64_t BlockToWord(const Block& block)
{
    std::uint64_t word = 0;
    for (std::uint8_t byte : block)
        word = (word << 8) | byte;
    return word;
}

Block WordToBlock(std::uint64_t word)
{
    Block block{};
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>(word >> (56 - 8 * i));
    return block;
}

// The cipher function f(R, K) of FIPS 46.
std::uint32_t RoundFunction(std::uint32_t right, std::uint64_t roundKey)
{
    const std::uint64_t mixed = Permute(right, 32, kExpansion) ^ roundKey;
    std::uint32_t output = 0;
    for (unsigned box = 0; box < 8; ++box)
        output |= kSpTables[box][(mixed >> (42 - 6 * box)) & 0x3Fu];
    return output;
}

} // namespace

// ============================================================================
// Key schedule
// ============================================================================

// clang-format off
const PermutedChoice2 kFips46Pc2 = {
    14, 17, 11, 24, 1,  5,
    3,  28, 15, 6,  21, 10,
    23, 19, 12, 4,  26, 8,
    16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55,
    30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53,
    46, 42, 50, 36, 29, 32,
};

// Identical to kFips46Pc2 except the twelfth entry (19 where FIPS 46 has 10).
const PermutedChoice2 kReaderPc2 = {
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

KeySchedule MakeKeySchedule(const Block& key, const PermutedChoice2& pc2)
{
    const std::uint64_t selected = Permute(BlockToWord(key), 64, kPermutedChoice1);
    auto c = static_cast<std::uint32_t>(selected >> 28);
    auto d = static_cast<std::uint32_t>(selected & 0x0FFFFFFFu);

    KeySchedule schedule;
    for (std::size_t round = 0; round < 16; ++round) {
        c = Rotate28(c, kKeyShifts[round]);
        d = Rotate28(d, kKeyShifts[round]);
        const std::uint64_t reg = (std::uint64_t{c} << 28) | d;
        schedule.roundKeys[round] = Permute(reg, 56, pc2);
    }
    return schedule;
}

// ============================================================================
// Block function
// ============================================================================

Block CodeBlock(const KeySchedule& schedule, const Block& block, TActionType action)
{
    const std::uint64_t permuted = Permute(BlockToWord(block), 64, kInitialPermutation);
    auto left = static_cast<std::uint32_t>(permuted >> 32);
    auto right = static_cast<std::uint32_t>(permuted);

    for (std::size_t i = 0; i < 16; ++i) {
        const std::size_t round = action == TActionType::Encryption ? i : 15 - i;
        const std::uint32_t next = left ^ RoundFunction(right, schedule.roundKeys[round]);
        left = right;
        right = next;
    }

    // The halves are swapped once more before the final permutation.
    const std::uint64_t preOutput = (std::uint64_t{right} << 32) | left;
    return WordToBlock(Permute(preOutput, 64, kFinalPermutation));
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

    m_output.reserve((m_input.size() + 7) / 8 * 8);
    for (std::size_t start = 0; start < m_input.size(); start += 8) {
        des::Block block{};
        for (std::size_t i = 0; i < block.size() && start + i < m_input.size(); ++i)
            block[i] = static_cast<std::uint8_t>(m_input[start + i]);
        for (std::uint8_t byte : des::CodeBlock(schedule, block, m_action))
            m_output += static_cast<char>(byte);
    }
    m_hexOutput = BytesToHex(m_output);
}

} // namespace brindor
