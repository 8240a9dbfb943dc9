// LOAD DATA, LOAD INDEX INTO CACHE, CACHE INDEX, HANDLER, CHANGE MASTER,
// START/STOP SLAVE, plugins, tablespaces, ALTER INSTANCE and ALTER LOGFILE
// GROUP.

#include <fmt/format.h>

#include "sql/parser/keywords.h"
#include "sql/parser/parser_internal.h"

namespace brenvik::sql::parser {
namespace {

// Turns the tokens of administrative statements into statement nodes. The methods share one token
// cursor: a statement method is entered on its leading word, steps over it, reads its clauses in a
// fixed order and converts the node to the common StatementPtr through Done. Known forms that are
// not carried into a node end in UnsupportedForm, while malformed input ends in Fail or
// FailExpected. Once a statement is complete, the token after it stays current for the caller.
template <typename Node>
Result<StatementPtr> Done(std::unique_ptr<Node> node) {
  return StatementPtr(std::move(node));
}

}  // namespace

// Finishes the INDEX form here with the entry list that CACHE INDEX also uses. For DATA the cursor
// is left on that word, because ParseLoadData steps over it itself.
Result<StatementPtr> Parser::ParseLoad() {
  Next();  // LOAD
  if (CurKw("INDEX")) {
    Next();
    if (!CurKw("INTO") || !IsKw(1, "CACHE")) return FailExpected("expected INTO CACHE");
    Skip(2);
    auto node = std::make_unique<LoadIndexIntoCacheStatement>();
    RETURN_IF_ERROR(ParseIndexCacheEntries(node->table_indexes));
    return Done(std::move(node));
  }
  if (CurKw("DATA")) return ParseLoadData();
  if (CurWord("XML")) return UnsupportedForm("LOAD XML");
  return FailExpected("expected DATA or INDEX after LOAD");
}

// Appends one entry per table and index pair. For t1 INDEX (a, b), t2 the entries are (t1, a),
// (t1, b) and (t2, empty), so an empty index name marks a table given without an index list. The
// loop ends at the first token that is not a comma and leaves it current, which is how
// ParseCacheIndex finds its IN.
Status Parser::ParseIndexCacheEntries(std::vector<TableIndex>& entries) {
  for (;;) {
    ASSIGN_OR_RETURN(std::string table,
                     ParseJoinedName(fmt::format("expected table name, got {}", Got())));
    if (CurWord("PARTITION")) return UnsupportedForm("index cache ... PARTITION");
    if (CurKw("INDEX") || CurKw("KEY")) {
      Next();
      ASSIGN_OR_RETURN(std::vector<std::string> indexes, ParseParenNameList("expected index name"));
      // The table name is copied for each index because the next round needs it again; the branch
      // without indexes uses it once and can move it.
      for (std::string& i : indexes) entries.push_back(TableIndex{table, std::move(i)});
    } else {
      entries.push_back(TableIndex{std::move(table), ""});
    }
    if (CurKw("IGNORE")) return UnsupportedForm("LOAD INDEX INTO CACHE ... IGNORE LEAVES");
    if (!CurIs(TokenType::kComma)) return Status::OK();
    Next();
  }
}

Result<StatementPtr> Parser::ParseLoadData() {
  Next();  // DATA
  auto node = std::make_unique<LoadDataStatement>();
  if (CurWord("LOW_PRIORITY") || CurWord("CONCURRENT")) {
    return UnsupportedForm(fmt::format("LOAD DATA {}", Got()));
  }
  if (CurKw("LOCAL")) {
    node->local = true;
    Next();
  }
  if (!CurKw("INFILE")) return FailExpected("expected INFILE");
  Next();
  ASSIGN_OR_RETURN(node->file_name, ParseStringValue("expected file name after INFILE"));
  // IGNORE at this place is about duplicate rows. The IGNORE n LINES clause comes after the table
  // name and is read in ParseLoadDataOptions.
  if (CurKw("REPLACE")) {
    node->replace = true;
    Next();
  } else if (CurKw("IGNORE")) {
    return UnsupportedForm("LOAD DATA ... IGNORE");
  }
  if (!CurKw("INTO") || !IsKw(1, "TABLE")) return FailExpected("expected INTO TABLE");
  Skip(2);
  ASSIGN_OR_RETURN(node->table_name,
                   ParseJoinedName(fmt::format("expected table name, got {}", Got())));
  if (CurWord("PARTITION")) return UnsupportedForm("LOAD DATA ... PARTITION");
  RETURN_IF_ERROR(ParseLoadDataOptions(*node));
  return Done(std::move(node));
}

// Tests each optional clause once, in this order: character set, FIELDS or COLUMNS, LINES, IGNORE,
// column list, SET. A clause out of order is therefore not read here and stays current, and an
// absent clause leaves its field as the node was built.
Status Parser::ParseLoadDataOptions(LoadDataStatement& node) {
  if ((CurKw("CHARACTER") && IsKw(1, "SET")) || CurKw("CHARSET")) {
    Skip(CurKw("CHARACTER") ? 2 : 1);
    ASSIGN_OR_RETURN(node.character_set_name, ParseCharsetName());
  }
  // Entered on the word before BY, such as TERMINATED. It steps over both words and overwrites the
  // given field, so a repeated clause keeps its last value.
  auto by = [this](std::string& field) -> Status {
    Next();
    if (!CurKw("BY")) return FailExpected("expected BY");
    Next();
    ASSIGN_OR_RETURN(field, ParseStringValue("expected string after BY"));
    return Status::OK();
  };
  if (CurKw("FIELDS") || CurKw("COLUMNS")) {
    Next();
    bool any = false;
    // The flag turns true in the loop step, which runs after a sub-clause has been read and is
    // skipped by break. FIELDS with no sub-clause thus leaves it false and fails below.
    for (;; any = true) {
      if (CurWord("TERMINATED")) {
        RETURN_IF_ERROR(by(node.columns_terminated_by));
      } else if (CurWord("ENCLOSED")) {
        RETURN_IF_ERROR(by(node.columns_enclosed_by));
      } else if (CurWord("ESCAPED")) {
        RETURN_IF_ERROR(by(node.columns_escaped_by));
      } else if (CurWord("OPTIONALLY")) {
        return UnsupportedForm("LOAD DATA ... OPTIONALLY ENCLOSED BY");
      } else {
        break;
      }
    }
    if (!any) return FailExpected("expected TERMINATED, ENCLOSED or ESCAPED BY");
  }
  if (CurWord("LINES")) {
    Next();
    bool any = false;
    for (;; any = true) {
      if (CurWord("STARTING")) {
        RETURN_IF_ERROR(by(node.lines_starting_by));
      } else if (CurWord("TERMINATED")) {
        RETURN_IF_ERROR(by(node.lines_terminated_by));
      } else {
        break;
      }
    }
    if (!any) return FailExpected("expected STARTING or TERMINATED BY");
  }
  if (CurKw("IGNORE")) {
    Next();
    ASSIGN_OR_RETURN(uint64_t lines, ParseUnsigned("expected number of lines after IGNORE"));
    // The count is read unsigned but kept signed, so it is checked before the cast:
    // 9223372036854775807 passes and 9223372036854775808 fails instead of turning negative.
    if (lines > static_cast<uint64_t>(INT64_MAX)) return Fail("number out of range");
    node.ignore_lines = static_cast<int64_t>(lines);
    if (!CurWord("LINES") && !CurWord("ROWS")) return FailExpected("expected LINES or ROWS");
    Next();
  }
  if (CurIs(TokenType::kLeftParen)) {
    Next();
    for (;;) {
      // An unquoted token such as @v is a user variable and is kept, with its @ sign, in the same
      // list as the columns. A lone @ or a back-quoted name goes to ParseNamePart instead.
      if (CurIs(TokenType::kIdentifier) && !cur().back_quoted && cur().literal.size() > 1 &&
          cur().literal.starts_with('@')) {
        node.column_names.emplace_back(cur().literal);
        Next();
      } else {
        ASSIGN_OR_RETURN(std::string name, ParseNamePart("expected column name"));
        node.column_names.push_back(std::move(name));
      }
      if (CurIs(TokenType::kComma)) {
        Next();
        continue;
      }
      if (!CurIs(TokenType::kRightParen)) return FailExpected("expected , or ) in column list");
      Next();
      break;
    }
  }
  if (CurKw("SET")) {
    Next();
    for (;;) {
      SetClause c;
      ASSIGN_OR_RETURN(c.column, ParseNamePart("expected column name in SET clause"));
      if (!CurIs(TokenType::kEquals)) return FailExpected("expected '=' after column name");
      Next();
      ASSIGN_OR_RETURN(c.value, ParseExpr());
      node.set_clauses.push_back(std::move(c));
      if (!CurIs(TokenType::kComma)) break;
      Next();
    }
  }
  return Status::OK();
}

// HANDLER t READ idx next LIMIT 5 gives the table t, the index idx, the operation READ NEXT and a
// limit. HANDLER t READ FIRST leaves the index name empty.
Result<StatementPtr> Parser::ParseHandler() {
  Next();  // HANDLER
  auto node = std::make_unique<HandlerStatement>();
  ASSIGN_OR_RETURN(node->table_name,
                   ParseJoinedName(fmt::format("expected table name, got {}", Got())));
  auto direction = [this](int ahead) {
    return IsKw(ahead, "FIRST") || IsWord(ahead, "NEXT") || IsWord(ahead, "PREV") ||
           IsWord(ahead, "LAST");
  };
  if (CurWord("OPEN") || CurWord("CLOSE")) {
    node->operation = CurWord("OPEN") ? "OPEN" : "CLOSE";
    Next();
    if (node->operation == "OPEN" && (CurKw("AS") || IsName(0))) {
      return UnsupportedForm("HANDLER ... OPEN with an alias");
    }
    return Done(std::move(node));
  }
  if (!CurWord("READ")) return FailExpected("expected OPEN, READ or CLOSE");
  Next();
  // A direction word can also stand where an index name does, so the token after it decides: in
  // READ next prev the first word is read as the index, in READ next it is the direction.
  if (!direction(0) || direction(1)) {
    ASSIGN_OR_RETURN(node->index_name,
                     ParseNamePart("expected index name or FIRST, NEXT, PREV, LAST"));
  }
  // With an index name read and no direction after it, a further token is taken as the start of a
  // key comparison. At the end of the input the direction is merely absent, so the message asks
  // for it.
  if (!direction(0)) {
    if (node->index_name.empty() || CurIs(TokenType::kEOF)) {
      return FailExpected("expected FIRST, NEXT, PREV or LAST");
    }
    return UnsupportedForm("HANDLER ... READ with a key value");
  }
  // The text is copied before the cursor moves and upper-cased, so the stored operation does not
  // depend on how the source spelled it.
  std::string dir = Got();
  for (char& c : dir) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  node->operation = "READ " + dir;
  Next();
  if (CurKw("WHERE")) {
    Next();
    ASSIGN_OR_RETURN(node->where, ParseExpr());
  }
  if (CurKw("LIMIT")) {
    Next();
    ASSIGN_OR_RETURN(node->limit, ParseLimitValues());
  }
  return Done(std::move(node));
}

// Relies on ParseIndexCacheEntries stopping at the first token that is not a comma, which has to
// be IN here. The keyword DEFAULT is stored in capitals however it was written.
Result<StatementPtr> Parser::ParseCacheIndex() {
  Next();  // CACHE
  if (!CurKw("INDEX")) return FailExpected("expected INDEX after CACHE");
  Next();
  auto node = std::make_unique<CacheIndexStatement>();
  RETURN_IF_ERROR(ParseIndexCacheEntries(node->table_indexes));
  if (!CurKw("IN")) return FailExpected("expected IN and a key cache name");
  Next();
  if (CurKw("DEFAULT")) {
    node->key_cache_name = "DEFAULT";
    Next();
  } else {
    ASSIGN_OR_RETURN(node->key_cache_name, ParseNamePart("expected key cache name"));
  }
  return Done(std::move(node));
}

// Reads option = value pairs straight into the node. At least one is needed, a comma demands
// another, and an option given twice keeps its last value.
Result<StatementPtr> Parser::ParseChangeMaster() {
  Next();  // CHANGE
  if (!CurKw("MASTER") || !IsKw(1, "TO")) return FailExpected("expected MASTER TO after CHANGE");
  Skip(2);
  auto node = std::make_unique<ChangeMasterStatement>();
  for (;;) {
    std::string option = Got();
    for (char& c : option) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!CurIs(TokenType::kIdentifier) || cur().back_quoted)
      return FailExpected("expected a replication option");
    if (option == "MASTER_PASSWORD") {
      // The rendering never carries a password, so the node could not keep
      // one: the option is refused rather than silently lost.
      return UnsupportedForm("CHANGE MASTER TO ... MASTER_PASSWORD");
    }
    // The option is sorted by value type before = is looked for, so one outside both groups is
    // reported as unsupported even when no value follows it.
    bool text = option == "MASTER_HOST" || option == "MASTER_USER" || option == "MASTER_LOG_FILE";
    bool number = option == "MASTER_PORT" || option == "MASTER_LOG_POS";
    if (!text && !number) return UnsupportedForm(fmt::format("CHANGE MASTER TO ... {}", option));
    Next();
    if (!CurIs(TokenType::kEquals)) return FailExpected(fmt::format("expected = after {}", option));
    Next();
    if (text) {
      ASSIGN_OR_RETURN(std::string value,
                       ParseStringValue(fmt::format("expected string for {}", option)));
      (option == "MASTER_HOST"   ? node->host
       : option == "MASTER_USER" ? node->user
                                 : node->master_log_file) = std::move(value);
    } else {
      ASSIGN_OR_RETURN(uint64_t value,
                       ParseUnsigned(fmt::format("expected number for {}", option)));
      // The port has the tighter limit: 65535 passes and 65536 fails. A log position only has to
      // fit the signed field.
      if (option == "MASTER_PORT" && value > 65535) return Fail("expected port number up to 65535");
      if (value > static_cast<uint64_t>(INT64_MAX)) return Fail("number out of range");
      (option == "MASTER_PORT" ? node->port : node->master_log_pos) = static_cast<int64_t>(value);
    }
    if (!CurIs(TokenType::kComma)) break;
    Next();
  }
  return Done(std::move(node));
}

