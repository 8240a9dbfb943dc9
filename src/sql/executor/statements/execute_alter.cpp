/*
 * Carries out parsed ALTER TABLE and RENAME TABLE statements against the catalog. For an ALTER,
 * StartPlan copies the table's columns and indexes into a Plan, PlanAction applies the actions to
 * it in written order, so that a later action sees what the earlier ones left, and
 * CheckPlannedTable judges the end state. ExecuteAlterTable then adds the value conversion and
 * hands the change to the catalog, directly or through ChangeTableAside when the context has an
 * aside unit, on which the undo steps are registered. ExecuteRenameTable needs no plan: it
 * resolves the names and passes them on in one batch.
 */
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "common/ascii.h"
#include "common/logger.h"
#include "sql/executor/access/privileges.h"
#include "sql/executor/statements/definition_limits.h"
#include "sql/executor/statements/handlers.h"
#include "sql/executor/statements/value_check.h"
#include "sql/expr/compiled_expr.h"
#include "views/view_registry.h"

// ALTER TABLE and RENAME TABLE. Every action of an ALTER TABLE is checked
// and planned on a copy of the table's shape first; the storage engine then
// rebuilds the table once (Table::ChangeSchema), so a failing statement
// changes nothing. A RENAME TO runs after the rebuild.
namespace brenvik::sql::executor::statements {

using common::Error;
using common::ErrorKind;
using common::Status;
namespace p = parser;
namespace mem = storage::memory;
using access::SplitQualifiedName;

namespace {

using Action = p::AlterTableActionType;

// The session's user and host, handed to the catalog with table changes and renames.
metadata::Requester Who(const StatementContext& ctx) { return {ctx.user, ctx.host}; }


Status CantDrop(std::string_view name) {
  return Status(ErrorKind::kCantDropField,
                fmt::format("Can't DROP '{}'; check that column/key exists", name));
}

// The table's shape as the actions change it.
struct Plan {
  std::string table;  // for messages
  // `columns`, `sources` and `fills` run in parallel: entry i of each belongs to column i. A
  // source is the column's name in the stored table, empty for a column this statement adds; a
  // fill is the value such an added column takes in existing rows. After StartPlan, columns come
  // and go through Insert and Erase, which keep the three in step.
  mem::Table::SchemaChange change;
  std::set<std::string> converted;  // lower-cased new names whose values are re-checked
  std::optional<std::string> rename_to;
  bool rebuild = false;  // some action changes columns or indexes

