#pragma once

// Definition statements: databases, tables, indexes, views, routines,
// triggers and events.
//
// Qualified names. Where a field holds a name that may carry a database
// ("db.name": DropTableStatement::table_names, the routine, trigger and
// event names, CreateIndexStatement::table_name, ...), the parser joins the
// two parts with "." and never lets a part itself contain a "."; consumers
// split such a name at its first ".". CreateTableStatement keeps its table
// as a TableName, whose `parts` hold the parts separately.
//
// Bodies. The bodies of routines, triggers and events are the exact source
// slice of the statement text from the body's first token to its last
// (BEGIN ... END included when written), so they keep the spelling, quoting
// and comments of the original.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sql/parser/ast_expr.h"
#include "sql/parser/ast_node.h"
#include "sql/parser/ast_select.h"

namespace brenvik::sql::parser {

// A column's data type as written.
struct ColumnType {
  std::string name;       // keywords upper-cased, other words as written
  int64_t length = 0;     // first number in parentheses, 0 when absent
  int64_t precision = 0;  // second number, 0 when absent
  bool is_unsigned = false;
  // The member strings of ENUM(...) and SET(...), in order; else empty.
  std::vector<std::string> members;
  // The type as text without blanks: "DECIMAL(10,2)", "VARCHAR(64)",
  // "ENUM('a','b')", "INT". The type of routine parameters and results.
  std::string Text() const;
  void Render(std::string& out) const;
};

// A column definition; also taken by the storage engine's schema changes.
// `default_value` renders (DEFAULT's text) through Expr::String.
struct ColumnDef {
  std::string name;
  ColumnType type;
  bool not_null = false;
  ExprPtr default_value;  // optional
  ExprPtr on_update;      // ON UPDATE expr; optional
  bool auto_increment = false;
  bool primary_key = false;  // column-level PRIMARY KEY or KEY
  bool unique = false;       // column-level UNIQUE [KEY]
  void Render(std::string& out) const;
};

// The options of one indexed column beside its name.
struct KeyPart {
  int64_t prefix_length = 0;  // name(10) indexes a prefix; 0 the whole column
  bool descending = false;    // DESC
};

// An index definition: a table-level key of CREATE TABLE or an index that
// ALTER TABLE adds; also taken by the storage engine. A PRIMARY KEY has
// `primary` and `unique` set and the name "PRIMARY".
struct IndexDef {
  std::string name;  // may be empty
  bool unique = false;
  std::vector<std::string> columns;  // column names in key order
  // Parallel to `columns` when parsed; hand-built nodes may leave it empty.
  std::vector<KeyPart> key_parts;
  bool primary = false;
  bool full_text = false;
  bool spatial = false;
  void Render(std::string& out) const;
};

enum class ForeignKeyAction : int64_t {
  kRestrict = 0,
  kCascade = 1,
  kSetNull = 2,
  kNoAction = 3,
  kSetDefault = 4,
};
std::string_view ForeignKeyActionText(ForeignKeyAction a);

enum class ForeignKeyMatch : int64_t { kSimple = 0, kFull = 1, kPartial = 2 };
std::string_view ForeignKeyMatchText(ForeignKeyMatch m);

// [CONSTRAINT name] FOREIGN KEY (columns) REFERENCES table (columns) with
// its options; 0 in an enumerated field means the option was not written.
struct ForeignKeyConstraint {
  std::string name;  // may be empty
  std::vector<std::string> columns;
  std::string referenced_table;  // "t" or "db.t"
  std::vector<std::string> referenced_columns;
  ForeignKeyAction on_delete = ForeignKeyAction::kRestrict;
  ForeignKeyAction on_update = ForeignKeyAction::kRestrict;
  ForeignKeyMatch match_type = ForeignKeyMatch::kSimple;
  void Render(std::string& out) const;
};

class CreateDatabaseStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(CreateDatabaseStatement, StatementKind::kCreateDatabase)
  std::string name;
  bool if_not_exists = false;
};

