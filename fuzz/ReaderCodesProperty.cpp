// The reader codes on any text.
//
// Input: one byte giving the minute of the clock (the chain's seed), then
// the text.

#include "base/Exceptions.h"
#include "crypto/Des.h"
#include "crypto/ReaderCodes.h"
#include "fuzz/FuzzSupport.h"

namespace brindor::fuzz {

namespace {

// Accepts both letter cases; the chain check below adds its own test for uppercase.
bool IsHexDigit(char ch)
{
    return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F') || (ch >= 'a' && ch <= 'f');
}

std::string UpperHex(std::string text)
{
    for (char& ch : text)
        if (ch >= 'a' && ch <= 'f')
            ch = static_cast<char>(ch - 'a' + 'A');
    return text;
}

// The chain of a text of n bytes has 2*(n+1) digits and begins with the clock's minute; for
// example, "AB" at minute 7 gives six digits starting "07". The round trip is only required for
// non-empty text.
void CheckChain(const std::string& text, int minute)
{
    std::string encoded = text;
    EncodeForReader(encoded);
    Require(encoded.size() == 2 * (text.size() + 1), "the chain has the wrong length");
    for (const char ch : encoded)
        Require(IsHexDigit(ch) && UpperHex(std::string(1, ch))[0] == ch, "the chain is not uppercase hexadecimal");
    // The minute is in 0..59, so it always gives two decimal digits.
    const std::string minuteDigits{static_cast<char>('0' + minute / 10), static_cast<char>('0' + minute % 10)};
    Require(encoded.compare(0, 2, minuteDigits) == 0, "the chain does not start with the minute");
    std::string decoded = encoded;
    DecodeFromReader(decoded);
    if (!text.empty())
        Require(decoded == text,
                "the chain does not decode to its text: [" + Hex(text) + "] gave [" + Hex(decoded) + "]");

    // Any text decodes: one byte per digit pair (an odd last digit counting
    // as a pair) less one, and never less than one byte.
    std::string any = text;
    DecodeFromReader(any);
    // For example, 5 characters make 3 pairs and so 2 bytes, 1 character makes 1 pair and still 1
    // byte, and empty text also gives 1 byte.
    const std::size_t pairs = (text.size() + 1) / 2;
    Require(any.size() == std::max<std::size_t>(1, pairs == 0 ? 0 : pairs - 1),
            "decoding " + std::to_string(text.size()) + " characters gave " + std::to_string(any.size()) + " bytes");
}

void CheckHex(const std::string& text)
{
    // Only the conversion error escapes, and only for a bad pair.
    bool pairsAreHex = true;
    // Only the even-length prefix counts, since a trailing odd character is ignored: "12G" has
    // good pairs, "1G2" does not.
    for (std::size_t i = 0; i < text.size() / 2 * 2; ++i)
        pairsAreHex = pairsAreHex && IsHexDigit(text[i]);
    try {
        const std::string bytes = HexToBytes(text);
        // BytesToHex is expected to give uppercase, so the prefix is compared uppercased.
        Require(BytesToHex(bytes) == UpperHex(text.substr(0, text.size() / 2 * 2)),
                "hexadecimal text does not round-trip");
    } catch (const EConvertError&) {
        Require(!pairsAreHex, "good hexadecimal was refused");
    }

    TEncryption codec;
    // Acts as a sentinel, so that a refused SetHexInput can be seen to have left Input alone.
    codec.SetInput("previous");
    try {
        codec.SetHexInput(text);
        if (text.size() <= TEncryption::kMaxHexInputLength)
            Require(codec.HexInput() == text, "HexInput does not hold what was set");
    } catch (const EConvertError&) {
        Require(codec.Input() == "previous", "a refused HexInput changed Input");
    }
    // Here any EConvertError is accepted; any other exception escapes to the harness.
    try {
        codec.SetHexOutput(text);
    } catch (const EConvertError&) {
    }
}

void CheckDes(const std::string& text, ScriptedDialogs& dialogs)
{
    // The count taken beforehand lets the refusal be seen as exactly one new message.
    const std::size_t shown = dialogs.messages.size();
    const std::string coded = DesCode(text, TActionType::Encryption);
    if (text.size() > TEncryption::kMaxInputLength) {
        Require(coded.empty() && dialogs.messages.size() == shown + 1, "an over-long text was not refused");
        return;
    }
    // For example, 9 bytes take 2 blocks, giving 16 coded bytes that decrypt to the text followed
    // by 7 zero bytes.
    const std::size_t blocks = (text.size() + 7) / 8;
    Require(coded.size() == 8 * blocks, "DES output is not whole blocks");
    const std::string decoded = DesCode(coded, TActionType::Decryption);
    // The padding can push the coded text past the input limit, and then the decryption is not
    // compared.
    if (coded.size() <= TEncryption::kMaxInputLength) {
        std::string padded = text;
        padded.resize(8 * blocks, '\0');
        Require(decoded == padded, "DES does not round-trip [" + Hex(text) + "]");
    }
}

} // namespace

void CheckReaderCodes(std::string_view input)
{
    InputReader reader(input);
    // For example, a first byte of 75 gives minute 15. The clock and dialogs are installed for the
    // whole check and restored when it returns.
    const int minute = reader.Byte() % 60;
    const std::string text = reader.Rest();
    FixedClock clock(MakeLocalTime(2024, 3, 9, 17, minute, 0));
    ScriptedDialogs dialogs;

    CheckChain(text, minute);
    CheckHex(text);
    CheckDes(text, dialogs);

    // A decoded badge field is empty only for empty text, and never longer than it.
    const std::string badge = DecodeBadgeField(text);
    Require(badge.empty() == text.empty() && badge.size() <= text.size(),
            "a badge field decoded to a text of the wrong length");
}

} // namespace brindor::fuzz
