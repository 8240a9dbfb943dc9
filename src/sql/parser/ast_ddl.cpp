/*
 * Turns the trees of definition statements back into SQL text. Each Render appends to the caller's
 * string, so CREATE TABLE and ALTER TABLE build their text by passing one string down through
 * their columns, indexes and foreign keys, and the parent writes the separators between them.
 * Single names go through WriteIdentifier and names that may carry a database through
 * WriteJoinedName, while type names and the view options are appended as they stand. Null child
 * nodes are skipped, so hand-built trees can be rendered too.
 */
#include "sql/parser/ast_ddl.h"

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

void WriteJoinedNames(std::string& out, const std::vector<std::string>& names) {
  JoinList(out, names, [](std::string& o, const std::string& n) { WriteJoinedName(o, n); });
}

// (a, b(10), c DESC)
void WriteKeyParts(std::string& out, const std::vector<std::string>& columns,
                   const std::vector<KeyPart>& parts) {
  // The column list sets the length and `parts` only adds to it: a shorter or empty `parts` leaves
  // plain names, and surplus parts are ignored. Columns a, b, c with prefix lengths 0, 10, 0 and
  // only the last one descending give the list in the example.
  out.push_back('(');
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += ", ";
    WriteIdentifier(out, columns[i]);
    if (i >= parts.size()) continue;
    if (parts[i].prefix_length > 0) {
      out.push_back('(');
      out += std::to_string(parts[i].prefix_length);
      out.push_back(')');
    }
    if (parts[i].descending) out += " DESC";
  }
  out.push_back(')');
}

void WriteIfExists(std::string& out, bool if_exists) {
  if (if_exists) out += "IF EXISTS ";
}

// The default value binds like an operand of a comparison, so that NOT, AND
// and OR defaults come back in parentheses.
void WriteDefault(std::string& out, const Expr& e) { WriteOperand(out, e, 4); }

// Writes the parenthesised part of a type; `comma` is the only difference between the compact and
// the spaced form. Member strings win over the numbers. A precision counts only beside a positive
// length: length 10 with precision 2 gives (10,2), length 10 alone gives (10), and length 0 gives
// nothing, whatever the precision.
void WriteTypeSuffix(std::string& out, const ColumnType& t, std::string_view comma) {
  if (!t.members.empty()) {
    out.push_back('(');
    for (size_t i = 0; i < t.members.size(); ++i) {
      if (i > 0) out += comma;
      WriteStringLiteral(out, t.members[i]);
    }
    out.push_back(')');
  } else if (t.length > 0) {
    out.push_back('(');
    out += std::to_string(t.length);
    if (t.precision > 0) {
      out += comma;
      out += std::to_string(t.precision);
    }
    out.push_back(')');
  }
}

void WritePosition(std::string& out, const AlterTableAction& a) {
  // FIRST wins if `after_column` is set as well; with neither, nothing is written.
  if (a.first) {
    out += " FIRST";
  } else if (!a.after_column.empty()) {
    out += " AFTER ";
    WriteIdentifier(out, a.after_column);
  }
}

}  // namespace

std::string_view ForeignKeyActionText(ForeignKeyAction a) {
  switch (a) {
    case ForeignKeyAction::kCascade:
      return "CASCADE";
    case ForeignKeyAction::kSetNull:
      return "SET NULL";
    case ForeignKeyAction::kNoAction:
      return "NO ACTION";
    case ForeignKeyAction::kSetDefault:
      return "SET DEFAULT";
    // Takes kRestrict and also a value outside the enumeration, so the result is never empty.
    default:
      return "RESTRICT";
  }
}

std::string_view ForeignKeyMatchText(ForeignKeyMatch m) {
  switch (m) {
    case ForeignKeyMatch::kFull:
      return "FULL";
    case ForeignKeyMatch::kPartial:
      return "PARTIAL";
    default:
      return "SIMPLE";
  }
}

// Passes a bare comma, so members a and b give ENUM('a','b') where Render gives ENUM('a', 'b').
std::string ColumnType::Text() const {
  std::string out = name;
  WriteTypeSuffix(out, *this, ",");
  return out;
}