// CREATE TABLE [IF NOT EXISTS] name (columns and table-level items)
// [table options]. Table options (ENGINE, CHARSET, COLLATE, AUTO_INCREMENT,
// COMMENT, ...) and CHECK constraints are read and not kept.
class CreateTableStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(CreateTableStatement, StatementKind::kCreateTable)
  std::unique_ptr<TableName> table;  // never null when parsed; no alias
  std::vector<ColumnDef> columns;    // at least one when parsed
  bool if_not_exists = false;
  // Table-level PRIMARY KEY, UNIQUE, KEY/INDEX, FULLTEXT and SPATIAL items,
  // in the order written. A table-level PRIMARY KEY is only here: it does
  // not set the listed columns' `primary_key` flags.
  std::vector<IndexDef> indexes;
  std::vector<ForeignKeyConstraint> foreign_keys;
  // The table option AUTO_INCREMENT=n: the first auto-increment value.
  std::optional<uint64_t> auto_increment;
};

class CreateIndexStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(CreateIndexStatement, StatementKind::kCreateIndex)
  std::string index_name;
  std::string table_name;  // "t" or "db.t"
  std::vector<std::string> columns;  // at least one when parsed
  std::vector<KeyPart> key_parts;    // parallel to `columns` when parsed
  bool unique = false;
  bool full_text = false;
  bool spatial = false;
};

// CREATE [OR REPLACE] [ALGORITHM = a] [DEFINER = account] [SQL SECURITY s]
// VIEW name [(columns)] AS select [WITH CHECK OPTION]; the three options as
// in AlterViewStatement.
class CreateViewStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(CreateViewStatement, StatementKind::kCreateView)
  bool or_replace = false;
  std::string algorithm;
  std::string definer;
  std::string sql_security;
  std::string view_name;  // "v" or "db.v"
  std::vector<std::string> columns;
  std::unique_ptr<SelectStatement> select_stmt;  // never null when parsed
  // The rendering of `select_stmt`: the view's query as the registry keeps
  // it. Set by the parser.
  std::string select_text;
  bool with_check_option = false;  // WITH [CASCADED | LOCAL] CHECK OPTION
};

enum class StoredProcParamType : int64_t { kIn = 0, kOut = 1, kInOut = 2 };

struct StoredProcParam {
  std::string name;
  StoredProcParamType type = StoredProcParamType::kIn;
  std::string data_type;  // ColumnType::Text(), e.g. "DECIMAL(10,2)"
};

// CREATE [OR REPLACE] PROCEDURE [IF NOT EXISTS] name (params)
// [characteristics] body. `body` is the source slice of the body (BEGIN ...
// END, or the single statement that follows the characteristics).
// `sql_data_access` is "CONTAINS SQL", "NO SQL", "READS SQL DATA",
// "MODIFIES SQL DATA" or empty. `definer` is the account of DEFINER =
// ("'user'@'host'" as string literals, or CURRENT_USER), empty without the
// clause. LANGUAGE SQL and SQL SECURITY are read and not kept.
class CreateProcedureStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(CreateProcedureStatement, StatementKind::kCreateProcedure)
  std::string name;  // "p" or "db.p"
  std::string definer;
  std::vector<StoredProcParam> params;
  std::string body;
  bool deterministic = false;
  std::string sql_data_access;
  std::string comment;
  bool or_replace = false;
  bool if_not_exists = false;
};

// CREATE FUNCTION: as CREATE PROCEDURE, with RETURNS type (ColumnType::Text)
// and parameters without IN/OUT/INOUT.
class CreateFunctionStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(CreateFunctionStatement, StatementKind::kCreateFunction)
  std::string name;
  std::string definer;  // as for CREATE PROCEDURE
  std::vector<StoredProcParam> params;
  std::string return_type;
  std::string body;
  bool deterministic = false;
  std::string sql_data_access;
  std::string comment;
  bool or_replace = false;
  bool if_not_exists = false;
};

class DropProcedureStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(DropProcedureStatement, StatementKind::kDropProcedure)
  std::string name;  // "p" or "db.p"
  bool if_exists = false;
};

class DropFunctionStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(DropFunctionStatement, StatementKind::kDropFunction)
  std::string name;
  bool if_exists = false;
};

enum class TriggerTiming : int64_t { kBefore = 0, kAfter = 1 };
enum class TriggerEvent : int64_t { kInsert = 0, kUpdate = 1, kDelete = 2 };

// CREATE [OR REPLACE] TRIGGER name {BEFORE|AFTER} {INSERT|UPDATE|DELETE}
// ON table FOR EACH ROW body. `body` is the source slice of the body.
class CreateTriggerStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(CreateTriggerStatement, StatementKind::kCreateTrigger)
  std::string name;        // "trg" or "db.trg"
  std::string definer;     // as for CREATE PROCEDURE
  std::string table_name;  // "t" or "db.t"
  TriggerTiming timing = TriggerTiming::kBefore;
  TriggerEvent event = TriggerEvent::kInsert;
  std::string body;
  bool or_replace = false;
};

class DropTriggerStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(DropTriggerStatement, StatementKind::kDropTrigger)
  std::string name;  // "trg" or "db.trg"
  bool if_exists = false;
};

class DropDatabaseStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(DropDatabaseStatement, StatementKind::kDropDatabase)
  std::string name;
  bool if_exists = false;
};

class DropTableStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(DropTableStatement, StatementKind::kDropTable)
  std::vector<std::string> table_names;  // "t" or "db.t", at least one when parsed
  bool if_exists = false;
  bool temporary = false;
};

class DropViewStatementAST final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(DropViewStatementAST, StatementKind::kDropViewStatementAST)
  std::vector<std::string> view_names;  // "v" or "db.v", at least one when parsed
  bool if_exists = false;
};

class DropIndexStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(DropIndexStatement, StatementKind::kDropIndex)
  std::string index_name;
  std::string table_name;  // "t" or "db.t"
};

enum class AlterTableActionType : int64_t {
  kAddColumn = 0,
  kDropColumn = 1,
  kModifyColumn = 2,
  kChangeColumn = 3,
  kAddIndex = 4,
  kDropIndex = 5,
  kAddPrimaryKey = 6,
  kDropPrimaryKey = 7,
  kRenameTable = 8,
  kRenameColumn = 9,
  kAddForeignKey = 10,
  kDropForeignKey = 11,
  kAlterColumnSetDefault = 12,
  kAlterColumnDropDefault = 13,
  kDisableKeys = 14,
  kEnableKeys = 15,
};

// One action of ALTER TABLE; only the fields of its kind are set:
//   0 ADD [COLUMN] def [FIRST|AFTER c]      column, first/after_column
//   1 DROP [COLUMN] c                       column_name
//   2 MODIFY [COLUMN] def [FIRST|AFTER c]   column, first/after_column
//   3 CHANGE [COLUMN] old def [FIRST|...]   old_column_name, column (new name)
//   4 ADD {INDEX|KEY|UNIQUE|FULLTEXT|SPATIAL} ...   index
//   5 DROP {INDEX|KEY} i                    index_name
//   6 ADD [CONSTRAINT [s]] PRIMARY KEY (...)        index (primary, "PRIMARY")
//   7 DROP PRIMARY KEY                      nothing
//   8 RENAME [TO|AS] name                   new_table_name ("t" or "db.t")
//   9 RENAME COLUMN a TO b                  column_name (a), new_column_name
//  10 ADD [CONSTRAINT [s]] FOREIGN KEY ...  foreign_key
//  11 DROP FOREIGN KEY s                    foreign_key_name
//  12 ALTER [COLUMN] c SET DEFAULT expr     column_name, default_value
//  13 ALTER [COLUMN] c DROP DEFAULT         column_name
struct AlterTableAction {
  AlterTableActionType action_type = AlterTableActionType::kAddColumn;
  std::unique_ptr<ColumnDef> column;
  std::string column_name;
  std::string old_column_name;
  std::unique_ptr<IndexDef> index;
  std::string index_name;
  std::string new_table_name;
  std::string new_column_name;
  std::unique_ptr<ForeignKeyConstraint> foreign_key;
  std::string foreign_key_name;
  bool first = false;        // FIRST
  std::string after_column;  // AFTER c
  ExprPtr default_value;     // kind 12
  void Render(std::string& out) const;
};

