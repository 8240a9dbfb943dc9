// The rows of the information_schema tables that describe real objects.
#include "introspection/information_schema_rows.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "auth/default_auth_manager.h"
#include "auth/visibility.h"
#include "common/ascii.h"
#include "common/charset.h"
#include "introspection/show_answers.h"
#include "introspection/show_schema_util.h"
#include "introspection/show_views.h"
#include "routines/routine_registry.h"
#include "routines/trigger_registry.h"
#include "sql/executor/catalog_access.h"
#include "sql/executor/executor.h"
#include "sql/executor/routine_host.h"
#include "storage/memory/value_text.h"

namespace brenvik::introspection {

namespace mem = storage::memory;
using Row = mem::Row;

namespace {

// What the account may see, decided from one copy of its privileges.
class Visibility {
 public:
  // Looks up the account by its exact host first and then under host "%", so a host-specific entry
  // wins over the wildcard one. An account found under neither is no error: the object keeps an
  // empty user and hides the stored objects. Only a failure to get the account registry is passed
  // on as an error.
  static common::Result<Visibility> Of(const IntrospectionContext& ctx) {
    ASSIGN_OR_RETURN(auth::AuthManager * accounts, auth::DefaultAuthManager());
    std::optional<auth::User> user = accounts->FindUser(ctx.user, ctx.host);
    if (!user.has_value()) user = accounts->FindUser(ctx.user, "%");
    return Visibility(std::move(user));
  }

  // information_schema is visible even to an account that was not found, which is why its test
  // stands before the test of user_. For other databases an unknown account sees nothing.
  bool Database(std::string_view db) const {
    if (common::EqualsIgnoreCase(db, "information_schema")) return true;
    return user_.has_value() && auth::SeesDatabase(*user_, db);
  }

  // Has no exception for information_schema, so callers that list its tables do so without asking
  // here.
  bool Table(std::string_view db, std::string_view table) const {
    return user_.has_value() && auth::SeesTable(*user_, db, table);
  }

 private:
  // Private, so outside code goes through Of and gets an object whose user lookup is already done.
  explicit Visibility(std::optional<auth::User> user) : user_(std::move(user)) {}