void ColumnType::Render(std::string& out) const {
  out += name;
  WriteTypeSuffix(out, *this, ", ");
}

void ColumnDef::Render(std::string& out) const {
  WriteIdentifier(out, name);
  out.push_back(' ');
  type.Render(out);
  // ColumnType::Render stops after the parentheses, so UNSIGNED is added here, directly after the
  // type and ahead of the column options.
  if (type.is_unsigned) out += " UNSIGNED";
  if (not_null) out += " NOT NULL";
  if (default_value) {
    out += " DEFAULT ";
    WriteDefault(out, *default_value);
  }
  if (on_update) {
    out += " ON UPDATE ";
    WriteDefault(out, *on_update);
  }
  if (auto_increment) out += " AUTO_INCREMENT";
  if (primary_key) out += " PRIMARY KEY";
  if (unique) out += " UNIQUE";
}

void IndexDef::Render(std::string& out) const {
  // A primary key is written without its name and without UNIQUE, though the parser sets both;
  // otherwise it would come out as a unique index called PRIMARY.
  if (primary) {
    out += "PRIMARY KEY ";
  } else {
    if (unique) out += "UNIQUE ";
    if (full_text) out += "FULLTEXT ";
    if (spatial) out += "SPATIAL ";
    out += "INDEX ";
    if (!name.empty()) {
      WriteIdentifier(out, name);
      out.push_back(' ');
    }
  }
  WriteKeyParts(out, columns, key_parts);
}

// The CONSTRAINT keyword stays when the name is empty, as the symbol after it is optional: an
// unnamed key starts with CONSTRAINT FOREIGN KEY.
void ForeignKeyConstraint::Render(std::string& out) const {
  out += "CONSTRAINT ";
  if (!name.empty()) {
    WriteIdentifier(out, name);
    out.push_back(' ');
  }
  out += "FOREIGN KEY ";
  WriteParenNames(out, columns);
  out += " REFERENCES ";
  WriteJoinedName(out, referenced_table);
  out.push_back(' ');
  WriteParenNames(out, referenced_columns);
  // RESTRICT also stands for a clause that was not written, so it is left out; an explicit ON
  // DELETE RESTRICT gives the same text as no clause.
  if (on_delete != ForeignKeyAction::kRestrict) {
    out += " ON DELETE ";
    out += ForeignKeyActionText(on_delete);
  }
  if (on_update != ForeignKeyAction::kRestrict) {
    out += " ON UPDATE ";
    out += ForeignKeyActionText(on_update);
  }
  if (match_type != ForeignKeyMatch::kSimple) {
    out += " MATCH ";
    out += ForeignKeyMatchText(match_type);
  }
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
  bool first = true;
  // Shared by the three loops so that the commas run on across the lists: only the very first
  // item, whichever list it comes from, goes without one. Two columns and one index give two
  // commas. It must run before the item's Render, which the comma operator guarantees.
  auto sep = [&] {
    if (!first) out += ", ";
    first = false;
  };
  for (const ColumnDef& c : columns) sep(), c.Render(out);
  for (const IndexDef& i : indexes) sep(), i.Render(out);
  for (const ForeignKeyConstraint& f : foreign_keys) sep(), f.Render(out);
  out.push_back(')');
  if (auto_increment.has_value()) out += " AUTO_INCREMENT=" + std::to_string(*auto_increment);
}

void CreateIndexStatement::Render(std::string& out) const {
  out += "CREATE ";
  if (unique) out += "UNIQUE ";
  if (full_text) out += "FULLTEXT ";
  if (spatial) out += "SPATIAL ";
  out += "INDEX ";
  WriteIdentifier(out, index_name);
  out += " ON ";
  WriteJoinedName(out, table_name);
  out.push_back(' ');
  WriteKeyParts(out, columns, key_parts);
}

