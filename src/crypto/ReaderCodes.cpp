#include "crypto/ReaderCodes.h"

#include "base/Clock.h"
#include "base/Convert.h"
#include "base/Helpers.h"

#include <cstddef>

namespace brindor {

namespace {

int Code(char ch)
{
    return static_cast<unsigned char>(ch);
}

// The two-digit slice starting at 1-based position `position`, read with
// HexToInt; a slice past the end reads as 0.
int HexSlice(const std::string& text, std::size_t position)
{
    if (position > text.size())
        return 0;
    return HexToInt(text.substr(position - 1, 2));
}

} // namespace

// ============================================================================
// Badge fields of the memory dump
// ============================================================================

std::string DecodeBadgeField(const std::string& field)
{
    if (field.empty())
        return {};

    // The work string grows at its front, and every step walks it from its
    // last character to its first; kept reversed, that walk is front to back.
    // It starts as the single character '@' (code 64).
    std::string reversedWork = "@";
    reversedWork.reserve(field.size() + 1);
    for (auto c = field.rbegin(); c != field.rend(); ++c) {
        int v = Code(*c) - 36;
        for (char w : reversedWork) {
            v += 10 - Code(w);
            // Raised by tens while negative, never reduced otherwise: a
            // non-digit field can leave v above 9.
            if (v < 0)
                v += 10 * ((-v + 9) / 10);
        }
        reversedWork += static_cast<char>(v + 48);
    }
    // Back in order, without the initial '@'.
    const std::string work(reversedWork.rbegin(), reversedWork.rend() - 1);

    const std::size_t n = work.size();
    const char selector = work.back();
    const int d = Code(selector) - 48;
    const std::size_t half = n / 2;

    // Position p (1-based) of the unscrambled text; the last position is
    // dropped below, so only positions 1 to n - 1 are filled (this also keeps
    // the d in 5..9 rule, whose first index is `half`, inside the work string
    // for a one-character field).
    std::string text(n, ' ');
    if (d >= 0 && d <= 9) {
        const bool oddFromFirstHalf = d <= 4;
        for (std::size_t p = 1; p < n; ++p) {
            const bool odd = p % 2 == 1;
            const std::size_t k = (p + 1) / 2;
            std::size_t index; // 1-based into work
            if (oddFromFirstHalf)
                index = odd ? k : half + k;
            else
                index = odd ? half + k - 1 : k;
            text[p - 1] = work[index - 1];
        }
    }
    text.pop_back();
    return Trim(text) + selector;
}

// ============================================================================
// XOR chain of the configuration exchange
// ============================================================================

void EncodeForReader(std::string& value)
{
    // The minute's two decimal digits read as hexadecimal: 0x00..0x59.
    const int seed = HexToInt(FormatLocalTime(Clock().Now(), "nn"));

    std::string chain;
    chain.reserve(value.size() + 1);
    chain += static_cast<char>(seed);
    int running = seed;
    for (char c : value) {
        chain += static_cast<char>(Code(c) ^ running);
        running ^= Code(c);
    }
    value = BytesToHex(chain);
}

void DecodeFromReader(std::string& text)
{
    // Each pair of neighbouring chain bytes XORs to one value byte. The first
    // pair is always produced, even from a text too short to hold it.
    const auto length = static_cast<std::ptrdiff_t>(text.size());
    std::string bytes;
    std::size_t position = 1;
    do {
        bytes += static_cast<char>(HexSlice(text, position) ^ HexSlice(text, position + 2));
        position += 2;
    } while (static_cast<std::ptrdiff_t>(position) < length - 1);
    text = std::move(bytes);
}

// ============================================================================
// DES under the default key
// ============================================================================

std::string DesCode(const std::string& text, TActionType action)
{
    TEncryption codec;
    codec.SetAction(action);
    codec.SetInput(text);
    codec.Execute();
    return codec.Output();
}

} // namespace brindor
