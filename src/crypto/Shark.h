#pragma once
// SHARK, the 64-bit block cipher of the file cipher (six rounds, 128-bit key).
//
// The round structure is Rijmen, Daemen et al., "The Cipher SHARK" (FSE
// 1996). The field, the S-box's affine map, the word and byte order and the
// key schedule are those of the cipher the site-code file has always been
// enciphered with, which is not the paper's key schedule: see Shark.cpp.
// Changing any of it makes every existing clavier.dll unreadable.
//
// Words: a block of bytes b0..b7 (file order) is the little-endian word
// b0 + b1*2^8 + ... + b7*2^56; inside the rounds, byte 0 of a word is its
// most significant byte.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

namespace brindor {

namespace shark {

// Product in GF(2^8) with the reduction polynomial
// x^8 + x^7 + x^6 + x^5 + x^4 + x^2 + 1 (0x1F5).
std::uint8_t Multiply(std::uint8_t a, std::uint8_t b);

// The S-box and its inverse permutation.
std::uint8_t SBox(std::uint8_t x);
std::uint8_t InverseSBox(std::uint8_t x);

// The diffusion matrix G and its inverse H over the field (row, column 0..7).
std::uint8_t G(int row, int column);
std::uint8_t H(int row, int column);

// H times a word's byte vector (byte 0 = most significant), as a word.
std::uint64_t MultiplyByH(std::uint64_t word);

// The key schedule's constant: the zero word enciphered with the constant
// round words (9A0F73521CAD5B90).
std::uint64_t ScheduleConstant();

} // namespace shark

class TShark {
public:
    static constexpr std::size_t kBlockSize = 8;
    static constexpr std::size_t kKeySize = 16;
    static constexpr int kRounds = 6;
    using Block = std::array<std::uint8_t, kBlockSize>;
    using RoundWords = std::array<std::uint64_t, kRounds + 1>;

    // Builds the key schedule from up to 16 key bytes; a shorter key is
    // followed by zero bytes, bytes beyond the 16th are ignored.
    explicit TShark(std::span<const std::uint8_t> key);

    // One block, on words (see above) or on bytes in file order.
    std::uint64_t EncipherWord(std::uint64_t word) const;
    std::uint64_t DecipherWord(std::uint64_t word) const;
    Block Encipher(const Block& block) const;
    Block Decipher(const Block& block) const;

    // Every whole block of `data` in place, each on its own (no chaining),
    // several at a time; a trailing partial block is left alone.
    void EncipherBlocks(std::span<std::uint8_t> data) const;
    void DecipherBlocks(std::span<std::uint8_t> data) const;

    const RoundWords& EncipherRoundWords() const { return m_encipher; }
    const RoundWords& DecipherRoundWords() const { return m_decipher; }

    static std::uint64_t LoadBlock(const std::uint8_t* bytes)
    {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes, sizeof word);
        return std::endian::native == std::endian::little ? word : ByteSwap(word);
    }
    static void StoreBlock(std::uint64_t word, std::uint8_t* bytes)
    {
        if constexpr (std::endian::native != std::endian::little)
            word = ByteSwap(word);
        std::memcpy(bytes, &word, sizeof word);
    }

private:
    static constexpr std::uint64_t ByteSwap(std::uint64_t word)
    {
        std::uint64_t swapped = 0;
        for (int i = 0; i < 8; ++i)
            swapped = swapped << 8 | ((word >> (8 * i)) & 0xFFu);
        return swapped;
    }

    RoundWords m_encipher{};
    RoundWords m_decipher{};
};

} // namespace brindor
