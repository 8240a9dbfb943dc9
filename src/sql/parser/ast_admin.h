#pragma once

// Administrative and account statements. Table names in these nodes are
// "t" or "db.t" (see ast_ddl.h on qualified names).
//
// Passwords. An account password reaches a rendering in one form only: as a
// single-quoted string literal (written by WriteStringLiteral) directly
// after the words "IDENTIFIED BY " in the renderings of CreateUserStatement
// and AlterUserStatement, and directly after "SET PASSWORD [FOR account] = "
// in the rendering of SetPasswordStatement. That rendering is what the
// executor runs; it must not log or show it as it stands:
// RenderMaskingPasswords gives the same text with every password replaced.
// No other node renders a password (ChangeMasterStatement and the server
// nodes never carry one: the parser refuses password options there).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sql/parser/ast_dml.h"
#include "sql/parser/ast_expr.h"
#include "sql/parser/ast_node.h"
#include "sql/parser/ast_select.h"

namespace brenvik::sql::parser {

class TruncateTableStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(TruncateTableStatement, StatementKind::kTruncateTable)
  std::string table_name;
};

struct TableRename {
  std::string old_name;
  std::string new_name;
};

// RENAME TABLE a TO b [, c TO d ...]: `renames` holds every pair in order;
// `old_name` and `new_name` repeat the first pair.
class RenameTableStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(RenameTableStatement, StatementKind::kRenameTable)
  std::string old_name;
  std::string new_name;
  std::vector<TableRename> renames;
};

class AnalyzeTableStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(AnalyzeTableStatement, StatementKind::kAnalyzeTable)
  std::vector<std::string> table_names;
};

class OptimizeTableStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(OptimizeTableStatement, StatementKind::kOptimizeTable)
  std::vector<std::string> table_names;
};

class RepairTableStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(RepairTableStatement, StatementKind::kRepairTable)
  std::vector<std::string> table_names;
};

class ChecksumTableStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(ChecksumTableStatement, StatementKind::kChecksumTable)
  std::vector<std::string> table_names;
  bool quick = false;
  bool extended = false;
};

class CheckTableStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(CheckTableStatement, StatementKind::kCheckTable)
  std::vector<std::string> table_names;
  bool quick = false;
  bool fast = false;
  bool medium = false;
  bool extended = false;
  bool changed = false;
};

struct TableLock {
  std::string table_name;
  std::string lock_type;  // "READ", "READ LOCAL", "WRITE" or "LOW_PRIORITY WRITE"
};

class LockTablesStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(LockTablesStatement, StatementKind::kLockTables)
  std::vector<TableLock> table_locks;
};

class UnlockTablesStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(UnlockTablesStatement, StatementKind::kUnlockTables)
};

class LoadDataStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(LoadDataStatement, StatementKind::kLoadData)
  std::string table_name;
  std::string file_name;
  std::string character_set_name;
  std::string columns_terminated_by;
  std::string columns_enclosed_by;
  std::string columns_escaped_by;
  std::string lines_starting_by;
  std::string lines_terminated_by;
  int64_t ignore_lines = 0;
  bool local = false;
  bool replace = false;
  std::vector<std::string> column_names;
  std::vector<SetClause> set_clauses;
};

// HANDLER t OPEN | CLOSE | READ [index] {FIRST|NEXT|PREV|LAST} [WHERE ...]
// [LIMIT ...]; `operation` is "OPEN", "CLOSE", "READ FIRST", "READ NEXT",
// "READ PREV" or "READ LAST".
class HandlerStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(HandlerStatement, StatementKind::kHandler)
  std::string table_name;
  std::string operation;
  std::string index_name;
  ExprPtr where;
  std::unique_ptr<Limit> limit;
};

struct TableIndex {
  std::string table_name;
  std::string index_name;  // may be empty
};

class CacheIndexStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(CacheIndexStatement, StatementKind::kCacheIndex)
  std::vector<TableIndex> table_indexes;
  std::string key_cache_name;
};

class LoadIndexIntoCacheStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(LoadIndexIntoCacheStatement, StatementKind::kLoadIndexIntoCache)
  std::vector<TableIndex> table_indexes;
  std::vector<std::string> partition_names;
};

// KILL [CONNECTION | QUERY] id.
class KillStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(KillStatement, StatementKind::kKill)
  uint64_t connection_id = 0;
  bool query = false;
};

class FlushStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(FlushStatement, StatementKind::kFlush)
  bool tables = false;
  bool privileges = false;
  bool logs = false;
  bool status = false;
  bool hosts = false;
  std::vector<std::string> table_names;
  bool with_read_lock = false;
  bool global = false;
};

class ResetStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(ResetStatement, StatementKind::kReset)
  bool master = false;
  bool slave = false;
  bool query_cache = false;
  bool all = false;
};

class PurgeBinaryLogsStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(PurgeBinaryLogsStatement, StatementKind::kPurgeBinaryLogs)
  std::string to_log;
  std::string before;
};

class BinlogStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(BinlogStatement, StatementKind::kBinlog)
  std::string log;
};

// CHANGE MASTER TO with MASTER_HOST, MASTER_PORT, MASTER_USER,
// MASTER_LOG_FILE and MASTER_LOG_POS; `password` is never set (the parser
// refuses MASTER_PASSWORD) and never rendered.
class ChangeMasterStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(ChangeMasterStatement, StatementKind::kChangeMaster)
  std::string host;
  int64_t port = 0;
  std::string user;
  std::string password;
  std::string master_log_file;
  int64_t master_log_pos = 0;
};

class StopSlaveStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(StopSlaveStatement, StatementKind::kStopSlave)
  bool io_thread = false;
  bool sql_thread = false;
};

class StartSlaveStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(StartSlaveStatement, StatementKind::kStartSlave)
  bool io_thread = false;
  bool sql_thread = false;
  std::string until;
};

class DoStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(DoStatement, StatementKind::kDo)
  std::vector<ExprPtr> exprs;
};

class HelpStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(HelpStatement, StatementKind::kHelp)
  std::string topic;
};

class InstallPluginStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(InstallPluginStatement, StatementKind::kInstallPlugin)
  std::string plugin_name;
  std::string soname;
};

class UninstallPluginStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(UninstallPluginStatement, StatementKind::kUninstallPlugin)
  std::string plugin_name;
};

// SHOW [FULL] words [LIKE 'pattern' | WHERE expr]: `type` is the words
// between SHOW [FULL] and LIKE/WHERE as normalised text (keywords
// upper-cased, names through the identifier writer, strings as literals):
// "TABLES", "COLUMNS FROM t", "CREATE TABLE `order`".
// DESC/DESCRIBE x gives `type` "COLUMNS" and `target` "x"; EXPLAIN x gives
// `type` "EXPLAIN" and `target` x; `target` is the normalised text of
// everything after the first word (a table, a table and column, or a
// statement).
class ShowStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(ShowStatement, StatementKind::kShow)
  std::string type;
  bool full = false;
  std::string like;
  ExprPtr where;
  std::string target;
};

class ShowCreateViewStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(ShowCreateViewStatement, StatementKind::kShowCreateView)
  std::string view_name;
};

class ShowGrantsStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(ShowGrantsStatement, StatementKind::kShowGrants)
  std::string user;
  std::string host;
};

class CreateTablespaceStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(CreateTablespaceStatement, StatementKind::kCreateTablespace)
  std::string name;
  std::string data_file;
  std::string engine;
};

class AlterTablespaceStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(AlterTablespaceStatement, StatementKind::kAlterTablespace)
  std::string name;
  std::string data_file;
  std::string engine;
};

class DropTablespaceStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(DropTablespaceStatement, StatementKind::kDropTablespace)
  std::string name;
  std::string engine;
};

// CREATE SERVER name FOREIGN DATA WRAPPER w OPTIONS (HOST, PORT, USER);
// `password` is never set (PASSWORD is refused) and never rendered.
class CreateServerStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(CreateServerStatement, StatementKind::kCreateServer)
  std::string name;
  std::string host;
  int64_t port = 0;
  std::string wrapper;
  std::string user;
  std::string password;
};

class AlterServerStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(AlterServerStatement, StatementKind::kAlterServer)
  std::string name;
  std::string host;
  int64_t port = 0;
  std::string wrapper;
  std::string user;
  std::string password;
};

class DropServerStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(DropServerStatement, StatementKind::kDropServer)
  std::string name;
  bool if_exists = false;
};

class AlterDatabaseStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(AlterDatabaseStatement, StatementKind::kAlterDatabase)
  std::string name;
  std::string charset;
  std::string collation;
  bool read_only = false;
};

// ALTER [ALGORITHM = a] [DEFINER = account] [SQL SECURITY s] VIEW name
// [(columns)] AS select [WITH CHECK OPTION], read like CREATE VIEW.
//   algorithm     "UNDEFINED", "MERGE", "TEMPTABLE" or empty
//   definer       "'user'@'host'" (string literals) or "CURRENT_USER", or empty
//   sql_security  "DEFINER", "INVOKER" or empty
class AlterViewStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(AlterViewStatement, StatementKind::kAlterView)
  std::string view_name;
  std::unique_ptr<SelectStatement> select_stmt;  // never null when parsed
  bool or_replace = false;                       // never set by the parser
  std::string algorithm;
  std::string definer;
  std::string sql_security;
  bool with_check_option = false;
  std::vector<std::string> columns;
  std::string select_text;  // the rendering of `select_stmt`
};

class AlterInstanceStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(AlterInstanceStatement, StatementKind::kAlterInstance)
  std::string action;
};

class AlterLogfileGroupStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(AlterLogfileGroupStatement, StatementKind::kAlterLogfileGroup)
  std::string name;
  std::string engine;
};

// Accounts and privileges.

struct UserSpec {
  std::string user;
  std::string host;      // empty when none was given
  std::string password;  // empty when none was given
  // IDENTIFIED BY PASSWORD 'form': `password` is the account's stored
  // password encoding (auth::EncodeStoredPassword), not a clear text.
  bool password_is_hash = false;
};

// CREATE USER [IF NOT EXISTS] account [IDENTIFIED BY [PASSWORD] 'pw'] {, ...}.
class CreateUserStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(CreateUserStatement, StatementKind::kCreateUser)
  std::vector<UserSpec> users;
  bool if_not_exists = false;
};

// ALTER USER [IF EXISTS] account [IDENTIFIED BY [PASSWORD] 'pw'] {, ...}.
class AlterUserStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(AlterUserStatement, StatementKind::kAlterUser)
  std::vector<UserSpec> users;
  bool if_exists = false;
};

class DropUserStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(DropUserStatement, StatementKind::kDropUser)
  std::vector<UserSpec> users;
  bool if_exists = false;
};

// SET PASSWORD [FOR account] = 'pw'; `user` is empty without FOR.
class SetPasswordStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(SetPasswordStatement, StatementKind::kSetPassword)
  std::string user;
  std::string host;
  std::string password;
};

class RenameUserStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(RenameUserStatement, StatementKind::kRenameUser)
  std::string old_user;
  std::string old_host;
  std::string new_user;
  std::string new_host;
};

// The privilege kinds of GRANT and REVOKE. The numbers are those the account
// registry converts (auth::ConvertPrivilegeType); they never change.
enum class PrivilegeType : int64_t {
  kAll = 0,
  kSelect = 1,
  kInsert = 2,
  kUpdate = 3,
  kDelete = 4,
  kCreate = 5,
  kDrop = 6,
  kIndex = 7,
  kAlter = 8,
  kReferences = 9,
  kCreateView = 10,
  kShowView = 11,
  kExecute = 12,
  kTrigger = 13,
  kEvent = 14,
  kFile = 15,
  kProcess = 16,
  kReload = 17,
  kShutdown = 18,
  kSuper = 19,
  kLockTables = 20,
  kCreateRoutine = 21,
  kAlterRoutine = 22,
  kCreateUser = 23,
  kGrantOption = 24,
  kUsage = 25,
};
// "ALL PRIVILEGES", "SELECT", ...; "SELECT" for values outside the table.
std::string_view PrivilegeTypeText(PrivilegeType p);

// The object of GRANT and REVOKE: *.* (global), db.* (database), [db.]t
// (table; `database_name` empty when not written). The parser never builds
// kColumn: column privilege lists are refused.
enum class PrivilegeLevel : int64_t {
  kGlobal = 0,
  kDatabase = 1,
  kTable = 2,
  kColumn = 3,
};

struct GrantUser {
  std::string user;
  std::string host;
};

class GrantStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(GrantStatement, StatementKind::kGrant)
  std::vector<PrivilegeType> privileges;
  PrivilegeLevel object_type = PrivilegeLevel::kGlobal;
  std::string database_name;
  std::string table_name;
  std::vector<GrantUser> users;
  bool with_grant_option = false;
};

class RevokeStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(RevokeStatement, StatementKind::kRevoke)
  std::vector<PrivilegeType> privileges;
  PrivilegeLevel object_type = PrivilegeLevel::kGlobal;
  std::string database_name;
  std::string table_name;
  std::vector<GrantUser> users;
  // REVOKE ALL PRIVILEGES, GRANT OPTION FROM ...: every privilege and the
  // grant option at every level (no ON; `privileges` and the object unused).
  bool everything = false;
};

// Replaces a password for logging, for example with its salted hash.
using PasswordMask = std::function<std::string(std::string_view password)>;

// Renders `stmt` as String() does, except that each password of a
// CreateUserStatement, AlterUserStatement or SetPasswordStatement is written
// as the string literal of mask(password). Any other statement renders
// unchanged, and mask is not called.
std::string RenderMaskingPasswords(const Statement& stmt, const PasswordMask& mask);

}  // namespace brenvik::sql::parser