// The flag picks the node type and the messages. The threads may come in either order, and naming
// neither leaves both fields false, which is not turned into both here.
Result<StatementPtr> Parser::ParseSlave(bool start) {
  Next();  // START or STOP
  if (!CurKw("SLAVE"))
    return FailExpected(start ? "expected TRANSACTION or SLAVE after START"
                              : "expected SLAVE after STOP");
  Next();
  bool io = false, sql = false;
  while (CurWord("IO_THREAD") || CurWord("SQL_THREAD")) {
    (CurWord("IO_THREAD") ? io : sql) = true;
    Next();
    if (!CurIs(TokenType::kComma)) break;
    Next();
    if (!CurWord("IO_THREAD") && !CurWord("SQL_THREAD"))
      return FailExpected("expected IO_THREAD or SQL_THREAD");
  }
  if (start && CurWord("UNTIL")) return UnsupportedForm("START SLAVE ... UNTIL");
  if (start) {
    auto node = std::make_unique<StartSlaveStatement>();
    node->io_thread = io;
    node->sql_thread = sql;
    return Done(std::move(node));
  }
  auto node = std::make_unique<StopSlaveStatement>();
  node->io_thread = io;
  node->sql_thread = sql;
  return Done(std::move(node));
}

Result<StatementPtr> Parser::ParsePlugin(bool install) {
  Next();  // INSTALL or UNINSTALL
  if (!CurKw("PLUGIN"))
    return FailExpected(install ? "expected PLUGIN after INSTALL"
                                : "expected PLUGIN after UNINSTALL");
  Next();
  ASSIGN_OR_RETURN(std::string name, ParseNamePart("expected plugin name"));
  // UNINSTALL is complete after the name; the SONAME clause below is required for INSTALL.
  if (!install) {
    auto node = std::make_unique<UninstallPluginStatement>();
    node->plugin_name = std::move(name);
    return Done(std::move(node));
  }
  auto node = std::make_unique<InstallPluginStatement>();
  node->plugin_name = std::move(name);
  if (!CurWord("SONAME")) return FailExpected("expected SONAME");
  Next();
  ASSIGN_OR_RETURN(node->soname, ParseStringValue("expected library name after SONAME"));
  return Done(std::move(node));
}

