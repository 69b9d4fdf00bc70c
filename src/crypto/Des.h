#pragma once
// The DES codec of the reader's challenge exchange.
//
// TEncryption runs a text through a DES-type block cipher in 8-byte blocks
// (each block on its own, no chaining) and keeps input and output also as
// uppercase hexadecimal text. The block cipher is FIPS 46 DES with one entry
// of permuted choice 2 changed (see des::kReaderPc2). The readers compute the
// same variant, so it is kept bit for bit: changing it back to the published
// table breaks the exchange with every reader.

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace brindor {

// Direction of the codec. The values are those the property stores.
enum class TActionType { Encryption = 0, Decryption = 1 };

namespace des {

using Block = std::array<std::uint8_t, 8>;

// Permuted choice 2: for each of the 48 bits of a round key, most
// significant first, the bit (1..56) of the shifted key register it takes.
using PermutedChoice2 = std::array<std::uint8_t, 48>;

// The table as published in FIPS 46.
extern const PermutedChoice2 kFips46Pc2;

// The readers' table: the published one with its twelfth entry 19 instead of
// 10, so round-key bits 12 and 14 are the same register bit and register
// bit 10 never reaches a round key.
extern const PermutedChoice2 kReaderPc2;

// The sixteen round keys, 48 bits each in the low bits, round 1 first, and
// the same keys packed for the table-driven rounds (two words per round,
// each byte holding the six key bits of one S-box). MakeKeySchedule fills
// both.
struct KeySchedule {
    std::array<std::uint64_t, 16> roundKeys{};
    std::array<std::uint32_t, 32> packedKeys{};
};

// Key schedule of an 8-byte key (parity bits ignored) under the given PC-2.
KeySchedule MakeKeySchedule(const Block& key, const PermutedChoice2& pc2 = kReaderPc2);

// One block through the sixteen rounds: round keys 1 to 16 to encipher,
// 16 to 1 to decipher, so deciphering inverts enciphering exactly.
Block CodeBlock(const KeySchedule& schedule, const Block& block, TActionType action);

// Each 8-byte block of `in` through the block function into the same place
// of `out`, every block on its own (no chaining), several at a time. `in`
// and `out` are the same bytes or do not overlap; the shorter of the two
// sets how many whole blocks are coded, and a trailing partial block is
// left alone.
void CodeBlocks(const KeySchedule& schedule, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                TActionType action);

} // namespace des

// The key used while TEncryption::Key is empty (eight characters, the last
// one a blank).
inline constexpr char kDefaultDesKey[] = "Kav Puo ";

// Every byte as two uppercase hexadecimal digits, no separators.
std::string BytesToHex(const std::string& bytes);

// Consecutive pairs of hexadecimal digits (either case) as one byte each; a
// trailing odd digit is ignored. A pair that is not two hexadecimal digits
// throws EConvertError "'$<pair>' n'est pas une valeur entière correcte".
std::string HexToBytes(const std::string& hex);

// The codec component. Every property starts empty, Action at Encryption.
// The over-long writes do not throw: they show an English information
// message through Dialogs() and leave the property as it was.
class TEncryption {
public:
    static constexpr std::size_t kMaxInputLength = 127;
    static constexpr std::size_t kMaxHexInputLength = 254;
    static constexpr std::size_t kMaxKeyLength = 8;

    // At most 127 bytes; also sets HexInput. Enciphering 121 to 127 bytes
    // gives 128 bytes, which this limit then refuses to take back.
    const std::string& Input() const { return m_input; }
    void SetInput(const std::string& value);

    // At most 254 digits; also sets Input to its HexToBytes form. A
    // non-hexadecimal pair throws EConvertError after HexInput has taken the
    // new text; Input then keeps its previous value.
    const std::string& HexInput() const { return m_hexInput; }
    void SetHexInput(const std::string& value);

    // No length check; each also sets the other form (same error rule as
    // SetHexInput for a non-hexadecimal pair).
    const std::string& Output() const { return m_output; }
    void SetOutput(const std::string& value);
    const std::string& HexOutput() const { return m_hexOutput; }
    void SetHexOutput(const std::string& value);

    // At most 8 bytes, zero-padded to a block when used; empty means the
    // default key, which Execute then stores here.
    const std::string& Key() const { return m_key; }
    void SetKey(const std::string& value);

    TActionType Action() const { return m_action; }
    void SetAction(TActionType value) { m_action = value; }

    // Codes Input into Output and HexOutput in the direction of Action. The
    // last partial block is padded with zero bytes, so Output is always a
    // multiple of 8 bytes; deciphering leaves that padding in place.
    void Execute();

private:
    std::string m_input;
    std::string m_output;
    std::string m_hexInput;
    std::string m_hexOutput;
    std::string m_key;
    TActionType m_action = TActionType::Encryption;
};

} // namespace brindor
