// SHOW, DESCRIBE and EXPLAIN, RENAME, TRUNCATE, the table-maintenance
// statements, LOCK and UNLOCK TABLES, KILL, FLUSH, RESET and PURGE.

#include <fmt/format.h>

#include "sql/parser/keywords.h"
#include "sql/parser/parser_internal.h"

namespace brenvik::sql::parser {
namespace {

// Goes through the base pointer type explicitly, so the parsers below can end with a node of their
// own type.
template <typename Node>
Result<StatementPtr> Done(std::unique_ptr<Node> node) {
  return StatementPtr(std::move(node));
}

}  // namespace

// Second half of the dispatch, reached when ParseStatement knows no branch for the word. `kw` is
// still the current token: each parser called from here skips it itself, and so do the short
// statements parsed in place. A word unknown here too ends in "unsupported statement", so a new
// statement needs a branch in one of the two methods.
Result<StatementPtr> Parser::ParseAdminStatement(std::string_view kw) {
  if (kw == "SHOW") return ParseShow();
  if (kw == "DESC" || kw == "DESCRIBE" || kw == "EXPLAIN") return ParseDescribe(kw == "EXPLAIN");
  if (kw == "RENAME") return ParseRename();
  if (kw == "TRUNCATE") return ParseTruncate();
  if (kw == "ANALYZE") return ParseTableMaintenance<AnalyzeTableStatement>(kw);
  if (kw == "OPTIMIZE") return ParseTableMaintenance<OptimizeTableStatement>(kw);
  if (kw == "REPAIR") return ParseTableMaintenance<RepairTableStatement>(kw);
  if (kw == "CHECK") return ParseTableMaintenance<CheckTableStatement>(kw);
  if (kw == "CHECKSUM") return ParseTableMaintenance<ChecksumTableStatement>(kw);
  if (kw == "LOCK") return ParseLockTables();
  if (kw == "UNLOCK") return ParseUnlockTables();
  if (kw == "LOAD") return ParseLoad();
  if (kw == "HANDLER") return ParseHandler();
  if (kw == "CACHE") return ParseCacheIndex();
  if (kw == "KILL") return ParseKill();
  if (kw == "FLUSH") return ParseFlush();
  if (kw == "RESET") return ParseReset();
  if (kw == "PURGE") return ParsePurge();
  if (kw == "CHANGE") return ParseChangeMaster();
  // Counterpart of START SLAVE, which ParseStatement handles because START may also open a
  // transaction.
  if (kw == "STOP") return ParseSlave(false);
  if (kw == "INSTALL" || kw == "UNINSTALL") return ParsePlugin(kw == "INSTALL");
  if (kw == "BINLOG") {
    Next();
    auto node = std::make_unique<BinlogStatement>();
    ASSIGN_OR_RETURN(node->log, ParseStringValue("expected string after BINLOG"));
    return Done(std::move(node));
  }
  if (kw == "HELP") {
    Next();
    auto node = std::make_unique<HelpStatement>();
    ASSIGN_OR_RETURN(node->topic, ParseStringValue("expected string after HELP"));
    return Done(std::move(node));
  }
  if (kw == "DO") {
    Next();
    auto node = std::make_unique<DoStatement>();
    ASSIGN_OR_RETURN(node->exprs, ParseExprList());
    return Done(std::move(node));
  }
  return Fail(fmt::format("unsupported statement: {}", kw));
}

// Does not check what is to be shown: the words up to LIKE, WHERE or the end are kept as text in
// `type`, and telling the variants apart is left to the user of the node. For SHOW FULL COLUMNS
// FROM t LIKE 'a%' the flag `full` is set, `type` covers COLUMNS FROM t and `like` holds a%.
Result<StatementPtr> Parser::ParseShow() {
  Next();  // SHOW
  auto node = std::make_unique<ShowStatement>();
  // FULL counts as a modifier only when something follows it. In SHOW FULL alone it is left in
  // place and becomes the text of `type`.
  if (CurWord("FULL") && !Is(1, TokenType::kEOF) && !Is(1, TokenType::kSemicolon)) {
    node->full = true;
    Next();
  }
  ASSIGN_OR_RETURN(node->type, NormalisedText({"LIKE", "WHERE"}));
  if (node->type.empty()) return FailExpected("expected what to show after SHOW");
  // At most one filter is read. A WHERE after the LIKE string stays unread and is rejected by the
  // check for trailing tokens.
  if (CurKw("LIKE")) {
    Next();
    ASSIGN_OR_RETURN(node->like, ParseStringValue("expected string after LIKE"));
  } else if (CurKw("WHERE")) {
    Next();
    ASSIGN_OR_RETURN(node->where, ParseExpr());
  }
  return Done(std::move(node));
}

// Reuses ShowStatement: DESC and DESCRIBE become type COLUMNS, EXPLAIN keeps its own type even
// when a table name follows. The rest is stored as text in `target` and builds no tree here, so a
// mistake inside an explained statement is not reported as a syntax error at this point.
Result<StatementPtr> Parser::ParseDescribe(bool explain) {
  Next();  // DESC, DESCRIBE or EXPLAIN
  auto node = std::make_unique<ShowStatement>();
  node->type = explain ? "EXPLAIN" : "COLUMNS";
  ASSIGN_OR_RETURN(node->target, NormalisedText());
  if (node->target.empty()) {
    return FailExpected(explain ? "expected statement or table after EXPLAIN"
                                : "expected table name after DESCRIBE");
  }
  return Done(std::move(node));
}

Result<StatementPtr> Parser::ParseRename() {
  Next();  // RENAME
  if (CurKw("USER")) return ParseRenameUser();
  if (!CurKw("TABLE") && !CurKw("TABLES"))
    return FailExpected("expected TABLE or USER after RENAME");
  Next();
  auto node = std::make_unique<RenameTableStatement>();
  for (;;) {
    TableRename r;
    // The message is built before the name is read, so Got() describes the token that stands where
    // the name should be. It is built anew in each round for the same reason.
    ASSIGN_OR_RETURN(r.old_name,
                     ParseJoinedName(fmt::format("expected table name, got {}", Got())));
    if (!CurKw("TO")) return FailExpected("expected TO after the table name");
    Next();
    ASSIGN_OR_RETURN(r.new_name,
                     ParseJoinedName(fmt::format("expected table name, got {}", Got())));
    node->renames.push_back(std::move(r));
    if (!CurIs(TokenType::kComma)) break;
    Next();
  }
  // The first pair is also copied into the single-name fields: RENAME TABLE a TO b, c TO d gives
  // two renames, with old_name a and new_name b. front() is valid because the loop stores one pair
  // before it can end.
  node->old_name = node->renames.front().old_name;
  node->new_name = node->renames.front().new_name;
  return Done(std::move(node));
}

Result<StatementPtr> Parser::ParseTruncate() {
  Next();  // TRUNCATE
  // The word TABLE is optional. One table is read; a comma after it is left over and makes the
  // statement fail.
  if (CurKw("TABLE")) Next();
  auto node = std::make_unique<TruncateTableStatement>();
  ASSIGN_OR_RETURN(node->table_name,
                   ParseJoinedName(fmt::format("expected table name, got {}", Got())));
  return Done(std::move(node));
}

// One body for five statements. Node selects the options that may follow the table list, while
// `verb` serves the error message alone, so the two must name the same statement.
template <typename Node>
Result<StatementPtr> Parser::ParseTableMaintenance(std::string_view verb) {
  Next();  // ANALYZE, OPTIMIZE, REPAIR, CHECK or CHECKSUM
  // NO_WRITE_TO_BINLOG and LOCAL only keep the statement out of a
  // replication log, which this server does not ship: read and not kept.
  if (CurWord("NO_WRITE_TO_BINLOG") || CurKw("LOCAL")) Next();
  if (!CurKw("TABLE") && !CurKw("TABLES"))
    return FailExpected(fmt::format("expected TABLE after {}", verb));
  Next();
  auto node = std::make_unique<Node>();
  ASSIGN_OR_RETURN(node->table_names,
                   ParseJoinedNameList(fmt::format("expected table name, got {}", Got())));
  // Options may come in any order, and a repeated one just sets its flag again. Each round points
  // `flag` at the field of the current word; CHECK TABLE t FAST QUICK sets fast, then quick, and
  // the third round finds nothing and stops.
  for (;;) {
    bool* flag = nullptr;
    // The fields exist in these node types, so the tests have to be removed at compile time for
    // the others. For ANALYZE, OPTIMIZE and REPAIR the pointer stays null and the loop ends at
    // once, leaving any option word to be rejected as unexpected.
    if constexpr (std::is_same_v<Node, CheckTableStatement> ||
                  std::is_same_v<Node, ChecksumTableStatement>) {
      if (CurWord("QUICK")) flag = &node->quick;
      if (CurWord("EXTENDED")) flag = &node->extended;
    }
    if constexpr (std::is_same_v<Node, CheckTableStatement>) {
      if (CurWord("FAST")) flag = &node->fast;
      if (CurWord("MEDIUM")) flag = &node->medium;
      if (CurWord("CHANGED")) flag = &node->changed;
      if (CurKw("FOR")) return UnsupportedForm("CHECK TABLE ... FOR UPGRADE");
    }
    // An unknown word is not an error here; it stays current, and the check after the statement
    // reports it.
    if (flag == nullptr) break;
    *flag = true;
    Next();
  }
  return Done(std::move(node));
}

template Result<StatementPtr> Parser::ParseTableMaintenance<AnalyzeTableStatement>(
    std::string_view);
template Result<StatementPtr> Parser::ParseTableMaintenance<OptimizeTableStatement>(
    std::string_view);
template Result<StatementPtr> Parser::ParseTableMaintenance<RepairTableStatement>(std::string_view);
template Result<StatementPtr> Parser::ParseTableMaintenance<CheckTableStatement>(std::string_view);
template Result<StatementPtr> Parser::ParseTableMaintenance<ChecksumTableStatement>(
    std::string_view);

// Reads pairs of table name and lock type. The type is stored as a fixed upper-case string, so the
// user of the node can compare it without minding how it was written.
Result<StatementPtr> Parser::ParseLockTables() {
  Next();  // LOCK
  if (!CurKw("TABLES") && !CurKw("TABLE")) return FailExpected("expected TABLES after LOCK");
  Next();
  auto node = std::make_unique<LockTablesStatement>();
  for (;;) {
    TableLock lock;
    ASSIGN_OR_RETURN(lock.table_name,
                     ParseJoinedName(fmt::format("expected table name, got {}", Got())));
    // READ and WRITE are ordinary words to the lexer and would pass IsName, so the lock types must
    // be tested before the alias branch below, which takes any name.
    if (CurWord("READ")) {
      Next();
      lock.lock_type = "READ";
      if (CurKw("LOCAL")) {
        Next();
        lock.lock_type = "READ LOCAL";
      }
    } else if (CurWord("WRITE") || (CurWord("LOW_PRIORITY") && IsWord(1, "WRITE"))) {
      lock.lock_type = CurWord("WRITE") ? "WRITE" : "LOW_PRIORITY WRITE";
      // The current word is tested again to count the tokens: one for WRITE, two for LOW_PRIORITY
      // WRITE. This has to happen before the skip moves the window.
      Skip(CurWord("WRITE") ? 1 : 2);
    } else if (CurKw("AS") || IsName(0)) {
      // Catches both t AS a READ and t a READ. Any other name in the place of the lock type ends
      // up here too.
      return UnsupportedForm("LOCK TABLES with a table alias");
    } else {
      return FailExpected("expected READ or WRITE");
    }
    node->table_locks.push_back(std::move(lock));
    if (!CurIs(TokenType::kComma)) break;
    Next();
  }
  return Done(std::move(node));
}

Result<StatementPtr> Parser::ParseUnlockTables() {
  Next();  // UNLOCK
  if (!CurKw("TABLES") && !CurKw("TABLE")) return FailExpected("expected TABLES after UNLOCK");
  Next();
  return Done(std::make_unique<UnlockTablesStatement>());
}

Result<StatementPtr> Parser::ParseKill() {
  Next();  // KILL
  auto node = std::make_unique<KillStatement>();
  // CONNECTION is the default and only skipped: KILL 5 and KILL CONNECTION 5 give the same node,
  // while KILL QUERY 5 sets `query`. The flag is taken before Next() moves past the word.
  if (CurWord("CONNECTION") || CurWord("QUERY")) {
    node->query = CurWord("QUERY");
    Next();
  }
  ASSIGN_OR_RETURN(node->connection_id, ParseUnsigned("expected connection id"));
  return Done(std::move(node));
}

// Reads a comma-separated list of things to flush, each setting a flag. The one-word branches
// leave their token current and share the Next() at the end of the loop; the TABLES branch
// consumes its own tokens and uses `continue` to bypass it, since a second Next() there would
// swallow the following item.
Result<StatementPtr> Parser::ParseFlush() {
  Next();                                                       // FLUSH
  if (CurWord("NO_WRITE_TO_BINLOG") || CurKw("LOCAL")) Next();  // as for ANALYZE
  auto node = std::make_unique<FlushStatement>();
  for (;;) {
    if (CurKw("PRIVILEGES")) {
      node->privileges = true;
    } else if (CurKw("LOGS")) {
      node->logs = true;
    } else if (CurKw("STATUS")) {
      node->status = true;
    } else if (CurWord("HOSTS")) {
      node->hosts = true;
    } else if (CurKw("TABLES") || CurKw("TABLE")) {
      node->tables = true;
      Next();
      // FLUSH TABLES t1, t2: the names follow TABLES directly.
      if (IsName(0) && !CurKw("WITH")) {
        ASSIGN_OR_RETURN(node->table_names, ParseJoinedNameList("expected table name"));
      }
      if (CurKw("WITH")) {
        Next();
        // READ is a plain word and LOCK a keyword, hence the two different tests. Both are made
        // before Skip(2), so an error is raised at READ's place.
        if (!CurWord("READ") || !IsKw(1, "LOCK"))
          return FailExpected("expected READ LOCK after WITH");
        Skip(2);
        node->with_read_lock = true;
      }
      if (!CurIs(TokenType::kComma)) break;
      Next();
      continue;
    } else if (CurIs(TokenType::kEOF) || CurIs(TokenType::kSemicolon)) {
      // Reached by FLUSH alone and also after a trailing comma, as in FLUSH LOGS, with nothing
      // behind it.
      return Fail("expected PRIVILEGES, LOGS, STATUS, HOSTS or TABLES after FLUSH");
    } else {
      return UnsupportedForm(fmt::format("FLUSH {}", cur().source.substr(0, 40)));
    }
    Next();
    if (!CurIs(TokenType::kComma)) break;
    Next();
  }
  return Done(std::move(node));
}

// Reads a comma-separated list, each branch consuming its own words. RESET SLAVE ALL, MASTER sets
// slave, all and master.
Result<StatementPtr> Parser::ParseReset() {
  Next();  // RESET
  auto node = std::make_unique<ResetStatement>();
  for (;;) {
    if (CurKw("MASTER")) {
      node->master = true;
      Next();
    } else if (CurKw("SLAVE")) {
      node->slave = true;
      Next();
      // ALL belongs to SLAVE and is looked for directly after it; anywhere else it is an error.
      if (CurKw("ALL")) {
        node->all = true;
        Next();
      }
    } else if (CurWord("QUERY") && IsKw(1, "CACHE")) {
      node->query_cache = true;
      Skip(2);
    } else {
      return FailExpected("expected MASTER, SLAVE or QUERY CACHE after RESET");
    }
    if (!CurIs(TokenType::kComma)) break;
    Next();
  }
  return Done(std::move(node));
}

// BINARY LOGS and MASTER LOGS mean the same and are not told apart in the node. Exactly one of
// to_log and before is filled, and one of them is required.
Result<StatementPtr> Parser::ParsePurge() {
  Next();  // PURGE
  if (!CurKw("BINARY") && !CurKw("MASTER")) return FailExpected("expected BINARY LOGS after PURGE");
  Next();
  if (!CurKw("LOGS")) return FailExpected("expected LOGS");
  Next();
  auto node = std::make_unique<PurgeBinaryLogsStatement>();
  if (CurKw("TO")) {
    Next();
    ASSIGN_OR_RETURN(node->to_log, ParseStringValue("expected log file name after TO"));
  } else if (CurKw("BEFORE")) {
    Next();
    // The time is kept as the text that was written; whether it is a valid date is not checked
    // here.
    ASSIGN_OR_RETURN(node->before, ParseStringValue("expected date and time string after BEFORE"));
  } else {
    return FailExpected("expected TO or BEFORE");
  }
  return Done(std::move(node));
}

}  // namespace brenvik::sql::parser
