// The site's shared archive against a real PostgreSQL server: pushes stored
// once whatever happens (twice, cut mid-way, two at once, a full server),
// the technician's role kept to adding, the schema upgraded from the previous
// version with its data, and two laptops' listings seen together. The cases
// that need a server skip without one: run them through
// scripts/with-postgres, which starts a throw-away cluster and sets PGHOST.

#include "sitearchive/ServerArchive.h"
#include "archive/ListingArchive.h"
#include "base/Win1252.h"
#include "cli/Cli.h"
#include "sim/SimulatedReader.h"
#include "sitearchive/SiteConfig.h"
#include "support/SimCases.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace brindor::test {
namespace {

using namespace std::chrono_literals;

bool ServerGiven()
{
    return std::getenv("BRINDOR_TEST_PG") || std::getenv("PGHOST");
}

// libpq as the tests' administrator (the cluster's superuser of
// scripts/with-postgres), on `connInfo` (empty: the environment's database).
class Admin {
public:
    explicit Admin(const std::string& connInfo = "") : m_conn(PQconnectdb(connInfo.c_str()))
    {
        EXPECT_EQ(PQstatus(m_conn), CONNECTION_OK) << PQerrorMessage(m_conn);
    }
    ~Admin() { PQfinish(m_conn); }
    Admin(const Admin&) = delete;
    Admin& operator=(const Admin&) = delete;

    // The first value of the first row ("" for none); a failure fails the test.
    std::string Value(const std::string& sql)
    {
        PGresult* result = PQexec(m_conn, sql.c_str());
        const ExecStatusType status = PQresultStatus(result);
        EXPECT_TRUE(status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) << sql << ": " << PQerrorMessage(m_conn);
        std::string value = status == PGRES_TUPLES_OK && PQntuples(result) > 0 ? PQgetvalue(result, 0, 0) : "";
        PQclear(result);
        return value;
    }
    long long Number(const std::string& sql) { return std::atoll(Value(sql).c_str()); }
    // The SQLSTATE the statement fails with ("" when it succeeds).
    std::string StateOf(const std::string& sql)
    {
        PGresult* result = PQexec(m_conn, sql.c_str());
        const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
        std::string text = state ? state : "";
        PQclear(result);
        return text;
    }

private:
    PGconn* m_conn;
};

// A listing as a readout gives it: the begin line, "Lecture mémoire XK40",
// the passages, the count line, an empty line and the end line.
ListingRecord MakeListing(const std::vector<std::string>& passages, int day = 24, const std::string& port = "ttyUSB0",
                          const std::string& version = "33")
{
    ListingRecord record;
    record.readAt = MakeLocalTime(2023, 12, day, 14, 30, 5);
    record.port = port;
    record.version = version;
    record.complete = true;
    record.lines = {"---D\xE9"
                    "but de transmission---",
                    "Lecture m\xE9moire XK40"};
    record.raw = "W\x05";
    for (const std::string& passage : passages) {
        record.passageLines.push_back(record.lines.size());
        record.lines.push_back(passage);
        record.raw += "F" + passage + "F";
    }
    record.raw += "\x03";
    record.lines.push_back(std::to_string(passages.size()) + " passage(s) enregistr\xE9(s)");
    record.exportedLines = record.lines.size();
    record.lines.push_back("");
    record.lines.push_back("---Fin de transmission---");
    return record;
}

// `count` passages "hh:nn-24/12-<badge>", badges from `first`.
std::vector<std::string> Passages(int count, int first = 10000000)
{
    std::vector<std::string> passages;
    for (int i = 0; i < count; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%02d:%02d-24/12-%d", (i / 60) % 24, i % 60, first + i);
        passages.push_back(line);
    }
    return passages;
}

// One database per test, dropped afterwards.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ServerGiven())
            GTEST_SKIP() << "no PostgreSQL server: run through scripts/with-postgres";
        static int counter = 0;
        database = "brindor_test_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
        Admin().Value("CREATE DATABASE " + database);
        connInfo = "dbname=" + database;
    }
    void TearDown() override
    {
        if (database.empty())
            return;
        Admin admin;
        admin.Value("DROP DATABASE IF EXISTS " + database + " WITH (FORCE)");
        for (const std::string& role : roles)
            admin.Value("DROP ROLE IF EXISTS " + role);
    }

    // A login role member of `group`, for this test only.
    std::string LoginRole(const std::string& group)
    {
        const std::string role = database + "_" + std::to_string(roles.size());
        Admin().Value("CREATE ROLE " + role + " LOGIN IN ROLE " + group);
        roles.push_back(role);
        return role;
    }

    // Every listing on the server has all its lines, and how many listings.
    long long WholeListings()
    {
        Admin db(connInfo);
        EXPECT_EQ(db.Number("SELECT count(*) FROM brindor.listing l WHERE line_count <> (SELECT count(*) FROM "
                            "brindor.line n WHERE n.archive = l.archive AND n.local_id = l.local_id)"),
                  0)
            << "a listing is on the server without all its lines";
        return db.Number("SELECT count(*) FROM brindor.listing");
    }

    std::string Archive(const std::string& name) const { return dir.File(name + "/archive.sqlite"); }

    TempDir dir;
    RecordingDialogs dialogs;
    std::string database;
    std::string connInfo;
    std::vector<std::string> roles;
};

