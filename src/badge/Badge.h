#pragma once
// The badge-number model: tBadge turns the text read from a badge into a
// site, a number, a category, a function code and a badge type, checks it
// against the reader's settings and can look it up in two databases.
//
// Positions in badge texts count from 1; "characters p to q" of a shorter
// text are those of them that exist. Wherever characters are read as a
// number, the runtime's integer reading of app/Convert.h applies.

#include "badge/BadgeExceptions.h"
#include "badge/BadgeTypes.h"
#include "badge/Component.h"
#include "badge/Dataset.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace brindor {

// The reader settings a badge is checked against.
struct TBadgeConfig {
    // Three ranges of accepted badge numbers; all six bounds 0 accepts every
    // number.
    std::array<std::int32_t, 3> RangeLow{};
    std::array<std::int32_t, 3> RangeHigh{};
    // Accepted site codes in decimal, each a 6-byte field (length byte and up
    // to 5 characters); an empty entry is unset.
    std::array<FixedText<6>, 16> SiteCodes{};
    // TypeCode::ProxLattes, Qrv10 or Qrv12 selects a format; any other value
    // none.
    std::uint8_t BadgeFormat = 0;
    // Technical-badge functions, with integer fields "num", "fonction" and
    // "actif"; may be absent. Not owned by the badge.
    std::shared_ptr<IDataSet> FunctionTable;
    // CheckMode values: which check digit the generic rule requires.
    static constexpr std::uint8_t CheckQrv = 2;
    static constexpr std::uint8_t CheckIbm = 3;
    static constexpr std::uint8_t CheckEither = 4;
    std::uint8_t CheckMode = 0;
};

// Process-wide option, off until set: the PROX rule first reads characters 5
// to 9 as a plain number and keeps it when it lies in 10000..39999.
bool ProxPlainNumbers();
void SetProxPlainNumbers(bool on);

class tBadge : public TComponent {
public:
    // Category values.
    static constexpr std::uint8_t CategoryOrdinary = 0;
    static constexpr std::uint8_t CategorySecond = 1;
    static constexpr std::uint8_t CategoryTechnical = 2;
    static constexpr std::uint8_t CategoryNotDecoded = 3;

    // Configuration absent.
    explicit tBadge(TComponent* owner);
    // `config` may be null; the badge keeps the pointer and does not own it.
    tBadge(TComponent* owner, const TBadgeConfig* config);

    // Decodes `text` into the fields. An empty text throws EInvalidValue and
    // changes nothing. A refusal throws EAccesException (or a descendant):
    // code 6 for a site code not configured, a ProxLattes text not starting
    // with "412" or a BI_/MYFARE badge missing from the directory; code 40
    // (EBadgeInactif) for an inactive technical function. Every other failure
    // (a number that does not convert, a bad check digit, a number out of
    // range, a wrong length, a database error) throws EInvalidValue without
    // message. The fields keep what the rule had set before it failed.
    virtual void AnalyseBadge(const std::string& text);

    // Check digit (0..9) of BadgeText, its last character excluded, by the
    // two weightings (IBM: 2 at odd positions; QRV: 2 at even positions).
    // Throws EInvalidValue for an empty BadgeText and EConvertError for a
    // character that is not a digit.
    std::int32_t ChkModuloIBM() const;
    std::int32_t ChkModuloQRV() const;
    // Whether the last character of BadgeText is that check digit.
    bool ModuloIBMOk() const;
    bool ModuloQRVOk() const;

    // BadgeText = DecodeBadgeField(BadgeText).
    void Unscramble();
    // Unscramble once per decoding: sets Unscrambled and UnscrambleMark 2.
    void UnscrambleOnce();
    // `text` run through Unscramble, or unchanged when that fails.
    static std::string UnscrambleText(const std::string& text);

    // Function code of the technical badge of `index`: from the configured
    // FunctionTable (0 when no record has that "num"), else DefaultFunction.
    // Throws EBadgeInactif when the record's "actif" is 0; any other failure
    // of the table gives DefaultFunction.
    std::uint8_t LookupFunction(std::int32_t index);
    // 0..7 give 2, 7, 3, 4, 5, 6, 9, 10; any other index 0.
    static std::uint8_t DefaultFunction(std::int32_t index);

    // The directory's statement for BadgeText: its digits (leading zeros
    // dropped) and those padded to 8, 9 and 10 characters, each quoted.
    std::string DirectoryQuery() const;
    // Looks BadgeText up in Directory; false without one. When found, sets
    // Number, Category and BadgeFunction from the first record. Database
    // failures are passed on.
    bool FindInDirectory();

    // Converts a badge text as stored by a reader into the badge number shown
    // to the operator, in place: a CRIC text (fifth character "6") becomes
    // ten decimal digits and gives TypeCode::Cric; any other text "005" and
    // its characters 4 to 10, giving TypeCode::Prox. The empty text stays
    // empty (Prox). Never throws: on any failure the text is emptied (Prox).
    static std::uint8_t ConvertCricBadge(std::string& text) noexcept;

    // Routines on a configuration. SiteCodeAccepted, SiteInConfig and
    // NumberInRanges never throw.
    //
    // A text starting with "ID" is accepted; otherwise "0" and characters 2
    // to 5 form the candidate site, characters from 6 on (six of them for a
    // twelve-character text, else four) must read as a number, and the
    // candidate must read as 0 or match a site code, the search stopping at
    // the first empty entry.
    static bool SiteCodeAccepted(const TBadgeConfig& config, const std::string& text);
    // Whether any of the sixteen site codes reads as `site` (empty entries
    // skipped).
    static bool SiteInConfig(const TBadgeConfig& config, std::int32_t site);
    static bool NumberInRanges(const TBadgeConfig& config, std::int32_t number);
    // `text` when its site is accepted, else its unscrambled form when that
    // is; else throws EAccesException code 6.
    static std::string NormaliseSiteCode(const TBadgeConfig& config, const std::string& text);

    std::string BadgeText;
    std::int32_t Site = 0;
    std::int32_t Number = 0;
    std::uint8_t Category = 0;
    std::uint8_t BadgeFunction = 0;
    std::uint8_t UnscrambleMark = 0;
    bool Unscrambled = false;
    const TBadgeConfig* Config = nullptr;
    // The badge directory, set by the caller.
    std::shared_ptr<IQRVDataset> Directory;
    std::uint8_t BadgeType = 0;

private:
    void SetFixedFormat(std::uint8_t type, const std::string& digits);
    void IdRule();
    void HdRule();
    void DcnRule();
    void BiRule();
    void ProxRule();
    void ProxLattesRule();
    void GenericRule();
    void DecodeQrv12();
    void DecodeQrv10();
};

} // namespace brindor
