#include "sql/parser/ast_ddl.h"

#include <array>

#include "sql/parser/render.h"

namespace brenvik::sql::parser {
namespace {

void WriteNames(std::string& out, const std::vector<std::string>& names) {
  JoinList(out, names, [](std::string& o, const std::string& n) { WriteIdentifier(o, n); });
}

void WriteParenNames(std::string& out, const std::vector<std::string>& names) {
  out.push_back('(');
  WriteNames(out, names);
  out.push_back(')');
}

void WriteIfExists(std::string& out, bool if_exists) {
  if (if_exists) out += "IF EXISTS ";
}

void WriteTypeText(std::string& out, const ColumnType& t) {
  out += t.name;
  if (t.length > 0) {
    out += "(" + std::to_string(t.length);
    if (t.precision > 0) out += ", " + std::to_string(t.precision);
    out.push_back(')');
  }
}

void WriteBody(std::string& out, const std::string& body) {
  if (body.starts_with("BEGIN")) {
    out += body;
  } else {
    out += "BEGIN " + body + " END";
  }
}

void WriteParams(std::string& out, const std::vector<StoredProcParam>& params, bool modes) {
  out.push_back('(');
  JoinList(out, params, [modes](std::string& o, const StoredProcParam& p) {
    if (modes && p.type == StoredProcParamType::kOut) o += "OUT ";
    if (modes && p.type == StoredProcParamType::kInOut) o += "INOUT ";
    WriteIdentifier(o, p.name);
    o.push_back(' ');
    o += p.data_type;
  });
  out.push_back(')');
}

}  // namespace

std::string_view ForeignKeyActionText(ForeignKeyAction a) {
  switch (a) {
    case ForeignKeyAction::kCascade: return "CASCADE";
    case ForeignKeyAction::kSetNull: return "SET NULL";
    case ForeignKeyAction::kNoAction: return "NO ACTION";
    case ForeignKeyAction::kSetDefault: return "SET DEFAULT";
    default: return "RESTRICT";
  }
}

std::string_view ForeignKeyMatchText(ForeignKeyMatch m) {
  switch (m) {
    case ForeignKeyMatch::kFull: return "FULL";
    case ForeignKeyMatch::kPartial: return "PARTIAL";
    default: return "SIMPLE";
  }
}

void ColumnDef::Render(std::string& out) const {
  WriteIdentifier(out, name);
  out.push_back(' ');
  WriteTypeText(out, type);
  if (type.is_unsigned) out += " UNSIGNED";
  if (not_null) out += " NOT NULL";
  if (default_value) {
    out += " DEFAULT ";
    default_value->Render(out);
  }
  if (auto_increment) out += " AUTO_INCREMENT";
  if (primary_key) out += " PRIMARY KEY";
}

void IndexDef::Render(std::string& out) const {
  if (unique) out += "UNIQUE ";
  out += "INDEX ";
  if (!name.empty()) {
    WriteIdentifier(out, name);
    out.push_back(' ');
  }
  WriteParenNames(out, columns);
}

void ForeignKeyConstraint::Render(std::string& out) const {
  out += "CONSTRAINT ";
  if (!name.empty()) {
    WriteIdentifier(out, name);
    out.push_back(' ');
  }
  out += "FOREIGN KEY ";
  WriteParenNames(out, columns);
  out += " REFERENCES ";
  WriteIdentifier(out, referenced_table);
  out.push_back(' ');
  WriteParenNames(out, referenced_columns);
  out += " ON DELETE ";
  out += ForeignKeyActionText(on_delete);
  out += " ON UPDATE ";
  out += ForeignKeyActionText(on_update);
}

void CreateDatabaseStatement::Render(std::string& out) const {
  out += "CREATE DATABASE ";
  if (if_not_exists) out += "IF NOT EXISTS ";
  WriteIdentifier(out, name);
}

void CreateTableStatement::Render(std::string& out) const {
  out += "CREATE TABLE ";
  if (if_not_exists) out += "IF NOT EXISTS ";
  if (table) table->Render(out);
  out += " (";
  JoinList(out, columns, [](std::string& o, const ColumnDef& c) { c.Render(o); });
  out.push_back(')');
}

void CreateIndexStatement::Render(std::string& out) const {
  out += "CREATE ";
  if (unique) out += "UNIQUE ";
  if (full_text) out += "FULLTEXT ";
  if (spatial) out += "SPATIAL ";
  out += "INDEX ";
  WriteIdentifier(out, index_name);
  out += " ON ";
  WriteIdentifier(out, table_name);
  out.push_back(' ');
  WriteParenNames(out, columns);
}

void CreateViewStatement::Render(std::string& out) const {
  out += "CREATE ";
  if (or_replace) out += "OR REPLACE ";
  out += "VIEW ";
  WriteIdentifier(out, view_name);
  if (!columns.empty()) {
    out.push_back(' ');
    WriteParenNames(out, columns);
  }
  out += " AS ";
  if (select_stmt) select_stmt->Render(out);
  if (with_check_option) out += " WITH CHECK OPTION";
}

void CreateProcedureStatement::Render(std::string& out) const {
  out += "CREATE ";
  if (or_replace) out += "OR REPLACE ";
  out += "PROCEDURE ";
  WriteIdentifier(out, name);
  WriteParams(out, params, true);
  out.push_back(' ');
  if (deterministic) out += "DETERMINISTIC ";
  if (!sql_data_access.empty()) out += sql_data_access + " ";
  WriteBody(out, body);
}

void CreateFunctionStatement::Render(std::string& out) const {
  out += "CREATE ";
  if (or_replace) out += "OR REPLACE ";
  out += "FUNCTION ";
  WriteIdentifier(out, name);
  WriteParams(out, params, false);
  out += " RETURNS " + return_type + " ";
  if (deterministic) out += "DETERMINISTIC ";
  if (!sql_data_access.empty()) out += sql_data_access + " ";
  WriteBody(out, body);
}

void DropProcedureStatement::Render(std::string& out) const {
  out += "DROP PROCEDURE ";
  WriteIfExists(out, if_exists);
  out += name;
}

void DropFunctionStatement::Render(std::string& out) const {
  out += "DROP FUNCTION ";
  WriteIfExists(out, if_exists);
  out += name;
}

void CreateTriggerStatement::Render(std::string& out) const {
  out += "CREATE ";
  if (or_replace) out += "OR REPLACE ";
  out += "TRIGGER ";
  WriteIdentifier(out, name);
  out += timing == TriggerTiming::kAfter ? " AFTER " : " BEFORE ";
  constexpr std::array<std::string_view, 3> kEvents = {"INSERT", "UPDATE", "DELETE"};
  auto e = static_cast<size_t>(event);
  out += e < kEvents.size() ? kEvents[e] : kEvents[0];
  out += " ON ";
  WriteIdentifier(out, table_name);
  out += " FOR EACH ROW ";
  WriteBody(out, body);
}

void DropTriggerStatement::Render(std::string& out) const {
  out += "DROP TRIGGER ";
  WriteIfExists(out, if_exists);
  out += name;
}

void DropDatabaseStatement::Render(std::string& out) const {
  out += "DROP DATABASE ";
  WriteIfExists(out, if_exists);
  WriteIdentifier(out, name);
}

void DropTableStatement::Render(std::string& out) const {
  out += "DROP ";
  if (temporary) out += "TEMPORARY ";
  out += "TABLE ";
  WriteIfExists(out, if_exists);
  JoinList(out, table_names, [](std::string& o, const std::string& n) { o += n; });
}

void DropViewStatementAST::Render(std::string& out) const {
  out += "DROP VIEW ";
  WriteIfExists(out, if_exists);
  JoinList(out, view_names, [](std::string& o, const std::string& n) { o += n; });
}

void DropIndexStatement::Render(std::string& out) const {
  out += "DROP INDEX ";
  WriteIdentifier(out, index_name);
  out += " ON ";
  WriteIdentifier(out, table_name);
}

void AlterTableAction::Render(std::string& out) const {
  switch (action_type) {
    case AlterTableActionType::kAddColumn:
    case AlterTableActionType::kModifyColumn:
    case AlterTableActionType::kChangeColumn:
      out += action_type == AlterTableActionType::kAddColumn      ? "ADD COLUMN "
             : action_type == AlterTableActionType::kModifyColumn ? "MODIFY COLUMN "
                                                                  : "CHANGE COLUMN ";
      if (action_type == AlterTableActionType::kChangeColumn) {
        WriteIdentifier(out, old_column_name);
        out.push_back(' ');
      }
      if (column) column->Render(out);
      return;
    case AlterTableActionType::kDropColumn:
      out += "DROP COLUMN ";
      WriteIdentifier(out, column_name);
      return;
    case AlterTableActionType::kAddIndex:
      out += "ADD ";
      if (index) index->Render(out);
      return;
    case AlterTableActionType::kDropIndex:
      out += "DROP INDEX ";
      WriteIdentifier(out, index_name);
      return;
    case AlterTableActionType::kAddPrimaryKey:
      out += "ADD PRIMARY KEY ";
      WriteParenNames(out, index ? index->columns : std::vector<std::string>{});
      return;
    case AlterTableActionType::kDropPrimaryKey:
      out += "DROP PRIMARY KEY";
      return;
    case AlterTableActionType::kRenameTable:
      out += "RENAME TO ";
      WriteIdentifier(out, new_table_name);
      return;
    case AlterTableActionType::kRenameColumn:
      out += "RENAME COLUMN ";
      WriteIdentifier(out, column_name);
      out += " TO ";
      WriteIdentifier(out, new_column_name);
      return;
    case AlterTableActionType::kAddForeignKey:
      out += "ADD ";
      if (foreign_key) foreign_key->Render(out);
      return;
    case AlterTableActionType::kDropForeignKey:
      out += "DROP FOREIGN KEY ";
      WriteIdentifier(out, foreign_key_name);
      return;
  }
}

void AlterTableStatement::Render(std::string& out) const {
  out += "ALTER TABLE ";
  WriteIdentifier(out, table_name);
  out.push_back(' ');
  JoinList(out, actions, [](std::string& o, const AlterTableAction& a) { a.Render(o); });
}

void CreateEventStatement::Render(std::string& out) const {
  out += "CREATE ";
  if (or_replace) out += "OR REPLACE ";
  out += "EVENT ";
  if (if_not_exists) out += "IF NOT EXISTS ";
  WriteIdentifier(out, name);
  out += " " + schedule + " DO " + do_body;
}

void AlterEventStatement::Render(std::string& out) const {
  out += "ALTER EVENT ";
  WriteIdentifier(out, name);
  if (!schedule.empty()) out += " " + schedule;
  if (!do_body.empty()) out += " DO " + do_body;
}

void DropEventStatement::Render(std::string& out) const {
  out += "DROP EVENT ";
  WriteIfExists(out, if_exists);
  WriteIdentifier(out, name);
}

namespace {
void WriteAlterRoutine(std::string& out, std::string_view what, const std::string& name,
                       const std::string& comment) {
  out += "ALTER ";
  out += what;
  out.push_back(' ');
  WriteIdentifier(out, name);
  if (!comment.empty()) {
    out += " COMMENT ";
    WriteStringLiteral(out, comment);
  }
}
}  // namespace

void AlterProcedureStatement::Render(std::string& out) const {
  WriteAlterRoutine(out, "PROCEDURE", name, comment);
}
void AlterFunctionStatement::Render(std::string& out) const {
  WriteAlterRoutine(out, "FUNCTION", name, comment);
}
void AlterRoutineStatement::Render(std::string& out) const {
  WriteAlterRoutine(out, is_function ? "FUNCTION" : "PROCEDURE", name, comment);
}

void CallStatement::Render(std::string& out) const {
  out += "CALL ";
  WriteIdentifier(out, proc_name);
  out.push_back('(');
  JoinList(out, args, [](std::string& o, const ExprPtr& e) {
    if (e) e->Render(o);
  });
  out.push_back(')');
}

}  // namespace brenvik::sql::parser
