// The badge analysis on any text and any configuration.
//
// Input: a byte of options (badge format, check mode, plain proximity
// numbers, function table, directory), a byte saying which parts of the
// configuration follow (ranges, site codes, table and directory records,
// failing databases), those parts, then the badge text.

#include "badge/Badge.h"
#include "base/Exceptions.h"
#include "fuzz/FuzzSupport.h"

#include <map>
#include <memory>
#include <optional>

namespace brindor::fuzz {

namespace {

using Record = std::map<std::string, std::optional<std::int32_t>>;

// Records in memory, with an engine that may fail.
class MemoryDataSet final : public IDataSet {
public:
    bool Active() const override { return m_active; }
    void Open() override
    {
        // A failing set throws on every Open, so any query routed through it fails before a record
        // can be read.
        if (failing)
            throw EDatabaseError("database failure");
        m_active = true;
        m_current = 0;
    }
    void Close() override { m_active = false; }
    // A closed set reports no records, so counting without opening first sees an empty table.
    std::int32_t RecordCount() const override { return m_active ? static_cast<std::int32_t>(records.size()) : 0; }
    bool Locate(const std::string& field, std::int32_t value) override
    {
        // Records are scanned in order and the first match becomes current. A record lacking the
        // field throws before later records are checked. A null field never matches, because an
        // empty optional compares unequal to any integer.
        for (std::size_t i = 0; i < records.size(); ++i) {
            const auto found = records[i].find(field);
            if (found == records[i].end())
                throw EDatabaseError("unknown field " + field);
            if (found->second == value) {
                m_current = i;
                return true;
            }
        }
        return false;
    }
    bool FieldIsNull(const std::string& field) const override
    {
        // A cursor past the end reads as null rather than throwing, e.g. with no records and the
        // cursor at 0.
        if (m_current >= records.size())
            return true;
        const auto found = records[m_current].find(field);
        if (found == records[m_current].end())
            throw EDatabaseError("unknown field " + field);
        return !found->second.has_value();
    }
    std::int32_t FieldAsInteger(const std::string& field) const override
    {
        // Null and past-the-end fields both read as 0.
        return FieldIsNull(field) ? 0 : *records[m_current].at(field);
    }

    std::vector<Record> records;
    bool failing = false;

private:
    bool m_active = false;
    std::size_t m_current = 0;
};

// Starts connected. Every query ignores its SQL and opens the same in-memory set, so the directory
// answers from `data` whatever is asked.
class MemoryDirectory final : public IQRVDataset {
public:
    void Connect(const std::string&) override { m_connected = true; }
    void OpenQuery(const std::string&) override
    {
        // The failure is raised here before `data.Open`, which would also throw for the same flag.
        if (data.failing)
            throw EDatabaseError("query failure");
        data.Open();
    }
    void ExecSql(const std::string&) override {}
    void CloseQuery() override { data.Close(); }
    bool Connected() const override { return m_connected; }
    IDataSet& GetDataSet() override { return data; }
    void Disconnect() override { m_connected = false; }

