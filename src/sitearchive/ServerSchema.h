#pragma once
// The server's schema, as numbered migrations. Migration N takes a schema
// at version N-1 to version N; a migration once released is never edited
// (a server may be at any earlier version), a change is a new migration.
// Later migrations only add: a program that knows version N pushes to and
// reads from a server at any version from kServerSchemaMinimum up.

#include <string>
#include <vector>

namespace brindor::server_schema {

// Run before the migrations, in the same transaction: the schema and its
// version table, when missing.
extern const char kPrologue[];

// The SQL of migration `version` (1 ... kServerSchemaVersion).
const char* Migration(int version);

// The session's staging tables of a push (temporary, emptied at each
// commit), and the statements that move a batch from them into the archive.
extern const char kStagingTables[];
extern const char kCopyListings[];
extern const char kCopyLines[];
extern const char kCopyClearings[];
extern const char kMoveStaged[];

} // namespace brindor::server_schema
