/*
 * Tests the text-to-number and text-compare helpers: TryStrToInt against a table of accepted and
 * refused spellings, StrToInt's exception and message, StrToIntDef's fallback, and Trim and
 * SameTextAscii.
 */
#include "base/Convert.h"
#include "base/Exceptions.h"

#include <gtest/gtest.h>

namespace brindor {
namespace {

TEST(IntegerReading, AcceptsTheRuntimeSyntaxOnly)
{
    struct Case {
        std::string text;
        std::optional<std::int32_t> expected;
    };
    // Accepted are optional leading blanks, one sign, and either decimal or hex after $, x, X, 0x
    // or 0X; hex up to 32 bits wraps, so $FFFFFFFF gives -1, while decimal past INT32_MAX, a
    // prefix without digits, trailing blanks, fractions and exponents all give nullopt.
    const Case cases[] = {
        {"12", 12},
        {"  12", 12},
        {"+7", 7},
        {"-7", -7},
        {"$1F", 31},
        {"x1f", 31},
        {"X1F", 31},
        {"0x1F", 31},
        {"0X1f", 31},
        {"-$10", -16},
        {"$FFFFFFFF", -1},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"$100000000", std::nullopt},
        {"12 ", std::nullopt},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"abc", std::nullopt},
        {"$", std::nullopt},
        {"0x", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
        {"--1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        EXPECT_EQ(TryStrToInt(c.text), c.expected);
    }
}

TEST(IntegerReading, FailureCarriesTheRuntimeMessage)
{
    try {
        StrToInt("abc");
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        // The message is held as Windows-1252 bytes, hence the \xE8 escape.
        EXPECT_EQ(e.Message(), "'abc' n'est pas une valeur enti\xE8re correcte");
    }
    EXPECT_EQ(StrToIntDef("oui", 5), 5);
}

TEST(TextCompare, TrimAndCaseFolding)
{
    EXPECT_EQ(Trim("  a b \t\r\n"), "a b");
    EXPECT_TRUE(SameTextAscii("Sites ID", "SITES id"));
    EXPECT_FALSE(SameTextAscii("\xE9", "\xC9")); // ASCII only
}

} // namespace
} // namespace brindor
