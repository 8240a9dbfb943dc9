/*
 * Answers table maintenance statements (analyze, optimize, repair, check, checksum) with result
 * sets, along with fixed answers for the key cache statements and HELP. A statement is first split
 * into tokens and read into a list of table references. The answer then walks that list in the
 * order written and asks the caller's TableLookup about one table at a time. Syntax errors, and
 * lookups that fail outright, end the whole answer with an error, while damage and failed
 * optimizing become rows. No state is kept between calls.
 */
#include "introspection/maintenance.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <initializer_list>

#include "introspection/sql_scan.h"
#include "introspection/sql_tokens.h"

namespace brenvik::introspection {

using common::Error;
using common::ErrorKind;

namespace {

using Tokens = std::vector<SqlToken>;

// The lower-case word goes into the Op column as it is; UnexpectedToken upper-cases it for its
// message.
std::string_view OpName(MaintenanceOp op) {
  switch (op) {
    case MaintenanceOp::kAnalyze:
      return "analyze";
    case MaintenanceOp::kOptimize:
      return "optimize";
    case MaintenanceOp::kRepair:
      return "repair";
    case MaintenanceOp::kCheck:
      return "check";
    case MaintenanceOp::kChecksum:
      return "checksum";
  }
  return "";
}

// Tests one token on its own, so option words may come in any order or be repeated: for a check,
// "QUICK QUICK" passes, and so does FOR without UPGRADE.
bool IsOption(MaintenanceOp op, const SqlToken& t) {
  auto any = [&](std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view w) { return t.IsKeyword(w); });
  };
  switch (op) {
    case MaintenanceOp::kCheck:
      return any({"FOR", "UPGRADE", "QUICK", "FAST", "MEDIUM", "EXTENDED", "CHANGED"});
    case MaintenanceOp::kRepair:
      return any({"QUICK", "EXTENDED", "USE_FRM"});
    case MaintenanceOp::kChecksum:
      return any({"QUICK", "EXTENDED"});
    case MaintenanceOp::kAnalyze:
    case MaintenanceOp::kOptimize:
      return false;
  }
  return false;
}

// An index at or past the end is allowed and reads as "unexpected end": "CHECK TABLE" alone leaves
// i = 2 with two tokens, giving "unexpected end in CHECK TABLE statement".
common::Status UnexpectedToken(const Tokens& t, size_t i, MaintenanceOp op) {
  std::string what = i < t.size() ? fmt::format("unexpected '{}'", t[i].text) : "unexpected end";
  return common::Status(ErrorKind::kParse,
                        fmt::format("{} in {} TABLE statement", what, ToUpperAscii(OpName(op))));
}

// Reads `name` or `db.name` at t[i].
common::Result<TableRef> ReadTableName(const Tokens& t, size_t& i, MaintenanceOp op,
                                       std::string_view current_db) {
  if (i >= t.size() || !t[i].IsIdentifier()) return Error(UnexpectedToken(t, i, op));
  // The first name is taken as the table until a point proves it to be the database. For
  // "shop.orders", ref starts with table "shop", then becomes db "shop" and table "orders", and i
  // moves on by three tokens in all.
  TableRef ref{std::string(current_db), t[i].text};
  ++i;
  std::vector<std::string_view> written = {t[i - 1].text};
  // A point with no identifier after it is left unread, so the caller meets it as an unexpected
  // token.
  if (i + 1 < t.size() && t[i].IsSymbol('.') && t[i + 1].IsIdentifier()) {
    ref.db = std::move(ref.table);
    ref.table = t[i + 1].text;
    // These views point into ref, so they must be taken after both parts have their final values.
    // The session's current database is not among them; only names written in the statement are
    // checked.
    written = {ref.db, ref.table};
    i += 2;
  }
  // A point inside a back-quoted part would make the joined "db.t" of the
  // answer name another table.
  for (std::string_view part : written) {
    if (part.find('.') != std::string_view::npos) {
      return Error(ErrorKind::kWrongTableName, fmt::format("Incorrect table name '{}'", part));
    }
  }
  if (ref.db.empty()) return Error(ErrorKind::kNoDatabaseSelected, "No database selected");
  return ref;
}

protocol::ColumnDefinition Column(std::string name, uint32_t length, std::string_view schema,
                                  uint8_t type = protocol::kTypeVarString) {
  protocol::ColumnDefinition c;
  c.name = std::move(name);
  c.column_length = length;
  c.schema = schema;
  c.type = type;
  return c;
}

protocol::Value Text(std::string s) { return {protocol::kTypeVarString, std::move(s), false}; }

std::vector<protocol::ColumnDefinition> MaintenanceColumns(std::string_view schema) {
  return {Column("Table", 64, schema), Column("Op", 8, schema), Column("Msg_type", 10, schema),
          Column("Msg_text", 80, schema)};
}

}  // namespace