TEST_F(ServerTest, PushingTwiceStoresEachListingOnceByteForByte)
{
    TListingArchive local(Archive("a"));
    // Bytes that COPY and the encodings could spoil, in the text, the port
    // and the version.
    const std::string odd = std::string("01:02-24/12-\t\\N\\\n\r\x00\x81\xE9\xFF", 21);
    ListingRecord first = MakeListing({"08:15-24/12-12345678", odd}, 24, "tty\tUSB0", "3\xE9");
    first.raw += std::string("\x00\x90\xFF", 3);
    ASSERT_TRUE(local.StoreListing(first));
    ASSERT_TRUE(local.StoreListing(MakeListing({"08:15-24/12-12345678", odd, "09:00-24/12-87654321"})));
    ASSERT_TRUE(local.RecordClearing("ttyUSB0", "33", MakeLocalTime(2023, 12, 24, 15, 0, 0)));

    TServerArchive server(connInfo);
    server.InitServer();
    const PushIdentity laptop{"portable-1", "technicien"};
    const PushResult once = server.Push(local, laptop);
    EXPECT_EQ(once.listingsSent, 2u);
    EXPECT_EQ(once.clearingsSent, 1u);
    const PushResult twice = server.Push(local, laptop);
    EXPECT_EQ(twice.listingsSent, 0u);
    EXPECT_EQ(twice.listingsAlready, 2u);
    EXPECT_EQ(twice.clearingsSent, 0u);
    EXPECT_EQ(WholeListings(), 2);

    const std::vector<ServerListing> listings = server.Listings();
    ASSERT_EQ(listings.size(), 2u);
    EXPECT_EQ(listings[0].port, "tty\tUSB0");
    EXPECT_EQ(listings[0].version, "3\xE9");
    EXPECT_EQ(listings[0].machine, "portable-1");
    EXPECT_EQ(listings[0].user, "technicien");
    EXPECT_EQ(listings[0].rawBytes, static_cast<std::int64_t>(first.raw.size()));
    EXPECT_EQ(listings[0].archiveKey, local.ArchiveKey());
    // The clearing was of ttyUSB0 33: the second listing's reader only.
    EXPECT_FALSE(listings[0].clearedAt);
    ASSERT_TRUE(listings[1].clearedAt);
    EXPECT_EQ(FormatLocalTime(*listings[1].clearedAt, "hh:nn"), "15:00");

    // Each passage once: the first listing's reader (another port) has its
    // own two, the second's repeats nothing of it.
    const std::vector<std::string> passages =
        server.PassagesBetween(MakeLocalTime(2023, 12, 24, 0, 0, 0), MakeLocalTime(2023, 12, 24, 0, 0, 0));
    EXPECT_EQ(passages, (std::vector<std::string>{"08:15-24/12-12345678", odd, "08:15-24/12-12345678", odd,
                                                  "09:00-24/12-87654321"}));
}

