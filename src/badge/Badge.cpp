/*
 * Decodes the text read from a badge into a site, a number, a type, a category and a function.
 * AnalyseBadge resets these fields, picks a rule from the text's prefix or contents, and lets that
 * rule fill them; the rules may check the site codes, the check digit mode and the number ranges
 * of Config, look up technical functions in its table, or search the Directory database.
 * EAccesException reaches the caller unchanged, and every other failure becomes EInvalidValue. The
 * check digits, unscrambling, site code checks and CRIC conversion are helpers the rules share,
 * several of them static, and one process-wide switch changes how ProxRule reads numbers.
 */
#include "badge/Badge.h"

#include "base/Convert.h"
#include "base/Helpers.h"
#include "crypto/ReaderCodes.h"

#include <atomic>

namespace brindor {

namespace {

// Atomic, so it can be set and read from different threads without a data race.
std::atomic<bool> g_proxPlainNumbers{false};

// Characters `first` to `last` of `text` (from 1, inclusive), those of them
// that exist.
std::string Chars(const std::string& text, std::size_t first, std::size_t last)
{
    // Positions count from 1: Chars("ABCDEF", 2, 4) gives "BCD". A start before 1 or past the end
    // gives an empty string, and substr cuts a range that runs past the end.
    if (first < 1 || first > text.size() || last < first)
        return std::string();
    return text.substr(first - 1, last - first + 1);
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

bool InRange(std::int32_t value, std::int32_t low, std::int32_t high)
{
    return value >= low && value <= high;
}

// Check digit of `text` without its last character: each digit weighted by
// 2 or 1 from the left, a two-digit product counting the sum of its digits.
std::int32_t CheckDigit(const std::string& text, bool doubleOddPositions, const char* routine)
{
    if (text.empty())
        throw EInvalidValue(std::string(routine) + " : Badge non initialis\xE9 !");
    std::int32_t sum = 0;
    // p runs from the second-to-last character down to the first, leaving out the check digit
    // itself. For "182" with odd positions not doubled, the 8 doubles to 16, counting 7, and the 1
    // counts 1, so the sum is 8 and the digit is 2, which matches; with odd positions doubled,
    // "180" gives 8 + 2 = 10 and the digit 0.
    for (std::size_t p = text.size() - 1; p >= 1; --p) {
        const std::int32_t digit = StrToInt(std::string(1, text[p - 1]));
        const bool oddPosition = p % 2 == 1;
        const std::int32_t product = digit * (oddPosition == doubleOddPositions ? 2 : 1);
        // Only the sum's last digit counts; keeping it small lets any length
        // through.
        sum = (sum + (product >= 10 ? 1 + product % 10 : product)) % 10;
    }
    return (10 - sum) % 10;
}

bool LastCharIs(const std::string& text, std::int32_t digit)
{
    // The character's code minus 48 ('0') is compared with the digit, so a last character that is
    // not a digit matches no digit.
    return static_cast<unsigned char>(text.back()) - 48 == digit;
}

// A text as an SQL string literal: quoted, each quote inside doubled.
std::string SqlQuoted(const std::string& text)
{
    // For example, it's becomes 'it''s'.
    std::string quoted = "'";
    for (const char ch : text) {
        quoted += ch;
        if (ch == '\'')
            quoted += '\'';
    }
    return quoted + "'";
}

} // namespace

bool ProxPlainNumbers()
{
    return g_proxPlainNumbers.load();
}

void SetProxPlainNumbers(bool on)
{
    g_proxPlainNumbers.store(on);
}

tBadge::tBadge(TComponent* owner) : TComponent(owner) {}

tBadge::tBadge(TComponent* owner, const TBadgeConfig* config) : TComponent(owner), Config(config) {}

// ---------------------------------------------------------------------------
// Decoding
// ---------------------------------------------------------------------------

void tBadge::AnalyseBadge(const std::string& text)
{
    // Empty text is refused before any field is reset, so the badge keeps its earlier values.
    if (text.empty())
        throw EInvalidValue();
    // Site, number, function and category start empty for each text, so nothing from an earlier
    // badge carries over.
    Site = 0;
    Number = 0;
    BadgeText = text;
    Unscrambled = false;
    BadgeFunction = 0;
    Category = CategoryNotDecoded;

    try {
        // The order of the tests matters: the ID, HD and DCN prefixes come first, then a Bi or
        // Myfare name anywhere in the text, then PROX anywhere, so a text holding both a Bi name
        // and PROX goes to BiRule.
        if (StartsWith(text, "ID"))
            IdRule();
        else if (StartsWith(text, "HD"))
            HdRule();
        else if (StartsWith(text, "DCN"))
            DcnRule();
        else if (Contains(text, BadgeTypeName(TypeCode::Bi)) || Contains(text, BadgeTypeName(TypeCode::Myfare)))
            BiRule();
        else if (Contains(text, "PROX"))
            ProxRule();
        else if (Config != nullptr && Config->BadgeFormat == TypeCode::ProxLattes)
            ProxLattesRule();
        else
            GenericRule();
    } catch (const EAccesException&) {
        // Passed on as it is, keeping its result code.
        throw;
    } catch (...) {
        // Conversion errors, plain errors of the generic rule and database
        // errors all reach the caller as an invalid badge.
        throw EInvalidValue();
    }
}

// The ID, HD and DCN formats: one number, an ordinary badge of that type.
void tBadge::SetFixedFormat(std::uint8_t type, const std::string& digits)
{
    Number = StrToInt(digits);
    BadgeType = type;
    BadgeFunction = 1;
    Category = CategoryOrdinary;
}

void tBadge::IdRule()
{
    // Up to ten characters after "ID", characters 3 to 12.
    SetFixedFormat(TypeCode::Id, Chars(BadgeText, 3, 12));
}

void tBadge::HdRule()
{
    if (BadgeText.size() < 6)
        throw EInvalidValue();
    SetFixedFormat(TypeCode::Hd, RightChars(BadgeText, 6));
}

void tBadge::DcnRule()
{
    // At least 28 characters are needed, though only characters 23 to 26 are read.
    if (BadgeText.size() < 28)
        throw EInvalidValue();
    SetFixedFormat(TypeCode::Dcn, Chars(BadgeText, 23, 26));
}

void tBadge::BiRule()
{
    Site = 0;
    BadgeType = TypeCode::Bi;
    Category = CategoryOrdinary;
    BadgeFunction = 1;

    // A MYFARE text is not cut.
    const std::string tag = BadgeTypeName(TypeCode::Bi);
    // Everything up to and including the Bi name is dropped; a text holding only the Myfare name
    // has no Bi name and stays whole.
    const std::size_t at = BadgeText.find(tag);
    if (at != std::string::npos)
        BadgeText.erase(0, at + tag.size());

    // ProxRule changes BadgeText as it goes, so the text is kept here to be put back when it
    // fails.
    const std::string remembered = BadgeText;
    try {
        ProxRule();
        return;
    } catch (...) {
        // Not a proximity number after all: the directory decides.
        BadgeText = remembered;
    }
    // With a directory, a text it does not hold is refused as an invalid badge; without one,
    // nothing is refused here.
    if (Directory && !FindInDirectory())
        throw EAccesException(ResultCode::BadgeInvalide, std::string());
}

void tBadge::ProxRule()
{
    if (Contains(BadgeText, "PROX"))
        BadgeText.erase(0, 4);
    // A letter A in second place is read as 0, so "0A123..." decodes like "00123...".
    if (BadgeText.size() >= 2 && BadgeText[1] == 'A')
        BadgeText[1] = '0';

    const bool plainNumbers = ProxPlainNumbers();
    bool plain = false;
    if (plainNumbers) {
        Number = StrToInt(Chars(BadgeText, 5, 9));
        // Plain numbering applies only when characters 5 to 9 read 10000 to 39999; any other value
        // falls to the site and number split below, even with the switch on.
        plain = Number > 9999 && Number < 40000;
    }

    if (plain) {
        Site = 0;
        Number = StrToInt(Chars(BadgeText, 5, 9));
        Category = CategoryOrdinary;
        BadgeFunction = 1;
    } else {
        Site = StrToInt(Chars(BadgeText, 1, 5));
        // Sites under 500 are raised by 500: site 12 becomes 512.
        if (Site < 500)
            Site += 500;
        Number = StrToInt(Chars(BadgeText, 6, 9));
        Category = CategoryTechnical;
        BadgeFunction = 1;
        // Numbers 0 to 9899 are ordinary. 9900 to 9989 are technical, their function looked up at
        // Number - 9900, except under plain numbering, where they count as ordinary. 9990 to 9999
        // look up Number - 9990, so 9993 asks for index 3. Above that the badge stays technical
        // with function 1.
        if (InRange(Number, 0, 9899)) {
            Category = CategoryOrdinary;
        } else if (InRange(Number, 9900, 9989)) {
            if (plainNumbers)
                Category = CategoryOrdinary;
            else
                BadgeFunction = LookupFunction(Number - 9900);
        } else if (InRange(Number, 9990, 9999)) {
            BadgeFunction = LookupFunction(Number - 9990);
        }
        // Site and Number stay those read from the text as it came.
        if (Config != nullptr && !SiteInConfig(*Config, Site))
            BadgeText = NormaliseSiteCode(*Config, BadgeText);
    }
    BadgeType = TypeCode::Prox;
}

void tBadge::ProxLattesRule()
{
    // Only texts of eight characters use this format; any other length goes to the generic rule.
    if (BadgeText.size() != 8) {
        GenericRule();
        return;
    }
    if (!StartsWith(BadgeText, "412"))
        throw EAccesException(ResultCode::BadgeInvalide, std::string());
    // After "412", characters 4 to 7 hold the number; the eighth is not read.
    Number = StrToInt(Chars(BadgeText, 4, 7));
    BadgeFunction = 1;
    Category = CategoryOrdinary;
}

void tBadge::GenericRule()
{
    BadgeType = TypeCode::None;
    if (Config != nullptr) {
        // The site code is checked, and the text unscrambled if needed, before the check digit, so
        // the modulo is computed on the text that is decoded.
        BadgeText = NormaliseSiteCode(*Config, BadgeText);
        // The plain Exceptions thrown here reach AnalyseBadge's caller as EInvalidValue.
        switch (Config->CheckMode) {
        case TBadgeConfig::CheckQrv:
            if (!ModuloQRVOk())
                throw Exception("Modulo QRV invalide");
            break;
        case TBadgeConfig::CheckIbm:
            if (!ModuloIBMOk())
                throw Exception("Modulo IBM invalide");
            break;
        case TBadgeConfig::CheckEither:
            if (!ModuloIBMOk() && !ModuloQRVOk())
                throw Exception("Modulo invalide");
            break;
        default:
            break;
        }
    }

    const std::uint8_t format = Config != nullptr ? Config->BadgeFormat : TypeCode::None;
    // A configured Qrv10 or Qrv12 format decides; with neither, a twelve-character text is read as
    // Qrv12 and any other as Qrv10.
    if (format == TypeCode::Qrv10)
        DecodeQrv10();
    else if (format == TypeCode::Qrv12 || BadgeText.size() == 12)
        DecodeQrv12();
    else
        DecodeQrv10();

    // Only ordinary badges are checked against the ranges; second and technical badges pass
    // whatever their number.
    if (Config != nullptr && Category == CategoryOrdinary && !NumberInRanges(*Config, Number))
        throw Exception("Badge hors plage");
}

// Site of five digits, number of six, check digit.
void tBadge::DecodeQrv12()
{
    if (BadgeText.size() != 12)
        throw EInvalidValue();
    Site = StrToInt(Chars(BadgeText, 1, 5));
    Number = StrToInt(Chars(BadgeText, 6, 11));
    Category = CategoryTechnical;
    BadgeFunction = 1;
    const std::int32_t n = Number;
    // For example, 000123 is ordinary number 123; 912345 is a second badge whose number is read
    // again from characters 7 to 11 as 12345; 999905 looks up function 5 and 999995 function 5 as
    // well.
    if (InRange(n, 0, 899999)) {
        Category = CategoryOrdinary;
    } else if (InRange(n, 900000, 999899)) {
        Category = CategorySecond;
        Number = StrToInt(Chars(BadgeText, 7, 11));
    } else if (InRange(n, 999900, 999989)) {
        BadgeFunction = LookupFunction(n - 999900);
    } else if (InRange(n, 999990, 999999)) {
        BadgeFunction = LookupFunction(n - 999990);
    } else {
        BadgeFunction = 0;
    }
}

// Site of five digits, number of four, check digit; the length is not
// checked.
void tBadge::DecodeQrv10()
{
    Site = StrToInt(Chars(BadgeText, 1, 5));
    Number = StrToInt(Chars(BadgeText, 6, 9));
    BadgeFunction = 1;
    // A site from 50000 up marks a second badge: 49999 is ordinary, 50000 second.
    Category = Site < 50000 ? CategoryOrdinary : CategorySecond;
}

// ---------------------------------------------------------------------------
// Check digits
//
// The weights run from the left, so ChkModuloIBM is the Luhn digit of a text
// of even length and ChkModuloQRV that of a text of odd length.
// ---------------------------------------------------------------------------

std::int32_t tBadge::ChkModuloIBM() const
{
    return CheckDigit(BadgeText, true, "ChkModuloIBM");
}

std::int32_t tBadge::ChkModuloQRV() const
{
    return CheckDigit(BadgeText, false, "ChkModuloQRV");
}

bool tBadge::ModuloIBMOk() const
{
    // CheckDigit throws on an empty text, so LastCharIs never sees one.
    const std::int32_t digit = ChkModuloIBM();
    return LastCharIs(BadgeText, digit);
}

bool tBadge::ModuloQRVOk() const
{
    const std::int32_t digit = ChkModuloQRV();
    return LastCharIs(BadgeText, digit);
}

// ---------------------------------------------------------------------------
// Unscrambling
// ---------------------------------------------------------------------------

void tBadge::Unscramble()
{
    BadgeText = DecodeBadgeField(BadgeText);
}

void tBadge::UnscrambleOnce()
{
    // AnalyseBadge clears Unscrambled for each text, so a text is unscrambled at most once per
    // decode.
    if (Unscrambled)
        return;
    Unscrambled = true;
    Unscramble();
    UnscrambleMark = 2;
}

std::string tBadge::UnscrambleText(const std::string& text)
{
    try {
        // A scratch badge with no owner does the work, so no other badge changes; any failure
        // hands back the text unchanged.
        tBadge scratch(nullptr);
        scratch.BadgeText = text;
        scratch.Unscramble();
        return scratch.BadgeText;
    } catch (...) {
        return text;
    }
}

// ---------------------------------------------------------------------------
// Site codes and ranges
// ---------------------------------------------------------------------------

bool tBadge::SiteCodeAccepted(const TBadgeConfig& config, const std::string& text)
{
    try {
        // ID texts pass without any site check.
        if (StartsWith(text, "ID"))
            return true;
        if (text.empty())
            return false;
        // The first character is not part of the site.
        const std::string candidate = "0" + Chars(text, 2, 5);
        const std::size_t numberLength = text.size() == 12 ? 6 : 4;
        if (!TryStrToInt(Chars(text, 6, 5 + numberLength)))
            return false;
        const auto site = TryStrToInt(candidate);
        if (!site)
            return false;
        // Site 0 is accepted whatever the configured codes.
        if (*site == 0)
            return true;
        for (const auto& code : config.SiteCodes) {
            // The first empty code ends the list, so codes after it are never compared;
            // SiteInConfig instead skips empty codes and keeps going.
            if (code.Empty())
                break;
            if (TryStrToInt(code.Text()) == site)
                return true;
        }
        return false;
    } catch (...) {
        return false;
    }
}

bool tBadge::SiteInConfig(const TBadgeConfig& config, std::int32_t site)
{
    try {
        for (const auto& code : config.SiteCodes)
            if (!code.Empty() && TryStrToInt(code.Text()) == site)
                return true;
        return false;
    } catch (...) {
        return false;
    }
}

bool tBadge::NumberInRanges(const TBadgeConfig& config, std::int32_t number)
{
    // When every range is 0 to 0, or there is none, any number passes.
    bool allZero = true;
    for (std::size_t i = 0; i < config.RangeLow.size(); ++i)
        allZero = allZero && config.RangeLow[i] == 0 && config.RangeHigh[i] == 0;
    if (allZero)
        return true;
    for (std::size_t i = 0; i < config.RangeLow.size(); ++i)
        if (InRange(number, config.RangeLow[i], config.RangeHigh[i]))
            return true;
    return false;
}

std::string tBadge::NormaliseSiteCode(const TBadgeConfig& config, const std::string& text)
{
    // The text is tried as it is, then unscrambled; if neither form passes, the badge is refused
    // with BadgeInvalide.
    if (SiteCodeAccepted(config, text))
        return text;
    std::string unscrambled = UnscrambleText(text);
    if (SiteCodeAccepted(config, unscrambled))
        return unscrambled;
    throw EAccesException(ResultCode::BadgeInvalide, std::string());
}

// ---------------------------------------------------------------------------
// Technical functions and the directory
// ---------------------------------------------------------------------------

std::uint8_t tBadge::LookupFunction(std::int32_t index)
{
    // Without a function table the fixed default list is used.
    if (Config == nullptr || !Config->FunctionTable)
        return DefaultFunction(index);
    IDataSet& table = *Config->FunctionTable;
    try {
        if (!table.Active())
            table.Open();
        // An index missing from the table gives function 0.
        if (!table.Locate("num", index))
            return 0;
        const std::int32_t function = table.FieldAsInteger("fonction");
        if (table.FieldAsInteger("actif") == 0)
            throw EBadgeInactif();
        return static_cast<std::uint8_t>(function);
    } catch (const EBadgeException&) {
        throw;
    } catch (...) {
        return DefaultFunction(index);
    }
}

std::uint8_t tBadge::DefaultFunction(std::int32_t index)
{
    static constexpr std::uint8_t kFunctions[] = {2, 7, 3, 4, 5, 6, 9, 10};
    // Indices 0 to 7 map into the list; any other index gives 0.
    return InRange(index, 0, 7) ? kFunctions[index] : 0;
}

std::string tBadge::DirectoryQuery() const
{
    // The directory stores numbers with or without leading zeros, on 8, 9 or
    // 10 characters: ask for every form.
    const std::size_t first = BadgeText.find_first_not_of('0');
    const std::string digits = first == std::string::npos ? std::string() : BadgeText.substr(first);
    return "select * from BADGE where BADGE_NUM in (" + SqlQuoted(digits) + "," + SqlQuoted(PadLeft(digits, 8, '0')) +
           "," + SqlQuoted(PadLeft(digits, 9, '0')) + "," + SqlQuoted(PadLeft(digits, 10, '0')) + ")";
}

bool tBadge::FindInDirectory()
{
    if (!Directory)
        return false;
    Directory->OpenQuery(DirectoryQuery());
    IDataSet& result = Directory->GetDataSet();
    // With no row found the fields are left as they were.
    if (result.RecordCount() < 1)
        return false;
    Number = result.FieldAsInteger("BADGE");
    // Only the first row is read. A null TYPE_BADGE means ordinary, and only technical badges take
    // their function from the row, 1 when it is null.
    Category = result.FieldIsNull("TYPE_BADGE") ? CategoryOrdinary
                                                : static_cast<std::uint8_t>(result.FieldAsInteger("TYPE_BADGE"));
    if (Category == CategoryTechnical)
        BadgeFunction = result.FieldIsNull("FONCTION_BADGES_TECH")
                            ? 1
                            : static_cast<std::uint8_t>(result.FieldAsInteger("FONCTION_BADGES_TECH"));
    else
        BadgeFunction = 1;
    return true;
}

// ---------------------------------------------------------------------------
// CRIC conversion
//
// A CRIC badge carries "6" as its fifth character and its number as up to
// five hexadecimal digits after it; the operator sees that number in decimal,
// on nine digits, followed by a "0". Any other badge keeps characters 4 to 10
// behind the proximity prefix "005".
// ---------------------------------------------------------------------------

std::uint8_t tBadge::ConvertCricBadge(std::string& text) noexcept
{
    // Nothing escapes this function: any failure clears the text and gives the Prox type.
    try {
        if (text.empty())
            return TypeCode::Prox;
        if (text.size() >= 5 && text[4] == '6') {
            // At most five hexadecimal digits: 0..1048575, seven decimal
            // digits at most, so the padding never cuts.
            const std::int32_t value = HexToInt(text.substr(5, 5));
            // For "12346000A1" the hexadecimal digits "000A1" are 161, and the text becomes
            // "0000001610".
            text = PadLeft(std::to_string(value), 9, '0') + "0";
            return TypeCode::Cric;
        }
        // For "123456789012", which has a 5 in fifth place, the text becomes "005" + "4567890",
        // that is "0054567890"; a text shorter than four characters becomes just "005".
        text = "005" + (text.size() >= 4 ? text.substr(3, 7) : std::string());
        return TypeCode::Prox;
    } catch (...) {
        text.clear();
        return TypeCode::Prox;
    }
}

} // namespace brindor
