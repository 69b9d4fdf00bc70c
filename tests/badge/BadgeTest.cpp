// The badge-number model: decoding rules, check digits, site codes, ranges
// and the exception family. Directory and function-table look-ups against a
// real database are in BadgeDatabaseTest.cpp.

#include "badge/Badge.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace brindor {
namespace {

// How a call ended: the most derived class of the badge family it threw, with
// its code and message.
struct Outcome {
    // Stays "none" when the call returns normally, which the tests compare against to mean
    // success.
    std::string kind = "none";
    // -1 is left both for a normal return and for a plain Exception, whose code is not read.
    int code = -1;
    std::string message;
};

// Handlers are tried from the top, so each badge class sits above Exception and kind names the
// first listed class the thrown object matches. Anything not derived from Exception escapes
// Attempt and fails the calling test. Fields set by the call before it threw stay on the objects
// the lambda captured.
Outcome Attempt(const std::function<void()>& call)
{
    Outcome outcome;
    try {
        call();
    } catch (const EInvalidValue& e) {
        outcome = {"EInvalidValue", e.Code(), e.Message()};
    } catch (const EBadgeInactif& e) {
        outcome = {"EBadgeInactif", e.Code(), e.Message()};
    } catch (const EAccesException& e) {
        outcome = {"EAccesException", e.Code(), e.Message()};
    } catch (const Exception& e) {
        outcome = {"Exception", -1, e.Message()};
    }
    return outcome;
}

// Resets the process-wide option whatever the test did.
class ProxPlainNumbersGuard {
public:
    // The destructor forces the option off instead of restoring its old value. That is only right
    // while the option is off by default, as ProxPlainNumbers.OffByDefault checks.
    explicit ProxPlainNumbersGuard(bool on) { SetProxPlainNumbers(on); }
    ~ProxPlainNumbersGuard() { SetProxPlainNumbers(false); }
};

// Entries are written from index 0 up. Entries past the last given code keep their previous
// contents, which ProxSiteNotConfigured relies on when it replaces only the first entry. The list
// must not hold more codes than SiteCodes has entries.
void SetSiteCodes(TBadgeConfig& config, const std::vector<std::string>& codes)
{
    for (std::size_t i = 0; i < codes.size(); ++i)
        config.SiteCodes[i].Assign(codes[i]);
}

// ---------------------------------------------------------------------------
// Decoding without a configuration
// ---------------------------------------------------------------------------

struct DecodeCase {
    // Used as the generated test name, so it must be unique within the suite and hold only
    // letters, digits and underscores.
    const char* name;
    std::string text;
    std::int32_t site;
    std::int32_t number;
    std::uint8_t category;
    std::uint8_t function;
    std::uint8_t type;
    std::string badgeText;
};

// Prints just the name, so gtest labels a failing case by it instead of dumping the struct's
// bytes.
void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << c.name;
}

class DecodeWithoutConfig : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeWithoutConfig, SetsTheFields)
{
    const DecodeCase& c = GetParam();
    // A null owner and the one-argument constructor leave Config null, so every case takes the
    // rule chosen from the text alone.
    tBadge badge(nullptr);
    // Attempt is used instead of EXPECT_NO_THROW, so a refusal still lets the field checks below
    // run and reports the exception's message.
    const Outcome outcome = Attempt([&] { badge.AnalyseBadge(c.text); });
    EXPECT_EQ(outcome.kind, "none") << outcome.message;
    // In these cases QRV texts take the site from characters 1 to 5 ("123451234567" gives 12345).
    // PROX texts take it from characters 1 to 5 after the prefix: "0051234567" gives 512, while
    // "0001234567" gives 12, which the rule raises to 512.
    EXPECT_EQ(badge.Site, c.site);
    // QRV12 "123451234567" takes characters 6 to 11 (123456) and QRV10 "1234512345" characters 6
    // to 9 (1234), the last character being the check digit. A 9 in position 6 of a QRV12 text
    // ("123459123457") marks the second kind, category 1, with the number taken from characters 7
    // to 11 (12345).
    EXPECT_EQ(badge.Number, c.number);
    EXPECT_EQ(badge.Category, c.category);
    // In every technical case here (category 2) the expected function is DefaultFunction of the
    // number's last digit: 999900 gives 2, 999993 gives 4, 999998 gives 0 and PROX 9905 gives 6.
    EXPECT_EQ(badge.BadgeFunction, c.function);
    EXPECT_EQ(badge.BadgeType, c.type);
    // BadgeText is the text after any BI_ or PROX cut, so "BI_PROX0051234567" ends as
    // "0051234567". An A as second character of a PROX text is written back as 0.
    EXPECT_EQ(badge.BadgeText, c.badgeText);
}

