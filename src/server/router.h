#pragma once

#include <cstdint>
#include <string_view>

namespace brenvik::server {

// Who answers one statement of a batch.
enum class Route : uint8_t {
  kShowColumns,        // DESCRIBE t, DESC t: the introspection answer
  kShow,               // SHOW ...: the introspection answer
  kSet,                // SET ...
  kUse,                // USE db
  kCreateRoutine,      // CREATE [OR REPLACE] FUNCTION|PROCEDURE: ends a routine collection
  kExecute,            // the parser and the executor
  kAcceptedNoOp,       // answered OK, nothing runs
  kUnsupported,        // a statement this server has no meaning for: ERR 1235 naming it
  kLockTables,         // LOCK TABLES: privilege checks, then OK (no locks are kept)
  kUnlockTables,       // UNLOCK TABLES: OK
  kFlush,              // FLUSH ...: the RELOAD privilege, then OK
  kNotAllowed,         // LOAD DATA: refused
  kReplication,        // replication statements: unsupported
  kPurgeBinaryLogs,    // PURGE BINARY|MASTER LOGS TO|BEFORE: removes old log files
  kKill,               // KILL [CONNECTION|QUERY] id
  kBegin,              // BEGIN, START TRANSACTION
  kCommit,             // COMMIT
  kRollback,           // ROLLBACK, ROLLBACK TO [SAVEPOINT] name
  kSavepoint,          // SAVEPOINT name
  kReleaseSavepoint,   // RELEASE SAVEPOINT name
  kAnalyzeTable,
  kOptimizeTable,
  kRepairTable,
  kCheckTable,
  kChecksumTable,
  kHelp,  // HELP 'topic'
  kCacheIndex,
  kLoadIndexIntoCache,
};

// A stable name of the route for test output ("execute").
std::string_view RouteName(Route route);

// The routing decision for one statement.
struct RouteDecision {
  Route route = Route::kExecute;
  // For kUnsupported: the statement's name for the error ("INSTALL
  // PLUGIN"), static storage.
  std::string_view statement;
};

// Decides who answers a statement from its routing copy (MaskForRouting),
// so that no literal, quoted name or comment takes part. The tests run in a
// fixed order: DESCRIBE/DESC, SHOW, then the statement's leading words
// (patterns and literal prefixes; a prefix needs no word boundary after it
// unless it ends in a blank); everything else is parsed and executed (a
// SELECT that reads INFORMATION_SCHEMA tables is recognised on its syntax
// tree, so that only a table reference, never a word elsewhere in the text,
// decides). The select short-cuts for @@variables, DATABASE() and VERSION()
// are decided before this, on the statement itself (select_shortcut.h).
// Keeps no state; thread-safe.
RouteDecision RouteStatement(std::string_view masked);

}  // namespace brenvik::server
