// ALTER: the dispatch on the object word, ALTER TABLE and its actions,
// ALTER DATABASE, and the CREATE/ALTER SERVER option lists.

#include <fmt/format.h>

#include "sql/parser/keywords.h"
#include "sql/parser/parser_internal.h"

namespace brenvik::sql::parser {

// Builds the nodes for ALTER statements and for server definitions. ParseAlter reads the options
// before the object word, passes them on for VIEW, checks them for other objects, and leaves the
// cursor on the word for the method it calls. For a table, ParseAlterTable loops over the actions
// and ParseAlterAction has each one appended to the statement in source order. An action is pushed
// after it has been read in full, so a failure adds no half-filled entry, and the statement is
// then dropped as a whole.
Result<StatementPtr> Parser::ParseAlter() {
  Next();  // ALTER
  ObjectOptions opts;
  RETURN_IF_ERROR(ParseObjectOptions(opts));
  std::string word = Got();
  if (CurKw("VIEW")) return ParseViewDefinition<AlterViewStatement>(opts);
  if (CurKw("EVENT")) {
    RETURN_IF_ERROR(CheckNoObjectOptions(opts, word, true));
    return ParseAlterEvent();
  }
  RETURN_IF_ERROR(CheckNoObjectOptions(opts, word, false));
  if (CurKw("TABLE")) return ParseAlterTable();
  if (CurKw("DATABASE") || CurKw("SCHEMA")) return ParseAlterDatabase();
  // The argument is worked out while the cursor is still on the word: true for FUNCTION, false for
  // PROCEDURE.
  if (CurKw("PROCEDURE") || CurKw("FUNCTION")) return ParseAlterRoutine(CurKw("FUNCTION"));
  if (CurKw("USER")) return ParseAlterUser();
  if (CurKw("SERVER")) return ParseAlterServerLike(false);
  if (CurKw("TABLESPACE")) return ParseTablespace(false);
  if (CurWord("INSTANCE")) return ParseAlterInstance();
  if (CurWord("LOGFILE")) return ParseAlterLogfileGroup();
  return Fail(fmt::format(
      "expected TABLE, VIEW, EVENT, DATABASE, SCHEMA, PROCEDURE, FUNCTION, USER, SERVER, "
      "TABLESPACE, INSTANCE or LOGFILE after ALTER, got {}",
      word));
}

// A table name with nothing after it is accepted and gives no actions. Otherwise a comma demands
// another action: ALTER TABLE t ADD a INT, DROP b gives two.
Result<StatementPtr> Parser::ParseAlterTable() {
  Next();  // TABLE
  auto node = std::make_unique<AlterTableStatement>();
  ASSIGN_OR_RETURN(node->table_name,
                   ParseJoinedName(fmt::format("expected table name, got {}", Got())));
  if (CurIs(TokenType::kSemicolon) || CurIs(TokenType::kEOF)) return StatementPtr(std::move(node));
  for (;;) {
    RETURN_IF_ERROR(ParseAlterAction(*node));
    if (!CurIs(TokenType::kComma)) break;
    Next();
  }
  return StatementPtr(std::move(node));
}

// Reads what stands between two commas, which is one action except for ADD with a column list. The
// helpers are entered on their own word and step over it themselves.
Status Parser::ParseAlterAction(AlterTableStatement& stmt) {
  if (CurKw("ADD")) return ParseAlterAdd(stmt);
  if (CurKw("DROP")) return ParseAlterDrop(stmt);
  if (CurKw("RENAME")) return ParseAlterRename(stmt);
  if (CurKw("ALTER")) return ParseAlterColumnDefault(stmt);
  // Both words must match before anything is consumed, so DISABLE without KEYS reaches the
  // unsupported message at the end. The type is chosen before Skip, while the first word is still
  // current.
  if ((CurAny("DISABLE") || CurAny("ENABLE")) && IsAnyWord(1, "KEYS")) {
    AlterTableAction a;
    a.action_type =
        CurAny("DISABLE") ? AlterTableActionType::kDisableKeys : AlterTableActionType::kEnableKeys;
    Skip(2);
    stmt.actions.push_back(std::move(a));
    return Status::OK();
  }
  if (CurKw("MODIFY") || CurKw("CHANGE")) {
    // Saved now because Next moves past the word. CHANGE a b INT stores a as the old name and b
    // INT as the definition; MODIFY a INT has the definition alone, which names the column.
    bool change = CurKw("CHANGE");
    Next();
    if (CurKw("COLUMN")) Next();
    AlterTableAction a;
    a.action_type =
        change ? AlterTableActionType::kChangeColumn : AlterTableActionType::kModifyColumn;
    if (change) {
      ASSIGN_OR_RETURN(a.old_column_name, ParseNamePart("expected column name"));
    }
    ASSIGN_OR_RETURN(ColumnDef col, ParseColumnDef());
    a.column = std::make_unique<ColumnDef>(std::move(col));
    RETURN_IF_ERROR(ParseColumnPosition(a));
    stmt.actions.push_back(std::move(a));
    return Status::OK();
  }
  if (CurIs(TokenType::kEOF) || CurIs(TokenType::kSemicolon)) {
    return Fail("expected ALTER TABLE action");
  }
  if (CurIs(TokenType::kError)) return Fail("");
  return Fail(fmt::format("unsupported ALTER TABLE action: {}", cur().source.substr(0, 40)));
}

// Keys and constraints are recognised first and the rest is read as columns, with COLUMN and the
// parentheses both optional.
Status Parser::ParseAlterAdd(AlterTableStatement& stmt) {
  Next();  // ADD
  if (AtTableItem()) {
    ASSIGN_OR_RETURN(TableItem item, ParseTableItem());
    AlterTableAction a;
    // The parsed item is moved into storage the action owns. A primary key arrives as an index
    // with its primary flag set and gets its own action type.
    switch (item.kind) {
      case TableItem::Kind::kCheck:
        return UnsupportedForm("ALTER TABLE ... ADD CHECK");
      case TableItem::Kind::kForeignKey:
        a.action_type = AlterTableActionType::kAddForeignKey;
        a.foreign_key = std::make_unique<ForeignKeyConstraint>(std::move(item.foreign_key));
        break;
      case TableItem::Kind::kIndex:
        a.action_type = item.index.primary ? AlterTableActionType::kAddPrimaryKey
                                           : AlterTableActionType::kAddIndex;
        a.index = std::make_unique<IndexDef>(std::move(item.index));
        break;
    }
    stmt.actions.push_back(std::move(a));
    return Status::OK();
  }
  if (CurKw("COLUMN")) Next();
  bool list = CurIs(TokenType::kLeftParen);
  if (list) Next();
  // ADD (a INT, b INT) appends two add-column actions. Without parentheses the body runs once and
  // may read FIRST or AFTER; inside them no position is looked for, so a comma or the closing
  // parenthesis must follow each definition.
  for (;;) {
    AlterTableAction a;
    a.action_type = AlterTableActionType::kAddColumn;
    ASSIGN_OR_RETURN(ColumnDef col, ParseColumnDef());
    a.column = std::make_unique<ColumnDef>(std::move(col));
    if (!list) RETURN_IF_ERROR(ParseColumnPosition(a));
    stmt.actions.push_back(std::move(a));
    if (!list) return Status::OK();
    if (CurIs(TokenType::kComma)) {
      Next();
      continue;
    }
    if (!CurIs(TokenType::kRightParen)) return FailExpected("expected , or ) in column list");
    Next();
    return Status::OK();
  }
}

// The forms with a leading keyword are tested first, because COLUMN may be left out and the last
// branch reads a bare name: DROP b and DROP COLUMN b give the same action. The branch taken also
// decides which name field is filled.
Status Parser::ParseAlterDrop(AlterTableStatement& stmt) {
  Next();  // DROP
  AlterTableAction a;
  if (CurKw("PRIMARY")) {
    Next();
    if (!CurKw("KEY")) return FailExpected("expected KEY after PRIMARY");
    Next();
    a.action_type = AlterTableActionType::kDropPrimaryKey;
  } else if (CurKw("FOREIGN")) {
    Next();
    if (!CurKw("KEY")) return FailExpected("expected KEY after FOREIGN");
    Next();
    a.action_type = AlterTableActionType::kDropForeignKey;
    ASSIGN_OR_RETURN(a.foreign_key_name, ParseNamePart("expected foreign key name"));
  } else if (CurKw("INDEX") || CurKw("KEY")) {
    Next();
    a.action_type = AlterTableActionType::kDropIndex;
    ASSIGN_OR_RETURN(a.index_name, ParseNamePart("expected index name"));
  } else if (CurKw("CHECK") || CurKw("CONSTRAINT")) {
    return UnsupportedForm(fmt::format("ALTER TABLE ... DROP {}", cur().literal));
  } else {
    if (CurKw("COLUMN")) Next();
    a.action_type = AlterTableActionType::kDropColumn;
    ASSIGN_OR_RETURN(a.column_name, ParseNamePart("expected column name"));
  }
  stmt.actions.push_back(std::move(a));
  return Status::OK();
}

// A column rename needs TO, while a table rename may use TO, AS or neither. The new table name is
// read with ParseJoinedName, like the statement's own table name, and columns take a single name
// part.
Status Parser::ParseAlterRename(AlterTableStatement& stmt) {
  Next();  // RENAME
  AlterTableAction a;
  if (CurKw("COLUMN")) {
    Next();
    a.action_type = AlterTableActionType::kRenameColumn;
    ASSIGN_OR_RETURN(a.column_name, ParseNamePart("expected column name"));
    if (!CurKw("TO")) return FailExpected("expected TO after the column name");
    Next();
    ASSIGN_OR_RETURN(a.new_column_name, ParseNamePart("expected new column name"));
  } else if (CurKw("INDEX") || CurKw("KEY")) {
    return UnsupportedForm("ALTER TABLE ... RENAME INDEX");
  } else {
    if (CurKw("TO") || CurKw("AS")) Next();
    a.action_type = AlterTableActionType::kRenameTable;
    ASSIGN_OR_RETURN(a.new_table_name, ParseJoinedName("expected new table name"));
  }
  stmt.actions.push_back(std::move(a));
  return Status::OK();
}

// SET DEFAULT stores a value with the action, while DROP DEFAULT stores the column name and the
// type. Two tokens are matched together, so SET or DROP without DEFAULT is an error.
Status Parser::ParseAlterColumnDefault(AlterTableStatement& stmt) {
  Next();  // ALTER
  if (CurKw("COLUMN")) Next();
  AlterTableAction a;
  ASSIGN_OR_RETURN(a.column_name, ParseNamePart("expected column name"));
  if (CurKw("SET") && IsKw(1, "DEFAULT")) {
    Skip(2);
    a.action_type = AlterTableActionType::kAlterColumnSetDefault;
    ASSIGN_OR_RETURN(a.default_value, ParseDefaultValue());
  } else if (CurKw("DROP") && IsKw(1, "DEFAULT")) {
    Skip(2);
    a.action_type = AlterTableActionType::kAlterColumnDropDefault;
  } else {
    return FailExpected("expected SET DEFAULT or DROP DEFAULT");
  }
  stmt.actions.push_back(std::move(a));
  return Status::OK();
}

// Reads one position or none. With neither word present the action stays as it was and the result
// is OK, so callers need no test of their own.
Status Parser::ParseColumnPosition(AlterTableAction& action) {
  if (CurKw("FIRST")) {
    action.first = true;
    Next();
  } else if (CurKw("AFTER")) {
    Next();
    ASSIGN_OR_RETURN(action.after_column, ParseNamePart("expected column name after AFTER"));
  }
  return Status::OK();
}

Result<StatementPtr> Parser::ParseAlterDatabase() {
  Next();  // DATABASE or SCHEMA
  auto node = std::make_unique<AlterDatabaseStatement>();
  // READ counts as an option when ONLY follows; READ by itself goes to the name reader below.
  auto at_option = [this] {
    return CurKw("DEFAULT") || CurKw("CHARACTER") || CurKw("CHARSET") || CurKw("COLLATE") ||
           (CurWord("READ") && IsWord(1, "ONLY"));
  };
  // Without a name the statement is about the current database.
  if (!at_option() && !CurIs(TokenType::kEOF) && !CurIs(TokenType::kSemicolon)) {
    ASSIGN_OR_RETURN(node->name,
                     ParseNamePart(fmt::format("expected database name, got {}", Got())));
  }
  // READ ONLY = 0 or DEFAULT renders as nothing, so a statement without
  // options reads too (it changes nothing).
  while (at_option()) {
    // DEFAULT alone is enough to enter the loop, so what follows it has to be tested again:
    // DEFAULT with no option behind it ends in the failure below.
    if (CurKw("DEFAULT")) Next();
    if (CurWord("READ") && IsWord(1, "ONLY")) {
      Skip(2);
      SkipEquals();
      if (CurIs(TokenType::kNumber) && (cur().literal == "0" || cur().literal == "1")) {
        node->read_only = cur().literal == "1";
      } else if (!CurKw("DEFAULT")) {
        return FailExpected("expected 0, 1 or DEFAULT after READ ONLY");
      }
      Next();
      continue;
    }
    bool collate = CurKw("COLLATE");
    if (CurKw("CHARACTER")) {
      if (!IsKw(1, "SET")) return FailExpected("expected SET after CHARACTER");
      // This steps over CHARACTER and the shared Next below over SET; CHARSET and COLLATE need the
      // shared one only.
      Next();
    } else if (!CurKw("CHARSET") && !collate) {
      return FailExpected("expected CHARACTER SET, CHARSET or COLLATE after DEFAULT");
    }
    Next();
    SkipEquals();
    ASSIGN_OR_RETURN((collate ? node->collation : node->charset), ParseCharsetName());
  }
  return StatementPtr(std::move(node));
}

// CREATE alone reads FOREIGN DATA WRAPPER, so the wrapper stays empty for ALTER. Both need at
// least one option, take options in any order and keep the last value of a repeated one.
Result<StatementPtr> Parser::ParseAlterServerLike(bool create) {
  Next();  // SERVER
  std::string host, user, wrapper, name;
  // Zero means that PORT was not given. A written port must be 1 to 65535, so the two cannot be
  // confused.
  uint64_t port = 0;
  ASSIGN_OR_RETURN(name, ParseNamePart("expected server name"));
  if (create) {
    if (!CurKw("FOREIGN") || !IsAnyWord(1, "DATA") || !IsWord(2, "WRAPPER")) {
      return FailExpected("expected FOREIGN DATA WRAPPER");
    }
    Skip(3);
    if (CurIs(TokenType::kString)) {
      wrapper = Got();
      Next();
    } else {
      ASSIGN_OR_RETURN(wrapper, ParseNamePart("expected wrapper name"));
    }
  }
  if (!CurWord("OPTIONS") || !Is(1, TokenType::kLeftParen)) {
    return FailExpected("expected OPTIONS (");
  }
  Skip(2);
  for (;;) {
    if (CurWord("HOST")) {
      Next();
      ASSIGN_OR_RETURN(host, ParseStringValue("expected string after HOST"));
    } else if (CurWord("PORT")) {
      Next();
      ASSIGN_OR_RETURN(port, ParseUnsigned("expected number after PORT"));
      if (port == 0 || port > 65535) return Fail("expected port number between 1 and 65535");
    } else if (CurKw("USER")) {
      Next();
      ASSIGN_OR_RETURN(user, ParseStringValue("expected string after USER"));
    } else if (CurKw("PASSWORD")) {
      // The rendering never carries a password, so the node could not keep
      // one: the option is refused rather than silently lost.
      return UnsupportedForm(create ? "CREATE SERVER ... PASSWORD" : "ALTER SERVER ... PASSWORD");
    } else {
      return FailExpected("expected HOST, PORT or USER in server options");
    }
    if (CurIs(TokenType::kComma)) {
      Next();
      continue;
    }
    if (!CurIs(TokenType::kRightParen)) return FailExpected("expected , or ) in server options");
    Next();
    break;
  }
  // Takes the unique_ptr by reference, so the node stays with the branch that made it. The cast
  // cannot overflow because port is at most 65535.
  auto fill = [&](auto& node) {
    node->name = name;
    node->host = host;
    node->port = static_cast<int64_t>(port);
    node->user = user;
    node->wrapper = wrapper;
  };
  if (create) {
    auto node = std::make_unique<CreateServerStatement>();
    fill(node);
    return StatementPtr(std::move(node));
  }
  auto node = std::make_unique<AlterServerStatement>();
  fill(node);
  return StatementPtr(std::move(node));
}

}  // namespace brenvik::sql::parser
