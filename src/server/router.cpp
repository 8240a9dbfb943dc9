#include "server/router.h"

#include <re2/re2.h>

#include <array>
#include <memory>
#include <vector>

namespace brenvik::server {
namespace {

enum class Test : uint8_t { kPattern, kPrefix };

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
    Row{Test::kPattern, R"(^CREATE\s+(OR\s+REPLACE\s+)?(FUNCTION|PROCEDURE))",
        Route::kCreateRoutine},
    Row{Test::kPattern, R"(^CREATE\s+(OR\s+REPLACE\s+)?TRIGGER)", Route::kExecute},
    Row{Test::kPattern, R"(^CREATE\s+EVENT)", Route::kExecute},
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
    Row{Test::kPrefix, "PURGE", Route::kReplication},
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

// The INFORMATION_SCHEMA tables by the text that names them, searched in
// this order; no key follows a shorter key that begins it.
struct SchemaKey {
  std::string_view key;
  std::string_view table;
};

constexpr std::array kSchemaKeys = {
    SchemaKey{"ROUTINE_SCHEMA", "ROUTINES"},
    SchemaKey{"FROM INFORMATION_SCHEMA.ROUTINES", "ROUTINES"},
    SchemaKey{"FROM INFORMATION_SCHEMA.TABLES", "TABLES"},
    SchemaKey{"FROM INFORMATION_SCHEMA.SCHEMATA", "SCHEMATA"},
    SchemaKey{"FROM INFORMATION_SCHEMA.COLUMNS", "COLUMNS"},
    SchemaKey{"FROM INFORMATION_SCHEMA.STATISTICS", "STATISTICS"},
    SchemaKey{"FROM INFORMATION_SCHEMA.KEY_COLUMN_USAGE", "KEY_COLUMN_USAGE"},
    SchemaKey{"FROM INFORMATION_SCHEMA.PARAMETERS", "PARAMETERS"},
    SchemaKey{"FROM INFORMATION_SCHEMA.VIEWS", "VIEWS"},
    SchemaKey{"FROM INFORMATION_SCHEMA.TRIGGERS", "TRIGGERS"},
    SchemaKey{"FROM INFORMATION_SCHEMA.PARTITIONS", "PARTITIONS"},
    SchemaKey{"FROM INFORMATION_SCHEMA.REFERENTIAL_CONSTRAINTS", "REFERENTIAL_CONSTRAINTS"},
    SchemaKey{"FROM INFORMATION_SCHEMA.CHECK_CONSTRAINTS", "CHECK_CONSTRAINTS"},
    SchemaKey{"FROM INFORMATION_SCHEMA.TABLE_CONSTRAINTS", "TABLE_CONSTRAINTS"},
    SchemaKey{"FROM INFORMATION_SCHEMA.COLUMN_PRIVILEGES", "COLUMN_PRIVILEGES"},
    SchemaKey{"FROM INFORMATION_SCHEMA.TABLE_PRIVILEGES", "TABLE_PRIVILEGES"},
    SchemaKey{"FROM INFORMATION_SCHEMA.USER_PRIVILEGES", "USER_PRIVILEGES"},
    SchemaKey{"FROM INFORMATION_SCHEMA.SCHEMA_PRIVILEGES", "SCHEMA_PRIVILEGES"},
    SchemaKey{"FROM INFORMATION_SCHEMA.EVENTS", "EVENTS"},
    SchemaKey{"FROM INFORMATION_SCHEMA.FILES", "FILES"},
    SchemaKey{"FROM INFORMATION_SCHEMA.PROFILING", "PROFILING"},
    SchemaKey{"FROM INFORMATION_SCHEMA.OPTIMIZER_TRACE", "OPTIMIZER_TRACE"},
    SchemaKey{"FROM INFORMATION_SCHEMA.INNODB_LOCKS", "INNODB_LOCKS"},
    SchemaKey{"FROM INFORMATION_SCHEMA.INNODB_LOCK_WAITS", "INNODB_LOCK_WAITS"},
    SchemaKey{"FROM INFORMATION_SCHEMA.INNODB_TRX", "INNODB_TRX"},
    SchemaKey{"FROM INFORMATION_SCHEMA.INNODB_CMP_PER_INDEX_RESET", "INNODB_CMP_PER_INDEX_RESET"},
    SchemaKey{"FROM INFORMATION_SCHEMA.INNODB_CMP_PER_INDEX", "INNODB_CMP_PER_INDEX"},
    SchemaKey{"FROM INFORMATION_SCHEMA.INNODB_CMPMEM_RESET", "INNODB_CMPMEM_RESET"},
    SchemaKey{"FROM INFORMATION_SCHEMA.INNODB_CMPMEM", "INNODB_CMPMEM"},
    SchemaKey{"FROM INFORMATION_SCHEMA.INNODB_CMP", "INNODB_CMP"},
    SchemaKey{"FROM INFORMATION_SCHEMA.INNODB_BUFFER_PAGE_LRU", "INNODB_BUFFER_PAGE_LRU"},
    SchemaKey{"FROM INFORMATION_SCHEMA.INNODB_BUFFER_PAGE", "INNODB_BUFFER_PAGE"},
    SchemaKey{"FROM INFORMATION_SCHEMA.INNODB_BUFFER_POOL_STATS_RESET",
              "INNODB_BUFFER_POOL_STATS_RESET"},
    SchemaKey{"FROM INFORMATION_SCHEMA.INNODB_BUFFER_POOL_STATS", "INNODB_BUFFER_POOL_STATS"},
    SchemaKey{"FROM INFORMATION_SCHEMA.INNODB_METRICS", "INNODB_METRICS"},
    SchemaKey{"FROM INFORMATION_SCHEMA.INNODB_FT_CONFIG", "INNODB_FT_CONFIG"},
    SchemaKey{"FROM INFORMATION_SCHEMA.INNODB_FT_DEFAULT_STOPWORD", "INNODB_FT_DEFAULT_STOPWORD"},
    SchemaKey{"FROM INFORMATION_SCHEMA.INNODB_FT_INDEX_TABLE", "INNODB_FT_INDEX_TABLE"},
    SchemaKey{"FROM INFORMATION_SCHEMA.INNODB_FT_INDEX_CACHE", "INNODB_FT_INDEX_CACHE"},
    SchemaKey{"FROM INFORMATION_SCHEMA.INNODB_SYS_TABLESPACES", "INNODB_SYS_TABLESPACES"},
    SchemaKey{"FROM INFORMATION_SCHEMA.INNODB_SYS_TABLESTATS", "INNODB_SYS_TABLESTATS"},
    SchemaKey{"FROM INFORMATION_SCHEMA.INNODB_SYS_TABLES", "INNODB_SYS_TABLES"},
    SchemaKey{"FROM INFORMATION_SCHEMA.INNODB_SYS_COLUMNS", "INNODB_SYS_COLUMNS"},
    SchemaKey{"FROM INFORMATION_SCHEMA.INNODB_SYS_INDEXES", "INNODB_SYS_INDEXES"},
    SchemaKey{"FROM INFORMATION_SCHEMA.INNODB_SYS_FIELDS", "INNODB_SYS_FIELDS"},
    SchemaKey{"FROM INFORMATION_SCHEMA.INNODB_SYS_FOREIGN_COLS", "INNODB_SYS_FOREIGN_COLS"},
    SchemaKey{"FROM INFORMATION_SCHEMA.INNODB_SYS_FOREIGN", "INNODB_SYS_FOREIGN"},
    SchemaKey{"FROM INFORMATION_SCHEMA.INNODB_SYS_VIRTUAL", "INNODB_SYS_VIRTUAL"},
    SchemaKey{"FROM INFORMATION_SCHEMA.INNODB_SYS_DATAFILES", "INNODB_SYS_DATAFILES"},
    SchemaKey{"FROM INFORMATION_SCHEMA.INNODB_TEMP_TABLE_INFO", "INNODB_TEMP_TABLE_INFO"},
    SchemaKey{"FROM INFORMATION_SCHEMA.INNODB_BUFFER_POOL_PAGES_BLOB",
              "INNODB_BUFFER_POOL_PAGES_BLOB"},
    SchemaKey{"FROM INFORMATION_SCHEMA.INNODB_BUFFER_POOL_PAGES_INDEX",
              "INNODB_BUFFER_POOL_PAGES_INDEX"},
    SchemaKey{"FROM INFORMATION_SCHEMA.INNODB_BUFFER_POOL_PAGES", "INNODB_BUFFER_POOL_PAGES"},
    SchemaKey{"FROM INFORMATION_SCHEMA.GLOBAL_STATUS", "GLOBAL_STATUS"},
    SchemaKey{"FROM INFORMATION_SCHEMA.GLOBAL_VARIABLES", "GLOBAL_VARIABLES"},
    SchemaKey{"FROM INFORMATION_SCHEMA.SESSION_STATUS", "SESSION_STATUS"},
    SchemaKey{"FROM INFORMATION_SCHEMA.SESSION_VARIABLES", "SESSION_VARIABLES"},
    SchemaKey{"INFORMATION_SCHEMA.ENGINES", "ENGINES"},
    SchemaKey{"INFORMATION_SCHEMA.SCHEMATA", "SCHEMATA"},
};

// The compiled patterns of kRows (null for prefix rows), built once.
const std::vector<std::unique_ptr<RE2>>& CompiledRows() {
  static const std::vector<std::unique_ptr<RE2>> compiled = [] {
    std::vector<std::unique_ptr<RE2>> v;
    v.reserve(kRows.size());
    for (const Row& row : kRows) {
      v.push_back(row.test == Test::kPattern ? std::make_unique<RE2>(row.text) : nullptr);
    }
    return v;
  }();
  return compiled;
}

bool Contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

RouteDecision RouteInformationSchema(std::string_view masked) {
  for (const SchemaKey& k : kSchemaKeys) {
    if (Contains(masked, k.key)) return {Route::kInformationSchema, k.table};
  }
  if (Contains(masked, "SCHEMA_NAME") && Contains(masked, "SCHEMATA")) {
    return {Route::kInformationSchema, "SCHEMATA"};
  }
  // A query that also uses VERSION() is more than a look at a system
  // table: the executor answers it.
  if (Contains(masked, "VERSION()")) return {Route::kExecute, {}};
  return {Route::kSimpleSelect, {}};
}

}  // namespace

std::string_view RouteName(Route route) {
  switch (route) {
    case Route::kShowColumns:
      return "show columns";
    case Route::kShow:
      return "show";
    case Route::kInformationSchema:
      return "information schema";
    case Route::kSimpleSelect:
      return "simple select";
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
  return "?";
}

RouteDecision RouteStatement(std::string_view masked) {
  static const RE2 kDescribe(R"(^DESCRIBE\s+)");
  static const RE2 kDesc(R"(^DESC\s+)");
  if (RE2::PartialMatch(masked, kDescribe) || RE2::PartialMatch(masked, kDesc)) {
    return {Route::kShowColumns, {}};
  }
  if (masked.starts_with("SHOW")) return {Route::kShow, {}};

  const auto& compiled = CompiledRows();
  for (size_t i = 0; i < kRows.size(); ++i) {
    const Row& row = kRows[i];
    bool holds = row.test == Test::kPattern ? RE2::PartialMatch(masked, *compiled[i])
                                            : masked.starts_with(row.text);
    if (holds) return {row.route, {}, row.statement};
  }
  if (masked.starts_with("SELECT") && Contains(masked, "INFORMATION_SCHEMA")) {
    return RouteInformationSchema(masked);
  }
  return {Route::kExecute, {}};
}

}  // namespace brenvik::server