  // Matches regardless of case. The index holds until the next Insert or Erase, which shift the
  // columns behind it.
  std::optional<size_t> Find(std::string_view name) const {
    for (size_t i = 0; i < change.columns.size(); ++i) {
      if (common::EqualsIgnoreCase(change.columns[i].name, name)) return i;
    }
    return std::nullopt;
  }
  common::Result<size_t> FindOrFail(std::string_view name) const {
    if (std::optional<size_t> i = Find(name)) return *i;
    return Error(ErrorKind::kUnknownColumn,
                 fmt::format("Unknown column '{}' in '{}'", name, table));
  }
  bool HasPrimaryKey() const {
    return std::ranges::any_of(change.columns, [](const mem::Column& c) { return c.primary_key; });
  }
  // The primary key is kept as flags on the columns, so it is added here as an entry with its name
  // and no columns. That is enough for the callers, which look for names already taken.
  std::vector<mem::IndexDef> AllIndexes() const {
    std::vector<mem::IndexDef> all = change.indexes;
    if (HasPrimaryKey()) all.push_back({std::string(mem::kPrimaryIndexName), {}, true});
    return all;
  }
  void Insert(size_t at, mem::Column c, std::string source, mem::Value fill) {
    change.columns.insert(change.columns.begin() + at, std::move(c));
    change.sources.insert(change.sources.begin() + at, std::move(source));
    change.fills.insert(change.fills.begin() + at, std::move(fill));
  }
  void Erase(size_t at) {
    change.columns.erase(change.columns.begin() + at);
    change.sources.erase(change.sources.begin() + at);
    change.fills.erase(change.fills.begin() + at);
  }
  // Index columns named `from` are renamed to `to`; empty `to` removes
  // them, and an index left without columns goes.
  void RenameInIndexes(std::string_view from, const std::string& to) {
    for (mem::IndexDef& def : change.indexes) {
      // Both lists may be shorter than `columns` (AddUniqueFor leaves them out), so they are
      // padded first with ascending order and no prefix; the erases below would otherwise reach
      // past their ends.
      def.descending.resize(def.columns.size(), false);
      def.prefix_lengths.resize(def.columns.size(), 0);
      // `i` stands still after an erase, since the next column has moved into its place. Dropping
      // a from (a, b DESC) erases position 0 of the three lists and leaves (b DESC).
      for (size_t i = 0; i < def.columns.size();) {
        if (!common::EqualsIgnoreCase(def.columns[i], from)) {
          ++i;
        } else if (to.empty()) {
          const auto at = static_cast<std::ptrdiff_t>(i);
          def.columns.erase(def.columns.begin() + at);
          def.descending.erase(def.descending.begin() + at);
          def.prefix_lengths.erase(def.prefix_lengths.begin() + at);
        } else {
          def.columns[i++] = to;
        }
      }
    }
    std::erase_if(change.indexes, [](const mem::IndexDef& d) { return d.columns.empty(); });
  }
};

// The value a NOT NULL column without DEFAULT takes in existing rows: the
// type's zero.
expr::Value ImplicitValue(const mem::Column& c, const p::ColumnType& type) {
  // Types that no branch names, and an ENUM without members, fall through to the empty string.
  // Callers pass the result through CheckColumnValue before using it as a fill.
  const std::string t = common::ToUpperAscii(c.type);
  static const std::set<std::string> kInts = {"INT", "INTEGER", "TINYINT", "SMALLINT",
                                              "MEDIUMINT", "BIGINT", "BIT", "BOOL",
                                              "BOOLEAN", "YEAR", "SERIAL"};
  if (kInts.contains(t)) return expr::Value::Int(0);
  if (t == "FLOAT" || t == "DOUBLE" || t == "REAL" || t == "DECIMAL" || t == "NUMERIC" ||
      t == "DEC" || t == "FIXED") {
    return expr::Value::Int(0);
  }
  if (t == "DATE") return expr::Value::String("0000-00-00");
  if (t == "DATETIME" || t == "TIMESTAMP") return expr::Value::String("0000-00-00 00:00:00");
  if (t == "TIME") return expr::Value::String("00:00:00");
  // ENUM('s','m') gives 's', the first member.
  if (t == "ENUM" && !type.members.empty()) return expr::Value::String(type.members.front());
  return expr::Value::String("");
}

// Where a column goes: FIRST, AFTER c, or `fallback`.
common::Result<size_t> Position(const Plan& plan, const p::AlterTableAction& a, size_t fallback) {
  // The result is an index to insert at, counted in the plan as it stands: with columns a, b, c,
  // AFTER b gives 1 + 1 = 2, between b and c. AFTER the last column gives the size of the list,
  // which Insert treats as an append.
  if (a.first) return 0;
  if (a.after_column.empty()) return fallback;
  ASSIGN_OR_RETURN(size_t after, plan.FindOrFail(a.after_column));
  return after + 1;
}

// Callers dereference plan.Find for the same names later and rely on this check having passed.
// Columns added earlier in the statement count as present, dropped ones do not.
Status CheckKeyColumns(const Plan& plan, const std::vector<std::string>& columns) {
  if (columns.empty()) return Status(ErrorKind::kInvalidArgument, "index without columns");
  for (const std::string& col : columns) {
    if (!plan.Find(col)) {
      return Status(ErrorKind::kKeyColumnMissing,
                    fmt::format("Key column '{}' doesn't exist in table", col));
    }
  }
  return Status::OK();
}

// A column-level UNIQUE builds a unique index of its own, unless one over
// exactly that column is there already.
Status AddUniqueFor(Plan& plan, const mem::Column& c) {
  if (!c.unique || c.primary_key) return Status::OK();
  // A second MODIFY ... UNIQUE of a column finds the index made by the first and adds no other. A
  // unique index over (a, b) does not count, as it lets values of a repeat.
  if (std::ranges::any_of(plan.change.indexes, [&](const mem::IndexDef& d) {
        return d.unique && d.columns.size() == 1 && common::EqualsIgnoreCase(d.columns[0], c.name);
      })) {
    return Status::OK();
  }
  p::IndexDef def;
  def.columns = {c.name};
  plan.change.indexes.push_back({IndexNameFor(def, plan.AllIndexes()), {c.name}, true});
  return Status::OK();
}

Status PlanAddColumn(const StatementContext& ctx, Plan& plan, const p::AlterTableAction& a) {
  if (a.column == nullptr) return Status(ErrorKind::kInvalidArgument, "column without definition");
  ASSIGN_OR_RETURN(mem::Column c, ToColumn(ctx, *a.column));
  if (plan.Find(c.name)) {
    return Status(ErrorKind::kDuplicateColumn, fmt::format("Duplicate column name '{}'", c.name));
  }
  if (c.primary_key && plan.HasPrimaryKey()) {
    return Status(ErrorKind::kMultiplePrimaryKey, "Multiple primary key defined");
  }
  // The fill for existing rows: the current time, the declared default, or the type's zero for NOT
  // NULL. It stays empty for a column without a default that is nullable or AUTO_INCREMENT.
  mem::Value fill;
  if (c.default_now) {
    // The time is read once, while planning, so existing rows all get the same one.
    fill = mem::Value(TimeForColumn(CurrentTimeText(ctx.eval, 6), c));
  } else if (a.column->default_value != nullptr) {
    ASSIGN_OR_RETURN(fill, CheckColumnValue(c, expr::FromStoredValue(c.default_value), 1, true));
  } else if (c.not_null && !c.auto_increment) {
    ASSIGN_OR_RETURN(fill, CheckColumnValue(c, ImplicitValue(c, a.column->type), 1, true));
  }
  ASSIGN_OR_RETURN(size_t at, Position(plan, a, plan.change.columns.size()));
  // `c` is copied, not moved, because AddUniqueFor still reads it.
  plan.Insert(at, c, "", std::move(fill));
  return AddUniqueFor(plan, c);
}

Status PlanDropColumn(Plan& plan, const p::AlterTableAction& a) {
  std::optional<size_t> i = plan.Find(a.column_name);
  if (!i) return CantDrop(a.column_name);
  // Counted at this point of the action list: on a table whose one column is a, `ADD b INT, DROP
  // a` passes and `DROP a, ADD b INT` is refused.
  if (plan.change.columns.size() == 1) {
    return Status(ErrorKind::kCantRemoveAllFields,
                  "You can't delete all columns with ALTER TABLE; use DROP TABLE instead");
  }
  // Has to come before Erase, as the name is passed as a view into the column that Erase removes.
  // Primary key membership goes with the column itself; other columns of the key keep their flags.
  plan.RenameInIndexes(plan.change.columns[*i].name, "");
  plan.Erase(*i);
  return Status::OK();
}

// MODIFY (old name = the definition's) and CHANGE.
Status PlanReplaceColumn(const StatementContext& ctx, Plan& plan, const p::AlterTableAction& a,
                         std::string_view old_name) {
  if (a.column == nullptr) return Status(ErrorKind::kInvalidArgument, "column without definition");
  ASSIGN_OR_RETURN(size_t i, plan.FindOrFail(old_name));
  ASSIGN_OR_RETURN(mem::Column c, ToColumn(ctx, *a.column));
  // A column may keep its own name or change its case; only a clash with another column is
  // refused.
  if (std::optional<size_t> other = plan.Find(c.name); other && *other != i) {
    return Status(ErrorKind::kDuplicateColumn, fmt::format("Duplicate column name '{}'", c.name));
  }
  // A copy, because the old name is still needed after Erase has removed the original.
  const mem::Column old = plan.change.columns[i];
  if (c.primary_key && !old.primary_key && plan.HasPrimaryKey()) {
    return Status(ErrorKind::kMultiplePrimaryKey, "Multiple primary key defined");
  }
  // The column stays in the primary key it belongs to, in its direction.
  if (!c.primary_key && old.primary_key) c.primary_key_desc = old.primary_key_desc;
  // A definition without PRIMARY KEY does not take the column out of the key: after `MODIFY id
  // BIGINT` a key column id is still in the key and, by the next line, still NOT NULL.
  c.primary_key = c.primary_key || old.primary_key;
  c.not_null = c.not_null || c.primary_key;
  std::string source = plan.change.sources[i];
  mem::Value fill = plan.change.fills[i];
  // The column is taken out before its new place is worked out, so positions count the remaining
  // columns. With a, b, c, `MODIFY a ... AFTER c` finds c at 1 and inserts at 2, giving b, c, a.
  // Without FIRST or AFTER the fallback i puts it back where it was. AFTER the column's own
  // unchanged name fails as an unknown column.
  plan.Erase(i);
  plan.RenameInIndexes(old.name, c.name);
  ASSIGN_OR_RETURN(size_t at, Position(plan, a, i));
  // A stored column has its values converted during the rebuild. A column added earlier in this
  // statement has no stored values, so its fill is fitted to the new definition here; an empty
  // fill is left as it is.
  if (!source.empty()) {
    plan.converted.insert(common::ToLowerAscii(c.name));
  } else if (!std::holds_alternative<std::monostate>(fill)) {
    ASSIGN_OR_RETURN(fill, CheckColumnValue(c, expr::FromStoredValue(fill), 1, true));
  }
  plan.Insert(at, c, std::move(source), std::move(fill));
  return AddUniqueFor(plan, c);
}

Status PlanRenameColumn(Plan& plan, const p::AlterTableAction& a) {
  RETURN_IF_ERROR(CheckIdentifierLength(a.new_column_name));
  ASSIGN_OR_RETURN(size_t i, plan.FindOrFail(a.column_name));
  if (std::optional<size_t> other = plan.Find(a.new_column_name); other && *other != i) {
    return Status(ErrorKind::kDuplicateColumn,
                  fmt::format("Duplicate column name '{}'", a.new_column_name));
  }
  // Has to come before the assignment below: the old name is a view into the very string that is
  // overwritten there. The entry in `sources` is left alone, as it must go on naming the column of
  // the stored table.
  plan.RenameInIndexes(plan.change.columns[i].name, a.new_column_name);
  plan.change.columns[i].name = a.new_column_name;
  return Status::OK();
}

Status PlanDefault(const StatementContext& ctx, Plan& plan, const p::AlterTableAction& a) {
  ASSIGN_OR_RETURN(size_t i, plan.FindOrFail(a.column_name));
  mem::Column& c = plan.change.columns[i];
  // SET DEFAULT without a value counts as DROP DEFAULT. Both fields are cleared because a
  // current-time default is flagged in `default_now`, apart from `default_value`.
  if (a.action_type == Action::kAlterColumnDropDefault || a.default_value == nullptr) {
    c.default_value = mem::Value{};
    c.default_now = false;
    return Status::OK();
  }
  // Changes the definition alone: the column is not entered in `converted`, and its fill stays
  // what it was.
  return SetColumnDefault(ctx, c, *a.default_value);
}

Status PlanAddPrimaryKey(Plan& plan, const p::IndexDef& key) {
  if (plan.HasPrimaryKey()) {
    return Status(ErrorKind::kMultiplePrimaryKey, "Multiple primary key defined");
  }
  RETURN_IF_ERROR(CheckKeyColumns(plan, key.columns));
  p::IndexDef primary_key;
  primary_key.primary = true;
  primary_key.columns = key.columns;
  primary_key.key_parts = key.key_parts;
  // Called for its refusals; the lengths it returns are not kept. The copy above sets `primary`
  // itself, so the check is the same whether the key came by ADD PRIMARY KEY or ADD INDEX.
  if (auto prefixes = KeyPrefixLengths(primary_key, plan.change.columns); !prefixes.has_value()) {
    return prefixes.error();
  }
  const std::vector<bool> directions = KeyDirections(key);
  // Key order follows the table's column order here.
  for (size_t part = 0; part < key.columns.size(); ++part) {
    // PRIMARY KEY (b, a) on a table with columns a, b flags both and is thus kept as (a, b), each
    // column with the direction written for it.
    mem::Column& c = plan.change.columns[*plan.Find(key.columns[part])];
    c.primary_key = true;
    c.primary_key_desc = directions[part];
    c.not_null = true;
  }
  return Status::OK();
}

Status PlanDropPrimaryKey(Plan& plan) {
  if (!plan.HasPrimaryKey()) return CantDrop(mem::kPrimaryIndexName);
  // NOT NULL stays on the columns, even where the key had brought it.
  for (mem::Column& c : plan.change.columns) c.primary_key = c.primary_key_desc = false;
  return Status::OK();
}

Status PlanAddIndex(Plan& plan, const p::IndexDef* index) {
  if (index == nullptr) return Status(ErrorKind::kInvalidArgument, "index without columns");
  if (index->full_text || index->spatial) return Unsupported("FULLTEXT and SPATIAL indexes");
  if (index->primary) return PlanAddPrimaryKey(plan, *index);
  RETURN_IF_ERROR(CheckIdentifierLength(index->name));
  RETURN_IF_ERROR(CheckKeyColumns(plan, index->columns));
  // Taken before the new index is added. PRIMARY is among the names while the plan has a primary
  // key.
  std::vector<mem::IndexDef> taken = plan.AllIndexes();
  if (!index->name.empty() &&
      std::ranges::any_of(taken, [&](const mem::IndexDef& d) {
        return common::EqualsIgnoreCase(d.name, index->name);
      })) {
    return Status(ErrorKind::kDuplicateKeyName,
                  fmt::format("Duplicate key name '{}'", index->name));
  }
  std::vector<std::string> columns;
  for (const std::string& col : index->columns) {
    // The index stores the table's spelling of the name, whatever case the statement used.
    columns.push_back(plan.change.columns[*plan.Find(col)].name);
  }
  mem::IndexDef def{IndexNameFor(*index, taken), std::move(columns), index->unique,
                    KeyDirections(*index)};
  ASSIGN_OR_RETURN(def.prefix_lengths, KeyPrefixLengths(*index, plan.change.columns));
  plan.change.indexes.push_back(std::move(def));
  return Status::OK();
}

Status PlanDropIndex(Plan& plan, std::string_view name) {
  // StartPlan leaves the primary key out of `change.indexes`, so the search below would not find
  // it.
  if (common::EqualsIgnoreCase(name, mem::kPrimaryIndexName)) return PlanDropPrimaryKey(plan);
  auto it = std::ranges::find_if(plan.change.indexes, [&](const mem::IndexDef& d) {
    return common::EqualsIgnoreCase(d.name, name);
  });
  if (it == plan.change.indexes.end()) return CantDrop(name);
  // A column-level UNIQUE is that index: the column stops being unique
  // with it, or SHOW CREATE TABLE would bring the key back.
  if (it->unique && it->columns.size() == 1) {
    // Has to come before the erase below, which invalidates `it`.
    if (std::optional<size_t> c = plan.Find(it->columns[0])) plan.change.columns[*c].unique = false;
  }
  plan.change.indexes.erase(it);
  return Status::OK();
}

Status PlanAction(const StatementContext& ctx, Plan& plan, const p::AlterTableAction& a) {
  if (a.action_type == Action::kDisableKeys || a.action_type == Action::kEnableKeys) {
    // Every index is kept up to date by every write; there is nothing to
    // switch off or rebuild.
    return Status::OK();
  }
  // A statement with nothing but RENAME TO leaves `rebuild` unset and so skips both the check of
  // the planned table and the rebuild.
  if (a.action_type != Action::kRenameTable) plan.rebuild = true;
  switch (a.action_type) {
    case Action::kAddColumn: return PlanAddColumn(ctx, plan, a);
    case Action::kDropColumn: return PlanDropColumn(plan, a);
    case Action::kModifyColumn:
      // Without a definition an empty name is passed, and PlanReplaceColumn refuses the null
      // column before it looks at the name.
      return PlanReplaceColumn(ctx, plan, a, a.column ? a.column->name : "");
    case Action::kChangeColumn: return PlanReplaceColumn(ctx, plan, a, a.old_column_name);
    case Action::kAddIndex: return PlanAddIndex(plan, a.index.get());
    case Action::kDropIndex: return PlanDropIndex(plan, a.index_name);
    case Action::kAddPrimaryKey:
      if (a.index == nullptr) return Status(ErrorKind::kInvalidArgument, "index without columns");
      return PlanAddPrimaryKey(plan, *a.index);
    case Action::kDropPrimaryKey: return PlanDropPrimaryKey(plan);
    case Action::kRenameTable:
      // Noted for later. If a statement has several RENAME TO actions, the last one counts.
      plan.rename_to = a.new_table_name;
      return Status::OK();
    case Action::kRenameColumn: return PlanRenameColumn(plan, a);
    case Action::kAddForeignKey:
    case Action::kDropForeignKey: return Unsupported("FOREIGN KEY");
    case Action::kAlterColumnSetDefault:
    case Action::kAlterColumnDropDefault: return PlanDefault(ctx, plan, a);
    case Action::kDisableKeys:
    case Action::kEnableKeys: return Status::OK();
  }
  return Unsupported("this ALTER TABLE action");
}

Plan StartPlan(const mem::Table& table, const std::string& name) {
  Plan plan;
  plan.table = name;
  plan.change.columns = table.GetColumns();
  for (const mem::Column& c : plan.change.columns) {
    // Each column starts as its own source with an empty fill, so an unchanged plan maps the table
    // onto itself.
    plan.change.sources.push_back(c.name);
    plan.change.fills.emplace_back();
  }
  for (mem::IndexDef& def : table.GetIndexDefs()) {
    // The primary key is derived from the column flags where it is needed; kept here too, it would
    // appear twice in AllIndexes and CheckPlannedTable.
    if (def.name != mem::kPrimaryIndexName) plan.change.indexes.push_back(std::move(def));
  }
  return plan;
}

// The table the actions end with, checked as CREATE TABLE checks its
// definition: the primary key's columns in the table's order, as kept.
Status CheckPlannedTable(Plan& plan) {
  // Run once after the last action, so a state that the table merely passes through between two
  // actions is not judged here.
  std::vector<KeyShape> keys;
  KeyShape primary{std::string(mem::kPrimaryIndexName), {}};
  for (const mem::Column& c : plan.change.columns) {
    if (c.primary_key) primary.columns.push_back(c.name);
  }
  if (!primary.columns.empty()) keys.push_back(std::move(primary));
  for (const mem::IndexDef& def : plan.change.indexes) keys.push_back({def.name, def.columns});
  RETURN_IF_ERROR(CheckTableDefinition(plan.change.columns, keys));
  // A prefix stays on a string column after a MODIFY or CHANGE; one that
  // reaches the column's new length becomes the whole column.
  for (mem::IndexDef& def : plan.change.indexes) {
    if (!def.HasPrefix()) continue;
    for (size_t i = 0; i < def.columns.size(); ++i) {
      if (def.PrefixLength(i) == 0) continue;
      auto column = std::ranges::find_if(plan.change.columns, [&](const mem::Column& c) {
        return common::EqualsIgnoreCase(c.name, def.columns[i]);
      });
      if (column == plan.change.columns.end()) continue;
      // The column is presented as a one-part key of its own, its prefix capped at the column's
      // length if it has one: a prefix of 20 on a column changed to length 10 becomes min(20, 10)
      // = 10. KeyPrefixLengths then refuses it or gives the length to keep.
      p::IndexDef part;
      part.columns = {def.columns[i]};
      part.key_parts = {{static_cast<int64_t>(
                             column->length > 0
                                 ? std::min<int64_t>(def.PrefixLength(i), column->length)
                                 : def.PrefixLength(i)),
                         false}};
      ASSIGN_OR_RETURN(std::vector<uint32_t> kept, KeyPrefixLengths(part, plan.change.columns));
      def.prefix_lengths[i] = kept[0];
    }
  }
  return Status::OK();
}

// The check of RENAME TO before anything changes: the same database, a
// free name.
Status CheckRenameTarget(const StatementContext& ctx, const std::string& db,
                         const std::string& table, const std::string& target) {
  auto [new_db, new_table] = SplitQualifiedName(target, db);
  if (!common::EqualsIgnoreCase(new_db, db)) return Unsupported("RENAME TABLE across databases");
  // The table's own name, or a change of its case alone, passes before the lookup, which could
  // otherwise find the table itself.
  if (common::EqualsIgnoreCase(new_table, table)) return Status::OK();
  // Tables and views share one set of names, so a view blocks the rename as well.
  if (ctx.catalog->GetTable(db, new_table).has_value() ||
      views::DefaultViewRegistry().Get(db, new_table) != nullptr) {
    return Status(ErrorKind::kTableExists, fmt::format("Table '{}' already exists", new_table));
  }
  return Status::OK();
}

}  // namespace

namespace {

// ALTER TABLE with its old files aside until the binary log has it
// (Table::ChangeSchemaAside); a put back of the unit makes the table what
// it was, rows, keys and counters.
Status ChangeTableAside(StatementContext& ctx, const std::string& db, const std::string& name,
                        const mem::Table::SchemaChange& change) {
  // Needs a non-null `ctx.aside`, which ExecuteAlterTable checks before calling.
  std::shared_ptr<mem::Storage> storage = ctx.catalog->GetDatabase(db);
  if (storage == nullptr) {
    return Status(ErrorKind::kUnknownDatabase, fmt::format("Unknown database '{}'", db));
  }
  return ctx.catalog->ChangeTable(
      db, name,
      [&](mem::Table& t) -> Status {
        std::shared_ptr<mem::Table> old = storage->GetTable(t.name());
        if (old == nullptr) return Status(ErrorKind::kUnknownTable, "table gone");
        // Registered first: a failure after the files moved puts them back.
        ctx.aside->OnPutBack([catalog = ctx.catalog, storage, old, db] {
          // The captured shared pointers keep the old table and its storage alive while the unit
          // holds this step. The catalog's columns are set back along with the table, so that the
          // two agree again.
          storage->RefileTable(old);
          catalog->UpdateTableMetadata(db, old->name(), old->GetColumns());
        });
        ASSIGN_OR_RETURN(mem::Table::AsideChange done,
                         t.ChangeSchemaAside(change, *ctx.aside, storage->OptionsForTables()));
        // A replacement is a new table object that takes the old one's place in the storage.
        // Without one the present object stays there, and the step that undoes its change, if any,
        // joins the unit.
        if (done.replacement != nullptr) {
          storage->ReplaceTable(std::move(done.replacement));
        } else if (done.restore) {
          ctx.aside->OnPutBack(std::move(done.restore));
        }
        return Status::OK();
      },
      Who(ctx));
}

}  // namespace

HandlerResult ExecuteAlterTable(StatementContext& ctx, const p::AlterTableStatement& s) {
  std::string db, name;
  ASSIGN_OR_RETURN(auto table, ResolveTable(ctx, s.table_name, &db, &name));
  Plan plan = StartPlan(*table, name);
  for (const p::AlterTableAction& a : s.actions) RETURN_IF_ERROR(PlanAction(ctx, plan, a));
  if (plan.rebuild) RETURN_IF_ERROR(CheckPlannedTable(plan));
  if (plan.rename_to) RETURN_IF_ERROR(CheckRenameTarget(ctx, db, name, *plan.rename_to));
  // The info text counts the rows a change of column types copied (as a
  // table rebuilt row by row does); other changes copy none.
  uint64_t copied = 0;
  // Counted before the rebuild. A MODIFY of a stored column in a table of 3 rows reports 3, even
  // if the type stays the same; ADD INDEX, or a MODIFY of a column added by the same statement,
  // reports 0.
  if (plan.rebuild && !plan.converted.empty()) {
    ASSIGN_OR_RETURN(copied, table->RowCount());
  }
  if (plan.rebuild) {
    std::set<std::string> converted = plan.converted;
    ColumnPlace place{table->db_name(), table->name()};
    // Holds its own copies of the set and the place, as it is stored in the change and called from
    // the rebuild. Columns are looked up by their new name in lower case; values of columns not in
    // the set pass through unchanged, the others must fit the new definition or the error ends the
    // rebuild.
    plan.change.convert = [converted, place](const mem::Column& c, const mem::Value& v,
                                             uint64_t row) -> common::Result<mem::Value> {
      if (!converted.contains(common::ToLowerAscii(c.name))) return v;
      return CheckColumnValue(c, expr::FromStoredValue(v), row, false, &place);
    };
    // Without an aside unit the table is changed directly and no undo step is registered.
    if (ctx.aside == nullptr) {
      RETURN_IF_ERROR(ctx.catalog->ChangeTable(
          db, name, [&](mem::Table& t) { return t.ChangeSchema(plan.change); }, Who(ctx)));
    } else {
      RETURN_IF_ERROR(ChangeTableAside(ctx, db, name, plan.change));
    }
  }
  if (plan.rename_to && ctx.aside != nullptr) {
    // A put back of the change takes the renamed files too.
    auto [new_db, new_table] = SplitQualifiedName(*plan.rename_to, db);
    ASSIGN_OR_RETURN(std::vector<std::string> renamed,
                     mem::TableFilePaths(ctx.catalog->data_dir(), new_db, new_table));
    RETURN_IF_ERROR(ctx.aside->NoteMade(renamed));
    ctx.aside->OnPutBack([catalog = ctx.catalog, new_db, new_table] {
      if (std::shared_ptr<mem::Storage> storage = catalog->GetDatabase(new_db)) {
        if (std::shared_ptr<mem::Table> moved = storage->GetTable(new_table)) {
          moved->MarkDropped(true);
          (void)storage->DropTable(new_table);
        }
      }
      catalog->RemoveTableMetadata(new_db, new_table);
    });
  }
  if (plan.rename_to) {
    auto [new_db, new_table] = SplitQualifiedName(*plan.rename_to, db);
    metadata::Catalog::TableRenameRequest r{db, name, new_db, new_table};
    RETURN_IF_ERROR(ctx.catalog->RenameTables(std::span(&r, 1), Who(ctx)));
    // Triggers follow once the catalog has accepted the new name; a refused rename leaves them
    // where they are.
    RETURN_IF_ERROR(MoveTriggers(ctx, std::span(&r, 1)));
    if (ctx.aside != nullptr) {
      // Run by the unit's put back within this statement, while `ctx` lives.
      ctx.aside->OnPutBack([&ctx, back = metadata::Catalog::TableRenameRequest{
                                      new_db, new_table, db, name}] {
        // The step has no status to return, so a failure is logged and the put back goes on.
        if (Status st = MoveTriggers(ctx, std::span(&back, 1)); !st.ok()) {
          common::Log("Warning: triggers not moved back to {}.{}: {}", back.new_db,
                      back.new_table, st.message());
        }
      });
    }
  }
  // A rename alone, or ENABLE KEYS and DISABLE KEYS, reports no row counts.
  if (!plan.rebuild) return Result(ExecResult{});
  return Result(ExecResult{.affected_rows = copied, .info = RecordsInfo(copied, 0)});
}

HandlerResult ExecuteRenameTable(StatementContext& ctx, const p::RenameTableStatement& s) {
  std::vector<metadata::Catalog::TableRenameRequest> renames;
  std::vector<p::TableRename> pairs = s.renames;
  // An empty list means the statement holds its single pair in `old_name` and `new_name`.
  if (pairs.empty()) pairs.push_back({s.old_name, s.new_name});
  for (const p::TableRename& r : pairs) {
    auto [old_db, old_table] = SplitQualifiedName(r.old_name, ctx.database);
    auto [new_db, new_table] = SplitQualifiedName(r.new_name, ctx.database);
    // Names are all resolved before the first rename, so one without a database, when the session
    // has none selected, refuses the statement with nothing renamed.
    if (old_db.empty() || new_db.empty()) {
      return Error(ErrorKind::kNoDatabaseSelected, "No database selected");
    }
    renames.push_back({old_db, old_table, new_db, new_table});
  }
  // The pairs go to the catalog in one call, in written order, and the triggers move only after it
  // succeeds.
  RETURN_IF_ERROR(ctx.catalog->RenameTables(renames, Who(ctx)));
  RETURN_IF_ERROR(MoveTriggers(ctx, renames));
  return Result(ExecResult{});
}

}  // namespace brenvik::sql::executor::statements
