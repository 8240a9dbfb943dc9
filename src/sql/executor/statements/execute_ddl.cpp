/*
 * Runs schema statements against the catalog: a handler settles the database and table name,
 * checks the parsed definition, makes the change and rewords catalog errors for the client. CREATE
 * TABLE does all its checks on converted columns first, so a bad definition leaves nothing behind;
 * once the table exists, a later failure drops it again. Primary keys travel as flags on the
 * columns, while the other keys become indexes added to the finished table. DROP and TRUNCATE hand
 * ctx.aside to the storage, and a DROP TABLE that fails midway leaves text in ctx describing what
 * it did drop.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <limits>

#include "common/ascii.h"
#include "routines/trigger_registry.h"
#include "sql/executor/access/privileges.h"
#include "sql/executor/statements/definition_limits.h"
#include "sql/executor/statements/handlers.h"
#include "sql/executor/statements/value_check.h"
#include "sql/expr/compiled_expr.h"
#include "sql/parser/render.h"
#include "views/view_registry.h"

// CREATE/DROP DATABASE and TABLE, TRUNCATE, CREATE/DROP INDEX.
namespace brenvik::sql::executor::statements {

using common::Error;
using common::ErrorKind;
using common::Status;
namespace p = parser;
namespace mem = storage::memory;
using access::SplitQualifiedName;

namespace {

// The user and host go to the catalog with each database or table create and drop below.
metadata::Requester Who(const StatementContext& ctx) { return {ctx.user, ctx.host}; }


}  // namespace

namespace {

// Whether `e` reads the current time (CURRENT_TIMESTAMP, NOW(), LOCALTIME,
// CURRENT_TIMESTAMP(p) ...), the one expression a column evaluates anew for
// every row.
bool IsCurrentTime(const p::Expr& e) {
  // `call` says whether the name was written with parentheses. NOW counts only as a call, since a
  // bare NOW may be a column's name; the other three count either way.
  auto named = [](std::string_view name, bool call) {
    for (std::string_view n : {"CURRENT_TIMESTAMP", "LOCALTIME", "LOCALTIMESTAMP"}) {
      if (common::EqualsIgnoreCase(name, n)) return true;
    }
    return call && common::EqualsIgnoreCase(name, "NOW");
  };
  if (const auto* ref = e.As<p::ColumnRef>(); ref != nullptr) {
    // A qualified name such as t.localtime has two parts and is a column, not the clock.
    return ref->parts.size() == 1 && named(ref->name, false);
  }
  if (const auto* call = e.As<p::FunctionCall>(); call != nullptr) {
    // At most one argument, and it must be a plain number: NOW(6) passes, NOW(a) does not and is
    // then treated as an ordinary expression.
    if (!named(call->name, true) || call->args.size() > 1) return false;
    return call->args.empty() || call->args.front()->Is<p::NumberLit>();
  }
  return false;
}

// DATE and TIME are left out, so DEFAULT NOW() or ON UPDATE NOW() on such a column is refused.
bool TakesCurrentTime(const mem::Column& c) {
  std::string t = common::ToUpperAscii(c.type);
  return t == "DATETIME" || t == "TIMESTAMP";
}

Status InvalidDefault(const mem::Column& c) {
  return Status(ErrorKind::kInvalidDefault, fmt::format("Invalid default value for '{}'", c.name));
}

}  // namespace

// Converts one parsed column. The type, length and flags are copied before the clauses are judged,
// because the ON UPDATE and DEFAULT checks read them from `c`, not from `def`.
common::Result<mem::Column> ToColumn(const StatementContext& ctx, const p::ColumnDef& def) {
  RETURN_IF_ERROR(CheckColumnDefinition(def));
  mem::Column c;
  c.name = def.name;
  c.type = def.type.name;
  c.length = def.type.length;
  c.precision = def.type.precision;
  c.is_unsigned = def.type.is_unsigned;
  // A column-level PRIMARY KEY implies NOT NULL even when it is not written, so `id INT PRIMARY
  // KEY DEFAULT NULL` is refused by SetColumnDefault.
  c.not_null = def.not_null || def.primary_key;
  c.primary_key = def.primary_key;
  c.auto_increment = def.auto_increment;
  c.unique = def.unique;
  c.members = def.type.members;
  const std::string type = common::ToUpperAscii(c.type);
  // For these types the length is the number of fractional second digits: DATETIME(6) passes,
  // DATETIME(7) is refused.
  if ((type == "DATETIME" || type == "TIMESTAMP" || type == "TIME") && c.length > 6) {
    return Error(ErrorKind::kTooBigPrecision,
                 fmt::format("Too big precision specified for '{}'. Maximum is 6", c.name));
  }
  // Only a flag survives from this clause; the expression itself is not kept.
  if (def.on_update != nullptr) {
    if (!IsCurrentTime(*def.on_update) || !TakesCurrentTime(c)) {
      return Error(ErrorKind::kInvalidOnUpdate,
                   fmt::format("Invalid ON UPDATE clause for '{}' column", c.name));
    }
    c.on_update_now = true;
  }
  // Must come last: SetColumnDefault depends on the type, not_null and auto_increment set above.
  if (def.default_value != nullptr) {
    RETURN_IF_ERROR(SetColumnDefault(ctx, c, *def.default_value));
  }
  return c;
}

// A default is held in one of two fields: default_now for the clock, default_value for a constant.
// Both are cleared first, so changing a default from NOW() to 5 leaves no trace of the old one.
// After an error `c` has no default at all, so a caller must not go on using it as if it were
// unchanged.
Status SetColumnDefault(const StatementContext& ctx, mem::Column& c, const p::Expr& e) {
  c.default_now = false;
  c.default_value = mem::Value{};
  if (IsCurrentTime(e)) {
    // The time of each insert; other columns cannot take it.
    if (!TakesCurrentTime(c)) return InvalidDefault(c);
    c.default_now = true;
    return Status::OK();
  }
  // An AUTO_INCREMENT column makes its own values.
  if (c.auto_increment) return InvalidDefault(c);
  // Evaluated once, when the column is defined, so an expression of 1 + 2 is kept as the value 3
  // for later rows. A failure to evaluate is returned as it is, not as an invalid default.
  ASSIGN_OR_RETURN(expr::Value v, expr::EvalExpression(e, ctx.eval));
  if (v.is_null()) {
    // DEFAULT NULL ends with the cleared default_value, the same state as a column without a
    // DEFAULT clause.
    if (c.not_null) return InvalidDefault(c);
    return Status::OK();
  }
  // The default is what an INSERT of it would store, or refused here.
  auto stored = CheckColumnValue(c, v, 1, false);
  // Whatever the value check complained about, the client is told of an invalid default for this
  // column. The 1 passed above is a row number, as an INSERT passes for its first row.
  if (!stored.has_value()) return InvalidDefault(c);
  c.default_value = std::move(*stored);
  return Status::OK();
}

// Picks a free name: the key's own, or its first column's when it has none. With a and a_2 taken,
// an unnamed key on a becomes a_3. An unnamed key must have at least one column, since front() on
// an empty list is undefined; CREATE TABLE refuses such keys beforehand.
std::string IndexNameFor(const p::IndexDef& def, const std::vector<mem::IndexDef>& taken) {
  std::string base = def.name.empty() ? def.columns.front() : def.name;
  std::string name = base;
  // The first pass tests the bare name, so counting from 2 makes the first suffix _2.
  for (int n = 2;; ++n) {
    bool used = false;
    for (const auto& t : taken) used = used || t.name == name;
    if (!used) return name;
    name = fmt::format("{}_{}", base, n);
  }
}

// One flag per key column, true for descending: (a, b DESC) gives {false, true}. The result has
// the length of `columns` even when key_parts is shorter, so callers may index it by column
// position; columns without a part count as ascending.
std::vector<bool> KeyDirections(const p::IndexDef& def) {
  std::vector<bool> out(def.columns.size(), false);
  for (size_t i = 0; i < out.size() && i < def.key_parts.size(); ++i) {
    out[i] = def.key_parts[i].descending;
  }
  return out;
}

// One length per key column, where 0 means the whole column is indexed. For a VARCHAR(20) column
// a, the key a(5) gives 5, a(20) gives 0 and a(21) is an error. CREATE TABLE calls this twice:
// once to check before anything is made, once for the lengths it stores.
common::Result<std::vector<uint32_t>> KeyPrefixLengths(const p::IndexDef& def,
                                                       const std::vector<mem::Column>& columns) {
  static constexpr std::string_view kStrings[] = {
      "CHAR", "VARCHAR", "BINARY", "VARBINARY", "TINYTEXT", "TEXT", "MEDIUMTEXT", "LONGTEXT",
      "TINYBLOB", "BLOB", "MEDIUMBLOB", "LONGBLOB"};
  std::vector<uint32_t> out(def.columns.size(), 0);
  for (size_t i = 0; i < def.columns.size() && i < def.key_parts.size(); ++i) {
    const int64_t length = def.key_parts[i].prefix_length;
    // No prefix was written for this part, so it keeps the 0 set above.
    if (length <= 0) continue;
    if (def.primary) return Error(Unsupported("a prefix length in a PRIMARY KEY"));
    auto column = std::ranges::find_if(columns, [&](const mem::Column& c) {
      return common::EqualsIgnoreCase(c.name, def.columns[i]);
    });
    if (column == columns.end()) continue;  // the key's own check names it
    const bool is_string = std::ranges::any_of(kStrings, [&](std::string_view t) {
      return common::EqualsIgnoreCase(column->type, t);
    });
    // CHAR, VARCHAR, BINARY and VARBINARY declare their length; TEXT and
    // BLOB are not bounded here.
    const bool declared = column->length > 0 && (common::EqualsIgnoreCase(column->type, "CHAR") ||
                                                  common::EqualsIgnoreCase(column->type, "VARCHAR") ||
                                                  common::EqualsIgnoreCase(column->type, "BINARY") ||
                                                  common::EqualsIgnoreCase(column->type, "VARBINARY"));
    // Refuses a prefix on a non-string such as an INT, and one longer than the declared length.
    // TEXT and BLOB skip the length comparison, but the last test still applies to them and keeps
    // the cast to 32 bits below from cutting the number.
    if (!is_string || (declared && length > column->length) ||
        length > std::numeric_limits<uint32_t>::max()) {
      return Error(ErrorKind::kWrongSubKey,
                   "Incorrect prefix key; the used key part isn't a string, the used length is "
                   "longer than the key part, or the storage engine doesn't support unique "
                   "prefix keys");
    }
    // A prefix covering the full declared length is the same as no prefix, so it is stored as 0.
    if (declared && length == column->length) continue;
    out[i] = static_cast<uint32_t>(length);
  }
  return out;
}

// Finds a base table by its possibly qualified name. The out names may be null and are written
// only on success, so a caller must not read them after an error.
common::Result<std::shared_ptr<mem::Table>> ResolveTable(const StatementContext& ctx,
                                                         std::string_view qualified,
                                                         std::string* db_out,
                                                         std::string* table_out) {
  auto [db, table] = SplitQualifiedName(qualified, ctx.database);
  if (db.empty()) return Error(ErrorKind::kNoDatabaseSelected, "No database selected");
  if (table.empty()) return Error(ErrorKind::kWrongTableName, "Incorrect table name ''");
  // The lock comes before the lookup: taken afterwards, the table could be dropped or replaced
  // between being found and being locked.
  RETURN_IF_ERROR(ctx.LockTable(db, table));
  auto found = ctx.catalog->GetTable(db, table);
  if (!found.has_value()) {
    // Views are asked about only once the table is known to be missing. The distinct kWrongObject
    // matters, because ResolveWriteTarget recognises a view by it.
    if (found.error().kind() == ErrorKind::kUnknownTable &&
        views::DefaultViewRegistry().Get(db, table) != nullptr) {
      return Error(ErrorKind::kWrongObject, fmt::format("'{}.{}' is not BASE TABLE", db, table));
    }
    if (found.error().kind() == ErrorKind::kUnknownTable) {
      return Error(ErrorKind::kUnknownTable,
                   fmt::format("Table '{}.{}' doesn't exist", db, table));
    }
    return Error(found.error());
  }
  if (db_out != nullptr) *db_out = db;
  if (table_out != nullptr) *table_out = table;
  return *found;
}

// ResolveTable for statements that change rows. Only the view error is reworded: an INSERT into
// view v reports "The target table v of the INSERT is not updatable", with the name unqualified.
// Other errors pass through unchanged.
common::Result<std::shared_ptr<mem::Table>> ResolveWriteTarget(const StatementContext& ctx,
                                                               std::string_view qualified,
                                                               std::string_view verb,
                                                               std::string* db_out,
                                                               std::string* table_out) {
  auto found = ResolveTable(ctx, qualified, db_out, table_out);
  if (!found.has_value() && found.error().kind() == ErrorKind::kWrongObject) {
    return Error(ErrorKind::kViewNotUpdatable,
                 fmt::format("The target table {} of the {} is not updatable",
                             SplitQualifiedName(qualified, ctx.database).second, verb));
  }
  return found;
}

// Tries the create and reads the error instead of asking first whether the name exists, which
// would leave a gap for another session to take it. With IF NOT EXISTS an existing database is a
// success that changes nothing, marked by found_existing and without the affected row of a real
// create.
HandlerResult ExecuteCreateDatabase(StatementContext& ctx, const p::CreateDatabaseStatement& s) {
  auto made = ctx.catalog->CreateDatabase(s.name, Who(ctx));
  if (!made.has_value()) {
    if (made.error().kind() == ErrorKind::kDatabaseExists && s.if_not_exists) {
      ctx.found_existing = true;
      return Result(ExecResult{});
    }
    if (made.error().kind() == ErrorKind::kDatabaseExists) {
      return Error(ErrorKind::kDatabaseExists,
                   fmt::format("Can't create database '{}'; database exists", s.name));
    }
    return Error(made.error());
  }
  return Result(ExecResult{.affected_rows = 1});
}

HandlerResult ExecuteDropDatabase(StatementContext& ctx, const p::DropDatabaseStatement& s) {
  // A missing database comes back as false, not as an error, so IF EXISTS excuses only that case;
  // real failures return from here.
  ASSIGN_OR_RETURN(bool dropped, ctx.catalog->DropDatabase(s.name, Who(ctx), ctx.aside));
  if (!dropped && !s.if_exists) {
    return Error(ErrorKind::kCantDropDatabase,
                 fmt::format("Can't drop database '{}'; database doesn't exist", s.name));
  }
  return Result(ExecResult{});
}

namespace {

// The checks of a CREATE TABLE's definition before anything is made: those
// ALTER TABLE makes of the table it ends with (CheckTableDefinition), one
// primary key at most, FULLTEXT and SPATIAL refused, and the columns a
// FOREIGN KEY names there (its reference is not kept).
Status CheckCreateDefinition(const p::CreateTableStatement& s,
                             const std::vector<mem::Column>& columns) {
  std::vector<KeyShape> keys;
  std::vector<mem::IndexDef> named;  // the names taken so far, for unnamed keys
  // Records a key under the name it will carry. Unnamed keys are named against those added before,
  // so a UNIQUE column a followed by KEY (a) gives a and a_2. A written name is kept even if
  // taken, so that CheckTableDefinition sees both and not a quietly renamed key.
  auto add = [&](const p::IndexDef& def) {
    std::string key_name = def.primary        ? std::string(mem::kPrimaryIndexName)
                           : def.name.empty() ? IndexNameFor(def, named)
                                              : def.name;
    named.push_back({key_name, {}, false});
    keys.push_back({std::move(key_name), def.columns});
  };
  size_t primaries = 0;
  // Each flagged column counts as its own primary key, so two columns marked PRIMARY KEY are
  // refused, while one table-level PRIMARY KEY (a, b) counts once.
  for (const mem::Column& c : columns) {
    if (!c.primary_key) continue;
    ++primaries;
    p::IndexDef def;
    def.primary = true;
    def.columns = {c.name};
    add(def);
  }
  // Uses the same filter and order as the column_unique loop in ExecuteCreateTable, so generated
  // names agree. Keep the two in step. A column that is also the primary key gets no second index.
  for (const mem::Column& c : columns) {
    if (!c.unique || c.primary_key) continue;
    p::IndexDef def;
    def.columns = {c.name};
    add(def);
  }
  for (const p::IndexDef& idx : s.indexes) {
    if (idx.full_text || idx.spatial) return Unsupported("FULLTEXT and SPATIAL indexes");
    RETURN_IF_ERROR(CheckIdentifierLength(idx.name));
    // Must precede add(), because naming an unnamed key reads its first column.
    if (idx.columns.empty()) return Status(ErrorKind::kInvalidArgument, "index without columns");
    if (idx.primary) ++primaries;
    add(idx);
  }
  if (primaries > 1) return Status(ErrorKind::kMultiplePrimaryKey, "Multiple primary key defined");
  RETURN_IF_ERROR(CheckTableDefinition(columns, keys));
  // The lengths are thrown away here; the call is made so that a bad prefix fails before the table
  // exists. It follows CheckTableDefinition because KeyPrefixLengths skips columns it cannot find.
  for (const p::IndexDef& idx : s.indexes) {
    auto prefixes = KeyPrefixLengths(idx, columns);
    if (!prefixes.has_value()) return prefixes.error();
  }
  for (const p::ForeignKeyConstraint& fk : s.foreign_keys) {
    for (const std::string& col : fk.columns) {
      if (std::ranges::none_of(columns, [&](const mem::Column& c) {
            return common::EqualsIgnoreCase(c.name, col);
          })) {
        return Status(ErrorKind::kKeyColumnMissing,
                      fmt::format("Key column '{}' doesn't exist in table", col));
      }
    }
  }
  return Status::OK();
}

}  // namespace

HandlerResult ExecuteCreateTable(StatementContext& ctx, const p::CreateTableStatement& s) {
  if (s.table == nullptr || s.table->Table().empty()) {
    return Error(ErrorKind::kWrongTableName, "Incorrect table name ''");
  }
  // FOREIGN KEY clauses are checked for their columns and not kept: tables
  // here enforce no references (as an engine without foreign keys does).
  std::string db = s.table->Database().empty() ? ctx.database : std::string(s.table->Database());
  if (db.empty()) return Error(ErrorKind::kNoDatabaseSelected, "No database selected");
  const std::string name(s.table->Table());
  if (views::DefaultViewRegistry().Get(db, name) != nullptr) {
    // A view holds the name.
    if (s.if_not_exists) {
      ctx.found_existing = true;
      return Result(ExecResult{});
    }
    return Error(ErrorKind::kTableExists, fmt::format("Table '{}' already exists", name));
  }
  std::vector<mem::Column> columns;
  // Every column is converted before the catalog is changed, so the first bad one ends the
  // statement with nothing to undo.
  for (const p::ColumnDef& def : s.columns) {
    ASSIGN_OR_RETURN(mem::Column c, ToColumn(ctx, def));
    columns.push_back(std::move(c));
  }
  RETURN_IF_ERROR(CheckCreateDefinition(s, columns));
  // The secondary indexes, a column-level UNIQUE first (an index of its
  // own, named after its column: the flag on the column alone enforces
  // nothing), then the table-level keys in the order written.
  std::vector<p::IndexDef> column_unique;
  for (const mem::Column& c : columns) {
    if (!c.unique || c.primary_key) continue;
    p::IndexDef def;
    def.columns = {c.name};
    def.unique = true;
    column_unique.push_back(std::move(def));
  }
  // Holds pointers into column_unique and the statement. They are taken only once column_unique is
  // complete, since a later push_back could move its elements and leave them dangling.
  std::vector<const p::IndexDef*> secondary;
  for (const p::IndexDef& def : column_unique) secondary.push_back(&def);
  for (const p::IndexDef& idx : s.indexes) {
    if (!idx.primary) {
      secondary.push_back(&idx);
      continue;
    }
    // The primary key is not added as a secondary index but written onto the columns, which must
    // happen before CreateTable receives them. PRIMARY KEY (a, b DESC) marks both columns as key
    // and NOT NULL, and b as descending.
    const std::vector<bool> directions = KeyDirections(idx);
    for (size_t part = 0; part < idx.columns.size(); ++part) {
      // The result is used without an end check, so this depends on CheckCreateDefinition having
      // already refused key columns the table lacks.
      auto it = std::find_if(columns.begin(), columns.end(), [&](const mem::Column& c) {
        return common::EqualsIgnoreCase(c.name, idx.columns[part]);
      });
      it->primary_key = true;
      it->not_null = true;
      it->primary_key_desc = directions[part];
    }
  }
  Status made = ctx.catalog->CreateTable(db, name, columns, Who(ctx));
  // An existing table returns here in every case, so the index and counter steps below, and their
  // DropTable on failure, touch only a table this statement made.
  if (!made.ok()) {
    if (made.kind() == ErrorKind::kTableExists && s.if_not_exists) {
      ctx.found_existing = true;
      return Result(ExecResult{});
    }
    if (made.kind() == ErrorKind::kTableExists) {
      return Error(ErrorKind::kTableExists, fmt::format("Table '{}' already exists", name));
    }
    return Error(made);
  }
  // AUTO_INCREMENT of 0 or 1 counts as not given, which lets a table without secondary keys finish
  // at once.
  bool first_value = s.auto_increment.has_value() && *s.auto_increment > 1;
  if (secondary.empty() && !first_value) return Result(ExecResult{});
  ASSIGN_OR_RETURN(auto table, ctx.catalog->GetTable(db, name));
  for (const p::IndexDef* idx : secondary) {
    // The table's index list is read afresh each time round, so a name given to one key is taken
    // for the next.
    mem::IndexDef def{IndexNameFor(*idx, table->GetIndexDefs()), idx->columns, idx->unique,
                      KeyDirections(*idx)};
    ASSIGN_OR_RETURN(def.prefix_lengths, KeyPrefixLengths(*idx, columns));
    Status s2 = table->CreateIndex(def);
    // The half-built table is removed so the statement leaves all or nothing. The drop's own
    // result is ignored because the index error is the one to report.
    if (!s2.ok()) {
      (void)ctx.catalog->DropTable(db, name, Who(ctx));
      return Error(s2);
    }
  }
  if (first_value) {
    // AUTO_INCREMENT=n: the table hands out n next (a restored dump never
    // hands out an id again); the counter is kept in the schema file.
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // Clamped before the cast: 18446744073709551615 becomes 9223372036854775807, where a bare cast
    // would give -1.
    table->SetNextAutoIncrement(static_cast<int64_t>(std::min(*s.auto_increment, kMax)));
    if (Status saved = table->Save(); !saved.ok()) {
      (void)ctx.catalog->DropTable(db, name, Who(ctx));
      return Error(saved);
    }
  }
  return Result(ExecResult{});
}

// Joins the names with commas and no spaces inside one pair of quotes: d.a and d.b give Unknown
// table 'd.a,d.b'.
Status UnknownTables(const std::vector<std::string>& missing) {
  std::string names;
  for (const std::string& m : missing) {
    if (!names.empty()) names.push_back(',');
    names += m;
  }
  return Status(ErrorKind::kBadTable, fmt::format("Unknown table '{}'", names));
}

// Leaves ctx alone when nothing was dropped, so a plain failure sets no log text. `verb` must end
// in a space, as the names are written straight after it.
void LogPartialDrop(StatementContext& ctx, std::string_view verb,
                    const std::vector<std::string>& dropped) {
  if (dropped.empty()) return;
  std::string text(verb);
  p::JoinList(text, dropped, [](std::string& out, const std::string& name) {
    p::WriteJoinedName(out, name);
  });
  ctx.binlog_text = std::move(text);
  ctx.log_failure = true;
}

HandlerResult ExecuteDropTable(StatementContext& ctx, const p::DropTableStatement& s) {
  if (s.table_names.empty()) return Error(ErrorKind::kWrongTableName, "Incorrect table name ''");
  if (s.temporary) {
    // No session holds temporary tables (CREATE TEMPORARY TABLE is
    // refused), so every name is unknown; a permanent table of the same
    // name is never touched.
    for (const std::string& qualified : s.table_names) {
      auto [db, table] = SplitQualifiedName(qualified, ctx.database);
      if (db.empty()) return Error(ErrorKind::kNoDatabaseSelected, "No database selected");
      // Stops at the first name, unlike the permanent case below, which gathers all missing names;
      // with IF EXISTS the statement succeeds having done nothing.
      if (!s.if_exists) {
        return Error(ErrorKind::kBadTable, fmt::format("Unknown table '{}.{}'", db, table));
      }
    }
    return Result(ExecResult{});
  }
  // Every table that exists is dropped; the missing ones are named in one
  // ERR 1051 after. A statement that dropped some and then failed is
  // logged as the DROP of what it dropped.
  std::vector<std::string> dropped_names;
  std::vector<std::string> missing;
  // Error exits from here on must go through fail: a bare return, or a macro that returns, would
  // skip recording the tables already dropped. It reads dropped_names when called, not when
  // defined.
  auto fail = [&](Status error) -> HandlerResult {
    LogPartialDrop(ctx, "DROP TABLE ", dropped_names);
    return Error(std::move(error));
  };
  for (const std::string& qualified : s.table_names) {
    auto [db, table] = SplitQualifiedName(qualified, ctx.database);
    if (db.empty()) return fail(Status(ErrorKind::kNoDatabaseSelected, "No database selected"));
    // A table's triggers go with it, before it: a trigger whose file
    // cannot be removed stops the drop with the table still there.
    if (ctx.catalog->GetTable(db, table).has_value()) {
      if (Status st = DropTriggersOf(ctx, db, table); !st.ok()) return fail(std::move(st));
    }
    auto dropped = ctx.catalog->DropTable(db, table, Who(ctx), ctx.aside);
    // The catalog reports a missing table in three ways: an unknown database, an unknown table, or
    // a successful false. All are treated alike.
    bool is_missing = !dropped.has_value()
                          ? dropped.error().kind() == ErrorKind::kUnknownDatabase ||
                                dropped.error().kind() == ErrorKind::kUnknownTable
                          : !*dropped;
    // Any other error stops the loop, so later names are not tried.
    if (!dropped.has_value() && !is_missing) return fail(dropped.error());
    if (is_missing) {
      // Reported with the resolved database, so a missing t in database d appears as d.t even if
      // written bare. IF EXISTS drops it from the report.
      if (!s.if_exists) missing.push_back(db + "." + table);
      continue;
    }
    dropped_names.push_back(qualified);
  }
  if (!missing.empty()) return fail(UnknownTables(missing));
  return Result(ExecResult{});
}

HandlerResult ExecuteTruncateTable(StatementContext& ctx, const p::TruncateTableStatement& s) {
  ASSIGN_OR_RETURN(auto table, ResolveTable(ctx, s.table_name));
  // Without a place to set files aside the rows are cleared in the table itself and there is no
  // put back. Otherwise the table object is swapped for an empty copy.
  if (ctx.aside == nullptr) {
    RETURN_IF_ERROR(table->Truncate());
    return Result(ExecResult{});
  }
  // The old files wait aside for the log's write; a put back files the
  // old table again with its rows.
  std::shared_ptr<mem::Storage> storage = ctx.catalog->GetDatabase(table->db_name());
  if (storage == nullptr) {
    return Error(ErrorKind::kUnknownTable,
                 fmt::format("Table '{}.{}' doesn't exist", table->db_name(), table->name()));
  }
  ASSIGN_OR_RETURN(std::shared_ptr<mem::Table> old,
                   storage->SetTableAside(table->name(), *ctx.aside));
  if (old == nullptr) {
    return Error(ErrorKind::kUnknownTable,
                 fmt::format("Table '{}.{}' doesn't exist", table->db_name(), table->name()));
  }
  // Registered before the empty copy is filed, so a failure on the next line can still be undone.
  // The lambda holds both shared pointers, which keeps the storage and the old table alive as long
  // as it may run.
  ctx.aside->OnPutBack([storage, old] { storage->RefileTable(old); });
  RETURN_IF_ERROR(storage->FileEmptyCopy(*old, *ctx.aside));
  return Result(ExecResult{});
}

// CREATE INDEX i ON t (...) is ALTER TABLE t ADD INDEX i (...): one path
// checks the key columns (1072) and the index name (1061) and keeps the
// bookkeeping rows in step.
HandlerResult ExecuteCreateIndex(StatementContext& ctx, const p::CreateIndexStatement& s) {
  // Refused here because the index definition built below does not carry these two flags, and
  // ALTER would take it for an ordinary index.
  if (s.full_text || s.spatial) return Error(Unsupported("FULLTEXT and SPATIAL indexes"));
  p::AlterTableStatement alter;
  alter.table_name = s.table_name;
  p::AlterTableAction& action = alter.actions.emplace_back();
  action.action_type = p::AlterTableActionType::kAddIndex;
  action.index = std::make_unique<p::IndexDef>();
  action.index->name = s.index_name;
  action.index->unique = s.unique;
  action.index->columns = s.columns;
  // key_parts holds the descending flags and prefix lengths; without it, a(5) DESC would become an
  // ascending key on the whole column.
  action.index->key_parts = s.key_parts;
  return ExecuteAlterTable(ctx, alter);
}

// DROP INDEX i ON t is ALTER TABLE t DROP INDEX i: one path keeps the
// columns' UNIQUE flags and the bookkeeping rows in step.
HandlerResult ExecuteDropIndex(StatementContext& ctx, const p::DropIndexStatement& s) {
  p::AlterTableStatement alter;
  alter.table_name = s.table_name;
  p::AlterTableAction& action = alter.actions.emplace_back();
  action.action_type = p::AlterTableActionType::kDropIndex;
  action.index_name = s.index_name;
  // The result is returned untouched, so an index name the table lacks is reported just as ALTER
  // TABLE reports it.
  return ExecuteAlterTable(ctx, alter);
}

}  // namespace brenvik::sql::executor::statements