  // Empty when the account was not found. Both predicates test it before they dereference it.
  std::optional<auth::User> user_;
};

// One visible table of the catalog.
struct TableEntry {
  std::string db;
  std::string name;
  // Shared ownership keeps the table readable while rows are built from it, even if it is dropped
  // from the catalog meanwhile.
  std::shared_ptr<mem::Table> table;
};

// Every table of every visible database (information_schema's own tables
// aside), in the catalog's order, that the account may see.
std::vector<TableEntry> VisibleTables(const Visibility& visible) {
  std::vector<TableEntry> out;
  auto catalog = sql::executor::StatementCatalog();
  // Without a catalog there is nothing to describe, so the answer is an empty list and not an
  // error. The other catalog readers here do the same.
  if (catalog == nullptr) return out;
  for (const std::string& db : catalog->ListDatabases()) {
    // information_schema has to be excluded by name because Visibility::Database answers true for
    // it. TableRows adds its tables itself, so listing them here as well would show them twice.
    if (common::EqualsIgnoreCase(db, "information_schema") || !visible.Database(db)) continue;
    for (const std::string& name : catalog->ListTables(db)) {
      // A visible database does not make each of its tables visible: a privilege on one table is
      // enough to show the database, so every table is checked again.
      if (!visible.Table(db, name)) continue;
      auto table = catalog->GetTable(db, name);
      if (!table.has_value()) continue;  // dropped since it was listed
      out.push_back({db, name, *table});
    }
  }
  return out;
}

// Pairs values with columns purely by position and stops at the shorter of the two lists. The
// value lists in the builders below must therefore follow the column order of the table
// definition: one value inserted in the middle shifts all later cells to wrong names, with no
// error. Values are taken by value so that they can be moved into the row.
Row Cells(std::span<const SchemaColumn> columns, std::vector<mem::Value> values) {
  Row row;
  for (size_t i = 0; i < columns.size() && i < values.size(); ++i) {
    // NULL is expressed by leaving the cell out, so a row may have fewer cells than the table has
    // columns.
    if (std::holds_alternative<std::monostate>(values[i])) continue;
    row.emplace(std::string(columns[i].name), std::move(values[i]));
  }
  return row;
}

mem::Value Text(std::string_view s) { return std::string(s); }
mem::Value Int(int64_t n) { return n; }
// A default-constructed value, which Cells treats as NULL and drops. It keeps the place of a
// column in the positional lists.
const mem::Value kNull;

// Reduces a declared type to the lower-case name the helpers below compare with, folding synonyms:
// "BOOLEAN" becomes "tinyint" and then gets the precision of a tinyint. Passing c.type directly to
// those helpers would miss upper-case spellings and synonyms.
std::string BaseType(const mem::Column& c) {
  std::string t = common::ToLowerAscii(c.type);
  if (t == "integer") return "int";
  if (t == "character") return "char";
  if (t == "boolean" || t == "bool") return "tinyint";
  return t;
}

// Binary and blob types are left out on purpose: they have a length but no character set, and
// their octet length equals their character length.
bool IsTextType(std::string_view t) {
  return t == "char" || t == "varchar" || t == "tinytext" || t == "text" || t == "mediumtext" ||
         t == "longtext" || t == "enum" || t == "set";
}

// CHARACTER_MAXIMUM_LENGTH for a text or binary type; nullopt for others.
std::optional<int64_t> CharacterLength(std::string_view t, int64_t length) {
  // A char or binary declared without a length holds one character or byte, so 0 becomes 1. For
  // varchar and varbinary below, the stored length is reported as it is.
  if (t == "char" || t == "binary") return length > 0 ? length : 1;
  if (t == "varchar" || t == "varbinary") return length;
  if (t == "tinytext" || t == "tinyblob") return 255;
  if (t == "text" || t == "blob") return 65535;
  if (t == "mediumtext" || t == "mediumblob") return 16777215;
  // The value is 2^32 - 1, which does not fit a signed 32-bit integer, so the helper works in
  // int64_t.
  if (t == "longtext" || t == "longblob") return 4294967295LL;
  return std::nullopt;
}

// NUMERIC_PRECISION and NUMERIC_SCALE for a numeric type.
std::optional<std::pair<int64_t, std::optional<int64_t>>> NumericPrecision(
    const mem::Column& c, std::string_view t) {
  // Decimal digits of the largest value, signed and unsigned. They differ for mediumint (8388607
  // has 7 digits, 16777215 has 8) and bigint (19 and 20).
  struct IntType {
    std::string_view name;
    int64_t digits;
    int64_t unsigned_digits;
  };
  static constexpr std::array<IntType, 5> kInts = {{{"tinyint", 3, 3},
                                                    {"smallint", 5, 5},
                                                    {"mediumint", 7, 8},
                                                    {"int", 10, 10},
                                                    {"bigint", 19, 20}}};
  for (const IntType& i : kInts) {
    // Integers have scale 0, which is a value and not NULL. The floating types below return an
    // empty scale, which the callers leave as NULL.
    if (t == i.name) return std::pair{c.is_unsigned ? i.unsigned_digits : i.digits, int64_t{0}};
  }
  if (t == "decimal" || t == "numeric" || t == "dec") {
    // For decimals the column's length field holds the total digits and its precision field the
    // digits after the point, so decimal(8,2) gives precision 8 and scale 2. A length of 0 means
    // none was given and reads as 10.
    return std::pair{c.length > 0 ? c.length : 10, std::optional<int64_t>(c.precision)};
  }
  if (t == "float") return std::pair{int64_t{12}, std::optional<int64_t>()};
  if (t == "double" || t == "real") return std::pair{int64_t{22}, std::optional<int64_t>()};
  return std::nullopt;
}

// PRI, UNI or MUL, as SHOW COLUMNS reports the column's key.
std::string ColumnKey(const mem::Column& c, const std::vector<mem::IndexDef>& keys) {
  // The primary key wins over unique, and unique over multiple. A later column of a composite
  // primary key is recognised only by this flag, since the loop below looks at leading columns
  // alone.
  if (c.primary_key) return "PRI";
  bool unique = c.unique;
  bool multiple = false;
  for (const mem::IndexDef& def : keys) {
    // Only the first column of a key counts. For a key on (a, b), a can get a mark from it while b
    // gets none.
    if (def.columns.empty() || def.columns.front() != c.name) continue;
    if (def.name == mem::kPrimaryIndexName) return "PRI";
    // A unique key makes the column itself unique only when it has no other column. With a unique
    // key on (a, b), values of a may repeat, so a reads MUL. If a also has a unique key of its
    // own, UNI is returned, whichever key comes first.
    if (def.unique && def.columns.size() == 1) unique = true;
    if (!def.unique || def.columns.size() > 1) multiple = true;
  }
  if (unique) return "UNI";
  return multiple ? "MUL" : "";
}

std::vector<Row> EngineRows(std::span<const SchemaColumn> cols) {
  return {Cells(cols, {Text("InnoDB"), Text("DEFAULT"),
                       Text("Supports transactions, row-level locking, and foreign keys")})};
}

std::vector<Row> SchemataRows(std::span<const SchemaColumn> cols, const Visibility& visible) {
  std::vector<Row> out;
  auto catalog = sql::executor::StatementCatalog();
  if (catalog == nullptr) return out;
  for (const std::string& db : catalog->ListDatabases()) {
    // Two separate conditions: the account must see the database, and the database must be one
    // that database lists show at all.
    if (!visible.Database(db) || !ShownInDatabaseLists(db)) continue;
    out.push_back(Cells(cols, {Text(db), Text(common::kCharsetName), Text(common::kCollationName)}));
  }
  return out;
}

std::vector<Row> TableRows(std::span<const SchemaColumn> cols, const Visibility& visible) {
  std::vector<Row> out;
  // The tables of information_schema come first and are listed without asking for privileges,
  // since every account may read them. Their figures are fixed.
  for (const SchemaTableDef& t : SchemaTables()) {
    out.push_back(Cells(cols, {Text("def"), Text("information_schema"), Text(t.name),
                               Text("SYSTEM VIEW"), Text("MEMORY"), Int(10), Text("Fixed"), kNull,
                               Int(0), Int(0), Int(0), Int(0), Int(0), kNull, kNull, kNull, kNull,
                               Text(common::kCollationName), kNull, Text(""), Text("")}));
  }
  for (const TableEntry& e : VisibleTables(visible)) {
    int64_t rows = 0;
    // A row count that cannot be read leaves 0 and keeps the table in the list, so one failing
    // table does not fail the whole SELECT.
    if (auto count = e.table->RowCount(); count.has_value()) rows = static_cast<int64_t>(*count);
    std::vector<mem::Column> columns = e.table->GetColumns();
    // Stays NULL for a table without an auto-increment column. The next counter value is asked for
    // only when such a column exists.
    mem::Value auto_increment;
    if (std::ranges::any_of(columns, [](const auto& c) { return c.auto_increment; })) {
      auto_increment = Int(e.table->NextAutoIncrement());
    }
    out.push_back(Cells(cols, {Text("def"), Text(e.db), Text(e.name), Text("BASE TABLE"),
                               Text("InnoDB"), Int(10), Text("Compact"), Int(rows), Int(0),
                               Int(0), Int(0), Int(0), Int(0), auto_increment, kNull, kNull,
                               kNull, Text(common::kCollationName), kNull, Text(""), Text("")}));
  }
  return out;
}

// Every view of every visible database that the account may see.
std::vector<views::ViewRegistry::Ptr> VisibleViews(const Visibility& visible) {
  std::vector<views::ViewRegistry::Ptr> out;
  auto catalog = sql::executor::StatementCatalog();
  if (catalog == nullptr) return out;
  for (const std::string& db : catalog->ListDatabases()) {
    if (common::EqualsIgnoreCase(db, "information_schema") || !visible.Database(db)) continue;
    for (views::ViewRegistry::Ptr& v : views::DefaultViewRegistry().List(db)) {
      // Views pass the same check as tables, under the view's own name. What the account holds on
      // the tables beneath the view plays no part here.
      if (visible.Table(db, v->name)) out.push_back(std::move(v));
    }
  }
  return out;
}

std::vector<Row> ViewTableRows(std::span<const SchemaColumn> cols, const Visibility& visible) {
  std::vector<Row> out;
  for (const views::ViewRegistry::Ptr& v : VisibleViews(visible)) {
    // No engine, sizes or times; the comment reads VIEW.
    std::vector<mem::Value> cells(cols.size());
    cells[0] = Text("def");
    cells[1] = Text(v->database);
    cells[2] = Text(v->name);
    cells[3] = Text("VIEW");
    cells.back() = Text("VIEW");
    out.push_back(Cells(cols, std::move(cells)));
  }
  return out;
}

// The definition only for accounts that may see it (empty otherwise, as
// MySQL shows it).
std::vector<Row> ViewRows(std::span<const SchemaColumn> cols, const IntrospectionContext& ctx,
                          const Visibility& visible) {
  std::vector<Row> out;
  for (const views::ViewRegistry::Ptr& v : VisibleViews(visible)) {
    out.push_back(Cells(
        cols, {Text("def"), Text(v->database), Text(v->name),
               Text(MaySeeViewDefinition(ctx, *v) ? v->definition : ""), Text(v->check_option),
               Text("NO"), Text(v->Definer()), Text(v->security_type), Text(common::kCharsetName),
               Text(common::kCollationName)}));
  }
  return out;
}

// The columns of the visible tables, then those of the visible views (as
// the account's session reads each view; a view that cannot be read has
// none).
std::vector<Row> ColumnRows(std::span<const SchemaColumn> cols, const IntrospectionContext& ctx,
                            const Visibility& visible) {
  std::vector<Row> out;
  // Builds the rows of one table or view. Views pass no keys and set `view`, which leaves
  // COLUMN_KEY and EXTRA as empty strings.
  auto add = [&](const std::string& db, const std::string& table,
                 const std::vector<mem::Column>& columns, const std::vector<mem::IndexDef>& keys,
                 bool view) {
    int64_t position = 0;
    for (const mem::Column& c : columns) {
      std::string type = BaseType(c);
      mem::Value def;
      // A column without a default keeps `def` at NULL.
      if (std::optional<std::string> text = DefaultText(c)) def = Text(*text);
      mem::Value char_length, octet_length, precision, scale, datetime_precision, charset,
          collation;
      if (auto n = CharacterLength(type, c.length); n.has_value()) {
        char_length = Int(*n);
        // Characters of a text type are counted at four bytes, as for utf8mb4: varchar(50) gives
        // 50 characters and 200 octets, while varbinary(50) gives 50 for both.
        octet_length = Int(IsTextType(type) ? *n * 4 : *n);
      }
      if (auto p = NumericPrecision(c, type); p.has_value()) {
        precision = Int(p->first);
        if (p->second.has_value()) scale = Int(*p->second);
      }
      if (type == "datetime" || type == "timestamp" || type == "time") {
        // For the time types the column's length field holds the fractional digits, so datetime(3)
        // reports 3.
        datetime_precision = Int(c.length);
      }
      if (IsTextType(type)) {
        charset = Text(common::kCharsetName);
        collation = Text(common::kCollationName);
      }
      // ORDINAL_POSITION counts from 1, hence the increment before use. The list must keep the
      // order of the COLUMNS definition, as Cells matches by position.
      out.push_back(Cells(
          cols, {Text("def"), Text(db), Text(table), Text(c.name), Int(++position), def,
                 Text(c.not_null ? "NO" : "YES"), Text(type), char_length, octet_length,
                 precision, scale, datetime_precision, charset, collation, Text(TypeText(c)),
                 Text(view ? "" : ColumnKey(c, keys)), Text(view ? "" : ExtraText(c)),
                 Text("select,insert,update,references"), Text(""), kNull}));
    }
  };
  for (const TableEntry& e : VisibleTables(visible)) {
    add(e.db, e.name, e.table->GetColumns(), TableKeys(*e.table), false);
  }
  // Describing a view needs the executor. Without one, the columns of tables are still returned
  // and those of views are left out.
  if (ctx.executor != nullptr) {
    for (const views::ViewRegistry::Ptr& v : VisibleViews(visible)) {
      common::Result<std::vector<mem::Column>> columns = ctx.executor->DescribeView(*v);
      // A failed description skips the view and drops its error, so one broken view does not make
      // the whole COLUMNS table unreadable.
      if (columns.has_value()) add(v->database, v->name, *columns, {}, true);
    }
  }
  return out;
}

std::vector<Row> StatisticsRows(std::span<const SchemaColumn> cols, const Visibility& visible) {
  std::vector<Row> out;
  for (const TableEntry& e : VisibleTables(visible)) {
    std::vector<mem::Column> columns = e.table->GetColumns();
    // Looks up a key column by its exact name. A name not found among the columns counts as not
    // nullable, which gives an empty cell.
    auto nullable = [&](const std::string& name) {
      for (const mem::Column& c : columns) {
        if (c.name == name) return !c.not_null;
      }
      return false;
    };
    for (const mem::IndexDef& key : TableKeys(*e.table)) {
      // One row per column of the key, numbered from 1 by its place in the key. A key on (a, b
      // DESC) gives the rows 1, a, "A" and 2, b, "D".
      for (size_t i = 0; i < key.columns.size(); ++i) {
        // The fourth cell says whether the key is non-unique, so the flag is inverted: a unique
        // key reads 0.
        out.push_back(Cells(cols, {Text("def"), Text(e.db), Text(e.name), Int(key.unique ? 0 : 1),
                                   Text(e.db), Text(key.name), Int(static_cast<int64_t>(i + 1)),
                                   Text(key.columns[i]), Text(key.IsDescending(i) ? "D" : "A"),
                                   kNull, kNull, kNull,
                                   Text(nullable(key.columns[i]) ? "YES" : ""), Text("BTREE"),
                                   Text(""), Text("")}));
      }
    }
  }
  return out;
}

std::vector<Row> KeyColumnRows(std::span<const SchemaColumn> cols, const Visibility& visible) {
  std::vector<Row> out;
  for (const TableEntry& e : VisibleTables(visible)) {
    for (const mem::IndexDef& key : TableKeys(*e.table)) {
      // Only unique keys, the primary one included, are constraints. Plain indexes appear in
      // STATISTICS alone, and ConstraintRows applies the same filter so that the two tables agree.
      if (!key.unique) continue;
      for (size_t i = 0; i < key.columns.size(); ++i) {
        out.push_back(Cells(cols, {Text("def"), Text(e.db), Text(key.name), Text("def"),
                                   Text(e.db), Text(e.name), Text(key.columns[i]),
                                   Int(static_cast<int64_t>(i + 1)), kNull, kNull, kNull,
                                   kNull}));
      }
    }
  }
  return out;
}

std::vector<Row> ConstraintRows(std::span<const SchemaColumn> cols, const Visibility& visible) {
  std::vector<Row> out;
  for (const TableEntry& e : VisibleTables(visible)) {
    for (const mem::IndexDef& key : TableKeys(*e.table)) {
      if (!key.unique) continue;
      bool primary = key.name == mem::kPrimaryIndexName;
      // One row for the whole key, whatever its number of columns. The name joins this row to the
      // ones KeyColumnRows makes for its columns.
      out.push_back(Cells(cols, {Text("def"), Text(e.db), Text(key.name), Text(e.db),
                                 Text(e.name), Text(primary ? "PRIMARY KEY" : "UNIQUE")}));
    }
  }
  return out;
}

// Whether the account may know of routine `r` (MayListRoutine).
bool RoutineVisible(const IntrospectionContext& ctx, const routines::StoredRoutine& r) {
  return MayListRoutine(ctx, r.db_name, r.definer);
}

// The type cells shared by ROUTINES and PARAMETERS: DATA_TYPE,
// CHARACTER_MAXIMUM_LENGTH, CHARACTER_OCTET_LENGTH, NUMERIC_PRECISION,
// NUMERIC_SCALE, DATETIME_PRECISION, CHARACTER_SET_NAME, COLLATION_NAME,
// DTD_IDENTIFIER.
std::vector<mem::Value> TypeCells(std::string_view type_text) {
  // Turns the type text into a nameless column so that the helpers written for table columns can
  // be used for routine types too.
  const mem::Column c = sql::executor::ColumnOfType(type_text, "");
  const std::string type = BaseType(c);
  mem::Value char_length, octet_length, precision, scale, datetime_precision, charset, collation;
  if (auto n = CharacterLength(type, c.length); n.has_value()) {
    char_length = Int(*n);
    // Three bytes a character here, matching the "utf8" reported below: varchar(50) gives 150
    // octets, where ColumnRows gives 200.
    octet_length = Int(IsTextType(type) ? *n * 3 : *n);
  }
  if (auto p = NumericPrecision(c, type); p.has_value()) {
    precision = Int(p->first);
    if (p->second.has_value()) scale = Int(*p->second);
  }
  if (type == "datetime" || type == "timestamp" || type == "time") datetime_precision = Int(0);
  if (IsTextType(type)) {
    charset = Text("utf8");
    collation = Text("utf8_general_ci");
  }
  // Nine cells in a fixed order. RoutineRows fills the same nine places by hand for a procedure,
  // so the two must change together.
  return {Text(type), char_length, octet_length, precision, scale, datetime_precision,
          charset, collation, Text(common::ToLowerAscii(type_text))};
}

std::vector<Row> RoutineRows(std::span<const SchemaColumn> cols, const IntrospectionContext& ctx) {
  std::vector<Row> out;
  for (const routines::RoutineRegistry::Ptr& r : routines::DefaultRoutineRegistry().List()) {
    if (!RoutineVisible(ctx, *r)) continue;
    const bool function = r->kind != routines::RoutineKind::kProcedure;
    // The name appears twice: first as the specific name of the routine, then after the catalog
    // and database as its ordinary name.
    std::vector<mem::Value> cells = {Text(r->name), Text("def"), Text(r->db_name), Text(r->name),
                                     Text(routines::KindWord(r->kind))};
    if (function) {
      for (mem::Value& v : TypeCells(r->return_type)) cells.push_back(std::move(v));
    } else {
      // An empty DATA_TYPE and eight NULLs take the nine places TypeCells fills for a function, so
      // the cells that follow land in the right columns for both kinds.
      cells.push_back(Text(""));
      cells.resize(cells.size() + 8);  // no return type: NULL
    }
    const std::string access = r->sql_data_access.empty() ? "CONTAINS SQL" : r->sql_data_access;
    // The loop variable is a copy because the elements of an initializer list are const and cannot
    // be moved from. The copy is then moved into the cells.
    for (mem::Value v :
         {Text("SQL"), MaySeeRoutineDefinition(ctx, r->definer) ? Text(r->body) : kNull, kNull, kNull,
          Text("SQL"), Text(r->deterministic ? "YES" : "NO"), Text(access), kNull,
          Text("INVOKER"), kNull, kNull, Text(""), Text(r->comment),
          Text(r->definer.empty() ? "root@localhost" : r->definer), Text("utf8"),
          Text("utf8_general_ci"), Text("utf8_general_ci")}) {
      cells.push_back(std::move(v));
    }
    out.push_back(Cells(cols, std::move(cells)));
  }
  return out;
}

// One row per parameter in order, and for a function first its result
// (ORDINAL_POSITION 0, no mode or name).
std::vector<Row> ParameterRows(std::span<const SchemaColumn> cols,
                               const IntrospectionContext& ctx) {
  std::vector<Row> out;
  // Puts together the row of one parameter or function result: six leading cells, the nine type
  // cells, then the kind of routine.
  auto add = [&](const routines::StoredRoutine& r, int64_t position, mem::Value mode,
                 mem::Value name, std::string_view type) {
    std::vector<mem::Value> cells = {Text("def"), Text(r.db_name), Text(r.name), Int(position),
                                     std::move(mode), std::move(name)};
    for (mem::Value& v : TypeCells(type)) cells.push_back(std::move(v));
    cells.push_back(Text(routines::KindWord(r.kind)));
    out.push_back(Cells(cols, std::move(cells)));
  };
  for (const routines::RoutineRegistry::Ptr& r : routines::DefaultRoutineRegistry().List()) {
    if (!RoutineVisible(ctx, *r)) continue;
    // The result takes position 0 and parameters count from 1, so a function of two parameters
    // gives rows 0, 1 and 2, and a procedure of two gives 1 and 2.
    if (r->kind != routines::RoutineKind::kProcedure) add(*r, 0, kNull, kNull, r->return_type);
    int64_t position = 0;
    for (const routines::RoutineParam& param : r->params) {
      const std::string_view mode = param.mode == routines::ParamMode::kOut     ? "OUT"
                                    : param.mode == routines::ParamMode::kInOut ? "INOUT"
                                                                               : "IN";
      add(*r, ++position, Text(mode), Text(param.name), param.data_type);
    }
  }
  return out;
}

// The triggers on the tables the account holds TRIGGER on, ordered by
// database and name; ACTION_ORDER counts the triggers of one table, timing
// and event (of all of them, as the trigger's own order).
std::vector<Row> TriggerRows(std::span<const SchemaColumn> cols, const IntrospectionContext& ctx) {
  std::vector<Row> out;
  // One running count for each combination of table, timing and event. operator[] starts a new
  // slot at 0, so its first trigger gets 1.
  std::map<std::string, int64_t> order;
  for (const routines::TriggerRegistry::Ptr& t : routines::DefaultTriggerRegistry().ListAll()) {
    // Names are folded to lower case so that different spellings of one table share a counter.
    const std::string slot = common::ToLowerAscii(t->db_name) + "." +
                             common::ToLowerAscii(t->table_name) + "." +
                             std::string(routines::TimingWord(t->timing)) +
                             std::string(routines::EventWord(t->event));
    // Counted before the privilege check, so a trigger that is skipped still takes up its number.
    // Moving the check up would renumber the remaining ones.
    const int64_t position = ++order[slot];
    if (!HoldsTriggerOn(ctx, t->db_name, t->table_name)) continue;
    out.push_back(Cells(
        cols, {Text("def"), Text(t->db_name), Text(t->name), Text(routines::EventWord(t->event)),
               Text("def"), Text(t->db_name), Text(t->table_name), Int(position), kNull,
               Text(t->body), Text("ROW"), Text(routines::TimingWord(t->timing)), kNull, kNull,
               Text("OLD"), Text("NEW"), kNull, Text(""),
               Text(t->definer.empty() ? "root@localhost" : t->definer), Text("utf8"),
               Text("utf8_general_ci"), Text("utf8_general_ci")}));
  }
  return out;
}

// The sessions the account may see, as SHOW FULL PROCESSLIST shows them.
std::vector<Row> ProcesslistRows(std::span<const SchemaColumn> cols,
                                 const IntrospectionContext& ctx) {
  std::vector<Row> out;
  for (ProcessRow& p : VisibleProcesses(ctx)) {
    // An empty database name and a missing statement text are shown as NULL, not as empty strings.
    out.push_back(Cells(cols, {Int(static_cast<int64_t>(p.id)), Text(p.user), Text(p.host),
                               p.db.empty() ? kNull : Text(p.db), Text(p.command), Int(p.time),
                               Text(p.state), p.info.has_value() ? Text(*p.info) : kNull}));
  }
  return out;
}

}  // namespace

// Chooses the builder by the exact, upper-case name in the table definition. Each builder returns
// complete rows already filtered for the account, and filtering, joining and sorting by the
// statement come later, over these rows.
common::Result<std::vector<Row>> BuildSchemaRows(const IntrospectionContext& ctx,
                                                 const SchemaTableDef& table) {
  std::string_view name = table.name;
  // These two need no Visibility, so they are answered before the account is looked up and do not
  // depend on that lookup succeeding.
  if (name == "ENGINES") return EngineRows(table.columns);
  if (name == "PROCESSLIST") return ProcesslistRows(table.columns, ctx);
  ASSIGN_OR_RETURN(Visibility visible, Visibility::Of(ctx));
  if (name == "SCHEMATA") return SchemataRows(table.columns, visible);
  if (name == "TABLES") {
    // Tables and views share one column layout, so the view rows are simply appended. They come
    // after the base tables of all databases.
    std::vector<Row> rows = TableRows(table.columns, visible);
    for (Row& r : ViewTableRows(table.columns, visible)) rows.push_back(std::move(r));
    return rows;
  }
  if (name == "VIEWS") return ViewRows(table.columns, ctx, visible);
  if (name == "COLUMNS") return ColumnRows(table.columns, ctx, visible);
  if (name == "STATISTICS") return StatisticsRows(table.columns, visible);
  if (name == "KEY_COLUMN_USAGE") return KeyColumnRows(table.columns, visible);
  if (name == "TABLE_CONSTRAINTS") return ConstraintRows(table.columns, visible);
  if (name == "ROUTINES") return RoutineRows(table.columns, ctx);
  if (name == "PARAMETERS") return ParameterRows(table.columns, ctx);
  if (name == "TRIGGERS") return TriggerRows(table.columns, ctx);
  // A table that is defined but has no builder answers no rows, which is different from an unknown
  // table.
  return std::vector<Row>{};
}

}  // namespace brenvik::introspection
