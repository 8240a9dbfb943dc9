#pragma once

// Definition statements: databases, tables, indexes, views, routines,
// triggers and events. The grammars that fill these nodes are not built
// yet: the statement dispatch answers their first words with
// "unsupported statement: %s". The node types exist so that the executor and
// the storage engine can be written against them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sql/parser/ast_expr.h"
#include "sql/parser/ast_node.h"
#include "sql/parser/ast_select.h"

namespace brenvik::sql::parser {

// A column's data type as written.
struct ColumnType {
  std::string name;       // keywords upper-cased
  int64_t length = 0;     // first number in parentheses, 0 when absent
  int64_t precision = 0;  // second number, 0 when absent
  bool is_unsigned = false;
};

// A column definition; also taken by the storage engine's schema changes.
struct ColumnDef {
  std::string name;
  ColumnType type;
  bool not_null = false;
  ExprPtr default_value;  // optional
  bool auto_increment = false;
  bool primary_key = false;
  void Render(std::string& out) const;
};

// An index definition of ALTER TABLE ... ADD INDEX; also taken by the
// storage engine.
struct IndexDef {
  std::string name;  // may be empty
  bool unique = false;
  std::vector<std::string> columns;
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

struct ForeignKeyConstraint {
  std::string name;
  std::vector<std::string> columns;
  std::string referenced_table;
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

class CreateTableStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(CreateTableStatement, StatementKind::kCreateTable)
  std::unique_ptr<TableName> table;  // optional
  std::vector<ColumnDef> columns;
  bool if_not_exists = false;
};

class CreateIndexStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(CreateIndexStatement, StatementKind::kCreateIndex)
  std::string index_name;
  std::string table_name;
  std::vector<std::string> columns;
  bool unique = false;
  bool full_text = false;
  bool spatial = false;
};

class CreateViewStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(CreateViewStatement, StatementKind::kCreateView)
  bool or_replace = false;
  std::string view_name;
  std::vector<std::string> columns;
  std::unique_ptr<SelectStatement> select_stmt;  // optional
  bool with_check_option = false;
};

enum class StoredProcParamType : int64_t { kIn = 0, kOut = 1, kInOut = 2 };

struct StoredProcParam {
  std::string name;
  StoredProcParamType type = StoredProcParamType::kIn;
  std::string data_type;
};

class CreateProcedureStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(CreateProcedureStatement, StatementKind::kCreateProcedure)
  std::string name;
  std::vector<StoredProcParam> params;
  std::string body;
  bool deterministic = false;
  std::string sql_data_access;
  std::string comment;
  bool or_replace = false;
};

class CreateFunctionStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(CreateFunctionStatement, StatementKind::kCreateFunction)
  std::string name;
  std::vector<StoredProcParam> params;
  std::string return_type;
  std::string body;
  bool deterministic = false;
  std::string sql_data_access;
  std::string comment;
  bool or_replace = false;
};

class DropProcedureStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(DropProcedureStatement, StatementKind::kDropProcedure)
  std::string name;  // possibly db.name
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

class CreateTriggerStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(CreateTriggerStatement, StatementKind::kCreateTrigger)
  std::string name;
  std::string table_name;
  TriggerTiming timing = TriggerTiming::kBefore;
  TriggerEvent event = TriggerEvent::kInsert;
  std::string body;
  bool or_replace = false;
};

class DropTriggerStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(DropTriggerStatement, StatementKind::kDropTrigger)
  std::string name;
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
  std::vector<std::string> table_names;  // each possibly db.table
  bool if_exists = false;
  bool temporary = false;
};

class DropViewStatementAST final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(DropViewStatementAST, StatementKind::kDropViewStatementAST)
  std::vector<std::string> view_names;
  bool if_exists = false;
};

class DropIndexStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(DropIndexStatement, StatementKind::kDropIndex)
  std::string index_name;
  std::string table_name;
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
};

// One action of ALTER TABLE; only the fields of its kind are set.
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
  void Render(std::string& out) const;
};

class AlterTableStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(AlterTableStatement, StatementKind::kAlterTable)
  std::string table_name;
  std::vector<AlterTableAction> actions;
};

class CreateEventStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(CreateEventStatement, StatementKind::kCreateEvent)
  std::string name;
  std::string schedule;
  std::string do_body;
  bool if_not_exists = false;
  bool or_replace = false;
  std::string comment;
  std::string status;
  std::string on_completion;
};

class AlterEventStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(AlterEventStatement, StatementKind::kAlterEvent)
  std::string name;
  std::string schedule;
  std::string do_body;
  std::string comment;
  std::string status;
  std::string rename_to;
};

class DropEventStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(DropEventStatement, StatementKind::kDropEvent)
  std::string name;
  bool if_exists = false;
};

class AlterProcedureStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(AlterProcedureStatement, StatementKind::kAlterProcedure)
  std::string name;
  std::string comment;
};

class AlterFunctionStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(AlterFunctionStatement, StatementKind::kAlterFunction)
  std::string name;
  std::string comment;
};

class AlterRoutineStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(AlterRoutineStatement, StatementKind::kAlterRoutine)
  std::string name;
  bool is_function = false;
  std::string comment;
  std::string sql_data_access;
};

// CALL name(args).
class CallStatement final : public Statement {
 public:
  BRENVIK_STATEMENT_NODE_(CallStatement, StatementKind::kCall)
  std::string proc_name;
  std::vector<ExprPtr> args;
};

}  // namespace brenvik::sql::parser
