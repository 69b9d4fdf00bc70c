// The stored tables of badge types and result messages, and the CRIC
// conversion applied to every passage of a CRIC reader.

#include "badge/BadgeTypes.h"
#include "badge/Badge.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace brindor {
namespace {

using test::HexDump;

// Each stored field is one length byte followed by the text and zero padding, so names hold at
// most 23 bytes of text and messages 26.
static_assert(sizeof(BadgeTypeNameField) == 24, "a badge-type name is stored in 24 bytes");
static_assert(sizeof(ResultMessageField) == 27, "a result message is stored in 27 bytes");

template <std::size_t N> std::string FieldBytes(const FixedText<N>& field)
{
    // Copies all N stored bytes, length byte and padding included, so a hex dump shows the field
    // exactly as stored.
    return std::string(reinterpret_cast<const char*>(field.Bytes().data()), N);
}

// A whole stored field: length byte, text, zeros.
std::string Stored(const std::string& text, std::size_t fieldSize)
{
    // The first byte holds the text's length, so the text must be shorter than both fieldSize and
    // 256. Stored("ID", 24) gives 02, 'I', 'D' and 21 zeros.
    std::string bytes(1, static_cast<char>(text.size()));
    bytes += text;
    bytes.resize(fieldSize, '\0');
    return bytes;
}

TEST(BadgeTypes, TablesHaveTheirStoredSizes)
{
    // Codes 0 to 12 name badge types and codes 0 to 59 result messages. The next codes fall
    // outside, as CodesOutsideTheTablesGiveTheEmptyText shows.
    EXPECT_EQ(BadgeTypeNames.size(), 13u);
    EXPECT_EQ(ResultMessages.size(), 60u);
}

TEST(BadgeTypes, EveryFieldIsZeroAfterItsText)
{
    auto check = [](const auto& field, std::size_t code) {
        SCOPED_TRACE("code " + std::to_string(code));
        const auto& bytes = field.Bytes();
        // The length byte must leave room for its text inside the field; the assertion stops the
        // check before the padding loop otherwise.
        ASSERT_LT(field.Length(), bytes.size());
        // Every byte past the length byte and the text must be zero.
        for (std::size_t i = field.Length() + 1; i < bytes.size(); ++i)
            EXPECT_EQ(bytes[i], 0) << "byte " << i << " of " << HexDump(FieldBytes(field));
    };
    for (std::size_t code = 0; code < BadgeTypeNames.size(); ++code)
        check(BadgeTypeNames[code], code);
    for (std::size_t code = 0; code < ResultMessages.size(); ++code)
        check(ResultMessages[code], code);
}

TEST(BadgeTypes, NamesAreStoredExactly)
{
    const struct {
        std::uint8_t code;
        std::string name;
    } cases[] = {
        {TypeCode::None, ""},         {TypeCode::Id, "ID"},
        {TypeCode::Prox, "PROX"},     {TypeCode::Unknown, "Inconnue"},
        {TypeCode::Cric, "CRIC"},     {TypeCode::ProxLattes, "ProxLattes"},
        {TypeCode::Qrv12, "QRV12"},   {TypeCode::Bi, "BI_"},
        {TypeCode::Myfare, "MYFARE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        // The whole 24-byte field is compared, so stray padding bytes show up in the failure.
        EXPECT_EQ(HexDump(FieldBytes(BadgeTypeNames[c.code])), HexDump(Stored(c.name, 24)));
        EXPECT_EQ(BadgeTypeName(c.code), c.name);
    }
}

TEST(BadgeTypes, MessagesKeepAccentsBlanksAndRepeats)
{
    // Accents are single Windows-1252 bytes; two texts end with a blank.
    const struct {
        std::uint8_t code;
        std::string hex;
    } cases[] = {
        {0, "10 50 61 73 73 61 67 65 20 41 75 74 6F 72 69 73 E9"}, // Passage Autorisé
        {6, "0E 42 61 64 67 65 20 69 6E 76 61 6C 69 64 65"},       // Badge invalide
        {31, "0F 50 61 73 20 64 65 20 70 61 73 73 61 67 65 20"},   // "Pas de passage "
        {37, "0F 45 72 72 65 75 72 20 73 79 73 74 E8 6D 65 20"},   // "Erreur système "
        {40, "0D 42 61 64 67 65 20 69 6E 61 63 74 69 66"},         // Badge inactif
        // The longest text, "Nbr badge oublié dépassé".
        {57, "18 4E 62 72 20 62 61 64 67 65 20 6F 75 62 6C 69 E9 20 64 E9 70 61 73 73 E9"},
        {59, "00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        // Only the dump's first c.hex.size() characters are compared. The padding after them is
        // checked by EveryFieldIsZeroAfterItsText.
        const std::string field = HexDump(FieldBytes(ResultMessages[c.code]));
        EXPECT_EQ(field.substr(0, c.hex.size()), c.hex) << field;
    }
    // Some codes repeat another code's text: 28 matches 4 and 44 matches 40.
    EXPECT_EQ(ResultMessage(4), "Mauvaise heure");
    EXPECT_EQ(ResultMessage(28), ResultMessage(4));
    EXPECT_EQ(ResultMessage(44), ResultMessage(40));
    // The literal is split after \xE9 because a following e or f would be read as more hex digits
    // of the same escape.
    EXPECT_EQ(ResultMessage(15), "R\xE9servation ferm\xE9"
                                 "e");
    EXPECT_EQ(ResultMessage(34), "Lecteur non r\xE9"
                                 "f\xE9renc\xE9");
}

TEST(BadgeTypes, CodesOutsideTheTablesGiveTheEmptyText)
{
    EXPECT_EQ(BadgeTypeName(13), "");
    EXPECT_EQ(ResultMessage(60), "");
    EXPECT_EQ(ResultMessage(255), "");
}

TEST(FixedText, AssignCutsToTheFieldAndClearsTheRest)
{
    // One length byte leaves room for five bytes of text in FixedText<6>.
    FixedText<6> field("12345");
    field.Assign("9");
    // The shorter text clears the old bytes behind it.
    EXPECT_EQ(HexDump(FieldBytes(field)), "01 39 00 00 00 00");
    field.Assign("abcdefgh");
    // Text longer than five bytes is cut to the first five.
    EXPECT_EQ(field.Text(), "abcde");
}

// ---------------------------------------------------------------------------
// CRIC conversion: the reader's own examples.
// ---------------------------------------------------------------------------

struct CricCase {
    const char* name;
    std::string input;
    std::string output;
    std::uint8_t type;
};

void PrintTo(const CricCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConvertCricBadge : public ::testing::TestWithParam<CricCase> {};

TEST_P(ConvertCricBadge, RewritesTheTextAndGivesItsType)
{
    const CricCase& c = GetParam();
    std::string text = c.input;
    // Rewrites the text in place and returns the type it decided on.
    const std::uint8_t type = tBadge::ConvertCricBadge(text);
    EXPECT_EQ(text, c.output) << HexDump(text);
    EXPECT_EQ(type, c.type);
}

// A '6' as fifth character selects CRIC. Up to five characters after it are read as hexadecimal,
// and the value times ten is written as ten zero-padded digits: "ABCDE" is 703710, written
// "0007037100". A tail with no hex digit gives zero. Other texts become "005" followed by up to
// seven characters from the fourth: "1234512345678" gives "005" then "4512345", "1234" gives
// "0054", and empty input stays empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertCricBadge,
    ::testing::Values(CricCase{"HexAfterTheSix", "12346ABCDE", "0007037100", TypeCode::Cric},
                      CricCase{"DecimalLookingHex", "1234600255", "0000005970", TypeCode::Cric},
                      CricCase{"OnlyFiveCharactersAfterTheSix", "000061234F99", "0000745750", TypeCode::Cric},
                      CricCase{"NothingAfterTheSix", "00006", "0000000000", TypeCode::Cric},
                      CricCase{"NoHexDigitReadsAsZero", "00006GHIJK", "0000000000", TypeCode::Cric},
                      CricCase{"LargestValueKeepsTenCharacters", "00006FFFFF", "0010485750", TypeCode::Cric},
                      CricCase{"LowercaseHex", "12346abcde", "0007037100", TypeCode::Cric},
                      CricCase{"NonCricKeepsSevenFromFour", "1234512345678", "0054512345", TypeCode::Prox},
                      CricCase{"FourCharacters", "1234", "0054", TypeCode::Prox},
                      CricCase{"TwoCharacters", "AB", "005", TypeCode::Prox},
                      CricCase{"Empty", "", "", TypeCode::Prox}),
    [](const ::testing::TestParamInfo<CricCase>& param) { return std::string(param.param.name); });

} // namespace
} // namespace brindor
