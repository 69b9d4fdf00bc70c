/*
 * Reads integers the way the runtime does and provides small ASCII text helpers. StrToInt and
 * StrToIntDef differ from TryStrToInt only in what they do when the text does not convert.
 */
#include "base/Convert.h"

#include "base/Exceptions.h"

namespace brindor {

std::optional<std::int32_t> TryStrToInt(const std::string& text)
{
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < n && text[i] == '$') {
        hex = true;
        ++i;
    } else if (i < n && (text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // An empty text fails, and so does a sign or prefix with no digits after it.
    if (i >= n)
        return std::nullopt;

    std::uint64_t value = 0;
    // The bound depends on sign and base, so "-2147483648" converts while "2147483648" fails, and
    // a hexadecimal value may fill all 32 bits.
    const std::uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 2147483648ull : 2147483647ull);
    for (; i < n; ++i) {
        const char ch = text[i];
        unsigned digit;
        if (ch >= '0' && ch <= '9')
            digit = static_cast<unsigned>(ch - '0');
        else if (hex && ch >= 'A' && ch <= 'F')
            digit = static_cast<unsigned>(ch - 'A' + 10);
        else if (hex && ch >= 'a' && ch <= 'f')
            digit = static_cast<unsigned>(ch - 'a' + 10);
        else
            return std::nullopt;
        value = value * (hex ? 16u : 10u) + digit;
        // The bound is checked after each digit, so value stays far below the 64-bit limit.
        if (value > limit)
            return std::nullopt;
    }
    auto result = static_cast<std::uint32_t>(value);
    // Negation wraps in unsigned arithmetic: "-$1" gives 0xFFFFFFFF, read back as -1, the same
    // result as "$FFFFFFFF".
    if (negative)
        result = 0u - result;
    return static_cast<std::int32_t>(result);
}

std::int32_t StrToInt(const std::string& text)
{
    if (auto value = TryStrToInt(text))
        return *value;
    throw EConvertError::NotAnInteger(text);
}

std::int32_t StrToIntDef(const std::string& text, std::int32_t fallback)
{
    return TryStrToInt(text).value_or(fallback);
}

std::string Trim(const std::string& text)
{
    std::size_t first = 0;
    std::size_t last = text.size();
    // Bytes are compared as unsigned, so Windows-1252 letters above 127 are not trimmed.
    while (first < last && static_cast<unsigned char>(text[first]) <= 32)
        ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= 32)
        --last;
    return text.substr(first, last - first);
}

std::string UpperAscii(std::string text)
{
    for (char& ch : text)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    return text;
}

bool SameTextAscii(const std::string& a, const std::string& b)
{
    // The size check skips folding texts that cannot match.
    return a.size() == b.size() && UpperAscii(a) == UpperAscii(b);
}

} // namespace brindor
