// The badge model's look-ups against a real SQLite file made by each test:
// the badge directory queried in SQL and the technical-badge function table.

#include "badge/Badge.h"
#include "badge/SqliteDataset.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace brindor {
namespace {

// A database holding a small badge directory and function table.
class BadgeDatabase : public ::testing::Test {
protected:
    // BADGE_NUM holds numbers with 3, 10, 8 and 9 characters, one per padded form the look-up
    // tries, plus a number with a quote and a non-numeric one. FONCTION has an active row, an
    // inactive row, and one whose actif is stored as text.
    void SetUp() override
    {
        database = std::make_shared<SqliteDatabase>(dir.File("badges.db"));
        database->ExecSql(
            "pragma synchronous = off;"
            "create table BADGE (BADGE_NUM text, BADGE integer, TYPE_BADGE integer, FONCTION_BADGES_TECH integer);"
            "insert into BADGE values ('123', 123, null, null);"
            "insert into BADGE values ('0000000456', 456, 2, 7);"
            "insert into BADGE values ('00000789', 789, 2, null);"
            "insert into BADGE values ('000000321', 321, 1, 9);"
            "insert into BADGE values ('1''2', 12, 0, null);"
            "insert into BADGE values ('AB12', 4112, 2, 8);"
            "create table FONCTION (num integer, fonction integer, actif integer);"
            "insert into FONCTION values (3, 21, 1);"
            "insert into FONCTION values (5, 22, 0);"
            "insert into FONCTION values (6, 23, '1');");
    }

    // Each call opens a new query on the fixture's connection. Tests pass broken SQL here to reach
    // the fallback path.
    std::shared_ptr<IDataSet> FunctionTable(const std::string& sql = "select * from FONCTION")
    {
        return std::make_shared<SqliteQuery>(database->Handle(), sql);
    }

    test::TempDir dir;
    std::shared_ptr<SqliteDatabase> database;
};

TEST_F(BadgeDatabase, DirectoryQueryQuotesEveryForm)
{
    tBadge badge(nullptr);
    badge.BadgeText = "00123";
    // Leading zeros are stripped to "123". That text is offered as is and padded to 8, 9 and 10
    // characters, each as a separate quoted literal.
    EXPECT_EQ(badge.DirectoryQuery(),
              "select * from BADGE where BADGE_NUM in ('123','00000123','000000123','0000000123')");
    // The stripped "a'b" has its quote doubled inside every literal. The 8-character form is five
    // zeros plus the three characters.
    badge.BadgeText = "0a'b";
    EXPECT_EQ(badge.DirectoryQuery(),
              "select * from BADGE where BADGE_NUM in ('a''b','00000a''b','000000a''b','0000000a''b')");
    // Zeros after the first other character stay; longer texts keep their
    // rightmost characters.
    badge.BadgeText = "000102030405060";
    // "102030405060" is 12 characters, longer than every padded width. So the 8, 9 and 10 forms
    // keep its last 8, 9 and 10 characters: "30405060", "030405060" and "2030405060".
    EXPECT_EQ(badge.DirectoryQuery(), "select * from BADGE where BADGE_NUM in "
                                      "('102030405060','30405060','030405060','2030405060')");
}

TEST_F(BadgeDatabase, FindInDirectory)
{
    // Each row gives the text looked up, whether it is found, and the number, category and
    // function expected afterwards.
    const struct {
        const char* text;
        bool found;
        std::int32_t number;
        std::uint8_t category;
        std::uint8_t function;
    } cases[] = {
        {"00123", true, 123, 0, 1}, // TYPE_BADGE null: ordinary
        {"456", true, 456, 2, 7},   // found on ten characters, technical
        {"789", true, 789, 2, 1},   // found on eight, no function: 1
        {"0321", true, 321, 1, 1},  // found on nine; not technical: function 1
        {"1'2", true, 12, 0, 1},    // a quote matches itself
        {"999", false, -1, 3, 0},
        // A quote cannot end the literal early.
        {"1') or ('1'='1", false, -1, 3, 0},
        {"'", false, -1, 3, 0},
    };
    // Each case starts from Number -1 and Category 3, so the cases not found show that the look-up
    // left those two fields as they were.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        tBadge badge(nullptr);
        badge.Directory = database;
        badge.BadgeText = c.text;
        badge.Number = -1;
        badge.Category = 3;
        EXPECT_EQ(badge.FindInDirectory(), c.found);
        EXPECT_EQ(badge.Number, c.number);
        EXPECT_EQ(badge.Category, c.category);
        EXPECT_EQ(badge.BadgeFunction, c.function);
    }
}