    MemoryDataSet data;

private:
    bool m_connected = true;
};

// Byte 0xFF stands for a null field; bytes 0 to 254 become that integer.
std::optional<std::int32_t> MaybeNull(InputReader& reader)
{
    const std::uint8_t byte = reader.Byte();
    if (byte == 0xFF)
        return std::nullopt;
    return static_cast<std::int32_t>(byte);
}

struct Setup {
    TBadgeConfig config;
    std::shared_ptr<MemoryDataSet> functions;
    std::shared_ptr<MemoryDirectory> directory;
};

Setup SetupOf(InputReader& reader)
{
    Setup setup;
    // Options bits 0-1 pick the format, bits 2-4 the check mode, bit 5 plain proximity numbers,
    // bit 6 a function table and bit 7 a directory. Parts bits 0-3 add ranges, site codes, a
    // failing table and a failing directory.
    const std::uint8_t options = reader.Byte();
    const std::uint8_t parts = reader.Byte();
    static constexpr std::uint8_t kFormats[] = {0, TypeCode::ProxLattes, TypeCode::Qrv10, TypeCode::Qrv12};
    setup.config.BadgeFormat = kFormats[options & 3];
    // The three bits are folded into 0..4. For example options 0x1D gives (0x1D >> 2) & 7 = 7, and
    // 7 % 5 = 2.
    setup.config.CheckMode = static_cast<std::uint8_t>((options >> 2 & 7) % 5);
    // This sets process-wide state, which CheckBadge restores on every exit.
    SetProxPlainNumbers((options & 0x20) != 0);

    if ((parts & 1) != 0) {
        for (std::size_t i = 0; i < 3; ++i) {
            setup.config.RangeLow[i] = static_cast<std::int32_t>(reader.Word());
            setup.config.RangeHigh[i] = static_cast<std::int32_t>(reader.Word());
        }
    }
    if ((parts & 2) != 0) {
        // Up to 16 site codes are read, each with a length of byte % 7.
        const std::size_t count = reader.Byte() % 17;
        for (std::size_t i = 0; i < count; ++i)
            setup.config.SiteCodes[i].Assign(reader.Take(reader.Byte() % 7));
    }
    if ((options & 0x40) != 0) {
        setup.functions = std::make_shared<MemoryDataSet>();
        setup.functions->failing = (parts & 4) != 0;
        // Up to four function records are read, each with three nullable fields.
        const std::size_t count = reader.Byte() % 5;
        for (std::size_t i = 0; i < count; ++i)
            setup.functions->records.push_back(
                {{"num", MaybeNull(reader)}, {"fonction", MaybeNull(reader)}, {"actif", MaybeNull(reader)}});
        setup.config.FunctionTable = setup.functions;
    }
    if ((options & 0x80) != 0) {
        setup.directory = std::make_shared<MemoryDirectory>();
        setup.directory->data.failing = (parts & 8) != 0;
        // Up to two directory records are read. BADGE comes from a word and is never null.
        const std::size_t count = reader.Byte() % 3;
        for (std::size_t i = 0; i < count; ++i)
            setup.directory->data.records.push_back({{"BADGE", static_cast<std::int32_t>(reader.Word())},
                                                     {"TYPE_BADGE", MaybeNull(reader)},
                                                     {"FONCTION_BADGES_TECH", MaybeNull(reader)}});
    }
    return setup;
}

// Runs `action`; a refusal of the badge family is a normal outcome, with
// one of the two codes the badge layer raises.
template <typename Action> void RefusalsOnly(Action action, const char* what)
{
    // Only access refusals are absorbed. Any other exception escapes to the fuzzer as a finding.
    try {
        action();
    } catch (const EAccesException& refusal) {
        Require(refusal.Code() == ResultCode::BadgeInvalide || refusal.Code() == ResultCode::BadgeInactif,
                std::string(what) + " refused with code " + std::to_string(refusal.Code()));
    }
}

} // namespace

void CheckBadge(std::string_view input)
{
    InputReader reader(input);
    Setup setup = SetupOf(reader);
    // The destructor turns plain numbers off even when a Require or an exception leaves early, so
    // one input cannot leak the setting into the next.
    struct PlainNumbersReset {
        ~PlainNumbersReset() { SetProxPlainNumbers(false); }
    } reset;
    const std::string text = reader.Rest();

    tBadge badge(nullptr, &setup.config);
    badge.Directory = setup.directory;
    // These sentinel values reveal whether a rejected analysis wrote into the badge.
    badge.Number = 77;
    badge.BadgeText = "before";
    // Empty text must throw EInvalidValue and leave both sentinels untouched.
    if (text.empty()) {
        try {
            badge.AnalyseBadge(text);
            Require(false, "an empty badge text was accepted");
        } catch (const EInvalidValue&) {
        }
        Require(badge.Number == 77 && badge.BadgeText == "before", "an empty badge text changed the badge");
    } else {
        RefusalsOnly([&] { badge.AnalyseBadge(text); }, "AnalyseBadge");
    }

    // Without a configuration the rules that need none apply.
    tBadge bare(nullptr);
    if (!text.empty())
        RefusalsOnly([&] { bare.AnalyseBadge(text); }, "AnalyseBadge without configuration");

    // The routines documented as never failing, and the one refusal.
    tBadge::SiteCodeAccepted(setup.config, text);
    // The text length serves as the badge number, e.g. "1234" checks 4 against the ranges.
    tBadge::NumberInRanges(setup.config, static_cast<std::int32_t>(text.size()));
    RefusalsOnly([&] { tBadge::NormaliseSiteCode(setup.config, text); }, "NormaliseSiteCode");
    // ConvertCricBadge rewrites its argument, so it gets a copy and `text` stays intact for the
    // calls that follow.
    std::string cric = text;
    const std::uint8_t type = tBadge::ConvertCricBadge(cric);
    Require(type == TypeCode::Cric || type == TypeCode::Prox, "ConvertCricBadge gave another type");
    tBadge::UnscrambleText(text);

    // The check digits: an invalid badge or a conversion error, nothing else.
    tBadge digits(nullptr);
    digits.BadgeText = text;
    // Each check routine is called through a member pointer on the same badge; any digit it
    // returns must lie between 0 and 9.
    for (auto check : {&tBadge::ChkModuloIBM, &tBadge::ChkModuloQRV}) {
        try {
            const std::int32_t digit = (digits.*check)();
            Require(digit >= 0 && digit <= 9, "a check digit out of 0..9");
        } catch (const EInvalidValue&) {
        } catch (const EConvertError&) {
        }
    }
}

} // namespace brindor::fuzz
