/*
 * Picks the route of a statement from its leading words and gives routes their printable names.
 * RouteStatement tries DESCRIBE, DESC and SHOW first, then walks a constant table from top to
 * bottom and returns the first row that holds; a statement no row takes goes to the executor.
 * Pattern rows use regular expressions compiled once into a vector that runs parallel to the
 * table, while prefix rows compare characters directly. Since the first match wins, the place of a
 * row in the table is part of its meaning.
 */
#include "server/router.h"

#include <re2/re2.h>

#include <array>
#include <memory>
#include <vector>

namespace brenvik::server {
namespace {

// How a row's text is compared. A pattern can accept any run of whitespace between words through
// \s+, while a prefix must match character for character, including the single blank in "START
// SLAVE". Both are case-sensitive.
enum class Test : uint8_t { kPattern, kPrefix };

// One line of the routing table. It is a plain aggregate of enums and string views, which lets the
// table be constexpr; the views point at string literals and so stay valid for the life of the
// process.
struct Row {
  Test test;
  std::string_view text;  // an RE2 pattern anchored with "^", or a literal prefix
  Route route;
  std::string_view statement = {};  // kUnsupported: the name the error gives
};

// The routing table, tested top to bottom on the routing copy; the first
// row that holds decides. Patterns need no word boundary after their last
// word, so an earlier row may take a statement a later row names (CREATE
// TABLE takes CREATE TABLESPACE).
constexpr std::array kRows = {
    Row{Test::kPattern, R"(^SET)", Route::kSet},
    Row{Test::kPattern, R"(^USE)", Route::kUse},
    Row{Test::kPattern, R"(^CREATE\s+(DATABASE|SCHEMA))", Route::kExecute},
    Row{Test::kPattern, R"(^CREATE\s+TABLE)", Route::kExecute},
    Row{Test::kPattern, R"(^CREATE\s+(OR\s+REPLACE\s+)?VIEW)", Route::kExecute},
    // DEFINER = account may come before the word; its quotes are blanks here.
    Row{Test::kPattern,
        R"(^CREATE\s+(OR\s+REPLACE\s+)?(DEFINER\s*=\s*[^\s@]*\s*(@\s*\S*)?\s+)?)"
        R"((FUNCTION|PROCEDURE))",
        Route::kCreateRoutine},
    Row{Test::kPattern,
        R"(^CREATE\s+(OR\s+REPLACE\s+)?(DEFINER\s*=\s*[^\s@]*\s*(@\s*\S*)?\s+)?TRIGGER)",
        Route::kExecute},
    Row{Test::kPattern,
        R"(^CREATE\s+(OR\s+REPLACE\s+)?(DEFINER\s*=\s*[^\s@]*\s*(@\s*\S*)?\s+)?EVENT)",
        Route::kExecute},
    Row{Test::kPattern, R"(^CREATE\s+USER)", Route::kExecute},
    Row{Test::kPattern, R"(^CREATE\s+(UNIQUE\s+|FULLTEXT\s+|SPATIAL\s+)?INDEX)", Route::kExecute},
    Row{Test::kPattern, R"(^CREATE\s+TABLESPACE)", Route::kAcceptedNoOp},
    Row{Test::kPattern, R"(^CREATE\s+SERVER)", Route::kUnsupported, "CREATE SERVER"},
    Row{Test::kPattern, R"(^DROP\s+(DATABASE|SCHEMA))", Route::kExecute},
    Row{Test::kPattern, R"(^DROP\s+TABLE)", Route::kExecute},
    Row{Test::kPattern, R"(^DROP\s+VIEW)", Route::kExecute},
    Row{Test::kPattern, R"(^DROP\s+FUNCTION)", Route::kExecute},
    Row{Test::kPattern, R"(^DROP\s+PROCEDURE)", Route::kExecute},
    Row{Test::kPattern, R"(^DROP\s+TRIGGER)", Route::kExecute},
    Row{Test::kPattern, R"(^DROP\s+EVENT)", Route::kExecute},
    Row{Test::kPattern, R"(^DROP\s+USER)", Route::kExecute},
    Row{Test::kPattern, R"(^DROP\s+INDEX)", Route::kExecute},
    Row{Test::kPattern, R"(^DROP\s+TABLESPACE)", Route::kAcceptedNoOp},
    Row{Test::kPattern, R"(^DROP\s+SERVER)", Route::kUnsupported, "DROP SERVER"},
    Row{Test::kPattern, R"(^ALTER\s+TABLE)", Route::kExecute},
    Row{Test::kPattern, R"(^ALTER\s+(DATABASE|SCHEMA))", Route::kExecute},
    Row{Test::kPattern, R"(^ALTER\s+EVENT)", Route::kExecute},
    Row{Test::kPattern, R"(^ALTER\s+USER)", Route::kExecute},
    Row{Test::kPattern, R"(^ALTER\s+VIEW)", Route::kExecute},
    Row{Test::kPattern, R"(^ALTER\s+(FUNCTION|PROCEDURE))", Route::kExecute},
    Row{Test::kPattern, R"(^ALTER\s+TABLESPACE)", Route::kAcceptedNoOp},
    Row{Test::kPattern, R"(^ALTER\s+SERVER)", Route::kUnsupported, "ALTER SERVER"},
    Row{Test::kPattern, R"(^RENAME\s+TABLE)", Route::kExecute},
    // Renaming accounts changes the account registry: the executor runs it.
    Row{Test::kPattern, R"(^RENAME\s+USER)", Route::kExecute},
    Row{Test::kPattern, R"(^TRUNCATE)", Route::kExecute},
    Row{Test::kPattern, R"(^REPLACE\s+(INTO)?)", Route::kExecute},
    Row{Test::kPattern, R"(^INSERT)", Route::kExecute},
    Row{Test::kPrefix, "DELETE", Route::kExecute},
    Row{Test::kPrefix, "UPDATE", Route::kExecute},
    Row{Test::kPrefix, "GRANT", Route::kExecute},
    Row{Test::kPrefix, "REVOKE", Route::kExecute},
    Row{Test::kPrefix, "KILL", Route::kKill},
    Row{Test::kPrefix, "LOAD DATA", Route::kNotAllowed},
    Row{Test::kPrefix, "FLUSH", Route::kFlush},
    Row{Test::kPrefix, "RESET MASTER", Route::kReplication},
    Row{Test::kPrefix, "RESET SLAVE", Route::kReplication},
    Row{Test::kPrefix, "RESET REPLICA", Route::kReplication},
    Row{Test::kPrefix, "RESET", Route::kUnsupported, "RESET"},
    Row{Test::kPrefix, "PURGE", Route::kPurgeBinaryLogs},
    Row{Test::kPattern, R"(^LOCK\s+TABLES?\b)", Route::kLockTables},
    Row{Test::kPattern, R"(^UNLOCK\s+TABLES?\b)", Route::kUnlockTables},
    Row{Test::kPrefix, "SAVEPOINT", Route::kSavepoint},
    Row{Test::kPrefix, "RELEASE SAVEPOINT", Route::kReleaseSavepoint},
    Row{Test::kPrefix, "ANALYZE TABLE", Route::kAnalyzeTable},
    Row{Test::kPrefix, "OPTIMIZE TABLE", Route::kOptimizeTable},
    Row{Test::kPrefix, "REPAIR TABLE", Route::kRepairTable},
    Row{Test::kPrefix, "CHECKSUM TABLE", Route::kChecksumTable},
    Row{Test::kPrefix, "CHECK TABLE", Route::kCheckTable},
    Row{Test::kPrefix, "DO ", Route::kExecute},
    Row{Test::kPrefix, "HELP ", Route::kHelp},
    Row{Test::kPrefix, "HANDLER", Route::kUnsupported, "HANDLER"},
    Row{Test::kPrefix, "INSTALL PLUGIN", Route::kUnsupported, "INSTALL PLUGIN"},
    Row{Test::kPrefix, "UNINSTALL PLUGIN", Route::kUnsupported, "UNINSTALL PLUGIN"},
    Row{Test::kPrefix, "BINLOG", Route::kReplication},
    Row{Test::kPrefix, "CACHE INDEX", Route::kCacheIndex},
    Row{Test::kPrefix, "LOAD INDEX INTO CACHE", Route::kLoadIndexIntoCache},
    Row{Test::kPrefix, "CHANGE MASTER", Route::kReplication},
    Row{Test::kPrefix, "CHANGE REPLICATION", Route::kReplication},
    Row{Test::kPrefix, "START SLAVE", Route::kReplication},
    Row{Test::kPrefix, "STOP SLAVE", Route::kReplication},
    Row{Test::kPrefix, "START REPLICA", Route::kReplication},
    Row{Test::kPrefix, "STOP REPLICA", Route::kReplication},
    Row{Test::kPrefix, "START TRANSACTION", Route::kBegin},
    Row{Test::kPrefix, "BEGIN", Route::kBegin},
    Row{Test::kPrefix, "COMMIT", Route::kCommit},
    Row{Test::kPrefix, "ROLLBACK", Route::kRollback},
};

// The compiled patterns of kRows (null for prefix rows), built once.
const std::vector<std::unique_ptr<RE2>>& CompiledRows() {
  // Initialising a function-local static is thread-safe, so sessions that route their first
  // statements at the same moment share one compiled set. It is not changed afterwards, and a
  // const RE2 may be matched from several threads at once.
  static const std::vector<std::unique_ptr<RE2>> compiled = [] {
    std::vector<std::unique_ptr<RE2>> v;
    v.reserve(kRows.size());
    for (const Row& row : kRows) {
      // Prefix rows get a null entry instead of being skipped, so that index i means the same row
      // here and in kRows; RouteStatement depends on that. RE2 does not throw on a malformed
      // pattern: it logs an error and the pattern matches nothing, so such a row would let its
      // statements fall through to later rows.
      v.push_back(row.test == Test::kPattern ? std::make_unique<RE2>(row.text) : nullptr);
    }
    return v;
  }();
  return compiled;
}

}  // namespace

// The switch has no default case, so a compiler that checks enum switches can point out a route
// added without a name. The names are string literals, and the returned view stays valid after the
// call.
std::string_view RouteName(Route route) {
  switch (route) {
    case Route::kShowColumns:
      return "show columns";
    case Route::kShow:
      return "show";
    case Route::kSet:
      return "set";
    case Route::kUse:
      return "use";
    case Route::kCreateRoutine:
      return "create routine";
    case Route::kExecute:
      return "execute";
    case Route::kAcceptedNoOp:
      return "accepted no-op";
    case Route::kUnsupported:
      return "unsupported";
    case Route::kLockTables:
      return "lock tables";
    case Route::kUnlockTables:
      return "unlock tables";
    case Route::kFlush:
      return "flush";
    case Route::kNotAllowed:
      return "not allowed";
    case Route::kReplication:
      return "replication";
    case Route::kPurgeBinaryLogs:
      return "purge binary logs";
    case Route::kKill:
      return "kill";
    case Route::kBegin:
      return "begin";
    case Route::kCommit:
      return "commit";
    case Route::kRollback:
      return "rollback";
    case Route::kSavepoint:
      return "savepoint";
    case Route::kReleaseSavepoint:
      return "release savepoint";
    case Route::kAnalyzeTable:
      return "analyze table";
    case Route::kOptimizeTable:
      return "optimize table";
    case Route::kRepairTable:
      return "repair table";
    case Route::kCheckTable:
      return "check table";
    case Route::kChecksumTable:
      return "checksum table";
    case Route::kHelp:
      return "help";
    case Route::kCacheIndex:
      return "cache index";
    case Route::kLoadIndexIntoCache:
      return "load index into cache";
  }
  // Reached only by a value that is none of the enumerators, such as one cast from a number.
  return "?";
}

// Expects the statement in upper case and starting at its first word, because the tests are
// case-sensitive and look at the start of the text: "show tables" would pass them all and end at
// kExecute. The argument is only read during the call; the decision keeps no view into it.
RouteDecision RouteStatement(std::string_view masked) {
  static const RE2 kDescribe(R"(^DESCRIBE\s+)");
  static const RE2 kDesc(R"(^DESC\s+)");
  // Two patterns are needed because each wants whitespace right after its word: in "DESCRIBE T"
  // the text after DESC is "RIBE", so the shorter pattern alone would miss it. A bare "DESC"
  // matches neither and falls through to the executor.
  if (RE2::PartialMatch(masked, kDescribe) || RE2::PartialMatch(masked, kDesc)) {
    return {Route::kShowColumns};
  }
  if (masked.starts_with("SHOW")) return {Route::kShow};

  const auto& compiled = CompiledRows();
  for (size_t i = 0; i < kRows.size(); ++i) {
    const Row& row = kRows[i];
    // PartialMatch searches the whole text, so the "^" in each pattern is what ties it to the
    // start. Order settles overlaps: "RESET SLAVE ALL" stops at the RESET SLAVE row and becomes
    // kReplication, while "RESET QUERY CACHE" passes the three longer RESET rows and stops at
    // plain RESET, giving kUnsupported with the name "RESET". Putting plain RESET first would take
    // them all.
    bool holds = row.test == Test::kPattern ? RE2::PartialMatch(masked, *compiled[i])
                                            : masked.starts_with(row.text);
    // The name is empty except for kUnsupported rows, which are the only ones in the table that
    // set it.
    if (holds) return {row.route, row.statement};
  }
  // SELECT has no row and arrives here, as do an empty text and a bare "HELP", whose row asks for
  // a blank after the word. Unknown statements thus get their answer from the parser.
  return {Route::kExecute};
}

}  // namespace brenvik::server
