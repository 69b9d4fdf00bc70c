#pragma once
// The codes in which a reader exchanges values: the scrambled badge fields of
// its memory dump, the minute-seeded XOR chain of the configuration exchange,
// and the DES codec under its default key. Texts are byte strings, one
// character one byte. None of these routines throws.

#include "crypto/Des.h"

#include <string>

namespace brindor {

// The badge field of a passage record (normally decimal digits) turned back
// into the badge digits followed by the selector digit; "1234567890" gives
// "1111111118". A one-character field gives its decoded selector alone, and
// so does a selector that is not a decimal digit. The empty field, which has
// no selector, gives the empty text.
std::string DecodeBadgeField(const std::string& field);

// Replaces `value` with the uppercase hexadecimal form of its XOR chain,
// 2 * (length + 1) digits. The chain is seeded by the current minute of
// Clock() read as hexadecimal (minute 37 gives 0x37), so the first pair is
// the minute's two digits; the empty value gives those two digits alone.
void EncodeForReader(std::string& value);

// Replaces hexadecimal `text` (either case) with the bytes of its XOR chain:
// one byte fewer than the number of digit pairs, but always at least one (the
// empty text gives one zero byte, "05" gives the byte 5). The seed need not
// be known. A non-hexadecimal character in a pair is skipped as by HexToInt.
void DecodeFromReader(std::string& text);

// `text` through a fresh TEncryption with the default key in direction
// `action`: a multiple of 8 bytes. Over 127 characters, the codec shows its
// message and the result is empty.
std::string DesCode(const std::string& text, TActionType action);

} // namespace brindor
