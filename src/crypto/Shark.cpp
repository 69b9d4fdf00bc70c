#include "crypto/Shark.h"

#include <cstddef>
#include <utility>

namespace brindor {

// ---------------------------------------------------------------------------
// Field arithmetic: GF(2^8) modulo x^8 + x^7 + x^6 + x^5 + x^4 + x^2 + 1
// ---------------------------------------------------------------------------
namespace {

constexpr unsigned kReductionPolynomial = 0x1F5;

using Matrix = std::array<std::array<std::uint8_t, 8>, 8>;
using ByteTable = std::array<std::uint8_t, 256>;
// For each input byte position j, the output word that byte x contributes:
// a column of the matrix times the S-box value of x.
using LayerTable = std::array<std::array<std::uint64_t, 256>, 8>;

constexpr std::uint8_t FieldMultiply(std::uint8_t a, std::uint8_t b)
{
    unsigned result = 0;
    unsigned x = a;
    for (unsigned y = b; y != 0; y >>= 1) {
        if (y & 1u)
            result ^= x;
        x <<= 1;
        if (x & 0x100u)
            x ^= kReductionPolynomial;
    }
    return static_cast<std::uint8_t>(result);
}

constexpr std::uint8_t Power(std::uint8_t x, unsigned exponent)
{
    std::uint8_t result = 1;
    for (; exponent != 0; exponent >>= 1) {
        if (exponent & 1u)
            result = FieldMultiply(result, x);
        x = FieldMultiply(x, x);
    }
    return result;
}

// x^254 is the inverse of x in a field of 256 elements (and 0 maps to 0).
constexpr std::uint8_t Inverse(std::uint8_t x)
{
    return Power(x, 254);
}

// Byte i of a word, byte 0 being the most significant.
constexpr std::uint8_t ByteOf(std::uint64_t word, int i)
{
    return static_cast<std::uint8_t>(word >> (56 - 8 * i));
}

constexpr std::uint64_t PlaceByte(std::uint8_t value, int i)
{
    return static_cast<std::uint64_t>(value) << (56 - 8 * i);
}

// ---------------------------------------------------------------------------
// Fixed tables: S-box, diffusion matrices and the round layers built from
// them, all computed at compile time
// ---------------------------------------------------------------------------

// The S-box's linear map, as the images of the single bits 0x01 .. 0x80,
// and the constant added after it.
constexpr std::array<std::uint8_t, 8> kAffineColumns{0x7F, 0xDA, 0xBC, 0x78, 0xF0, 0x60, 0xC0, 0x80};
constexpr std::uint8_t kAffineConstant = 0xB1;

// The diffusion matrix G, rows as stored in the cipher (a Reed-Solomon-code
// matrix of the SHARK design).
constexpr Matrix kG{{
    {0xCE, 0x95, 0x57, 0x82, 0x8A, 0x19, 0xB0, 0x01},
    {0xE7, 0xFE, 0x05, 0xD2, 0x52, 0xC1, 0x88, 0xF1},
    {0xB9, 0xDA, 0x4D, 0xD1, 0x9E, 0x17, 0x83, 0x86},
    {0xD0, 0x9D, 0x26, 0x2C, 0x5D, 0x9F, 0x6D, 0x75},
    {0x52, 0xA9, 0x07, 0x6C, 0xB9, 0x8F, 0x70, 0x17},
    {0x87, 0x28, 0x3A, 0x5A, 0xF4, 0x33, 0x0B, 0x6C},
    {0x74, 0x51, 0x15, 0xCF, 0x09, 0xA4, 0x62, 0x09},
    {0x0B, 0x31, 0x7F, 0x86, 0xBE, 0x05, 0x83, 0x34},
}};

constexpr std::uint8_t AffineMap(std::uint8_t x)
{
    std::uint8_t result = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (x & (1u << bit))
            result ^= kAffineColumns[static_cast<std::size_t>(bit)];
    return result;
}

// Gauss-Jordan elimination over the field; G is invertible, so a pivot
// always exists.
constexpr Matrix Invert(Matrix m)
{
    Matrix inverse{};
    for (std::size_t i = 0; i < 8; ++i)
        inverse[i][i] = 1;
    for (std::size_t col = 0; col < 8; ++col) {
        std::size_t pivot = col;
        while (m[pivot][col] == 0)
            ++pivot;
        std::swap(m[pivot], m[col]);
        std::swap(inverse[pivot], inverse[col]);
        const std::uint8_t scale = Inverse(m[col][col]);
        for (std::size_t k = 0; k < 8; ++k) {
            m[col][k] = FieldMultiply(m[col][k], scale);
            inverse[col][k] = FieldMultiply(inverse[col][k], scale);
        }
        for (std::size_t row = 0; row < 8; ++row) {
            const std::uint8_t factor = m[row][col];
            if (row == col || factor == 0)
                continue;
            for (std::size_t k = 0; k < 8; ++k) {
                m[row][k] ^= FieldMultiply(factor, m[col][k]);
                inverse[row][k] ^= FieldMultiply(factor, inverse[col][k]);
            }
        }
    }
    return inverse;
}

// Column `column` of `m` times `value`, as a word (row 0 most significant).
constexpr std::uint64_t ColumnTimes(const Matrix& m, int column, std::uint8_t value)
{
    std::uint64_t word = 0;
    for (int row = 0; row < 8; ++row)
        word |=
            PlaceByte(FieldMultiply(m[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)], value), row);
    return word;
}

constexpr LayerTable BuildLayer(const Matrix& m, const ByteTable& box)
{
    LayerTable layer{};
    for (int j = 0; j < 8; ++j)
        for (std::size_t x = 0; x < 256; ++x)
            layer[static_cast<std::size_t>(j)][x] = ColumnTimes(m, j, box[x]);
    return layer;
}

constexpr ByteTable MakeSBox()
{
    ByteTable sbox{};
    for (std::size_t x = 0; x < 256; ++x)
        sbox[x] = static_cast<std::uint8_t>(AffineMap(Inverse(static_cast<std::uint8_t>(x))) ^ kAffineConstant);
    return sbox;
}

constexpr ByteTable InversePermutation(const ByteTable& box)
{
    ByteTable inverse{};
    for (std::size_t x = 0; x < 256; ++x)
        inverse[box[x]] = static_cast<std::uint8_t>(x);
    return inverse;
}

constexpr ByteTable kSBox = MakeSBox();
constexpr ByteTable kInverseSBox = InversePermutation(kSBox);
constexpr Matrix kH = Invert(kG);
// 16 KiB per direction.
constexpr LayerTable kEncipherLayer = BuildLayer(kG, kSBox);
constexpr LayerTable kDecipherLayer = BuildLayer(kH, kInverseSBox);

// ---------------------------------------------------------------------------
// Rounds: five of S-box then matrix, a last one of S-box only, a round word
// added before each and one after the last
// ---------------------------------------------------------------------------

// The bytes are taken from the two 32-bit halves, which needs fewer
// instructions on 64-bit processors than shifting the whole word.
inline std::uint64_t Layer(const LayerTable& layer, std::uint64_t y)
{
    const auto high = static_cast<std::uint32_t>(y >> 32);
    const auto low = static_cast<std::uint32_t>(y);
    return layer[0][high >> 24] ^ layer[1][(high >> 16) & 0xFFu] ^ layer[2][(high >> 8) & 0xFFu] ^
           layer[3][high & 0xFFu] ^ layer[4][low >> 24] ^ layer[5][(low >> 16) & 0xFFu] ^ layer[6][(low >> 8) & 0xFFu] ^
           layer[7][low & 0xFFu];
}

inline std::uint32_t SubstituteBytes(const ByteTable& box, std::uint32_t y)
{
    return std::uint32_t{box[y >> 24]} << 24 | std::uint32_t{box[(y >> 16) & 0xFFu]} << 16 |
           std::uint32_t{box[(y >> 8) & 0xFFu]} << 8 | std::uint32_t{box[y & 0xFFu]};
}

inline std::uint64_t SubstituteBytes(const ByteTable& box, std::uint64_t y)
{
    return std::uint64_t{SubstituteBytes(box, static_cast<std::uint32_t>(y >> 32))} << 32 |
           SubstituteBytes(box, static_cast<std::uint32_t>(y));
}

// Deciphering runs the same steps with H, the inverse S-box and the
// deciphering round words.
inline std::uint64_t Crypt(std::uint64_t x, const TShark::RoundWords& words, const LayerTable& layer,
                           const ByteTable& box)
{
    static_assert(TShark::kRounds == 6);
    x = Layer(layer, x ^ words[0]);
    x = Layer(layer, x ^ words[1]);
    x = Layer(layer, x ^ words[2]);
    x = Layer(layer, x ^ words[3]);
    x = Layer(layer, x ^ words[4]);
    return SubstituteBytes(box, x ^ words[5]) ^ words[6];
}

// `Lanes` independent words at once, round by round, so that the processor
// overlaps their look-ups.
template <std::size_t Lanes>
inline void CryptLanes(std::uint64_t* x, const TShark::RoundWords& words, const LayerTable& layer, const ByteTable& box)
{
    for (std::size_t r = 0; r + 2 < words.size(); ++r)
        for (std::size_t lane = 0; lane < Lanes; ++lane)
            x[lane] = Layer(layer, x[lane] ^ words[r]);
    for (std::size_t lane = 0; lane < Lanes; ++lane)
        x[lane] = SubstituteBytes(box, x[lane] ^ words[5]) ^ words[6];
}

// Every whole block of `data` in place, each on its own.
void CryptBlocks(std::span<std::uint8_t> data, const TShark::RoundWords& words, const LayerTable& layer,
                 const ByteTable& box)
{
    constexpr std::size_t kLanes = 4;
    constexpr std::size_t kStride = kLanes * TShark::kBlockSize;
    std::size_t at = 0;
    for (; at + kStride <= data.size(); at += kStride) {
        std::uint64_t x[kLanes];
        for (std::size_t lane = 0; lane < kLanes; ++lane)
            x[lane] = TShark::LoadBlock(&data[at + lane * TShark::kBlockSize]);
        CryptLanes<kLanes>(x, words, layer, box);
        for (std::size_t lane = 0; lane < kLanes; ++lane)
            TShark::StoreBlock(x[lane], &data[at + lane * TShark::kBlockSize]);
    }
    for (; at + TShark::kBlockSize <= data.size(); at += TShark::kBlockSize)
        TShark::StoreBlock(Crypt(TShark::LoadBlock(&data[at]), words, layer, box), &data[at]);
}

inline std::uint64_t EncipherWith(std::uint64_t x, const TShark::RoundWords& words)
{
    return Crypt(x, words, kEncipherLayer, kSBox);
}

// ---------------------------------------------------------------------------
// Key schedule
// ---------------------------------------------------------------------------

// Constant round words T0..T6: column 0 of G times S(i); the last one passed
// through H, which leaves S(6) = E7 in its top byte.
TShark::RoundWords ScheduleRoundWords()
{
    TShark::RoundWords words{};
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = ColumnTimes(kG, 0, kSBox[i]);
    words.back() = shark::MultiplyByH(words.back());
    return words;
}

} // namespace