// DCN takes characters 23 to 26 of a 28-character text: "DCN", 19 zeros, then 4321 and 99. HD
// takes the last six characters. A QRV10 site of 50000 or above, such as 60000, gives category 1.
// Text after BI_ that reads as a PROX number is decoded as PROX even without the PROX prefix. BI_
// text that does not read stays typed Bi with the cut text, while MYFARE text is typed Bi and kept
// whole.
INSTANTIATE_TEST_SUITE_P(
    Rules, DecodeWithoutConfig,
    ::testing::Values(
        DecodeCase{"Id", "ID0000012345", 0, 12345, 0, 1, TypeCode::Id, "ID0000012345"},
        DecodeCase{"HdLastSix", "HD99123456", 0, 123456, 0, 1, TypeCode::Hd, "HD99123456"},
        DecodeCase{"DcnCharacters23To26", "DCN" + std::string(19, '0') + "4321" + "99", 0, 4321, 0, 1, TypeCode::Dcn,
                   "DCN" + std::string(19, '0') + "432199"},
        DecodeCase{"Qrv12Ordinary", "123451234567", 12345, 123456, 0, 1, TypeCode::None, "123451234567"},
        DecodeCase{"Qrv12SecondKindKeepsFiveDigits", "123459123457", 12345, 12345, 1, 1, TypeCode::None,
                   "123459123457"},
        DecodeCase{"Qrv12TechnicalDefaultFunction", "123459999935", 12345, 999993, 2, 4, TypeCode::None,
                   "123459999935"},
        DecodeCase{"Qrv12TechnicalIndexWithoutFunction", "123459999987", 12345, 999998, 2, 0, TypeCode::None,
                   "123459999987"},
        DecodeCase{"Qrv12FirstRangeIndex", "123459999001", 12345, 999900, 2, 2, TypeCode::None, "123459999001"},
        DecodeCase{"Qrv10Ordinary", "1234512345", 12345, 1234, 0, 1, TypeCode::None, "1234512345"},
        DecodeCase{"Qrv10SiteFrom50000IsSecondKind", "6000012345", 60000, 1234, 1, 1, TypeCode::None, "6000012345"},
        DecodeCase{"Prox", "PROX0051234567", 512, 3456, 0, 1, TypeCode::Prox, "0051234567"},
        DecodeCase{"ProxSiteBelow500Raised", "PROX0001234567", 512, 3456, 0, 1, TypeCode::Prox, "0001234567"},
        DecodeCase{"ProxSecondCharacterA", "PROX0A51234567", 512, 3456, 0, 1, TypeCode::Prox, "0051234567"},
        DecodeCase{"ProxTechnical9900Range", "PROX0051299057", 512, 9905, 2, 6, TypeCode::Prox, "0051299057"},
        DecodeCase{"ProxTechnical9990Range", "PROX0051299937", 512, 9993, 2, 4, TypeCode::Prox, "0051299937"},
        // "X0512" is hexadecimal to the runtime's integer reading.
        DecodeCase{"ProxAnywhereDropsFirstFour", "XPROX051234567", 0x512, 3456, 0, 1, TypeCode::Prox, "X051234567"},
        DecodeCase{"BiCutThenProx", "BI_PROX0051234567", 512, 3456, 0, 1, TypeCode::Prox, "0051234567"},
        DecodeCase{"BiAfterItsFirstOccurrence", "xxBI_0051234567", 512, 3456, 0, 1, TypeCode::Prox, "0051234567"},
        DecodeCase{"BiUnreadableWithoutDirectory", "BI_HELLO", 0, 0, 0, 1, TypeCode::Bi, "HELLO"},
        DecodeCase{"MyfareIsNotCut", "MYFARE12345", 0, 0, 0, 1, TypeCode::Bi, "MYFARE12345"}),
    [](const ::testing::TestParamInfo<DecodeCase>& param) { return std::string(param.param.name); });