TEST_F(ServerTest, PassagesOfAPeriodAcrossLaptopsCountEachPassageOnce)
{
    TListingArchive a(Archive("a"));
    TListingArchive b(Archive("b"));
    // Laptop a reads its reader twice without clearing: the second listing
    // repeats the first. Laptop b reads another reader.
    ASSERT_TRUE(a.StoreListing(MakeListing({"08:00-23/12-111", "08:05-23/12-222"}, 23)));
    ASSERT_TRUE(a.StoreListing(MakeListing({"08:00-23/12-111", "08:05-23/12-222", "09:00-24/12-333"}, 24)));
    ASSERT_TRUE(b.StoreListing(MakeListing({"08:00-23/12-111", "10:00-23/12-444"}, 23)));
    ASSERT_TRUE(b.StoreListing(MakeListing({"11:00-26/12-555"}, 26)));

    TServerArchive server(connInfo);
    server.InitServer();
    server.Push(a, {"portable-a", "alice"});
    server.Push(b, {"portable-b", "bob"});

    EXPECT_EQ(server.PassagesBetween(MakeLocalTime(2023, 12, 23, 0, 0, 0), MakeLocalTime(2023, 12, 24, 0, 0, 0)),
              (std::vector<std::string>{"08:00-23/12-111", "08:05-23/12-222", "08:00-23/12-111", "10:00-23/12-444",
                                        "09:00-24/12-333"}));
    EXPECT_EQ(server.PassagesBetween(MakeLocalTime(2023, 12, 24, 0, 0, 0), MakeLocalTime(2023, 12, 26, 0, 0, 0)),
              (std::vector<std::string>{"08:00-23/12-111", "08:05-23/12-222", "09:00-24/12-333", "11:00-26/12-555"}));
}

TEST_F(ServerTest, PushCutMidwayKeepsWholeListingsAndTheNextPushCompletes)
{
    TListingArchive local(Archive("a"));
    for (int n = 0; n < 6; ++n)
        ASSERT_TRUE(local.StoreListing(MakeListing(Passages(1000, 10000000 + n * 1000))));

    TServerArchive server(connInfo);
    server.InitServer();
    PushOptions options;
    options.batchLines = 2500; // three listings a batch
    bool cut = false;
    options.onLinesSent = [&](std::size_t sent) {
        // Inside the second batch: its listings are half sent.
        if (!cut && sent > 3100) {
            cut = true;
            Admin().Value("SELECT pg_terminate_backend(" + std::to_string(server.BackendPid()) + ")");
        }
    };
    try {
        server.Push(local, LocalIdentity(), options);
        FAIL() << "the push went through a cut connection";
    } catch (const EServerError& error) {
        EXPECT_EQ(error.Kind(), ServerFailure::ConnectionLost);
        EXPECT_NE(error.Message().find("Rien n'est perdu"), std::string::npos) << error.Message();
    }
    ASSERT_TRUE(cut);
    EXPECT_EQ(WholeListings(), 3) << "the first batch stays, the cut one is gone whole";
    EXPECT_EQ(local.Listings().size(), 6u);

    TServerArchive again(connInfo);
    const PushResult result = again.Push(local);
    EXPECT_EQ(result.listingsAlready, 3u);
    EXPECT_EQ(result.listingsSent, 3u);
    EXPECT_EQ(WholeListings(), 6);
}

TEST_F(ServerTest, TwoPushersAtOnceStoreEachListingOnce)
{
    {
        TListingArchive a(Archive("a"));
        TListingArchive b(Archive("b"));
        for (int n = 0; n < 20; ++n) {
            ASSERT_TRUE(a.StoreListing(MakeListing(Passages(200, 20000000 + n * 200))));
            ASSERT_TRUE(b.StoreListing(MakeListing(Passages(150, 30000000 + n * 150))));
        }
    }
    TServerArchive(connInfo).InitServer();

    // Two programs of laptop a (the window and the command line) and laptop
    // b, all at once, in small batches so that they interleave.
    std::atomic<int> failures{0};
    auto pusher = [&](const std::string& name) {
        try {
            TListingArchive local(Archive(name));
            TServerArchive server(connInfo);
            PushOptions options;
            options.batchLines = 450;
            server.Push(local, {"portable-" + name, "technicien"}, options);
        } catch (const std::exception& error) {
            ADD_FAILURE() << name << ": " << error.what();
            ++failures;
        }
    };
    std::thread first(pusher, "a");
    std::thread second(pusher, "a");
    std::thread third(pusher, "b");
    first.join();
    second.join();
    third.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(WholeListings(), 40);
    Admin db(connInfo);
    EXPECT_EQ(db.Number("SELECT count(*) FROM brindor.line WHERE passage"), 20 * 200 + 20 * 150);
    EXPECT_EQ(db.Number("SELECT count(DISTINCT archive) FROM brindor.listing"), 2);
}