namespace shark {

std::uint8_t Multiply(std::uint8_t a, std::uint8_t b)
{
    return FieldMultiply(a, b);
}

std::uint8_t SBox(std::uint8_t x)
{
    return kSBox[x];
}

std::uint8_t InverseSBox(std::uint8_t x)
{
    return kInverseSBox[x];
}

std::uint8_t G(int row, int column)
{
    return kG[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
}

std::uint8_t H(int row, int column)
{
    return kH[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
}

std::uint64_t MultiplyByH(std::uint64_t word)
{
    std::uint64_t result = 0;
    for (int i = 0; i < 8; ++i) {
        std::uint8_t byte = 0;
        for (int k = 0; k < 8; ++k)
            byte ^= FieldMultiply(kH[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)], ByteOf(word, k));
        result |= PlaceByte(byte, i);
    }
    return result;
}

std::uint64_t ScheduleConstant()
{
    return EncipherWith(0, ScheduleRoundWords());
}

} // namespace shark

TShark::TShark(std::span<const std::uint8_t> key)
{
    std::array<std::uint8_t, kKeySize> k{};
    for (std::size_t i = 0; i < k.size() && i < key.size(); ++i)
        k[i] = key[i];

    // Key word j takes the bytes K[(8j + 1) mod 16] .. K[(8j + 8) mod 16],
    // most significant first: the schedule reads the key one byte in, so K0
    // only ends A1, A3 and A5. Existing files were enciphered that way.
    RoundWords a{};
    for (std::size_t j = 0; j < a.size(); ++j)
        for (std::size_t n = 0; n < 8; ++n)
            a[j] |= PlaceByte(k[(8 * j + n + 1) % kKeySize], static_cast<int>(n));

    const RoundWords constants = ScheduleRoundWords();
    m_encipher[0] = a[0] ^ EncipherWith(0, constants);
    for (std::size_t i = 1; i < m_encipher.size(); ++i)
        m_encipher[i] = a[i] ^ EncipherWith(m_encipher[i - 1], constants);
    // The last word is added after the S-box layer that has no matrix; taking
    // it through H lets deciphering run the very same round steps.
    m_encipher[kRounds] = shark::MultiplyByH(m_encipher[kRounds]);

    m_decipher[0] = m_encipher[kRounds];
    m_decipher[kRounds] = m_encipher[0];
    for (std::size_t i = 1; i < kRounds; ++i)
        m_decipher[i] = shark::MultiplyByH(m_encipher[kRounds - i]);
}

std::uint64_t TShark::EncipherWord(std::uint64_t word) const
{
    return EncipherWith(word, m_encipher);
}

std::uint64_t TShark::DecipherWord(std::uint64_t word) const
{
    return Crypt(word, m_decipher, kDecipherLayer, kInverseSBox);
}

TShark::Block TShark::Encipher(const Block& block) const
{
    Block out{};
    StoreBlock(EncipherWord(LoadBlock(block.data())), out.data());
    return out;
}

void TShark::EncipherBlocks(std::span<std::uint8_t> data) const
{
    CryptBlocks(data, m_encipher, kEncipherLayer, kSBox);
}

void TShark::DecipherBlocks(std::span<std::uint8_t> data) const
{
    CryptBlocks(data, m_decipher, kDecipherLayer, kInverseSBox);
}

TShark::Block TShark::Decipher(const Block& block) const
{
    Block out{};
    StoreBlock(DecipherWord(LoadBlock(block.data())), out.data());
    return out;
}

} // namespace brindor