// ALTER TABLE name [action {, action}]; the actions apply in list order.
class AlterTableStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(AlterTableStatement, StatementKind::kAlterTable)
  std::string table_name;  // "t" or "db.t"
  std::vector<AlterTableAction> actions;
};

// CREATE [OR REPLACE] EVENT [IF NOT EXISTS] name ON SCHEDULE schedule
// [ON COMPLETION [NOT] PRESERVE] [ENABLE | DISABLE | DISABLE ON SLAVE]
// [COMMENT 'text'] DO body.
//   schedule       source slice after ON SCHEDULE: "AT ..." or "EVERY n unit
//                  [STARTS ...] [ENDS ...]"
//   do_body        source slice of the DO body
//   status         "ENABLED", "DISABLED", "SLAVESIDE_DISABLED" or empty
//   on_completion  "PRESERVE", "NOT PRESERVE" or empty
class CreateEventStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(CreateEventStatement, StatementKind::kCreateEvent)
  std::string name;  // "e" or "db.e"
  std::string definer;  // as for CREATE PROCEDURE
  std::string schedule;
  std::string do_body;
  bool if_not_exists = false;
  bool or_replace = false;
  std::string comment;
  std::string status;
  std::string on_completion;
};

// ALTER EVENT name followed by at least one of ON SCHEDULE, ON COMPLETION,
// RENAME TO, ENABLE/DISABLE, COMMENT and DO; fields as for CREATE EVENT,
// empty when the clause is absent.
class AlterEventStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(AlterEventStatement, StatementKind::kAlterEvent)
  std::string name;
  std::string schedule;
  std::string do_body;
  std::string comment;
  std::string status;
  std::string rename_to;  // "e2" or "db.e2"
  std::string on_completion;
};

class DropEventStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(DropEventStatement, StatementKind::kDropEvent)
  std::string name;
  bool if_exists = false;
};

// ALTER PROCEDURE name [characteristic ...]: COMMENT 'text', LANGUAGE SQL,
// CONTAINS SQL / NO SQL / READS SQL DATA / MODIFIES SQL DATA (kept in
// `sql_data_access`), SQL SECURITY {DEFINER|INVOKER} (kept in
// `sql_security`).
class AlterProcedureStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(AlterProcedureStatement, StatementKind::kAlterProcedure)
  std::string name;  // "p" or "db.p"
  std::string comment;
  bool has_comment = false;  // COMMENT was given (COMMENT '' clears)
  std::string sql_data_access;
  std::string sql_security;
};

class AlterFunctionStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(AlterFunctionStatement, StatementKind::kAlterFunction)
  std::string name;
  std::string comment;
  bool has_comment = false;  // COMMENT was given (COMMENT '' clears)
  std::string sql_data_access;
  std::string sql_security;
};

class AlterRoutineStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(AlterRoutineStatement, StatementKind::kAlterRoutine)
  std::string name;
  bool is_function = false;
  std::string comment;
  std::string sql_data_access;
};

// CALL name [(args)].
class CallStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(CallStatement, StatementKind::kCall)
  std::string proc_name;  // "p" or "db.p"
  std::vector<ExprPtr> args;
};

}  // namespace brenvik::sql::parser