common::Result<std::vector<TableRef>> ParseMaintenanceTables(MaintenanceOp op,
                                                             std::string_view statement,
                                                             std::string_view current_db) {
  ASSIGN_OR_RETURN(Tokens t, TokenizeStatement(statement));
  DropTrailingSemicolons(t);
  size_t i = 1;  // past the verb
  // For a check or checksum these words are not skipped, so the TABLE test below rejects them.
  if (op != MaintenanceOp::kCheck && op != MaintenanceOp::kChecksum && i < t.size() &&
      (t[i].IsKeyword("NO_WRITE_TO_BINLOG") || t[i].IsKeyword("LOCAL"))) {
    ++i;
  }
  if (i >= t.size() || !(t[i].IsKeyword("TABLE") || t[i].IsKeyword("TABLES"))) {
    return Error(UnexpectedToken(t, i, op));
  }
  ++i;
  std::vector<TableRef> tables;
  for (;;) {
    ASSIGN_OR_RETURN(TableRef ref, ReadTableName(t, i, op, current_db));
    tables.push_back(std::move(ref));
    // A comma demands another name: "t1," fails in ReadTableName with "unexpected end".
    if (i < t.size() && t[i].IsSymbol(',')) {
      ++i;
      continue;
    }
    break;
  }
  // Whatever follows the last name must be an option of this op; analyze and optimize have none,
  // so any leftover token fails. Options are only checked, not returned, so they do not alter the
  // answer.
  for (; i < t.size(); ++i) {
    if (!IsOption(op, t[i])) return Error(UnexpectedToken(t, i, op));
  }
  return tables;
}

common::Result<protocol::ResultSet> AnswerMaintenance(MaintenanceOp op, std::string_view statement,
                                                      std::string_view current_db,
                                                      const TableLookup& lookup) {
  // The whole statement is parsed before any table is touched, so a syntax error after the last
  // name stops an optimize before its first table is rewritten.
  ASSIGN_OR_RETURN(std::vector<TableRef> tables, ParseMaintenanceTables(op, statement, current_db));
  protocol::ResultSet rs;
  if (op == MaintenanceOp::kChecksum) {
    rs.columns = {Column("Table", 64, current_db),
                  Column("Checksum", 21, current_db, protocol::kTypeLongLong)};
  } else {
    rs.columns = MaintenanceColumns(current_db);
  }
  for (const TableRef& ref : tables) {
    std::string name = fmt::format("{}.{}", ref.db, ref.table);
    if (op == MaintenanceOp::kChecksum) {
      // A lookup error returns at once and drops the rows already built for earlier tables.
      ASSIGN_OR_RETURN(std::optional<uint32_t> sum, lookup.TableChecksum(ref.db, ref.table));
      // An absent checksum becomes a NULL cell: the text is empty and the last field is true.
      protocol::Value cell{protocol::kTypeLongLong, sum ? std::to_string(*sum) : "", !sum};
      rs.rows.push_back({Text(std::move(name)), std::move(cell)});
      continue;
    }
    if (op == MaintenanceOp::kCheck) {
      // A damaged table: the reason, then the verdict client tools look for.
      if (std::optional<std::string> damage = lookup.TableDamage(ref.db, ref.table)) {
        rs.rows.push_back({Text(name), Text("check"), Text("Error"), Text(std::move(*damage))});
        rs.rows.push_back({Text(name), Text("check"), Text("error"), Text("Corrupt")});
        continue;
      }
    }
    if (op == MaintenanceOp::kOptimize) {
      // The data file is rewritten with the live rows; a failure is told
      // the way client tools read it, the reason and then the verdict.
      std::optional<std::string> damage = lookup.TableDamage(ref.db, ref.table);
      // A table with reported damage is not handed to OptimizeTable; the damage text becomes the
      // failure's message. Either kind of failure adds two rows for this table, and the loop goes
      // on to the next one.
      common::Status done =
          damage ? common::Status(ErrorKind::kCorruption, *damage)
                 : lookup.OptimizeTable(ref.db, ref.table);
      if (done.ok()) {
        rs.rows.push_back({Text(name), Text("optimize"), Text("status"), Text("OK")});
      } else {
        rs.rows.push_back({Text(name), Text("optimize"), Text("Error"), Text(done.message())});
        rs.rows.push_back(
            {Text(name), Text("optimize"), Text("status"), Text("Operation failed")});
      }
      continue;
    }
    // Reached by analyze, repair and a check that found no damage: the row depends only on whether
    // the table exists. A missing table is an "Error" row rather than a failed statement, so the
    // other tables still get their rows.
    ASSIGN_OR_RETURN(bool exists, lookup.TableExists(ref.db, ref.table));
    std::string message = exists ? "OK" : fmt::format("Table '{}' doesn't exist", name);
    rs.rows.push_back({Text(name), Text(std::string(OpName(op))), Text(exists ? "status" : "Error"),
                       Text(std::move(message))});
  }
  return rs;
}

namespace {
// One row that reports success, with an empty table name because the callers take no statement to
// read one from.
protocol::ResultSet KeyCacheAnswer(std::string_view op) {
  protocol::ResultSet rs;
  rs.columns = MaintenanceColumns("");
  rs.rows.push_back({Text(""), Text(std::string(op)), Text("status"), Text("OK")});
  return rs;
}
}  // namespace

protocol::ResultSet AnswerCacheIndex() { return KeyCacheAnswer("assign_to_keycache"); }
protocol::ResultSet AnswerLoadIndexIntoCache() { return KeyCacheAnswer("preload_keys"); }

// A result set with a column but no rows, so the client sees an empty result rather than an error.
protocol::ResultSet AnswerHelp() {
  protocol::ResultSet rs;
  rs.columns.push_back(Column("help_topic", 64, ""));
  return rs;
}

}  // namespace brenvik::introspection