TEST_F(ServerTest, FullServerLosesNothingAndTheNextPushCompletes)
{
    TListingArchive local(Archive("a"));
    for (int n = 0; n < 4; ++n)
        ASSERT_TRUE(local.StoreListing(MakeListing(Passages(10, 100 + n * 10))));
    TServerArchive server(connInfo);
    server.InitServer();
    // The disk fills up when the third listing's lines go in.
    Admin db(connInfo);
    db.Value("CREATE FUNCTION public.disk_full() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
             "RAISE EXCEPTION 'could not extend file' USING ERRCODE = 'disk_full'; END $$");
    db.Value("CREATE TRIGGER full_disk BEFORE INSERT ON brindor.line FOR EACH ROW WHEN (NEW.local_id >= 3) "
             "EXECUTE FUNCTION public.disk_full()");
    PushOptions options;
    options.batchLines = 1;
    try {
        server.Push(local, LocalIdentity(), options);
        FAIL() << "the push went through a full disk";
    } catch (const EServerError& error) {
        EXPECT_EQ(error.Kind(), ServerFailure::ServerFull);
        EXPECT_NE(error.Message().find("Rien n'est perdu"), std::string::npos) << error.Message();
        EXPECT_NE(error.Message().find("archive push"), std::string::npos) << error.Message();
    }
    EXPECT_EQ(WholeListings(), 2);

    db.Value("DROP TRIGGER full_disk ON brindor.line");
    EXPECT_EQ(server.Push(local).listingsSent, 2u);
    EXPECT_EQ(WholeListings(), 4);
}

struct RefusedStatement {
    const char* name;
    const char* sql;
};

class TechnicianTest : public ServerTest, public ::testing::WithParamInterface<RefusedStatement> {};

