/*
 * Turns the administrative statement nodes back into SQL text, each Render appending to the
 * caller's string and never clearing it. Small local helpers write the shared parts, such as table
 * lists, flag words and name options, and the renderers call them in the order the clauses must
 * appear. Values go out in one of three ways: as quoted string literals, through the identifier
 * writers, or as they stand when the node already holds keywords or normalised text. Optional
 * parts are detected by an empty string, a zero number, a null pointer or a false flag. Nested
 * expressions and selects render themselves into the same string.
 */
#include "sql/parser/ast_admin.h"

#include "sql/parser/render.h"

namespace brenvik::sql::parser {
namespace {

void WriteJoinedNames(std::string& out, const std::vector<std::string>& names) {
  JoinList(out, names, [](std::string& o, const std::string& n) { WriteJoinedName(o, n); });
}

void WriteTableList(std::string& out, std::string_view verb,
                    const std::vector<std::string>& names) {
  out += verb;
  out += " TABLE ";
  WriteJoinedNames(out, names);
}

// The space comes before the word, so calls can be chained straight after a table list and an
// unset flag leaves no gap.
void WriteFlag(std::string& out, bool set, std::string_view word) {
  if (!set) return;
  out.push_back(' ');
  out += word;
}

void WriteIndexEntries(std::string& out, const std::vector<TableIndex>& entries) {
  JoinList(out, entries, [](std::string& o, const TableIndex& t) {
    WriteJoinedName(o, t.table_name);
    // An entry without an index stands for the table alone; with index i, table t becomes t INDEX
    // (i).
    if (t.index_name.empty()) return;
    o += " INDEX (";
    WriteIdentifier(o, t.index_name);
    o.push_back(')');
  });
}

// " TERMINATED BY 'x'" when `value` is not empty.
void WriteByClause(std::string& out, std::string_view words, const std::string& value) {
  if (value.empty()) return;
  out.push_back(' ');
  out += words;
  out += " BY ";
  WriteStringLiteral(out, value);
}

// Like WriteByClause, but with an equals sign and the value as an identifier rather than a string
// literal: "ENGINE" and x give " ENGINE = x".
void WriteNameOption(std::string& out, std::string_view words, const std::string& value) {
  if (value.empty()) return;
  out.push_back(' ');
  out += words;
  out += " = ";
  WriteIdentifier(out, value);
}

}  // namespace

void TruncateTableStatement::Render(std::string& out) const {
  out += "TRUNCATE TABLE ";
  WriteJoinedName(out, table_name);
}

void RenameTableStatement::Render(std::string& out) const {
  out += "RENAME TABLE ";
  auto pair = [](std::string& o, const std::string& from, const std::string& to) {
    WriteJoinedName(o, from);
    o += " TO ";
    WriteJoinedName(o, to);
  };
  // Covers a node that has only the single pair filled in. When `renames` has entries they are the
  // full list, and the first pair must not be written from both places.
  if (renames.empty()) {
    pair(out, old_name, new_name);
    return;
  }
  JoinList(out, renames,
           [&](std::string& o, const TableRename& r) { pair(o, r.old_name, r.new_name); });
}

void AnalyzeTableStatement::Render(std::string& out) const {
  WriteTableList(out, "ANALYZE", table_names);
}
void OptimizeTableStatement::Render(std::string& out) const {
  WriteTableList(out, "OPTIMIZE", table_names);
}
void RepairTableStatement::Render(std::string& out) const {
  WriteTableList(out, "REPAIR", table_names);
}

void ChecksumTableStatement::Render(std::string& out) const {
  WriteTableList(out, "CHECKSUM", table_names);
  WriteFlag(out, quick, "QUICK");
  WriteFlag(out, extended, "EXTENDED");
}

void CheckTableStatement::Render(std::string& out) const {
  WriteTableList(out, "CHECK", table_names);
  // The node keeps only flags, so the options come out in this fixed order, whatever order they
  // were set in.
  WriteFlag(out, quick, "QUICK");
  WriteFlag(out, fast, "FAST");
  WriteFlag(out, medium, "MEDIUM");
  WriteFlag(out, extended, "EXTENDED");
  WriteFlag(out, changed, "CHANGED");
}

void LockTablesStatement::Render(std::string& out) const {
  out += "LOCK TABLES ";
  JoinList(out, table_locks, [](std::string& o, const TableLock& l) {
    WriteJoinedName(o, l.table_name);
    // The lock type is a keyword phrase such as "READ LOCAL", so it is written as it stands;
    // quoting it would change its meaning.
    o += " " + l.lock_type;
  });
}

void UnlockTablesStatement::Render(std::string& out) const { out += "UNLOCK TABLES"; }

// The clauses follow the order the LOAD DATA grammar demands: character set, FIELDS, LINES,
// IGNORE, column list, SET. Moving one gives text that no longer parses.
void LoadDataStatement::Render(std::string& out) const {
  out += "LOAD DATA ";
  if (local) out += "LOCAL ";
  out += "INFILE ";
  WriteStringLiteral(out, file_name);
  out.push_back(' ');
  if (replace) out += "REPLACE ";
  out += "INTO TABLE ";
  WriteJoinedName(out, table_name);
  if (!character_set_name.empty()) {
    out += " CHARACTER SET ";
    WriteIdentifier(out, character_set_name);
  }
  // FIELDS is written once, and only if at least one of its clauses follows, since the word cannot
  // stand alone. LINES below works the same way.
  if (!columns_terminated_by.empty() || !columns_enclosed_by.empty() ||
      !columns_escaped_by.empty()) {
    out += " FIELDS";
    WriteByClause(out, "TERMINATED", columns_terminated_by);
    WriteByClause(out, "ENCLOSED", columns_enclosed_by);
    WriteByClause(out, "ESCAPED", columns_escaped_by);
  }
  if (!lines_starting_by.empty() || !lines_terminated_by.empty()) {
    out += " LINES";
    WriteByClause(out, "STARTING", lines_starting_by);
    WriteByClause(out, "TERMINATED", lines_terminated_by);
  }
  // Zero means no IGNORE clause; 1 gives " IGNORE 1 LINES".
  if (ignore_lines > 0) out += " IGNORE " + std::to_string(ignore_lines) + " LINES";
  if (!column_names.empty()) {
    out += " (";
    JoinList(out, column_names,
             [](std::string& o, const std::string& c) { WriteNamePart(o, c, true); });
    out.push_back(')');
  }
  if (!set_clauses.empty()) {
    out += " SET ";
    JoinList(out, set_clauses, [](std::string& o, const SetClause& c) {
      WriteIdentifier(o, c.column);
      o += " = ";
      if (c.value) c.value->Render(o);
    });
  }
}

void HandlerStatement::Render(std::string& out) const {
  out += "HANDLER ";
  WriteJoinedName(out, table_name);
  std::string_view op = operation;
  // The index name belongs between READ and the direction, but `operation` holds both as one
  // string, so it has to be split. The cut at 4 keeps the space after READ: "READ NEXT" with index
  // i becomes " READ i" plus " NEXT". OPEN, CLOSE and a READ without an index take the other
  // branch unchanged.
  if (op.starts_with("READ ") && !index_name.empty()) {
    out += " READ ";
    WriteIdentifier(out, index_name);
    out += op.substr(4);
  } else {
    out += " " + operation;
  }
  if (where) {
    out += " WHERE ";
    where->Render(out);
  }
  // No space is added here, so separating the limit from the text before it is left to
  // RenderLimit.
  if (limit) RenderLimit(out, *limit);
}

void CacheIndexStatement::Render(std::string& out) const {
  out += "CACHE INDEX ";
  WriteIndexEntries(out, table_indexes);
  out += " IN ";
  WriteIdentifier(out, key_cache_name);
}

void LoadIndexIntoCacheStatement::Render(std::string& out) const {
  out += "LOAD INDEX INTO CACHE ";
  WriteIndexEntries(out, table_indexes);
}

void KillStatement::Render(std::string& out) const {
  // KILL and KILL CONNECTION share one form: with id 5 and `query` false the text is "KILL 5".
  out += query ? "KILL QUERY " : "KILL ";
  out += std::to_string(connection_id);
}

void FlushStatement::Render(std::string& out) const {
  out += "FLUSH ";
  std::vector<std::string_view> words;
  if (privileges) words.push_back("PRIVILEGES");
  if (logs) words.push_back("LOGS");
  if (status) words.push_back("STATUS");
  if (hosts) words.push_back("HOSTS");
  // TABLES must be pushed last, because the table names and the read lock are appended right after
  // it. Names or a read lock call for the word even when `tables` is false.
  if (tables || with_read_lock || !table_names.empty()) words.push_back("TABLES");
  JoinList(out, words, [](std::string& o, std::string_view w) { o += w; });
  // The last word is TABLES only if it was asked for, and the emptiness test must come first
  // because back() on an empty vector is undefined. With `logs` set and table t, the words are
  // LOGS and TABLES, and t follows TABLES.
  if (!words.empty() && words.back() == "TABLES") {
    if (!table_names.empty()) out.push_back(' ');
    WriteJoinedNames(out, table_names);
    if (with_read_lock) out += " WITH READ LOCK";
  }
}

void ResetStatement::Render(std::string& out) const {
  out += "RESET ";
  std::vector<std::string_view> words;
  if (master) words.push_back("MASTER");
  // `all` only matters together with `slave`; on its own it adds nothing.
  if (slave) words.push_back(all ? "SLAVE ALL" : "SLAVE");
  if (query_cache) words.push_back("QUERY CACHE");
  JoinList(out, words, [](std::string& o, std::string_view w) { o += w; });
}

void PurgeBinaryLogsStatement::Render(std::string& out) const {
  // `to_log` wins when both fields are set. The next line repeats the same test, and the two must
  // stay in step or the keyword would be paired with the wrong value.
  out += to_log.empty() ? "PURGE BINARY LOGS BEFORE " : "PURGE BINARY LOGS TO ";
  WriteStringLiteral(out, to_log.empty() ? before : to_log);
}

void BinlogStatement::Render(std::string& out) const {
  out += "BINLOG ";
  WriteStringLiteral(out, log);
}

void ChangeMasterStatement::Render(std::string& out) const {
  // Host and port are always written, so every later option can start with its own comma without
  // checking whether it is the first.
  out += "CHANGE MASTER TO MASTER_HOST = ";
  WriteStringLiteral(out, host);
  out += ", MASTER_PORT = " + std::to_string(port);
  if (!user.empty()) {
    out += ", MASTER_USER = ";
    WriteStringLiteral(out, user);
  }
  if (!master_log_file.empty()) {
    out += ", MASTER_LOG_FILE = ";
    WriteStringLiteral(out, master_log_file);
  }
  if (master_log_pos > 0) out += ", MASTER_LOG_POS = " + std::to_string(master_log_pos);
}

namespace {
// With neither thread set the text ends at SLAVE. With both, the comma joins the first name
// directly and the space comes from the second: "STOP SLAVE IO_THREAD, SQL_THREAD".
void WriteSlave(std::string& out, std::string_view verb, bool io, bool sql) {
  out += verb;
  out += " SLAVE";
  if (io) out += " IO_THREAD";
  if (io && sql) out.push_back(',');
  if (sql) out += " SQL_THREAD";
}
}  // namespace

void StopSlaveStatement::Render(std::string& out) const {
  WriteSlave(out, "STOP", io_thread, sql_thread);
}
void StartSlaveStatement::Render(std::string& out) const {
  WriteSlave(out, "START", io_thread, sql_thread);
}

void DoStatement::Render(std::string& out) const {
  out += "DO ";
  JoinList(out, exprs, [](std::string& o, const ExprPtr& e) {
    if (e) e->Render(o);
  });
}

void HelpStatement::Render(std::string& out) const {
  out += "HELP ";
  WriteStringLiteral(out, topic);
}

void InstallPluginStatement::Render(std::string& out) const {
  out += "INSTALL PLUGIN ";
  WriteIdentifier(out, plugin_name);
  out += " SONAME ";
  WriteStringLiteral(out, soname);
}

void UninstallPluginStatement::Render(std::string& out) const {
  out += "UNINSTALL PLUGIN ";
  WriteIdentifier(out, plugin_name);
}

void ShowStatement::Render(std::string& out) const {
  // DESCRIBE and EXPLAIN share this node with SHOW and are recognised by a non-empty `target` plus
  // an exact `type`. A type of "COLUMNS FROM t" has no target and takes the SHOW path. `target` is
  // already normalised SQL, so it is written raw.
  if (!target.empty() && (type == "COLUMNS" || type == "EXPLAIN")) {
    out += type == "COLUMNS" ? "DESCRIBE " : "EXPLAIN ";
    out += target;
    return;
  }
  out += "SHOW ";
  if (full) out += "FULL ";
  // Already normalised text with its names and strings quoted, so passing it through a writer
  // again would quote it twice.
  out += type;
  if (!like.empty()) {
    out += " LIKE ";
    WriteStringLiteral(out, like);
  }
  if (where) {
    out += " WHERE ";
    where->Render(out);
  }
}

void ShowCreateViewStatement::Render(std::string& out) const {
  out += "SHOW CREATE VIEW ";
  WriteJoinedName(out, view_name);
}

void ShowGrantsStatement::Render(std::string& out) const {
  out += "SHOW GRANTS";
  // A host counts only together with a user: the forms are no FOR at all, FOR 'u', and FOR
  // 'u'@'h'.
  if (user.empty()) return;
  out += " FOR ";
  WriteStringLiteral(out, user);
  if (host.empty()) return;
  out.push_back('@');
  WriteStringLiteral(out, host);
}

void CreateTablespaceStatement::Render(std::string& out) const {
  out += "CREATE TABLESPACE ";
  WriteIdentifier(out, name);
  out += " ADD DATAFILE ";
  WriteStringLiteral(out, data_file);
  WriteNameOption(out, "ENGINE", engine);
}

void AlterTablespaceStatement::Render(std::string& out) const {
  out += "ALTER TABLESPACE ";
  WriteIdentifier(out, name);
  out += " ADD DATAFILE ";
  WriteStringLiteral(out, data_file);
  WriteNameOption(out, "ENGINE", engine);
}

void DropTablespaceStatement::Render(std::string& out) const {
  out += "DROP TABLESPACE ";
  WriteIdentifier(out, name);
  WriteNameOption(out, "ENGINE", engine);
}

namespace {
// The options a server statement was given: a port of 0 was never given (the
// grammar takes 1 to 65535), and the list is never empty.
void WriteServerOptions(std::string& out, std::string_view host, int64_t port,
                        std::string_view user) {
  bool any = false;
  // Called before each option that is written; it puts a comma before every one but the first,
  // whichever that turns out to be.
  auto sep = [&] {
    if (any) out += ", ";
    any = true;
  };
  // An empty host is still written when neither port nor user will be, giving HOST '' so the
  // parentheses are not left empty. With only port 3306 set, the condition is false and the list
  // is PORT 3306.
  if (!host.empty() || (port <= 0 && user.empty())) {
    sep();
    out += "HOST ";
    WriteStringLiteral(out, host);
  }
  // The comma operator keeps both the separator and the option under the one `if`.
  if (port > 0) sep(), out += "PORT " + std::to_string(port);
  if (!user.empty()) {
    sep();
    out += "USER ";
    WriteStringLiteral(out, user);
  }
}
}  // namespace

void CreateServerStatement::Render(std::string& out) const {
  out += "CREATE SERVER ";
  WriteIdentifier(out, name);
  out += " FOREIGN DATA WRAPPER ";
  WriteStringLiteral(out, wrapper);
  out += " OPTIONS (";
  WriteServerOptions(out, host, port, user);
  out.push_back(')');
}

// ALTER SERVER changes options only, so `wrapper` is not written here as it is for CREATE SERVER.
void AlterServerStatement::Render(std::string& out) const {
  out += "ALTER SERVER ";
  WriteIdentifier(out, name);
  out += " OPTIONS (";
  WriteServerOptions(out, host, port, user);
  out.push_back(')');
}

void DropServerStatement::Render(std::string& out) const {
  out += "DROP SERVER ";
  if (if_exists) out += "IF EXISTS ";
  WriteIdentifier(out, name);
}

void AlterDatabaseStatement::Render(std::string& out) const {
  out += "ALTER DATABASE";
  // Without a name the statement applies to the current default database, so the name is simply
  // left out.
  if (!name.empty()) {
    out.push_back(' ');
    WriteIdentifier(out, name);
  }
  WriteNameOption(out, "CHARACTER SET", charset);
  WriteNameOption(out, "COLLATE", collation);
  if (read_only) out += " READ ONLY = 1";
}

void AlterViewStatement::Render(std::string& out) const {
  out += "ALTER ";
  // These three are written raw: two are keywords, and `definer` already holds quoted literals or
  // CURRENT_USER. Each part ends in a space, so any of them may be missing before VIEW.
  if (!algorithm.empty()) out += "ALGORITHM = " + algorithm + " ";
  if (!definer.empty()) out += "DEFINER = " + definer + " ";
  if (!sql_security.empty()) out += "SQL SECURITY " + sql_security + " ";
  out += "VIEW ";
  WriteJoinedName(out, view_name);
  if (!columns.empty()) {
    out += " (";
    JoinList(out, columns, [](std::string& o, const std::string& c) { WriteIdentifier(o, c); });
    out.push_back(')');
  }
  out += " AS ";
  // The select is rendered from the tree, not copied from `select_text`, so a change to
  // `select_stmt` shows up here. The check option has to follow it.
  if (select_stmt) select_stmt->Render(out);
  if (with_check_option) out += " WITH CHECK OPTION";
}

void AlterInstanceStatement::Render(std::string& out) const { out += "ALTER INSTANCE " + action; }

void AlterLogfileGroupStatement::Render(std::string& out) const {
  out += "ALTER LOGFILE GROUP ";
  WriteIdentifier(out, name);
  WriteNameOption(out, "ENGINE", engine);
}

}  // namespace brenvik::sql::parser