// With no directory set the look-up returns false. A database without a BADGE table throws
// EDatabaseError instead of returning false.
TEST_F(BadgeDatabase, FindInDirectoryWithoutDirectoryOrTable)
{
    tBadge badge(nullptr);
    badge.BadgeText = "00123";
    EXPECT_FALSE(badge.FindInDirectory());

    badge.Directory = std::make_shared<SqliteDatabase>(dir.File("empty.db"));
    EXPECT_THROW(badge.FindInDirectory(), EDatabaseError);
}

TEST_F(BadgeDatabase, BiBadgeTheProxRuleCannotReadIsLookedUp)
{
    tBadge badge(nullptr);
    badge.Directory = database;

    // The text after the BI_ prefix is looked up in the directory, and the number, category and
    // function come from its row.
    badge.AnalyseBadge("BI_AB12");
    EXPECT_EQ(badge.BadgeText, "AB12");
    EXPECT_EQ(badge.Number, 4112);
    EXPECT_EQ(badge.Category, 2);
    EXPECT_EQ(badge.BadgeFunction, 8);
    EXPECT_EQ(badge.BadgeType, TypeCode::Bi);

    try {
        // A badge missing from the directory throws EAccesException with code 6, and not an
        // EBadgeException.
        badge.AnalyseBadge("MYFARE99");
        FAIL() << "a badge missing from the directory is refused";
    } catch (const EAccesException& e) {
        EXPECT_EQ(e.Code(), 6);
        EXPECT_EQ(e.Message(), "Badge invalide. ");
        EXPECT_EQ(dynamic_cast<const EBadgeException*>(&e), nullptr);
    }

    // A readable proximity number never reaches the directory.
    badge.AnalyseBadge("BI_0051234567");
    EXPECT_EQ(badge.BadgeType, TypeCode::Prox);
    EXPECT_EQ(badge.Number, 3456);

    // A directory that fails makes the badge invalid.
    badge.Directory = std::make_shared<SqliteDatabase>(dir.File("empty.db"));
    // The EDatabaseError raised by the directory reaches the caller as EInvalidValue.
    EXPECT_THROW(badge.AnalyseBadge("BI_AB12"), EInvalidValue);
}

TEST_F(BadgeDatabase, LookupFunctionReadsTheTable)
{
    TBadgeConfig config;
    config.FunctionTable = FunctionTable();
    tBadge badge(nullptr, &config);

    // The function table is opened by the first look-up, not when the badge is built.
    EXPECT_FALSE(config.FunctionTable->Active());
    EXPECT_EQ(badge.LookupFunction(3), 21);
    EXPECT_TRUE(config.FunctionTable->Active());
    EXPECT_EQ(badge.LookupFunction(6), 23); // "actif" stored as text
    EXPECT_EQ(badge.LookupFunction(4), 0);  // no record: not the default
    EXPECT_EQ(badge.LookupFunction(-1), 0);
    try {
        // Row 5 has actif 0, so its function is refused with EBadgeInactif code 40 instead of
        // being returned.
        badge.LookupFunction(5);
        FAIL() << "an inactive function is refused";
    } catch (const EBadgeInactif& e) {
        EXPECT_EQ(e.Code(), 40);
        EXPECT_EQ(e.Message(), "Badge inactif. ");
    }
}

TEST_F(BadgeDatabase, LookupFunctionFallsBackOnTheDefaultsWhenTheTableFails)
{
    // A missing table or a missing actif or fonction column makes the table unusable. Then both
    // the active row 3 and the inactive row 5 get tBadge::DefaultFunction, and nothing throws.
    const char* broken[] = {
        "select * from NO_SUCH_TABLE",
        "select num, fonction from FONCTION", // no "actif"
        "select num, actif from FONCTION",    // no "fonction"
    };
    for (const char* sql : broken) {
        SCOPED_TRACE(sql);
        TBadgeConfig config;
        config.FunctionTable = FunctionTable(sql);
        tBadge badge(nullptr, &config);
        EXPECT_EQ(badge.LookupFunction(3), tBadge::DefaultFunction(3));
        EXPECT_EQ(badge.LookupFunction(5), tBadge::DefaultFunction(5));
    }
}

