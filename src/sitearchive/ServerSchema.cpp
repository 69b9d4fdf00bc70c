/*
 * Holds the SQL texts that build and feed the server's archive. A prologue creates the schema and
 * its version table, and Migration hands out numbered migrations, each meant to run only on a
 * schema at the version before it. A push works through session-temporary staging tables: the
 * three COPY statements fill them, and kMoveStaged copies their rows into the permanent tables.
 * The permanent tables key each row by archive and local id, and every move uses ON CONFLICT DO
 * NOTHING, so a row the server already has is left as it stands.
 */
#include "sitearchive/ServerSchema.h"

#include "sitearchive/ServerArchive.h"

namespace brindor::server_schema {

// Every statement is IF NOT EXISTS, so running it on a schema that is already set up changes
// nothing. The version table's primary key lets each migration number be recorded once only, and
// the defaults record when and by which role it was applied.
const char kPrologue[] = R"sql(
CREATE SCHEMA IF NOT EXISTS brindor;
CREATE TABLE IF NOT EXISTS brindor.schema_version (
    version integer PRIMARY KEY,
    applied_at timestamptz NOT NULL DEFAULT now(),
    applied_by name NOT NULL DEFAULT current_user
);
)sql";

namespace {

// Version 1: listings, their lines and the clearings, keyed by the laptop
// archive's key and the local id; the two roles; the two functions through
// which a technician learns which of its own keys the server has.
constexpr char kMigration1[] = R"sql(
CREATE TABLE brindor.listing (
    archive uuid NOT NULL,
    local_id bigint NOT NULL,
    machine text NOT NULL,
    os_user text NOT NULL,
    read_at timestamp(0) NOT NULL,
    port text NOT NULL,
    version text NOT NULL,
    complete boolean NOT NULL,
    raw bytea NOT NULL,
    line_count integer NOT NULL,
    export_lines integer NOT NULL,
    passages integer NOT NULL,
    new_passages integer NOT NULL,
    pushed_at timestamptz NOT NULL DEFAULT now(),
    pushed_by name NOT NULL DEFAULT current_user,
    PRIMARY KEY (archive, local_id)
);
CREATE INDEX listing_read_at ON brindor.listing (read_at);

-- Written in the same transaction as its listing: never a line without it.
CREATE TABLE brindor.line (
    archive uuid NOT NULL,
    local_id bigint NOT NULL,
    position integer NOT NULL,
    text bytea NOT NULL,
    passage boolean NOT NULL,
    occurrence integer,
    first_local_id bigint,
    PRIMARY KEY (archive, local_id, position)
);

CREATE TABLE brindor.clearing (
    archive uuid NOT NULL,
    local_id bigint NOT NULL,
    machine text NOT NULL,
    os_user text NOT NULL,
    cleared_at timestamp(0) NOT NULL,
    port text NOT NULL,
    version text NOT NULL,
    after_local_id bigint NOT NULL,
    pushed_at timestamptz NOT NULL DEFAULT now(),
    pushed_by name NOT NULL DEFAULT current_user,
    PRIMARY KEY (archive, local_id)
);
CREATE INDEX clearing_reader ON brindor.clearing (archive, port, version, after_local_id);

CREATE FUNCTION brindor.pushed_listings(p_archive uuid) RETURNS SETOF bigint
    LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp
    AS $$ SELECT local_id FROM brindor.listing WHERE archive = p_archive $$;
CREATE FUNCTION brindor.pushed_clearings(p_archive uuid) RETURNS SETOF bigint
    LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp
    AS $$ SELECT local_id FROM brindor.clearing WHERE archive = p_archive $$;
REVOKE ALL ON FUNCTION brindor.pushed_listings(uuid), brindor.pushed_clearings(uuid) FROM PUBLIC;

-- Roles belong to the whole cluster: another database's init-server may be
-- creating them at the same moment.
DO $$
BEGIN
    IF NOT EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = 'brindor_technician') THEN
        BEGIN
            CREATE ROLE brindor_technician NOLOGIN;
        EXCEPTION WHEN duplicate_object OR unique_violation THEN
            NULL;
        END;
    END IF;
    IF NOT EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = 'brindor_officer') THEN
        BEGIN
            CREATE ROLE brindor_officer NOLOGIN;
        EXCEPTION WHEN duplicate_object OR unique_violation THEN
            NULL;
        END;
    END IF;
END
$$;

GRANT USAGE ON SCHEMA brindor TO brindor_technician, brindor_officer;
GRANT SELECT ON brindor.schema_version TO brindor_technician, brindor_officer;
-- Who pushed and when are the server's own: a technician writes the rest.
GRANT INSERT (archive, local_id, machine, os_user, read_at, port, version, complete, raw, line_count, export_lines,
              passages, new_passages) ON brindor.listing TO brindor_technician;
GRANT INSERT ON brindor.line TO brindor_technician;
GRANT INSERT (archive, local_id, machine, os_user, cleared_at, port, version, after_local_id) ON brindor.clearing
    TO brindor_technician;
