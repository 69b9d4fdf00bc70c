#include "crypto/RipeMD256.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace brindor {

// ---------------------------------------------------------------------------
// Constants of RIPEMD-128, which RIPEMD-256 runs on each of its two lines
// (tables of the authors' reference description)
// ---------------------------------------------------------------------------
namespace {

// Message word taken by each of the 64 steps, left and right line.
constexpr std::array<std::uint8_t, 64> kWordLeft{0, 1,  2,  3,  4,  5,  6,  7, 8,  9, 10, 11, 12, 13, 14, 15, //
                                                 7, 4,  13, 1,  10, 6,  15, 3, 12, 0, 9,  5,  2,  14, 11, 8,  //
                                                 3, 10, 14, 4,  9,  15, 8,  1, 2,  7, 0,  6,  13, 11, 5,  12, //
                                                 1, 9,  11, 10, 0,  8,  12, 4, 13, 3, 7,  15, 14, 5,  6,  2};
constexpr std::array<std::uint8_t, 64> kWordRight{5,  14, 7, 0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12, //
                                                  6,  11, 3, 7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,  //
                                                  15, 5,  1, 3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13, //
                                                  8,  6,  4, 1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14};

// Left rotation of each step, left and right line.
constexpr std::array<std::uint8_t, 64> kShiftLeft{11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,  //
                                                  7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12, //
                                                  11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,  //
                                                  11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12};
constexpr std::array<std::uint8_t, 64> kShiftRight{8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,  //
                                                   9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11, //
                                                   9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,  //
                                                   15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8};

// Round constants: the integer parts of 2^30 times the square roots
// (left) and cube roots (right) of 2, 3 and 5.
constexpr std::array<std::uint32_t, 4> kAddLeft{0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC};
constexpr std::array<std::uint32_t, 4> kAddRight{0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x00000000};

// The two lines start from RIPEMD-128's initial words and from a second set.
constexpr std::array<std::uint32_t, 8> kInitialState{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
                                                     0x76543210, 0xFEDCBA98, 0x89ABCDEF, 0x01234567};

// The boolean functions of rounds 1 to 4 (the right line takes them in the
// opposite order), in forms with one operation fewer than their
// definitions: (x & y) | (~x & z) and (x & z) | (y & ~z) are selections.
// (LineStep adds the fourth in two parts instead.)
template <int Function> constexpr std::uint32_t Boolean(std::uint32_t x, std::uint32_t y, std::uint32_t z)
{
    if constexpr (Function == 0)
        return x ^ y ^ z;
    else if constexpr (Function == 1)
        return z ^ (x & (y ^ z));
    else if constexpr (Function == 2)
        return (x | ~y) ^ z;
    else
        return y ^ (z & (x ^ y));
}

// A line's four chaining words. A step rewrites one of them; rather than
// moving the other three along, the next step takes them in the next order
// (step j rewrites word (4 - j mod 4) mod 4), so after each round of 16
// steps they are back in place.
using Line = std::array<std::uint32_t, 4>;

template <std::size_t Step, int Function>
inline void LineStep(Line& v, const std::uint32_t* x, std::uint32_t add, std::uint8_t word, int shift)
{
    constexpr std::size_t a = (4 - Step % 4) % 4;
    constexpr std::size_t b = (a + 1) % 4;
    constexpr std::size_t c = (a + 2) % 4;
    constexpr std::size_t d = (a + 3) % 4;
    if constexpr (Function == 3)
        // The two halves of the selection have no bit in common, so they can
        // be added one at a time, the one without the newest word first.
        v[a] = std::rotl(((v[a] + x[word] + add) + (v[c] & ~v[d])) + (v[b] & v[d]), shift);
    else
        v[a] = std::rotl(v[a] + Boolean<Function>(v[b], v[c], v[d]) + x[word] + add, shift);
}

// Step `Step` (0..63) of both lines; the tables are read at compile time,
// so each step is a handful of instructions with constant operands.
template <std::size_t Step> inline void BothSteps(Line& left, Line& right, const std::uint32_t* x)
{
    constexpr std::size_t round = Step / 16;
    constexpr std::uint32_t addLeft = kAddLeft[round];
    constexpr std::uint32_t addRight = kAddRight[round];
    constexpr std::uint8_t wordLeft = kWordLeft[Step];
    constexpr std::uint8_t wordRight = kWordRight[Step];
    constexpr int shiftLeft = kShiftLeft[Step];
    constexpr int shiftRight = kShiftRight[Step];
    LineStep<Step, static_cast<int>(round)>(left, x, addLeft, wordLeft, shiftLeft);
    LineStep<Step, 3 - static_cast<int>(round)>(right, x, addRight, wordRight, shiftRight);
}

template <std::size_t Round, std::size_t... Steps>
inline void BothRounds(Line& left, Line& right, const std::uint32_t* x, std::index_sequence<Steps...>)
{
    (BothSteps<16 * Round + Steps>(left, right, x), ...);
    // What makes RIPEMD-256 more than two RIPEMD-128s: after each round the
    // lines swap one word (A after the first, then B, C, D).
    std::swap(left[Round], right[Round]);
}

} // namespace