struct RefusalCase {
    const char* name;
    // Each text is refused by the rule that its length or prefix selects.
    std::string text;
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class RefusedWithoutConfig : public ::testing::TestWithParam<RefusalCase> {};

// Every refusal here is the bare EInvalidValue, code 6 with no message, as
// BadgeExceptions.MessagesAndCodes shows for a default-constructed one.
TEST_P(RefusedWithoutConfig, AsInvalidValueWithoutMessage)
{
    tBadge badge(nullptr);
    const Outcome outcome = Attempt([&] { badge.AnalyseBadge(GetParam().text); });
    EXPECT_EQ(outcome.kind, "EInvalidValue");
    EXPECT_EQ(outcome.code, 6);
    EXPECT_EQ(outcome.message, "");
}

// DcnShorterThan28 has 27 characters, one short. Qrv12NumberNotDigits has a readable site but
// letters in characters 6 to 11.
INSTANTIATE_TEST_SUITE_P(
    Rules, RefusedWithoutConfig,
    ::testing::Values(RefusalCase{"Empty", ""}, RefusalCase{"IdWithoutDigits", "IDABCDEFGH"},
                      RefusalCase{"IdAlone", "ID"}, RefusalCase{"HdShorterThanSix", "HD123"},
                      RefusalCase{"DcnShorterThan28", "DCN" + std::string(24, '0')},
                      RefusalCase{"ProxNotANumber", "PROXABCDEFGHIJ"}, RefusalCase{"Qrv10NotANumber", "12345ABCD0"},
                      RefusalCase{"Qrv10Short", "123"}, RefusalCase{"Qrv12NumberNotDigits", "12345ABCDEF7"}),
    [](const ::testing::TestParamInfo<RefusalCase>& param) { return std::string(param.param.name); });

// The empty text is refused before any field is reset, so the previous decoding stays whole.
// Compare the next test, where a rule that fails after the reset leaves the reset values behind.
TEST(Badge, EmptyTextChangesNothing)
{
    tBadge badge(nullptr);
    badge.AnalyseBadge("ID0000012345");
    EXPECT_THROW(badge.AnalyseBadge(""), EInvalidValue);
    EXPECT_EQ(badge.BadgeText, "ID0000012345");
    EXPECT_EQ(badge.Number, 12345);
    EXPECT_EQ(badge.Category, 0);
}

// Decoding first resets Number, Category, BadgeFunction, Unscrambled and BadgeType, then runs the
// rule. Here the rule sets Site from "12345" before failing on "ABCD", and the earlier technical
// decoding (category 2, function 4, unscrambled) is gone.
TEST(Badge, FailedRuleKeepsWhatItSetAndRestartsEachDecoding)
{
    tBadge badge(nullptr);
    badge.AnalyseBadge("123459999935");
    // Sets Unscrambled so the test can see the next decoding clear it.
    badge.UnscrambleOnce();
    // QRV10: the site reads, the number does not.
    EXPECT_THROW(badge.AnalyseBadge("12345ABCD0"), EInvalidValue);
    EXPECT_EQ(badge.Site, 12345);
    EXPECT_EQ(badge.Number, 0);
    EXPECT_EQ(badge.Category, tBadge::CategoryNotDecoded);
    EXPECT_EQ(badge.BadgeFunction, 0);
    EXPECT_FALSE(badge.Unscrambled);
    EXPECT_EQ(badge.BadgeType, TypeCode::None);
}

TEST(Badge, RulesThatSetNoTypeKeepThePreviousOne)
{
    TBadgeConfig config;
    // With the ProxLattes format, an eight-character text starting "412" goes to the ProxLattes
    // rule.
    config.BadgeFormat = TypeCode::ProxLattes;
    tBadge badge(nullptr, &config);
    badge.AnalyseBadge("HD99123456");
    // "41212345" yields its number from characters 4 to 7 (1234). That rule writes no type, so Hd
    // from the HD decoding above remains, with site 0, category 0 and function 1.
    badge.AnalyseBadge("41212345");
    EXPECT_EQ(badge.BadgeType, TypeCode::Hd);
    EXPECT_EQ(badge.Number, 1234);
    EXPECT_EQ(badge.Site, 0);
    EXPECT_EQ(badge.Category, 0);
    EXPECT_EQ(badge.BadgeFunction, 1);
}

// ---------------------------------------------------------------------------
// Decoding with a configuration
// ---------------------------------------------------------------------------

class BadgeWithConfig : public ::testing::Test {
protected:
    // Decodes through the shared badge, so fields from earlier calls in the same test are visible
    // afterwards.
    Outcome Analyse(const std::string& text)
    {
        return Attempt([&] { badge.AnalyseBadge(text); });
    }