GRANT EXECUTE ON FUNCTION brindor.pushed_listings(uuid), brindor.pushed_clearings(uuid) TO brindor_technician;
GRANT SELECT ON brindor.listing, brindor.line, brindor.clearing TO brindor_officer;
)sql";

// Version 2: the badge of each passage (the line from its 13th byte,
// "hh:nn-dd/mm-" left out; bytes outside ASCII as \ooo), indexed for prefix
// searches; and an overview of the listings with their clearing for the
// officers' own queries.
constexpr char kMigration2[] = R"sql(
ALTER TABLE brindor.line ADD COLUMN badge text
    GENERATED ALWAYS AS (CASE WHEN passage THEN encode(substring(text FROM 13), 'escape') END) STORED;
CREATE INDEX line_badge ON brindor.line (badge text_pattern_ops) WHERE passage;

CREATE VIEW brindor.listing_overview AS
    SELECT l.archive, l.local_id, l.machine, l.os_user, l.read_at, l.port, l.version, l.complete,
           l.passages, l.new_passages, octet_length(l.raw) AS raw_bytes, l.pushed_at, l.pushed_by,
           (SELECT min(c.cleared_at) FROM brindor.clearing c
             WHERE c.archive = l.archive AND c.port = l.port AND c.version = l.version
               AND c.after_local_id >= l.local_id) AS cleared_at
      FROM brindor.listing l;
GRANT SELECT ON brindor.listing_overview TO brindor_officer;
)sql";

} // namespace

// Returns nullptr for any number that is not a known migration: 0, negatives and anything above
// kServerSchemaVersion.
const char* Migration(int version)
{
    // Raising kServerSchemaVersion without adding a case below stops the build, so no version can
    // exist without its SQL.
    static_assert(kServerSchemaVersion == 2, "a new schema version needs its migration here");
    switch (version) {
    case 1:
        return kMigration1;
    case 2:
        return kMigration2;
    // For example, Migration(3) gives nullptr while kServerSchemaVersion is 2.
    default:
        return nullptr;
    }
}

// The tables live in the session's pg_temp schema and vanish with the connection; IF NOT EXISTS
// lets the text run again on the same connection. They have no keys, so duplicates can be staged
// and the move drops them. ON COMMIT DELETE ROWS empties them at each commit, so one batch never
// carries the rows of the one before.
const char kStagingTables[] = R"sql(
CREATE TEMPORARY TABLE IF NOT EXISTS brindor_push_listing (
    archive uuid, local_id bigint, machine text, os_user text, read_at timestamp(0), port text, version text,
    complete boolean, raw bytea, line_count integer, export_lines integer, passages integer, new_passages integer
) ON COMMIT DELETE ROWS;
CREATE TEMPORARY TABLE IF NOT EXISTS brindor_push_line (
    archive uuid, local_id bigint, position integer, text bytea, passage boolean, occurrence integer,
    first_local_id bigint
) ON COMMIT DELETE ROWS;
CREATE TEMPORARY TABLE IF NOT EXISTS brindor_push_clearing (
    archive uuid, local_id bigint, machine text, os_user text, cleared_at timestamp(0), port text, version text,
    after_local_id bigint
) ON COMMIT DELETE ROWS;
)sql";

// COPY FROM STDIN takes its rows over the connection in COPY text format. With no column list,
// each row must give every column in the staging table's declared order. The pg_temp prefix names
// the session's own table, never a table of the same name elsewhere on the search path.
const char kCopyListings[] = "COPY pg_temp.brindor_push_listing FROM STDIN";
const char kCopyLines[] = "COPY pg_temp.brindor_push_line FROM STDIN";
const char kCopyClearings[] = "COPY pg_temp.brindor_push_clearing FROM STDIN";

// Another program pushing the same keys at the same time waits on them and
// then leaves them: each key is stored once.
const char kMoveStaged[] = R"sql(
INSERT INTO brindor.listing (archive, local_id, machine, os_user, read_at, port, version, complete, raw, line_count,
                             export_lines, passages, new_passages)
    SELECT archive, local_id, machine, os_user, read_at, port, version, complete, raw, line_count, export_lines,
           passages, new_passages
      FROM pg_temp.brindor_push_listing ORDER BY local_id
    ON CONFLICT DO NOTHING;
INSERT INTO brindor.line (archive, local_id, position, text, passage, occurrence, first_local_id)
    SELECT archive, local_id, position, text, passage, occurrence, first_local_id FROM pg_temp.brindor_push_line
    ON CONFLICT DO NOTHING;
INSERT INTO brindor.clearing (archive, local_id, machine, os_user, cleared_at, port, version, after_local_id)
    SELECT archive, local_id, machine, os_user, cleared_at, port, version, after_local_id
      FROM pg_temp.brindor_push_clearing ORDER BY local_id
    ON CONFLICT DO NOTHING;
)sql";

} // namespace brindor::server_schema