TEST_P(TechnicianTest, MayAddListingsButNotChangeOrReadThem)
{
    TListingArchive local(Archive("a"));
    ASSERT_TRUE(local.StoreListing(MakeListing(Passages(5))));
    ASSERT_TRUE(local.RecordClearing("ttyUSB0", "33", MakeLocalTime(2023, 12, 24, 15, 0, 0)));
    TServerArchive(connInfo).InitServer();

    const std::string technician = connInfo + " user=" + LoginRole(kTechnicianRole);
    TServerArchive server(technician);
    const PushResult pushed = server.Push(local);
    EXPECT_EQ(pushed.listingsSent, 1u);
    EXPECT_EQ(pushed.clearingsSent, 1u);
    EXPECT_EQ(server.Push(local).listingsAlready, 1u) << "it learns what the server has";

    Admin asTechnician(technician);
    EXPECT_EQ(asTechnician.StateOf(GetParam().sql), "42501") << GetParam().sql;
    EXPECT_EQ(WholeListings(), 1);
    EXPECT_EQ(Admin(connInfo).Number("SELECT count(*) FROM brindor.clearing"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Refused, TechnicianTest,
    ::testing::Values(RefusedStatement{"DeleteLines", "DELETE FROM brindor.line"},
                      RefusedStatement{"DeleteListings", "DELETE FROM brindor.listing"},
                      RefusedStatement{"UpdateListing", "UPDATE brindor.listing SET complete = false"},
                      RefusedStatement{"UpdateLine", "UPDATE brindor.line SET text = '\\x00'"},
                      RefusedStatement{"DeleteClearings", "DELETE FROM brindor.clearing"},
                      RefusedStatement{"Truncate", "TRUNCATE brindor.line"},
                      RefusedStatement{"ReadLines", "SELECT text FROM brindor.line"},
                      RefusedStatement{"ReadListings", "SELECT raw FROM brindor.listing"},
                      RefusedStatement{"DropTable", "DROP TABLE brindor.line"},
                      RefusedStatement{"ForgedPusher",
                                       "INSERT INTO brindor.clearing (archive, local_id, machine, os_user, cleared_at, "
                                       "port, version, after_local_id, pushed_by) VALUES "
                                       "(gen_random_uuid(), 1, 'm', 'u', now(), 'p', 'v', 1, 'someone_else')"},
                      RefusedStatement{"Upsert", "INSERT INTO brindor.clearing SELECT * FROM brindor.clearing "
                                                 "ON CONFLICT (archive, local_id) DO UPDATE SET port = 'x'"}),
    [](const ::testing::TestParamInfo<RefusedStatement>& entry) { return std::string(entry.param.name); });

TEST_F(ServerTest, OfficerReadsEverythingAndAddsNothing)
{
    TListingArchive local(Archive("a"));
    ASSERT_TRUE(local.StoreListing(MakeListing(Passages(5))));
    TServerArchive admin(connInfo);
    admin.InitServer();
    admin.Push(local);

    const std::string officer = connInfo + " user=" + LoginRole(kOfficerRole);
    TServerArchive server(officer);
    EXPECT_EQ(server.Listings().size(), 1u);
    EXPECT_EQ(server.SearchBadge("10000003").size(), 1u);
    EXPECT_EQ(Admin(officer).StateOf("DELETE FROM brindor.line"), "42501");

    TListingArchive other(Archive("b"));
    ASSERT_TRUE(other.StoreListing(MakeListing(Passages(5))));
    try {
        server.Push(other);
        FAIL() << "an officer pushed";
    } catch (const EServerError& error) {
        EXPECT_EQ(error.Kind(), ServerFailure::Permission);
    }
    // And a technician reading history is told which role reads.
    TServerArchive technician(connInfo + " user=" + LoginRole(kTechnicianRole));
    try {
        technician.Listings();
        FAIL() << "a technician read the listings";
    } catch (const EServerError& error) {
        EXPECT_EQ(error.Kind(), ServerFailure::Permission);
        EXPECT_NE(error.Message().find(kOfficerRole), std::string::npos) << error.Message();
    }
}

TEST_F(ServerTest, UpgradeFromThePreviousSchemaKeepsTheDataAndAddsTheBadgeSearch)
{
    TListingArchive local(Archive("a"));
    ASSERT_TRUE(local.StoreListing(MakeListing({"08:15-24/12-12345678", "08:16-24/12-12349999"})));

    // A server prepared by the previous version, already holding a listing.
    TServerArchive server(connInfo);
    server.InitServer(1);
    EXPECT_EQ(server.SchemaVersion(), 1);
    EXPECT_EQ(server.Push(local).listingsSent, 1u) << "the previous schema still takes pushes";
    try {
        server.SearchBadge("1234");
        FAIL() << "a badge search on the previous schema";
    } catch (const EServerError& error) {
        EXPECT_EQ(error.Kind(), ServerFailure::NotInitialised);
    }

    server.InitServer();
    EXPECT_EQ(server.SchemaVersion(), kServerSchemaVersion);
    server.InitServer(); // a second run changes nothing
    EXPECT_EQ(Admin(connInfo).Number("SELECT count(*) FROM brindor.schema_version"), kServerSchemaVersion);
    EXPECT_EQ(WholeListings(), 1);
    const std::vector<BadgeHit> hits = server.SearchBadge("1234");
    ASSERT_EQ(hits.size(), 2u) << "the old lines got their badge";
    EXPECT_EQ(server.SearchBadge("12349").size(), 1u);
    EXPECT_EQ(server.SearchBadge("1234_").size(), 0u) << "LIKE's characters are taken as they are";

    ASSERT_TRUE(local.StoreListing(MakeListing({"09:00-24/12-12340000"})));
    EXPECT_EQ(server.Push(local).listingsSent, 1u);
    EXPECT_EQ(server.SearchBadge("1234").size(), 3u);
}

TEST_F(ServerTest, ServerNewerThanTheProgramIsNotTouched)
{
    TServerArchive server(connInfo);
    server.InitServer();
    Admin(connInfo).Value("INSERT INTO brindor.schema_version (version) VALUES (" +
                          std::to_string(kServerSchemaVersion + 1) + ")");
    try {
        server.InitServer();
        FAIL() << "a newer schema was changed";
    } catch (const EServerError& error) {
        EXPECT_EQ(error.Kind(), ServerFailure::TooNew);
    }
}

TEST_F(ServerTest, PushToAServerWithoutTheSchemaSaysToInitialiseIt)
{
    TListingArchive local(Archive("a"));
    ASSERT_TRUE(local.StoreListing(MakeListing(Passages(3))));
    try {
        TServerArchive(connInfo).Push(local);
        FAIL() << "pushed without a schema";
    } catch (const EServerError& error) {
        EXPECT_EQ(error.Kind(), ServerFailure::NotInitialised);
        EXPECT_NE(error.Message().find("init-server"), std::string::npos);
    }
}

TEST_F(ServerTest, QuietAttemptAfterAReadoutUsesBrindorConf)
{
    FileLocations locations;
    TListingArchive local(ArchivePath());
    ASSERT_TRUE(local.StoreListing(MakeListing(Passages(3))));
    TServerArchive(connInfo).InitServer();

    EXPECT_FALSE(TryPushQuietly(local, "").attempted) << "no server configured: nothing tried";

    locations.WriteConfigFile(kSiteConfigFileName, "# le serveur du site\nserver = " + connInfo + "\n");
    const QuietPushOutcome outcome = TryPushQuietly(local, "", 2000ms);
    EXPECT_TRUE(outcome.attempted);
    EXPECT_FALSE(outcome.error) << outcome.message;
    EXPECT_EQ(outcome.result.listingsSent, 1u);
    EXPECT_EQ(WholeListings(), 1);

    // From a thread of its own, by the archive's path.
    ASSERT_TRUE(local.StoreListing(MakeListing(Passages(4))));
    QuietPushOutcome fromThread;
    std::thread([&] { fromThread = TryPushQuietly(ArchivePath(), "", 2000ms); }).join();
    EXPECT_FALSE(fromThread.error) << fromThread.message;
    EXPECT_EQ(fromThread.result.listingsSent, 1u);
    EXPECT_EQ(fromThread.result.listingsAlready, 1u);
}

TEST_F(ServerTest, QuietAttemptOnASlowServerGivesUpWithinItsBudgetLeavingNoHalfListing)
{
    TListingArchive local(Archive("a"));
    ASSERT_TRUE(local.StoreListing(MakeListing(Passages(50))));
    TServerArchive(connInfo).InitServer();
    // Each statement writing lines takes ten seconds.
    Admin db(connInfo);
    db.Value("CREATE FUNCTION public.slow() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
             "PERFORM pg_sleep(10); RETURN NULL; END $$");
    db.Value("CREATE TRIGGER slow BEFORE INSERT ON brindor.line FOR EACH STATEMENT EXECUTE FUNCTION public.slow()");

    const auto start = std::chrono::steady_clock::now();
    const QuietPushOutcome outcome = TryPushQuietly(local, connInfo, 1000ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(*outcome.error, ServerFailure::TimedOut) << outcome.message;
    EXPECT_EQ(WholeListings(), 0);

    db.Value("DROP TRIGGER slow ON brindor.line");
    EXPECT_EQ(TServerArchive(connInfo).Push(local).listingsSent, 1u);
    EXPECT_EQ(WholeListings(), 1);
}

// ---------------------------------------------------------------------------
// The command line: two laptops, each with its own user folders
// ---------------------------------------------------------------------------

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

std::string ReadAll(std::FILE* file)
{
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

Outcome Cli(std::vector<std::string> args)
{
    args.insert(args.begin(), "brindor-cli");
    cli::Environment environment;
    environment.out = std::tmpfile();
    environment.err = std::tmpfile();
    environment.localeCharset = "UTF-8";
    Outcome outcome;
    outcome.code = cli::RunCli(args, environment);
    outcome.out = ReadAll(environment.out);
    outcome.err = ReadAll(environment.err);
    return outcome;
}

std::ostream& operator<<(std::ostream& os, const Outcome& outcome)
{
    return os << "exit " << outcome.code << "\n--- stdout\n" << outcome.out << "--- stderr\n" << outcome.err;
}

TEST_F(ServerTest, TwoLaptopsReadPushAndHistoryShowsEachListingOnce)
{
    FakeClock clock;
    ASSERT_EQ(Cli({"archive", "init-server", "--server", connInfo}).code, cli::kExitOk);
    sim::SimulatedReader reader;
    reader.SetVersion("32");
    {
        // Laptop a: the server on the command line.
        FileLocations laptop;
        reader.SetPassages(sim::SamplePassages(5, 1));
        const Outcome read = Cli({"read", "--port", reader.SlavePath()});
        ASSERT_EQ(read.code, cli::kExitOk) << read;
        const Outcome push = Cli({"archive", "push", "--server", connInfo, "--json"});
        ASSERT_EQ(push.code, cli::kExitOk) << push;
        EXPECT_EQ(nlohmann::json::parse(push.out)["sent"], 1);
    }
    {
        // Laptop b: the server in brindor.conf, pushed twice.
        FileLocations laptop;
        laptop.WriteConfigFile(kSiteConfigFileName, "server=" + connInfo + "\n");
        reader.SetPassages(sim::SamplePassages(7, 2));
        ASSERT_EQ(Cli({"read", "--port", reader.SlavePath()}).code, cli::kExitOk);
        EXPECT_EQ(Cli({"archive", "push"}).code, cli::kExitOk);
        const Outcome again = Cli({"archive", "push", "--json"});
        ASSERT_EQ(again.code, cli::kExitOk) << again;
        EXPECT_EQ(nlohmann::json::parse(again.out)["sent"], 0);

        const Outcome history = Cli({"history", "--server", "--json"});
        ASSERT_EQ(history.code, cli::kExitOk) << history;
        const nlohmann::json listings = nlohmann::json::parse(history.out);
        ASSERT_EQ(listings.size(), 2u) << history.out;
        EXPECT_NE(listings[0]["archive"], listings[1]["archive"]);
        std::multiset<int> passages{listings[0]["passages"].get<int>(), listings[1]["passages"].get<int>()};
        EXPECT_EQ(passages, (std::multiset<int>{5, 7}));

        const Outcome text = Cli({"history", "--server"});
        ASSERT_EQ(text.code, cli::kExitOk) << text;
        EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 2) << text.out;

        const Outcome exported = Cli({"archive", "export", "--from", "2000-01-01", "--to", "2100-01-01", "-o",
                                      laptop.Home().File("periode.dat"), "--json"});
        ASSERT_EQ(exported.code, cli::kExitOk) << exported;
        EXPECT_EQ(nlohmann::json::parse(exported.out)["passages"], 12);
    }
}

// ---------------------------------------------------------------------------
// Without a server
// ---------------------------------------------------------------------------

struct StateCase {
    const char* state;
    bool connectionBad;
    ServerFailure kind;
};

class FailureKindTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(FailureKindTest, SqlStateGivesTheKind)
{
    EXPECT_EQ(FailureOfSqlState(GetParam().state, GetParam().connectionBad), GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(
    States, FailureKindTest,
    ::testing::Values(
        StateCase{"53100", false, ServerFailure::ServerFull}, StateCase{"53200", false, ServerFailure::ServerFull},
        StateCase{"53300", false, ServerFailure::ServerFull}, StateCase{"57P01", false, ServerFailure::ConnectionLost},
        StateCase{"08006", false, ServerFailure::ConnectionLost}, StateCase{"", true, ServerFailure::ConnectionLost},
        StateCase{"23505", true, ServerFailure::ConnectionLost}, StateCase{"28P01", false, ServerFailure::Refused},
        StateCase{"42501", false, ServerFailure::Permission}, StateCase{"3F000", false, ServerFailure::NotInitialised},
        StateCase{"42P01", false, ServerFailure::NotInitialised}, StateCase{"40P01", false, ServerFailure::Busy},
        StateCase{"40001", false, ServerFailure::Busy}, StateCase{"57014", false, ServerFailure::TimedOut},
        StateCase{"XX000", false, ServerFailure::Other}));

TEST(ServerConnectionTest, PasswordsAreRefusedInBrindorsOwnSettings)
{
    for (const char* connInfo : {"host=server dbname=brindor password=secret", "postgresql://user:secret@server/db"}) {
        try {
            CheckConnInfo(connInfo);
            ADD_FAILURE() << connInfo;
        } catch (const EServerError& error) {
            EXPECT_EQ(error.Kind(), ServerFailure::BadConnInfo);
            EXPECT_NE(error.Message().find(".pgpass"), std::string::npos);
        }
    }
    EXPECT_NO_THROW(CheckConnInfo("service=brindor"));
    EXPECT_NO_THROW(CheckConnInfo("host=/run/postgresql dbname=brindor"));
    EXPECT_THROW(CheckConnInfo("host=server dbname"), EServerError);
}

TEST(ServerConnectionTest, SiteSettingsReadTheServerLine)
{
    TempDir dir;
    const std::string path = dir.File("brindor.conf");
    TempDir::WriteBytes(path,
                        "; r\xC3\xA9glages du site\r\n# server=ancien\n  server = host=a dbname=b  \r\nautre=1\n");
    EXPECT_EQ(ReadSiteSetting(path, "server"), "host=a dbname=b");
    EXPECT_EQ(ReadSiteSetting(path, "autre"), "1");
    EXPECT_EQ(ReadSiteSetting(path, "absent"), std::nullopt);
    EXPECT_EQ(ReadSiteSetting(dir.File("missing.conf"), "server"), std::nullopt);
    TempDir::WriteBytes(path, "server=\n");
    EXPECT_EQ(ReadSiteSetting(path, "server"), std::nullopt);
}

TEST(ServerConnectionTest, QuietAttemptGivesUpWithinItsBudgetAndLosesNothing)
{
    TempDir dir;
    RecordingDialogs dialogs;
    TListingArchive local(dir.File("archive.sqlite"));
    ASSERT_TRUE(local.StoreListing(MakeListing(Passages(3))));
    // No server on that socket folder; an address that nothing answers.
    for (const char* server : {"host=/nonexistent-brindor-socket dbname=brindor", "host=192.0.2.1 dbname=brindor"}) {
        const auto start = std::chrono::steady_clock::now();
        const QuietPushOutcome outcome = TryPushQuietly(local, server, 800ms);
        const auto spent = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(outcome.attempted);
        ASSERT_TRUE(outcome.error) << server;
        EXPECT_EQ(*outcome.error, ServerFailure::Unreachable) << outcome.message;
        EXPECT_LT(spent, 2s) << server;
        EXPECT_NE(outcome.message.find("Rien n'est perdu"), std::string::npos) << outcome.message;
    }
    EXPECT_EQ(local.Listings().size(), 1u);
    EXPECT_TRUE(dialogs.messages.empty()) << "a quiet attempt shows nothing";
}

TEST(ServerConnectionTest, ServerThatTakesTheConnectionButNeverAnswersIsLeftInTime)
{
    // A listening socket that nothing ever reads: the system accepts the
    // connection, libpq sends its start-up and waits.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string server = "host=127.0.0.1 port=" + std::to_string(ntohs(address.sin_port)) + " dbname=brindor";

    TServerArchive archive(server);
    const auto start = std::chrono::steady_clock::now();
    try {
        archive.Connect(700ms, ServerTask::Push);
        ADD_FAILURE() << "connected to a silent server";
    } catch (const EServerError& error) {
        EXPECT_EQ(error.Kind(), ServerFailure::Unreachable) << error.Message();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    ::close(listener);
}

TEST(ServerConnectionTest, CommandLineSaysWhatToDoWhenTheServerIsAway)
{
    FileLocations laptop;
    const Outcome none = Cli({"archive", "push"});
    EXPECT_EQ(none.code, cli::kExitUsage) << none;
    EXPECT_NE(none.err.find("brindor.conf"), std::string::npos) << none;

    const Outcome away = Cli({"archive", "push", "--server", "host=/nonexistent-brindor-socket dbname=brindor"});
    EXPECT_EQ(away.code, cli::kExitServer) << away;
    EXPECT_NE(away.err.find("Rien n'est perdu"), std::string::npos) << away;

    const Outcome usage = Cli({"archive", "export", "--from", "2024-01-01", "--server", "service=brindor"});
    EXPECT_EQ(usage.code, cli::kExitUsage) << usage;
    EXPECT_EQ(Cli({"archive", "frobnicate", "--server", "service=brindor"}).code, cli::kExitUsage);
    EXPECT_EQ(Cli({"history", "--server", "dbname=x", "--port", "ttyUSB0"}).code, cli::kExitUsage);

    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"}, {"archive", "--help"}}) {
        const Outcome help = Cli(args);
        EXPECT_EQ(help.code, cli::kExitOk);
        for (const char* part : {"archive push", "archive init-server", "archive export", "--server", "brindor.conf",
                                 "  8    serveur d'archive"})
            EXPECT_NE(help.out.find(part), std::string::npos) << part;
    }
}

} // namespace
} // namespace brindor::test