    // Declared before badge so it is built first and the pointer badge takes points to a live
    // object. Tests change its fields after construction, and the next decoding sees the change.
    TBadgeConfig config;
    tBadge badge{nullptr, &config};
};

TEST_F(BadgeWithConfig, ProxLattesNeeds412AndEightCharacters)
{
    config.BadgeFormat = TypeCode::ProxLattes;
    // Eight characters without "412" under the ProxLattes format are an access refusal with code
    // 6. Its message is that code's text "Badge invalide" followed by ". ".
    const Outcome refused = Analyse("51212345");
    EXPECT_EQ(refused.kind, "EAccesException");
    EXPECT_EQ(refused.code, 6);
    EXPECT_EQ(refused.message, "Badge invalide. ");

    // Another length goes to the generic rule, which sets type 0.
    badge.BadgeType = TypeCode::Qrv12;
    EXPECT_EQ(Analyse("0000012345").kind, "none");
    EXPECT_EQ(badge.BadgeType, TypeCode::None);
    // "0000012345" has ten characters, so its number is characters 6 to 9.
    EXPECT_EQ(badge.Number, 1234);
}

TEST_F(BadgeWithConfig, FormatChoosesTheDecodingWhateverTheLength)
{
    // Under the QRV10 format a twelve-character text still reads characters 6 to 9, giving 1234
    // instead of QRV12's 123456.
    config.BadgeFormat = TypeCode::Qrv10;
    EXPECT_EQ(Analyse("000001234567").kind, "none");
    EXPECT_EQ(badge.Number, 1234);

    config.BadgeFormat = TypeCode::Qrv12;
    // A ten-character text under the QRV12 format is refused.
    EXPECT_EQ(Analyse("0000012345").kind, "EInvalidValue");

    config.BadgeFormat = TypeCode::Prox; // not a format: the length decides
    EXPECT_EQ(Analyse("000001234567").kind, "none");
    // Twelve characters fall to the QRV12 reading, characters 6 to 11.
    EXPECT_EQ(badge.Number, 123456);
}

TEST_F(BadgeWithConfig, CheckModes)
{
    // Site code "02345" lets site 12345 pass, since the first character is not part of the site,
    // so only the check digit decides each case.
    SetSiteCodes(config, {"02345"});
    // 1234512345 carries the QRV digit, 1234512349 the IBM one, 1234512340
    // neither.
    const struct {
        // Going by the cases: 2 wants the QRV digit, 3 the IBM digit, 4 either, while 0 and 7
        // check neither.
        std::uint8_t mode;
        const char* text;
        bool accepted;
    } cases[] = {
        {2, "1234512345", true},  {2, "1234512349", false}, {3, "1234512349", true},
        {3, "1234512345", false}, {4, "1234512345", true},  {4, "1234512349", true},
        {4, "1234512340", false}, {0, "1234512340", true},  {7, "1234512340", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("mode ") + std::to_string(c.mode) + " " + c.text);
        config.CheckMode = c.mode;
        const Outcome outcome = Analyse(c.text);
        EXPECT_EQ(outcome.kind, c.accepted ? "none" : "EInvalidValue");
        // Check-digit refusals are bare EInvalidValue with no message.
        EXPECT_EQ(outcome.message, "");
    }
}

TEST_F(BadgeWithConfig, OrdinaryNumbersOutsideTheRangesAreRefused)
{
    // Three inclusive pairs of bounds, matched index by index; only the first pair here is
    // non-zero.
    config.RangeLow = {100, 0, 0};
    config.RangeHigh = {200, 0, 0};
    // The ten-character reading takes characters 6 to 9: "0150" is 150, inside 100..200, while
    // "0250" is 250 and outside.
    EXPECT_EQ(Analyse("0000001500").kind, "none"); // site 0, number 150
    EXPECT_EQ(Analyse("0000002500").kind, "EInvalidValue");
    // The second kind is not tested against the ranges.
    EXPECT_EQ(Analyse("000009250007").kind, "none");
    EXPECT_EQ(badge.Category, 1);
    EXPECT_EQ(badge.Number, 25000);
}

TEST_F(BadgeWithConfig, SiteCodeRefusedUnlessItsUnscrambledFormIsAccepted)
{
    // Site 12345 of "1234567890" is not configured, so the unscrambled text is tried. Once
    // accepted, it replaces BadgeText before the fields are read.
    SetSiteCodes(config, {"01111"});
    // "1234567890" unscrambles to "1111111118", whose site 1111 is configured.
    EXPECT_EQ(Analyse("1234567890").kind, "none");
    EXPECT_EQ(badge.BadgeText, "1111111118");
    EXPECT_EQ(badge.Site, 11111);
    EXPECT_EQ(badge.Number, 1111);

    // Neither "1999912345" nor its unscrambled form passes the site check, so the refusal is an
    // access exception, not EInvalidValue.
    const Outcome refused = Analyse("1999912345");
    EXPECT_EQ(refused.kind, "EAccesException");
    EXPECT_EQ(refused.code, 6);
    EXPECT_EQ(refused.message, "Badge invalide. ");
}

TEST_F(BadgeWithConfig, ProxSiteNotConfigured)
{
    SetSiteCodes(config, {"00512"});
    EXPECT_EQ(Analyse("PROX0051234567").kind, "none");
    EXPECT_EQ(badge.BadgeText, "0051234567");

    // Site 12 raised to 512 is configured: the text is kept as it is.
    EXPECT_EQ(Analyse("PROX0001234567").kind, "none");
    EXPECT_EQ(badge.BadgeText, "0001234567");

    // Site 513 is not; the text's own site 513 is not accepted either.
    const Outcome refused = Analyse("PROX0051334567");
    EXPECT_EQ(refused.kind, "EAccesException");
    EXPECT_EQ(refused.code, 6);

    // Site 12 not configured as 512, but its text's site 00012 is: kept,
    // and Site is not read again.
    SetSiteCodes(config, {"00012"});
    EXPECT_EQ(Analyse("PROX0001234567").kind, "none");
    // Acceptance by the text's own site does not rewrite Site, so it keeps the raised 512.
    EXPECT_EQ(badge.Site, 512);
    EXPECT_EQ(badge.BadgeText, "0001234567");
}

TEST_F(BadgeWithConfig, BiAbsorbsTheProxRefusalWithoutDirectory)
{
    // Only 09999 is configured, so site 512 fails the PROX rule's site check. The BI rule absorbs
    // that refusal: decoding ends without exception, the type is Bi and the text after "BI_" is
    // kept. Site keeps the 512 that the PROX rule had read.
    SetSiteCodes(config, {"09999"});
    EXPECT_EQ(Analyse("BI_PROX0051234567").kind, "none");
    EXPECT_EQ(badge.BadgeType, TypeCode::Bi);
    EXPECT_EQ(badge.BadgeText, "PROX0051234567");
    EXPECT_EQ(badge.Site, 512);
}

// ---------------------------------------------------------------------------
// The PROX rule's plain numbers
// ---------------------------------------------------------------------------

TEST(ProxPlainNumbers, OffByDefault)
{
    // ProxPlainNumbersGuard resets the option to false on exit, which is only right while this
    // holds.
    EXPECT_FALSE(ProxPlainNumbers());
}

TEST(ProxPlainNumbers, ChangeTheProxRule)
{
    // The option is process-wide, so the guard turns it off again even when an expectation fails
    // midway.
    ProxPlainNumbersGuard on(true);
    // In "PROX0051299057" the text after PROX is "0051299057", whose characters 5 to 9 are 29905,
    // inside 10000..39999, so Number is 29905 and Site is 0. In "PROX0000099057" they are 09905,
    // below the range, so the site rule reads 00000, raised to 500. Its 9905 then stays category
    // 0, where with the option off it is technical.
    const struct {
        const char* text;
        std::int32_t site;
        std::int32_t number;
        std::uint8_t category;
        std::uint8_t function;
        const char* outcome;
    } cases[] = {
        // Characters 5 to 9 between 10000 and 39999: a plain number.
        {"PROX0051299057", 0, 29905, 0, 1, "none"},
        {"PROX0000100007", 0, 10000, 0, 1, "none"},
        {"PROX0000399997", 0, 39999, 0, 1, "none"},
        // Otherwise the site rule, the 9900 range counting as ordinary.
        {"PROX0000099057", 500, 9905, 0, 1, "none"},
        {"PROX0000400007", 504, 0, 0, 1, "none"},
        {"PROX0000099957", 500, 9995, 2, 6, "none"},
        // Characters 5 to 9 must read as a number.
        {"PROX00512X4567", 0, 0, 3, 0, "EInvalidValue"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A new badge per case, so the refusing case's fields reflect only its own decoding.
        tBadge badge(nullptr);
        // The last case expects EInvalidValue, and the fields are still compared after it.
        EXPECT_EQ(Attempt([&] { badge.AnalyseBadge(c.text); }).kind, c.outcome);
        EXPECT_EQ(badge.Site, c.site);
        EXPECT_EQ(badge.Number, c.number);
        EXPECT_EQ(badge.Category, c.category);
        EXPECT_EQ(badge.BadgeFunction, c.function);
    }
}

// ---------------------------------------------------------------------------
// Check digits
// ---------------------------------------------------------------------------

TEST(CheckDigits, KnownAnswers)
{
    // Each row gives the IBM and QRV digits for the text without its last character. That is why
    // "1234512345" and "1234512349" agree, and why "7", with an empty payload, gives 0 for both.
    const struct {
        const char* text;
        std::int32_t ibm;
        std::int32_t qrv;
    } cases[] = {
        {"79927398713", 4, 3}, {"1234512345", 9, 5}, {"1234512349", 9, 5}, {"7", 0, 0}, {"00", 0, 0}, {"59", 9, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        tBadge badge(nullptr);
        badge.BadgeText = c.text;
        EXPECT_EQ(badge.ChkModuloIBM(), c.ibm);
        EXPECT_EQ(badge.ChkModuloQRV(), c.qrv);
        // ModuloIBMOk and ModuloQRVOk compare the text's last character with the computed digit.
        EXPECT_EQ(badge.ModuloIBMOk(), badge.BadgeText.back() - '0' == c.ibm);
        EXPECT_EQ(badge.ModuloQRVOk(), badge.BadgeText.back() - '0' == c.qrv);
    }
}

// The weights run from the left, so each scheme is the Luhn digit for one
// parity of length.
TEST(CheckDigits, MatchLuhnByLengthParity)
{
    // Reference Luhn digit: doubles every second digit starting from the payload's rightmost one,
    // subtracts 9 from any result above 9, then takes what brings the sum to a multiple of 10.
    // Payload "5" gives 10, then 10-9=1, then (10-1)%10=9, matching IBM for "59" above.
    const auto luhn = [](const std::string& payload) {
        int sum = 0;
        bool twice = true;
        for (auto it = payload.rbegin(); it != payload.rend(); ++it, twice = !twice) {
            int d = (*it - '0') * (twice ? 2 : 1);
            sum += d > 9 ? d - 9 : d;
        }
        return (10 - sum % 10) % 10;
    };
    // The seed is traced so that a failing round can be replayed with the same texts.
    const std::uint32_t seed = test::TestSeed();
    SCOPED_TRACE(test::SeedTrace(seed));
    std::mt19937 random(seed);
    for (int round = 0; round < 500; ++round) {
        // Lengths run from 2 to 19, so the payload always has at least one digit.
        const std::size_t length = 2 + random() % 18;
        std::string text;
        for (std::size_t i = 0; i < length; ++i)
            text += static_cast<char>('0' + random() % 10);
        tBadge badge(nullptr);
        badge.BadgeText = text;
        const int expected = luhn(text.substr(0, length - 1));
        // An even total length compares the IBM digit and an odd one the QRV digit. "79927398713",
        // eleven characters, gives QRV 3 as Luhn does.
        ASSERT_EQ(length % 2 == 0 ? badge.ChkModuloIBM() : badge.ChkModuloQRV(), expected) << text;
    }
}

TEST(CheckDigits, EmptyOrNonDigitText)
{
    tBadge badge(nullptr);
    // An empty BadgeText makes each digit function throw a message naming that function; \xE9 is
    // the single-byte accent of the stored text.
    EXPECT_EQ(Attempt([&] { badge.ChkModuloIBM(); }).message, "ChkModuloIBM : Badge non initialis\xE9 !");
    EXPECT_EQ(Attempt([&] { badge.ChkModuloQRV(); }).message, "ChkModuloQRV : Badge non initialis\xE9 !");
    // The Ok variants report the same condition as EInvalidValue.
    EXPECT_THROW(badge.ModuloIBMOk(), EInvalidValue);
    EXPECT_THROW(badge.ModuloQRVOk(), EInvalidValue);
    // A blank inside the payload fails the digit reading with EConvertError.
    badge.BadgeText = "12 45";
    EXPECT_THROW(badge.ChkModuloIBM(), EConvertError);
    // The check digit itself is never read as a number.
    badge.BadgeText = "1234X";
    EXPECT_NO_THROW(badge.ChkModuloQRV());
    EXPECT_FALSE(badge.ModuloQRVOk());
}

// ---------------------------------------------------------------------------
// Site codes and ranges
// ---------------------------------------------------------------------------

TEST(SiteCodes, Accepted)
{
    // "ABC" matches no site, yet "02345" behind it is still reached, as the accepted 12345 cases
    // show.
    TBadgeConfig config;
    SetSiteCodes(config, {"ABC", "02345"});
    const struct {
        const char* text;
        bool accepted;
    } cases[] = {
        {"ID", true},
        {"", false},
        // The first character is not part of the site.
        {"123451234567", true},
        {"923451234567", true},
        {"1234512345", true},
        {"1234612345", false},
        // Site 0 is always accepted; the number must read.
        {"1000012345", true},
        {"10000", false},
        {"10000ABCD0", false},
        // Twelve characters: six digits of number; otherwise four.
        {"123451234X6", true},
        {"1234512345X7", false},
        {"1-1231234", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Static, so it takes the configuration explicitly and needs no badge.
        EXPECT_EQ(tBadge::SiteCodeAccepted(config, c.text), c.accepted);
    }
}

TEST(SiteCodes, AcceptedStopsAtTheFirstEmptyEntryButSiteInConfigDoesNot)
{
    TBadgeConfig config;
    SetSiteCodes(config, {"", "00512"});
    // An empty first entry ends the search before "00512" is seen. SiteInConfig reads every entry
    // up to index 15, and an empty entry does not count as site 0.
    EXPECT_FALSE(tBadge::SiteCodeAccepted(config, "1051212345"));
    EXPECT_TRUE(tBadge::SiteInConfig(config, 512));
    EXPECT_FALSE(tBadge::SiteInConfig(config, 0));

    config.SiteCodes[15].Assign("77777");
    EXPECT_TRUE(tBadge::SiteInConfig(config, 77777));
    // Replacing entry 1 removes 512, showing the match was on that entry.
    config.SiteCodes[1].Assign("x");
    EXPECT_FALSE(tBadge::SiteInConfig(config, 512));
}

TEST(SiteCodes, NormaliseKeepsUnscramblesOrRefuses)
{
    TBadgeConfig config;
    SetSiteCodes(config, {"01111"});
    // An accepted text comes back unchanged. Otherwise its unscrambled form is returned if that is
    // accepted, and if neither is, EAccesException is thrown.
    EXPECT_EQ(tBadge::NormaliseSiteCode(config, "1111112345"), "1111112345");
    EXPECT_EQ(tBadge::NormaliseSiteCode(config, "1234567890"), "1111111118");
    EXPECT_THROW(tBadge::NormaliseSiteCode(config, "1999912345"), EAccesException);
}

TEST(Ranges, NumberInRanges)
{
    TBadgeConfig config;
    // With every bound 0 the ranges accept any number, negatives included.
    for (const std::int32_t n : {-5, 0, 1000000})
        EXPECT_TRUE(tBadge::NumberInRanges(config, n)) << "all bounds 0 accept " << n;

    // Pairs are inclusive: 100 and 200 pass, 99 and 250 do not. -5 passes through -10..-1 and -11
    // does not. 0 passes and 1 fails, with the middle pair at 0..0.
    config.RangeLow = {100, 0, -10};
    config.RangeHigh = {200, 0, -1};
    const struct {
        std::int32_t number;
        bool accepted;
    } cases[] = {{0, true},   {100, true}, {150, true},  {200, true}, {250, false},
                 {99, false}, {-5, true},  {-11, false}, {1, false}};
    for (const auto& c : cases)
        EXPECT_EQ(tBadge::NumberInRanges(config, c.number), c.accepted) << c.number;
}

// ---------------------------------------------------------------------------
// Unscrambling and functions
// ---------------------------------------------------------------------------

TEST(Unscramble, OnceUntilTheNextDecoding)
{
    tBadge badge(nullptr);
    badge.BadgeText = "1234567890";
    // UnscrambleOnce rewrites BadgeText and sets Unscrambled and UnscrambleMark; a second call
    // leaves the text as it is.
    badge.UnscrambleOnce();
    EXPECT_EQ(badge.BadgeText, "1111111118");
    EXPECT_TRUE(badge.Unscrambled);
    EXPECT_EQ(badge.UnscrambleMark, 2);
    badge.UnscrambleOnce();
    EXPECT_EQ(badge.BadgeText, "1111111118");

    // Unscramble ignores the flag and rewrites the text again.
    badge.Unscramble();
    EXPECT_NE(badge.BadgeText, "1111111118");
    EXPECT_EQ(tBadge::UnscrambleText("0000000000"), "2222222228");
    EXPECT_EQ(tBadge::UnscrambleText(""), "");
}

TEST(Functions, DefaultFunctionTable)
{
    // Indices 0 to 7 map to these functions; the loop below shows any other index, negative or
    // large, gives 0.
    const std::uint8_t expected[] = {2, 7, 3, 4, 5, 6, 9, 10};
    for (std::int32_t i = 0; i < 8; ++i)
        EXPECT_EQ(tBadge::DefaultFunction(i), expected[i]) << i;
    for (const std::int32_t i : {-1, 8, 89, 1000000})
        EXPECT_EQ(tBadge::DefaultFunction(i), 0) << i;

    tBadge badge(nullptr);
    // With no owner and no configuration, LookupFunction gives the default table's value (index 6
    // gives 9).
    EXPECT_EQ(badge.LookupFunction(6), 9);
}

// ---------------------------------------------------------------------------
// Exceptions and construction
// ---------------------------------------------------------------------------

TEST(BadgeExceptions, MessagesAndCodes)
{
    // An access exception's message is the code's result text, then ". ", then the extra text.
    // Code 6 gives "Badge invalide. extra" and code 0 gives "Passage Autorisé. ".
    const EAccesException access(6, "extra");
    EXPECT_EQ(access.Code(), 6);
    EXPECT_EQ(access.Message(), "Badge invalide. extra");
    EXPECT_EQ(EAccesException(0, "").Message(), "Passage Autoris\xE9. ");

    // A default-constructed EInvalidValue carries code 6 and an empty message; a given text
    // becomes the message as is.
    const EInvalidValue bare;
    EXPECT_EQ(bare.Code(), 6);
    EXPECT_EQ(bare.Message(), "");
    EXPECT_EQ(EInvalidValue("Hors plage").Message(), "Hors plage");

    // EBadgeInactif is fixed at code 40, with that code's result text.
    const EBadgeInactif inactive;
    EXPECT_EQ(inactive.Code(), 40);
    EXPECT_EQ(inactive.Message(), "Badge inactif. ");

    // Both casts go through the Exception base, so they check at run time that each class derives
    // from EBadgeException.
    EXPECT_NE(dynamic_cast<const EBadgeException*>(static_cast<const Exception*>(&inactive)), nullptr);
    EXPECT_NE(dynamic_cast<const EBadgeException*>(static_cast<const Exception*>(&bare)), nullptr);
}

class CountedBadge : public tBadge {
public:
    // Keeps a reference to the caller's counter, which must outlive the badge.
    CountedBadge(TComponent* owner, int& destroyed) : tBadge(owner), m_destroyed(destroyed) {}
    // Counts every destruction, whether by delete or by the owner.
    ~CountedBadge() override { ++m_destroyed; }

private:
    int& m_destroyed;
};

TEST(BadgeConstruction, FieldsStartEmptyAndTheOwnerDestroysItsBadges)
{
    TBadgeConfig config;
    const tBadge configured(nullptr, &config);
    EXPECT_EQ(configured.Config, &config);
    EXPECT_EQ(tBadge(nullptr).Config, nullptr);
    EXPECT_EQ(configured.BadgeText, "");
    EXPECT_EQ(configured.Site, 0);
    EXPECT_EQ(configured.Category, 0);
    EXPECT_EQ(configured.BadgeType, 0);
    // Directory starts unset.
    EXPECT_FALSE(configured.Directory);

    int destroyed = 0;
    {
        // The owner destroys the badges it still holds when it leaves this scope.
        TComponent owner(nullptr);
        // The pointer is not kept, so the owner is the only one left to delete this badge.
        new CountedBadge(&owner, destroyed);
        auto* early = new CountedBadge(&owner, destroyed);
        EXPECT_EQ(owner.ComponentCount(), 2u);
        // Deleting a badge directly takes it out of the owner's list (the count drops to 1). The
        // owner later destroys only the other one, so destroyed ends at 2.
        delete early;
        EXPECT_EQ(owner.ComponentCount(), 1u);
        EXPECT_EQ(destroyed, 1);
    }
    EXPECT_EQ(destroyed, 2);
}

} // namespace
} // namespace brindor