void CreateViewStatement::Render(std::string& out) const {
  out += "CREATE ";
  if (or_replace) out += "OR REPLACE ";
  // These three options are appended without quoting, so each must already hold finished SQL text,
  // such as a definer with its own quotes.
  if (!algorithm.empty()) out += "ALGORITHM = " + algorithm + " ";
  if (!definer.empty()) out += "DEFINER = " + definer + " ";
  if (!sql_security.empty()) out += "SQL SECURITY " + sql_security + " ";
  out += "VIEW ";
  WriteJoinedName(out, view_name);
  if (!columns.empty()) {
    out.push_back(' ');
    WriteParenNames(out, columns);
  }
  out += " AS ";
  if (select_stmt) select_stmt->Render(out);
  if (with_check_option) out += " WITH CHECK OPTION";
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
  WriteJoinedNames(out, table_names);
}

void DropViewStatementAST::Render(std::string& out) const {
  out += "DROP VIEW ";
  WriteIfExists(out, if_exists);
  WriteJoinedNames(out, view_names);
}

void DropIndexStatement::Render(std::string& out) const {
  out += "DROP INDEX ";
  WriteIdentifier(out, index_name);
  out += " ON ";
  WriteJoinedName(out, table_name);
}

// Writes one action without the ALTER TABLE prefix or a comma, which AlterTableStatement::Render
// supplies. The switch has no default, so a new kind needs its own case or it adds nothing to the
// text.
void AlterTableAction::Render(std::string& out) const {
  using K = AlterTableActionType;
  switch (action_type) {
    case K::kAddColumn:
    case K::kModifyColumn:
    case K::kChangeColumn:
      out += action_type == K::kAddColumn      ? "ADD COLUMN "
             : action_type == K::kModifyColumn ? "MODIFY COLUMN "
                                               : "CHANGE COLUMN ";
      // CHANGE names the column twice: the old name here, then the new one at the start of the
      // definition. Renaming a to b with type INT gives CHANGE COLUMN a b INT, apart from any
      // quoting.
      if (action_type == K::kChangeColumn) {
        WriteIdentifier(out, old_column_name);
        out.push_back(' ');
      }
      if (column) column->Render(out);
      WritePosition(out, *this);
      return;
    case K::kDropColumn:
      out += "DROP COLUMN ";
      WriteIdentifier(out, column_name);
      return;
    case K::kAddIndex:
    case K::kAddPrimaryKey:
      out += "ADD ";
      if (index) {
        index->Render(out);
      } else if (action_type == K::kAddPrimaryKey) {
        out += "PRIMARY KEY ()";
      }
      return;
    case K::kDropIndex:
      out += "DROP INDEX ";
      WriteIdentifier(out, index_name);
      return;
    case K::kDropPrimaryKey:
      out += "DROP PRIMARY KEY";
      return;
    case K::kRenameTable:
      out += "RENAME TO ";
      WriteJoinedName(out, new_table_name);
      return;
    case K::kRenameColumn:
      out += "RENAME COLUMN ";
      WriteIdentifier(out, column_name);
      out += " TO ";
      WriteIdentifier(out, new_column_name);
      return;
    case K::kAddForeignKey:
      out += "ADD ";
      if (foreign_key) foreign_key->Render(out);
      return;
    case K::kDropForeignKey:
      out += "DROP FOREIGN KEY ";
      WriteIdentifier(out, foreign_key_name);
      return;
    case K::kAlterColumnSetDefault:
    case K::kAlterColumnDropDefault:
      out += "ALTER COLUMN ";
      WriteIdentifier(out, column_name);
      // SET DEFAULT without an expression has nothing to print after the keywords, so it is
      // written as DROP DEFAULT.
      if (action_type == K::kAlterColumnDropDefault || !default_value) {
        out += " DROP DEFAULT";
      } else {
        out += " SET DEFAULT ";
        WriteDefault(out, *default_value);
      }
      return;
    case K::kDisableKeys:
      out += "DISABLE KEYS";
      return;
    case K::kEnableKeys:
      out += "ENABLE KEYS";
      return;
  }
}

void AlterTableStatement::Render(std::string& out) const {
  out += "ALTER TABLE ";
  WriteJoinedName(out, table_name);
  // Returns before the blank, so a statement without actions ends at the table name.
  if (actions.empty()) return;
  out.push_back(' ');
  JoinList(out, actions, [](std::string& o, const AlterTableAction& a) { a.Render(o); });
}

}  // namespace brenvik::sql::parser
