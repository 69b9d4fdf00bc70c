#pragma once
// The runtime's integer reading, shared by every module that turns a text
// into a number the same way (site codes, settings, badge numbers).

#include <cstdint>
#include <optional>
#include <string>

namespace brindor {

// Leading blanks allowed; an optional sign; then decimal digits, or
// hexadecimal digits after "$", "x", "X", "0x" or "0X". Anything else,
// trailing blanks included, fails, and so does a decimal value outside the
// 32-bit signed range (a hexadecimal one may use all 32 bits: "$FFFFFFFF"
// is -1). Returns nothing when the text does not convert.
std::optional<std::int32_t> TryStrToInt(const std::string& text);

// TryStrToInt, failing with EConvertError
// "'%s' n'est pas une valeur entière correcte".
std::int32_t StrToInt(const std::string& text);

// TryStrToInt, or `fallback` when the text does not convert.
std::int32_t StrToIntDef(const std::string& text, std::int32_t fallback);

// Trims blanks and control characters (codes 0..32) at both ends.
std::string Trim(const std::string& text);

// ASCII-only case folding, for comparisons "without regard to case".
std::string UpperAscii(std::string text);
bool SameTextAscii(const std::string& a, const std::string& b);

} // namespace brindor