// Serves CREATE and ALTER, which share the ADD DATAFILE clause. The values wait in locals until
// the flag decides the node type.
Result<StatementPtr> Parser::ParseTablespace(bool create) {
  Next();  // TABLESPACE
  std::string name, data_file, engine;
  ASSIGN_OR_RETURN(name, ParseNamePart("expected tablespace name"));
  if (!create && (CurKw("DROP") || CurKw("RENAME"))) {
    return UnsupportedForm(fmt::format("ALTER TABLESPACE ... {}", Got()));
  }
  if (!CurKw("ADD") || !IsWord(1, "DATAFILE")) return FailExpected("expected ADD DATAFILE");
  Skip(2);
  ASSIGN_OR_RETURN(data_file, ParseStringValue("expected file name after DATAFILE"));
  if (CurKw("ENGINE")) {
    Next();
    SkipEquals();
    ASSIGN_OR_RETURN(engine, ParseNamePart("expected engine name"));
  }
  // Works for both node types because it names just the three fields they share. It moves the
  // locals out, so it can be called once only.
  auto fill = [&](auto node) {
    node->name = std::move(name);
    node->data_file = std::move(data_file);
    node->engine = std::move(engine);
    return Done(std::move(node));
  };
  if (create) return fill(std::make_unique<CreateTablespaceStatement>());
  return fill(std::make_unique<AlterTablespaceStatement>());
}

