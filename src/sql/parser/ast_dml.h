#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sql/parser/ast_expr.h"
#include "sql/parser/ast_node.h"
#include "sql/parser/ast_select.h"

namespace brenvik::sql::parser {

// One assignment of UPDATE (and of LOAD DATA): column = value. `value` may
// be a DefaultExpr.
struct SetClause {
  std::string column;
  ExprPtr value;
};

using ValueRow = std::vector<ExprPtr>;

// INSERT [INTO] table [[AS] alias] [(columns)] VALUES (row), ...
// Row items may be DefaultExpr. At least one row; rows may be empty "()".
// INSERT ... [(columns)] SELECT ... has `select` set and no value rows.
class InsertStatement final : public Statement {
 public:
  static constexpr StatementKind kKind = StatementKind::kInsert;
  InsertStatement() : Statement(kKind), table(std::make_unique<TableName>()) {}
  void Render(std::string& out) const override;

  std::unique_ptr<TableName> table;  // never null; `alias` set when written
  std::vector<std::string> columns;  // empty when no column list was given
  std::vector<ValueRow> values;
  std::unique_ptr<SelectStatement> select;  // INSERT ... SELECT
};

// REPLACE: the same grammar and fields as INSERT. `on_duplicate_key_update`
// is never filled by the parser.
class ReplaceStatement final : public Statement {
 public:
  static constexpr StatementKind kKind = StatementKind::kReplace;
  ReplaceStatement() : Statement(kKind), table(std::make_unique<TableName>()) {}
  void Render(std::string& out) const override;

  std::unique_ptr<TableName> table;
  std::vector<std::string> columns;
  std::vector<ValueRow> values;
  std::unique_ptr<SelectStatement> select;  // REPLACE ... SELECT
  std::vector<SetClause> on_duplicate_key_update;
};

// UPDATE table SET col = value, ... [WHERE cond]. At least one assignment.
class UpdateStatement final : public Statement {
 public:
  static constexpr StatementKind kKind = StatementKind::kUpdate;
  UpdateStatement() : Statement(kKind), table(std::make_unique<TableName>()) {}
  void Render(std::string& out) const override;

  std::unique_ptr<TableName> table;  // never null; no alias
  std::vector<SetClause> set;
  ExprPtr where;  // optional
};

// DELETE FROM table [WHERE cond].
class DeleteStatement final : public Statement {
 public:
  static constexpr StatementKind kKind = StatementKind::kDelete;
  DeleteStatement() : Statement(kKind), table(std::make_unique<TableName>()) {}
  void Render(std::string& out) const override;

  std::unique_ptr<TableName> table;  // never null; no alias
  ExprPtr where;                     // optional
};

// Where a SET assignment stores its value.
enum class SetScope : uint8_t {
  kNone,     // a bare name: a routine variable or a session system variable
  kUser,     // @name
  kSystem,   // @@name
  kSession,  // SESSION name, LOCAL name, @@session.name, @@local.name
  kGlobal,   // GLOBAL name, @@global.name
};

enum class SetAssignmentKind : uint8_t {
  kVariable,      // [scope] name = value
  kNames,         // NAMES charset [COLLATE collation]
  kCharacterSet,  // CHARACTER SET charset, CHARSET charset
};

struct SetAssignment {
  SetAssignmentKind kind = SetAssignmentKind::kVariable;
  SetScope scope = SetScope::kNone;
  // kVariable: the name without its @, @@ or scope prefix, parts joined by
  // "." (NEW.total); kNames and kCharacterSet: the character set.
  std::string name;
  std::vector<std::string> parts;  // kVariable: the parts of `name`
  std::string collation;           // kNames: the COLLATE name, else empty
  ExprPtr value;                   // kVariable: never null (may be DefaultExpr)
};

// SET assignment, ... ; and USE db, which is a SetStatement with `is_use`
// set, the database in `database` and no assignments.
class SetStatement final : public Statement {
 public:
  static constexpr StatementKind kKind = StatementKind::kSet;
  SetStatement() : Statement(kKind) {}
  void Render(std::string& out) const override;
  // "DATABASE" for USE; else the first assignment's target as written
  // ("@x", "@@global.max_connections", "autocommit", "NAMES").
  std::string VarName() const;

  std::vector<SetAssignment> assignments;
  bool is_use = false;
  std::string database;
};

// PREPARE name FROM 'text' | FROM @variable.
class PrepareStatement final : public Statement {
 public:
  static constexpr StatementKind kKind = StatementKind::kPrepare;
  PrepareStatement() : Statement(kKind) {}
  void Render(std::string& out) const override;

  std::string name;
  std::string query;  // the statement text to prepare
  // The user variable (without its "@") whose value is the text, when the
  // statement names one instead of a literal.
  std::string from_variable;
};

// EXECUTE name [USING @a, @b].
class ExecuteStatement final : public Statement {
 public:
  static constexpr StatementKind kKind = StatementKind::kExecute;
  ExecuteStatement() : Statement(kKind) {}
  void Render(std::string& out) const override;

  std::string name;
  std::vector<ExprPtr> args;
};

// DEALLOCATE [PREPARE] name.
class DeallocateStatement final : public Statement {
 public:
  static constexpr StatementKind kKind = StatementKind::kDeallocate;
  DeallocateStatement() : Statement(kKind) {}
  void Render(std::string& out) const override;

  std::string name;
};

// BEGIN, START TRANSACTION.
class BeginStatement final : public Statement {
 public:
  static constexpr StatementKind kKind = StatementKind::kBegin;
  BeginStatement() : Statement(kKind) {}
  void Render(std::string& out) const override;
};

class CommitStatement final : public Statement {
 public:
  static constexpr StatementKind kKind = StatementKind::kCommit;
  CommitStatement() : Statement(kKind) {}
  void Render(std::string& out) const override;
};

// ROLLBACK of the whole transaction. ROLLBACK TO a savepoint is a
// RollbackToSavepointStatement.
class RollbackStatement final : public Statement {
 public:
  static constexpr StatementKind kKind = StatementKind::kRollback;
  RollbackStatement() : Statement(kKind) {}
  void Render(std::string& out) const override;
};

// ROLLBACK TO [SAVEPOINT] name.
class RollbackToSavepointStatement final : public Statement {
 public:
  static constexpr StatementKind kKind = StatementKind::kRollbackToSavepoint;
  RollbackToSavepointStatement() : Statement(kKind) {}
  void Render(std::string& out) const override;

  std::string name;
};

// SAVEPOINT name.
class SavepointStatement final : public Statement {
 public:
  static constexpr StatementKind kKind = StatementKind::kSavepoint;
  SavepointStatement() : Statement(kKind) {}
  void Render(std::string& out) const override;

  std::string name;
};

// RELEASE SAVEPOINT name.
class ReleaseSavepointStatement final : public Statement {
 public:
  static constexpr StatementKind kKind = StatementKind::kReleaseSavepoint;
  ReleaseSavepointStatement() : Statement(kKind) {}
  void Render(std::string& out) const override;

  std::string name;
};

}  // namespace brenvik::sql::parser
