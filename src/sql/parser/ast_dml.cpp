/*
 * Turns the trees of data-changing, SET, USE, prepared-statement and transaction statements back
 * into SQL text. Each Render appends to the caller's string, and nested expressions, tables and
 * selects append to that same string in turn. INSERT and REPLACE share one writer for the table,
 * the columns and the source of the rows; UPDATE and DELETE share the WHERE clause. SetStatement
 * can also name what it sets, which it works out from its fields and not from the rendered text.
 */
#include "sql/parser/ast_dml.h"

#include "sql/parser/render.h"

namespace brenvik::sql::parser {
namespace {

// Writes nothing for a null expression. JoinList also takes it as the writer for row values and
// EXECUTE arguments.
void WriteExpr(std::string& out, const ExprPtr& e) {
  if (e) e->Render(out);
}

void WriteRowsAfterTable(std::string& out, const TableName* table,
                         const std::vector<std::string>& columns,
                         const std::vector<ValueRow>& rows, const SelectStatement* select) {
  // A table node with neither a name nor parts counts as absent, like a null pointer.
  if (table != nullptr && !(table->name.empty() && table->parts.empty())) table->Render(out);
  if (!columns.empty()) {
    out += " (";
    JoinList(out, columns, [](std::string& o, const std::string& c) { WriteIdentifier(o, c); });
    out.push_back(')');
  }
  // A select takes the place of VALUES: once it is written, `rows` is not looked at.
  if (select != nullptr) {
    out.push_back(' ');
    select->Render(out);
    return;
  }
  out += " VALUES ";
  JoinList(out, rows, [](std::string& o, const ValueRow& row) {
    o.push_back('(');
    JoinList(o, row, WriteExpr);
    o.push_back(')');
  });
}

void WriteSetClauses(std::string& out, const std::vector<SetClause>& set) {
  JoinList(out, set, [](std::string& o, const SetClause& c) {
    WriteIdentifier(o, c.column);
    o += " = ";
    WriteExpr(o, c.value);
  });
}

void WriteWhere(std::string& out, const ExprPtr& where) {
  if (!where) return;
  out += " WHERE ";
  where->Render(out);
}

}  // namespace

void InsertStatement::Render(std::string& out) const {
  out += "INSERT INTO ";
  WriteRowsAfterTable(out, table.get(), columns, values, select.get());
}

void ReplaceStatement::Render(std::string& out) const {
  out += "REPLACE INTO ";
  WriteRowsAfterTable(out, table.get(), columns, values, select.get());
  if (!on_duplicate_key_update.empty()) {
    out += " ON DUPLICATE KEY UPDATE ";
    WriteSetClauses(out, on_duplicate_key_update);
  }
}

void UpdateStatement::Render(std::string& out) const {
  out += "UPDATE ";
  if (table) table->Render(out);
  out += " SET ";
  WriteSetClauses(out, set);
  WriteWhere(out, where);
}

void DeleteStatement::Render(std::string& out) const {
  out += "DELETE FROM ";
  if (table) table->Render(out);
  WriteWhere(out, where);
}

namespace {

void WriteAssignment(std::string& out, const SetAssignment& a) {
  // NAMES and CHARACTER SET use neither scope nor value, so they return from here; only a variable
  // goes on to the prefix, name and value below.
  switch (a.kind) {
    case SetAssignmentKind::kNames:
      out += "NAMES ";
      WriteStringLiteral(out, a.name);
      if (!a.collation.empty()) {
        out += " COLLATE ";
        WriteStringLiteral(out, a.collation);
      }
      return;
    case SetAssignmentKind::kCharacterSet:
      out += "CHARACTER SET ";
      WriteStringLiteral(out, a.name);
      return;
    case SetAssignmentKind::kVariable:
      break;
  }
  switch (a.scope) {
    case SetScope::kUser: out += "@"; break;
    case SetScope::kSystem: out += "@@"; break;
    case SetScope::kSession: out += "SESSION "; break;
    case SetScope::kGlobal: out += "GLOBAL "; break;
    case SetScope::kNone: break;
  }
  if ((a.scope == SetScope::kUser || a.scope == SetScope::kSystem) && !a.parts.empty()) {
    // The lexer reads @name and @@name as one word: the first part holds
    // only word bytes.
    out += a.parts.front();
    // Later parts do go through WriteIdentifier: with system scope, parts a and b give @@a.b,
    // apart from any quoting of b.
    for (size_t i = 1; i < a.parts.size(); ++i) {
      out.push_back('.');
      WriteIdentifier(out, a.parts[i]);
    }
  } else if (a.scope == SetScope::kUser || a.scope == SetScope::kSystem) {
    out += a.name;
  } else if (a.parts.empty()) {
    WriteIdentifier(out, a.name);
  } else {
    WriteQualifiedName(out, a.parts);
  }
  out += " = ";
  WriteExpr(out, a.value);
}

}  // namespace

void SetStatement::Render(std::string& out) const {
  // USE shares this node with SET; when the flag is set, `assignments` is ignored.
  if (is_use) {
    out += "USE ";
    WriteIdentifier(out, database);
    return;
  }
  out += "SET ";
  JoinList(out, assignments, WriteAssignment);
}

// Names the target of the first assignment only. Session and global scope become a prefix here
// where WriteAssignment writes a keyword: x with session scope gives @@session.x here and SESSION
// x there. USE gives DATABASE. An empty list gives an empty string, which keeps front() from being
// called on an empty vector.
std::string SetStatement::VarName() const {
  if (is_use) return "DATABASE";
  if (assignments.empty()) return "";
  const SetAssignment& a = assignments.front();
  switch (a.kind) {
    case SetAssignmentKind::kNames: return "NAMES";
    case SetAssignmentKind::kCharacterSet: return "CHARACTER SET";
    case SetAssignmentKind::kVariable: break;
  }
  switch (a.scope) {
    case SetScope::kUser: return "@" + a.name;
    case SetScope::kSystem: return "@@" + a.name;
    case SetScope::kSession: return "@@session." + a.name;
    case SetScope::kGlobal: return "@@global." + a.name;
    case SetScope::kNone: break;
  }
  return a.name;
}

void PrepareStatement::Render(std::string& out) const {
  out += "PREPARE ";
  WriteIdentifier(out, name);
  out += " FROM ";
  // A variable as the source wins over `query`, which is then not written. The @ is added here, so
  // the field holds the name without it.
  if (!from_variable.empty()) {
    out.push_back('@');
    out += from_variable;
    return;
  }
  WriteStringLiteral(out, query);
}

void ExecuteStatement::Render(std::string& out) const {
  out += "EXECUTE ";
  WriteIdentifier(out, name);
  // USING is written only when there are arguments, as the keyword needs at least one after it.
  if (!args.empty()) {
    out += " USING ";
    JoinList(out, args, WriteExpr);
  }
}

void DeallocateStatement::Render(std::string& out) const {
  out += "DEALLOCATE PREPARE ";
  WriteIdentifier(out, name);
}

// The text of these three is fixed and does not depend on any field of the node.
void BeginStatement::Render(std::string& out) const { out += "BEGIN"; }
void CommitStatement::Render(std::string& out) const { out += "COMMIT"; }
void RollbackStatement::Render(std::string& out) const { out += "ROLLBACK"; }

void RollbackToSavepointStatement::Render(std::string& out) const {
  out += "ROLLBACK TO SAVEPOINT ";
  WriteIdentifier(out, name);
}

void SavepointStatement::Render(std::string& out) const {
  out += "SAVEPOINT ";
  WriteIdentifier(out, name);
}

void ReleaseSavepointStatement::Render(std::string& out) const {
  out += "RELEASE SAVEPOINT ";
  WriteIdentifier(out, name);
}

}  // namespace brenvik::sql::parser
