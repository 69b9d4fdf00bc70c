#pragma once
// RIPEMD-256, the hash that turns the file cipher's pass phrase into a key.
//
// The algorithm as published by its authors (Dobbertin, Bosselaers, Preneel,
// "RIPEMD-160: A Strengthened Version of RIPEMD", and the RIPEMD-128/256
// extension on the same page): two parallel lines of RIPEMD-128 that trade one
// chaining word after each round, 512-bit blocks of little-endian words, and
// a 256-bit digest that is the eight chaining words written little-endian.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace brindor {

class TRipeMD256 {
public:
    static constexpr std::size_t kDigestSize = 32;
    static constexpr std::size_t kBlockSize = 64;
    using Digest = std::array<std::uint8_t, kDigestSize>;

    TRipeMD256();

    // Adds bytes to the message; any split of a message into calls gives
    // the same digest.
    void Update(std::span<const std::uint8_t> data);
    void Update(std::string_view data);

    // The digest of everything added since construction or the last Final;
    // the object then starts a new, empty message.
    Digest Final();

    // The digest of `data` in one call.
    static Digest Of(std::string_view data);

private:
    void Reset();
    void Compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> m_state{};
    std::array<std::uint8_t, kBlockSize> m_buffer{};
    std::size_t m_buffered = 0;
    std::uint64_t m_length = 0; // bytes added so far
};

} // namespace brindor