TEST_F(BadgeDatabase, TechnicalBadgesDecodeThroughTheTable)
{
    TBadgeConfig config;
    config.FunctionTable = FunctionTable();
    tBadge badge(nullptr, &config);

    badge.AnalyseBadge("000009999935"); // index 3
    EXPECT_EQ(badge.Category, 2);
    EXPECT_EQ(badge.BadgeFunction, 21);

    badge.AnalyseBadge("PROX0000099937"); // 9993: index 3
    EXPECT_EQ(badge.BadgeFunction, 21);

    // Each of these three badges is expected to reach the table's inactive row and be refused with
    // code 40.
    for (const char* inactive : {"000009999955", "000009999055", "PROX0000099957"}) {
        SCOPED_TRACE(inactive);
        try {
            badge.AnalyseBadge(inactive);
            FAIL() << "an inactive function is refused";
        } catch (const EBadgeInactif& e) {
            EXPECT_EQ(e.Code(), 40);
        }
    }

    // Inside the BI rule the refusal is absorbed like any other.
    EXPECT_NO_THROW(badge.AnalyseBadge("BI_PROX0000099957"));
    EXPECT_EQ(badge.BadgeType, TypeCode::Bi);
    EXPECT_EQ(badge.BadgeText, "PROX0000099957");
}

// ---------------------------------------------------------------------------
// The datasets themselves
// ---------------------------------------------------------------------------

TEST_F(BadgeDatabase, QueryReadsIntegersNullsAndTexts)
{
    // Row one holds a null, a number text with a leading space, a whole real and a value above the
    // 32-bit range. Row two holds an integer, a non-numeric text and a fractional real.
    database->ExecSql("create table V (n integer, t text, r real, big integer);"
                      "insert into V values (null, ' 42', 7.0, 4294967296);"
                      "insert into V values (5, 'x', 7.5, 1);");
    database->OpenQuery("select * from V");
    IDataSet& result = database->GetDataSet();
    ASSERT_EQ(result.RecordCount(), 2);
    // Field names match regardless of case, so "N" finds column n.
    EXPECT_TRUE(result.FieldIsNull("N"));
    // A null reads as 0. The text ' 42' converts to 42, and the real 7.0 reads as 7.
    EXPECT_EQ(result.FieldAsInteger("n"), 0);
    EXPECT_EQ(result.FieldAsInteger("t"), 42);
    EXPECT_EQ(result.FieldAsInteger("r"), 7);
    // 4294967296 is 2^32, beyond std::int32_t, so it is refused with EConvertError rather than
    // wrapped.
    EXPECT_THROW(result.FieldAsInteger("big"), EConvertError);
    EXPECT_THROW(result.FieldAsInteger("missing"), EDatabaseError);

    // Locate moves the current record to row two, where 'x' and 7.5 cannot convert to integers.
    ASSERT_TRUE(result.Locate("n", 5));
    EXPECT_THROW(result.FieldAsInteger("t"), EConvertError);
    EXPECT_THROW(result.FieldAsInteger("r"), EConvertError);
    EXPECT_FALSE(result.Locate("t", 0)); // texts that are no number match nothing
    EXPECT_EQ(result.FieldAsInteger("n"), 5);

    // Closing the query leaves the dataset inactive and empty.
    database->CloseQuery();
    EXPECT_FALSE(result.Active());
    EXPECT_EQ(result.RecordCount(), 0);
}

TEST_F(BadgeDatabase, BytesPassUnchanged)
{
    database->ExecSql("create table W (t text)");
    database->ExecSql("insert into W values ('Badge d\xE9j\xE0 utilis\xE9')");
    // The bytes are stored and matched in the SQL literal unchanged, so the comparison finds the
    // one row.
    SqliteQuery query(database->Handle(), "select * from W where t = 'Badge d\xE9j\xE0 utilis\xE9'");
    query.Open();
    EXPECT_EQ(query.RecordCount(), 1);
}

TEST_F(BadgeDatabase, FailuresAreDatabaseErrors)
{
    // A failed open leaves the shared dataset inactive. A statement that fails also throws
    // EDatabaseError.
    EXPECT_THROW(database->OpenQuery("select from"), EDatabaseError);
    EXPECT_FALSE(database->GetDataSet().Active());
    EXPECT_THROW(database->ExecSql("insert into NOWHERE values (1)"), EDatabaseError);

    // Once disconnected, any further query fails.
    database->Disconnect();
    EXPECT_FALSE(database->Connected());
    EXPECT_THROW(database->OpenQuery("select 1"), EDatabaseError);
    // A database in a folder that does not exist fails in its constructor. A query built without
    // arguments fails when it is opened.
    EXPECT_THROW(SqliteDatabase(dir.File("no/such/folder/x.db")), EDatabaseError);
    EXPECT_THROW(SqliteQuery().Open(), EDatabaseError);
}

} // namespace
} // namespace brindor