// ---------------------------------------------------------------------------
// Compression
// ---------------------------------------------------------------------------

void TRipeMD256::Compress(const std::uint8_t* block)
{
    std::array<std::uint32_t, 16> x;
    std::memcpy(x.data(), block, sizeof x);
    if constexpr (std::endian::native != std::endian::little)
        for (std::uint32_t& word : x)
            word = (word >> 24) | ((word >> 8) & 0xFF00u) | ((word << 8) & 0xFF0000u) | (word << 24);

    Line left{m_state[0], m_state[1], m_state[2], m_state[3]};
    Line right{m_state[4], m_state[5], m_state[6], m_state[7]};
    BothRounds<0>(left, right, x.data(), std::make_index_sequence<16>());
    BothRounds<1>(left, right, x.data(), std::make_index_sequence<16>());
    BothRounds<2>(left, right, x.data(), std::make_index_sequence<16>());
    BothRounds<3>(left, right, x.data(), std::make_index_sequence<16>());
    for (std::size_t i = 0; i < 4; ++i) {
        m_state[i] += left[i];
        m_state[4 + i] += right[i];
    }
}

// ---------------------------------------------------------------------------
// Message buffering and padding (MD4-style: 0x80, zeros, 64-bit bit count)
// ---------------------------------------------------------------------------

TRipeMD256::TRipeMD256()
{
    Reset();
}

void TRipeMD256::Reset()
{
    m_state = kInitialState;
    m_buffered = 0;
    m_length = 0;
}

void TRipeMD256::Update(std::span<const std::uint8_t> data)
{
    m_length += data.size();
    while (!data.empty()) {
        if (m_buffered == 0 && data.size() >= kBlockSize) {
            Compress(data.data());
            data = data.subspan(kBlockSize);
            continue;
        }
        const std::size_t take = std::min(kBlockSize - m_buffered, data.size());
        std::memcpy(m_buffer.data() + m_buffered, data.data(), take);
        m_buffered += take;
        data = data.subspan(take);
        if (m_buffered == kBlockSize) {
            Compress(m_buffer.data());
            m_buffered = 0;
        }
    }
}

void TRipeMD256::Update(std::string_view data)
{
    Update(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

TRipeMD256::Digest TRipeMD256::Final()
{
    const std::uint64_t bitLength = m_length * 8;
    std::array<std::uint8_t, kBlockSize + 8> padding{};
    padding[0] = 0x80;
    const std::size_t zeros = (m_buffered < 56 ? 56 - m_buffered : 120 - m_buffered) - 1;
    for (std::size_t i = 0; i < 8; ++i)
        padding[1 + zeros + i] = static_cast<std::uint8_t>(bitLength >> (8 * i));
    Update(std::span(padding.data(), 1 + zeros + 8));

    Digest digest{};
    for (std::size_t i = 0; i < m_state.size(); ++i)
        for (std::size_t k = 0; k < 4; ++k)
            digest[4 * i + k] = static_cast<std::uint8_t>(m_state[i] >> (8 * k));
    Reset();
    return digest;
}

TRipeMD256::Digest TRipeMD256::Of(std::string_view data)
{
    TRipeMD256 hash;
    hash.Update(data);
    return hash.Final();
}

} // namespace brindor