// Keeps the action as the text NormalisedText returns, without matching it against a list of
// actions; the one check made here is that it is not empty.
Result<StatementPtr> Parser::ParseAlterInstance() {
  Next();  // INSTANCE
  auto node = std::make_unique<AlterInstanceStatement>();
  ASSIGN_OR_RETURN(node->action, NormalisedText());
  if (node->action.empty()) return FailExpected("expected an action after ALTER INSTANCE");
  return Done(std::move(node));
}

Result<StatementPtr> Parser::ParseAlterLogfileGroup() {
  Next();  // LOGFILE
  if (!CurKw("GROUP")) return FailExpected("expected GROUP after LOGFILE");
  Next();
  auto node = std::make_unique<AlterLogfileGroupStatement>();
  ASSIGN_OR_RETURN(node->name, ParseNamePart("expected log file group name"));
  // Tested before ENGINE so that ADD is reported as unsupported rather than left unread behind a
  // finished node.
  if (CurKw("ADD")) return UnsupportedForm("ALTER LOGFILE GROUP ... ADD UNDOFILE");
  if (CurKw("ENGINE")) {
    Next();
    SkipEquals();
    ASSIGN_OR_RETURN(node->engine, ParseNamePart("expected engine name"));
  }
  return Done(std::move(node));
}

}  // namespace brenvik::sql::parser
