/*
 * Turns a SELECT over one table, or over none, into a SelectPlan of compiled expressions.
 * PlanSelect first turns away the clauses this path cannot answer, then locks and looks up the
 * table and enters its columns in the plan's scope. Builder compiles the select list, WHERE and
 * ORDER BY against that one scope and writes the results straight into the plan. The select list
 * has to come before ORDER BY, whose keys may point at outputs, and the collection of row
 * positions has to come after both and after WHERE. LIMIT operands are evaluated to plain numbers
 * during planning, unless the caller asks to leave them out. The first error ends planning and is
 * returned in place of a plan.
 */
#include "sql/executor/planning/select_plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

#include "common/ascii.h"
#include "common/error_kind.h"
#include "sql/executor/result_columns.h"
#include "sql/executor/statements/value_check.h"

namespace brenvik::sql::executor::planning {

using common::Error;
using common::ErrorKind;
using parser::ExprKind;
using statements::SetDecimalScales;

namespace {

// Matches without regard to case, so `count` and `COUNT` are the same name. A name missing from
// this list is treated as an ordinary function by ContainsAggregate.
bool IsAggregateName(std::string_view name) {
  static constexpr std::array<std::string_view, 14> kNames = {
      "COUNT",  "SUM",        "AVG",     "MIN",         "MAX",    "GROUP_CONCAT", "STD",
      "STDDEV", "STDDEV_POP", "BIT_AND", "STDDEV_SAMP", "BIT_OR", "VARIANCE",     "BIT_XOR"};
  return std::ranges::any_of(kNames, [&](std::string_view n) { return common::EqualsIgnoreCase(n, name); });
}

// The clauses this path cannot answer, checked before anything is read.
common::Status CheckSupported(const parser::SelectStatement& s) {
  // The checks run in order and the first that applies decides the message: a statement with both
  // a UNION and a GROUP BY is reported for UNION.
  if (!s.ctes.empty()) {
    return Error(ErrorKind::kNotSupportedYet,
                 "CTE (WITH clause) execution is not fully implemented yet. Parser supports it, "
                 "but executor needs to be extended. Please use direct queries instead.");
  }
  if (!s.unions.empty()) return NotSupported("UNION");
  if (!s.group_by.empty()) return NotSupported("GROUP BY");
  if (s.having != nullptr) return NotSupported("HAVING");
  if (!s.into.empty()) return NotSupported("SELECT ... INTO");
  if (s.from.size() > 1) return NotSupported("several tables in FROM");
  // Later code reads from[0] as a TableName without testing the cast, so joins and derived tables
  // have to be turned away here.
  if (!s.from.empty()) {
    if (s.from[0]->Is<parser::JoinExpr>()) return NotSupported("joins");
    if (s.from[0]->Is<parser::SubqueryExpr>()) return NotSupported("derived tables");
  }
  for (const auto& item : s.columns) {
    // A "*" item is not an AliasedExpr, so the cast gives null and the item is skipped.
    const auto* aliased = item->As<parser::AliasedExpr>();
    if (aliased != nullptr && ContainsAggregate(*aliased->expr)) {
      return NotSupported("aggregate functions");
    }
  }
  for (const auto& o : s.order_by) {
    if (ContainsAggregate(*o.expr)) return NotSupported("aggregate functions");
  }
  return {};
}

// The table of the FROM clause, or null for none (and for FROM DUAL).
common::Result<std::shared_ptr<storage::memory::Table>> ResolveTable(
    const parser::SelectStatement& s, const StatementContext& ctx) {
  if (s.from.empty()) return nullptr;
  const auto* name = s.from[0]->As<parser::TableName>();
  std::string db(name->Database());
  std::string table(name->Table());
  // Only an unqualified `dual` means no table; `db.dual` is looked up like any other name. The
  // test comes before the default database is filled in, so FROM DUAL works with no database
  // selected.
  if (db.empty() && common::EqualsIgnoreCase(table, "dual")) return nullptr;
  if (db.empty()) db = ctx.database;
  if (db.empty()) return Error(ErrorKind::kNoDatabaseSelected, "No database selected");
  if (ctx.catalog == nullptr) return Error(ErrorKind::kInternal, "no catalog");
  // The lock is requested before the lookup, and a failure to get it ends planning before the
  // catalog is asked for the table.
  RETURN_IF_ERROR(ctx.LockTable(db, table));
  auto found = ctx.catalog->GetTable(db, table);
  if (found.has_value()) return *found;
  // A missing database is reported as the missing table, as clients expect.
  if (found.error().kind() == ErrorKind::kUnknownDatabase) {
    return Error(ErrorKind::kUnknownTable, fmt::format("Table '{}.{}' doesn't exist", db, table));
  }
  return Error(found.error());
}

// Works on the caller's statement, context and plan through references, so all three must outlive
// it. The three names stay empty when there is no table; PlanSelect fills them before the select
// list is compiled, because QualifierMatches compares against them.
struct Builder {
  const parser::SelectStatement& s;
  const StatementContext& ctx;
  SelectPlan& plan;
  std::string table_name;
  std::string alias;
  std::string db;

  // Every clause compiles against the same scope, so a position means the same column in each of
  // them. Select aliases are not entered in that scope, which is why OrderKey matches them itself.
  common::Result<expr::CompiledExpr> Compile(const parser::Expr& e, std::string_view clause) {
    return expr::CompileExpr(e, plan.scope, {.clause = clause, .context = &ctx.eval});
  }

  // A "*" or "t.*": every column of the table, in schema order.
  common::Status AddStar(const parser::StarExpr& star) {
    if (plan.table == nullptr) {
      // Without a table a bare "*" is a column named "*" holding "*".
      if (!star.parts.empty())
        return Error(ErrorKind::kBadTable, "Unknown table '" + star.table + "'");
      parser::StringLit lit("*");
      ASSIGN_OR_RETURN(auto value, Compile(lit, "field list"));
      plan.names.emplace_back("*");
      plan.outputs.push_back(std::move(value));
      plan.sources.emplace_back();
      return {};
    }
    // Reached only with a table present; a bare "*" has no parts and needs no match.
    if (!star.parts.empty() && !QualifierMatches(star.parts)) {
      return Error(ErrorKind::kBadTable, "Unknown table '" + star.table + "'");
    }
    // Each column becomes an output of its own, with its position as the source. A table of three
    // columns adds outputs reading positions 0, 1 and 2.
    for (uint32_t pos = 0; pos < plan.scope.width(); ++pos) {
      parser::ColumnRef ref({plan.scope.column_name(pos)});
      ASSIGN_OR_RETURN(auto value, Compile(ref, "field list"));
      plan.names.push_back(plan.scope.column_name(pos));
      plan.outputs.push_back(std::move(value));
      plan.sources.emplace_back(pos);
    }
    return {};
  }

  // An alias hides the table's name: for `FROM t AS x`, `x.*` matches and `t.*` does not. A
  // database may stand in front, as in `db.x.*`, but more than two parts never match. `parts` must
  // not be empty.
  bool QualifierMatches(const std::vector<std::string>& parts) const {
    const std::string& last = parts.back();
    bool name_ok = alias.empty() ? common::EqualsIgnoreCase(last, table_name) : common::EqualsIgnoreCase(last, alias);
    if (!name_ok) return false;
    return parts.size() == 1 || (parts.size() == 2 && common::EqualsIgnoreCase(parts[0], db));
  }

  // The alias wins, then the last part of a column reference (`t.a` is named `a`), then a string
  // literal's text. Names starting with "@" skip the column rule and are named by their expression
  // text.
  static std::string OutputName(const parser::AliasedExpr& item) {
    if (!item.alias.empty()) return item.alias;
    if (const auto* ref = item.expr->As<parser::ColumnRef>();
        ref != nullptr && !ref->name.starts_with("@") && !ref->parts.empty()) {
      return ref->parts.back();
    }
    // A string literal's column is named by its text, without the quotes.
    if (const auto* lit = item.expr->As<parser::StringLit>()) return lit->value;
    return item.expr->String();
  }

  common::Status AddItems() {
    for (const auto& item : s.columns) {
      if (const auto* star = item->As<parser::StarExpr>()) {
        RETURN_IF_ERROR(AddStar(*star));
        continue;
      }
      const auto& aliased = *item->As<parser::AliasedExpr>();
      ASSIGN_OR_RETURN(auto value, Compile(*aliased.expr, "field list"));
      plan.names.push_back(OutputName(aliased));
      const auto* ref = aliased.expr->As<parser::ColumnRef>();
      // The reference must also have compiled to exactly one row position; otherwise the output
      // gets no source and is typed as an expression below.
      if (ref != nullptr && !ref->name.starts_with("@") && value.columns().size() == 1) {
        plan.sources.emplace_back(value.columns().front());
      } else {
        plan.sources.emplace_back();
      }
      // Stars add sources but no typed entries, so this resize also fills in empty entries for the
      // columns of a "*" before this item. With `*, a + 1` over three columns it grows from 0 to 4
      // and the last entry belongs to `a + 1`.
      plan.typed.resize(plan.sources.size());
      if (!plan.sources.back().has_value()) {
        plan.typed.back() = ExpressionResultColumn(
            plan.names.back(), *aliased.expr,
            [this](const parser::ColumnRef& r) -> const storage::memory::Column* {
              // A null result means the reference is not a known table column. The resolved
              // position can index the schema directly because the table is the scope's only
              // source and its columns were added in schema order.
              if (plan.table == nullptr || r.name.starts_with("@")) return nullptr;
              common::Result<uint32_t> pos = plan.scope.Resolve(r, "field list");
              const auto& schema = plan.table->SharedColumns();
              if (!pos.has_value() || schema == nullptr || *pos >= schema->size()) return nullptr;
              return &(*schema)[*pos];
            },
            &ctx.eval);
      }
      // The move comes last because the source above is taken from value.columns().
      plan.outputs.push_back(std::move(value));
    }
    return {};
  }

  // ORDER BY 2 names the second output; a bare name equal to an output's
  // alias names that output; anything else is an expression over the row.
  common::Result<SortKey> OrderKey(const parser::OrderByExpr& o) {
    SortKey key;
    key.descending = o.direction == parser::OrderDirection::kDescending;
    if (const auto* num = o.expr->As<parser::NumberLit>()) {
      uint64_t n = 0;
      const std::string& t = num->value;
      auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
      // The whole text must be an integer that fits. `2` selects output 1, while `1.5` stops at
      // the point and falls through to be compiled as an expression, as does a number too large
      // for 64 bits.
      if (ec == std::errc() && end == t.data() + t.size()) {
        // The bound counts outputs after "*" is expanded, so ORDER BY 3 is valid for `SELECT *`
        // over three columns.
        if (n == 0 || n > plan.outputs.size()) {
          return Error(ErrorKind::kUnknownColumn,
                       fmt::format("Unknown column '{}' in 'order clause'", t));
        }
        key.output = static_cast<size_t>(n - 1);
        return key;
      }
    }
    if (const auto* ref = o.expr->As<parser::ColumnRef>();
        ref != nullptr && ref->parts.size() == 1) {
      // Aliases are tried before table columns, and the first select item with a matching alias
      // wins.
      for (size_t i = 0; i < s.columns.size(); ++i) {
        const auto* aliased = s.columns[i]->As<parser::AliasedExpr>();
        if (aliased != nullptr && !aliased->alias.empty() &&
            common::EqualsIgnoreCase(aliased->alias, ref->name)) {
          auto out = OutputIndexOfItem(i);
          if (out.has_value()) {
            key.output = *out;
            return key;
          }
        }
      }
    }
    ASSIGN_OR_RETURN(auto value, Compile(*o.expr, "order clause"));
    key.own.emplace(std::move(value));
    return key;
  }

  // The output position of select item `item` (a "*" before it counts as
  // all its columns); nullopt for a "*" item itself.
  std::optional<size_t> OutputIndexOfItem(size_t item) const {
    // For `SELECT a, *, b AS x` over a table of three columns, item 2 gives 1 + 3 = 4, the fifth
    // output. Without a table a "*" counts as one, matching the single output AddStar makes for
    // it.
    size_t out = 0;
    for (size_t i = 0; i < item; ++i) {
      out += s.columns[i]->Is<parser::StarExpr>() ? (plan.table == nullptr ? 1 : plan.scope.width())
                                                  : 1;
    }
    if (s.columns[item]->Is<parser::StarExpr>()) return std::nullopt;
    return out;
  }

  // Gathers the row positions that the plan's expressions read. Keys that name an output add
  // nothing, since the outputs are already counted.
  void CollectPositions() {
    std::vector<uint32_t>& p = plan.positions;
    auto add = [&](const expr::CompiledExpr& e) {
      p.insert(p.end(), e.columns().begin(), e.columns().end());
    };
    for (const auto& e : plan.outputs) add(e);
    if (plan.where.has_value()) add(*plan.where);
    for (const auto& k : plan.order) {
      if (k.own.has_value()) add(*k.own);
    }
    // std::unique drops only neighbouring duplicates, so the sort must come first: 3, 1, 1 becomes
    // 1, 3.
    std::ranges::sort(p);
    p.erase(std::unique(p.begin(), p.end()), p.end());
  }
};

}  // namespace

// Reads one LIMIT operand as an unsigned count. A bare name is looked up among the routine's
// locals and anything else is evaluated; the two differ on negative integers and NULL. `what` only
// names the operand in the error message.
common::Result<uint64_t> LimitValue(const parser::Expr& e, const StatementContext& ctx,
                                    std::string_view what) {
  expr::Value v;
  if (const auto* ref = e.As<parser::ColumnRef>()) {
    // LIMIT names a variable of the running routine, never a column.
    const expr::Value* local = ctx.eval.locals != nullptr ? ctx.eval.locals->Find(ref->name)
                                                          : nullptr;
    if (local == nullptr) {
      return Error(ErrorKind::kUndeclaredVariable, "Undeclared variable: " + ref->name);
    }
    // A routine's integer variable is read as LIMIT reads its unsigned
    // argument: NULL is 0, a negative value a count beyond every row.
    if (local->type() == expr::ValueType::kNull) return uint64_t{0};
    // The cast wraps, so -1 becomes 18446744073709551615.
    if (local->type() == expr::ValueType::kInt) {
      return static_cast<uint64_t>(local->int_value());
    }
    v = *local;
  } else {
    ASSIGN_OR_RETURN(v, expr::EvalExpression(e, ctx.eval));
  }
  if (v.type() == expr::ValueType::kInt) {
    // Outside a routine variable, a negative integer counts as 0 instead of wrapping.
    return v.int_value() < 0 ? 0 : static_cast<uint64_t>(v.int_value());
  }
  if (v.type() == expr::ValueType::kUint) return v.uint_value();
  return Error(ErrorKind::kInvalidArgument,
               fmt::format("Incorrect arguments to LIMIT: {} must be an integer", what));
}

common::Status NotSupported(std::string_view what) {
  return common::Status(ErrorKind::kNotSupportedYet,
                        fmt::format("This version doesn't yet support '{}'", what));
}

// Searches the expression tree and stops at the first aggregate found: `1 + MAX(a)` is found
// through the right operand of the binary node. Kinds without a case here count as holding none,
// so a new expression kind with operands needs a case of its own.
bool ContainsAggregate(const parser::Expr& e) {
  switch (e.kind()) {
    case ExprKind::kFunctionCall: {
      const auto& f = *e.As<parser::FunctionCall>();
      if (IsAggregateName(f.name)) return true;
      return std::ranges::any_of(f.args, [](const auto& a) { return ContainsAggregate(*a); });
    }
    case ExprKind::kBinary: {
      const auto& b = *e.As<parser::BinaryExpr>();
      return ContainsAggregate(*b.left) || ContainsAggregate(*b.right) ||
             (b.escape != nullptr && ContainsAggregate(*b.escape));
    }
    case ExprKind::kUnary:
      return ContainsAggregate(*e.As<parser::UnaryExpr>()->expr);
    case ExprKind::kInList: {
      const auto& in = *e.As<parser::InListExpr>();
      return ContainsAggregate(*in.left) ||
             std::ranges::any_of(in.values, [](const auto& a) { return ContainsAggregate(*a); });
    }
    case ExprKind::kBetween: {
      const auto& b = *e.As<parser::BetweenExpr>();
      return ContainsAggregate(*b.left) || ContainsAggregate(*b.min) || ContainsAggregate(*b.max);
    }
    case ExprKind::kIs:
      return ContainsAggregate(*e.As<parser::IsExpr>()->left);
    case ExprKind::kIn:
      return ContainsAggregate(*e.As<parser::InExpr>()->left);
    default:
      return false;
  }
}

common::Result<SelectPlan> PlanSelect(const parser::SelectStatement& s, const StatementContext& ctx,
                                      bool evaluate_limit) {
  // Runs before ResolveTable, so a statement turned away here takes no table lock.
  RETURN_IF_ERROR(CheckSupported(s));
  SelectPlan plan;
  ASSIGN_OR_RETURN(plan.table, ResolveTable(s, ctx));
  Builder b{s, ctx, plan, {}, {}, {}};
  if (plan.table != nullptr) {
    const auto* name = s.from[0]->As<parser::TableName>();
    b.table_name = name->Table();
    b.alias = name->alias;
    plan.table_alias = name->alias;
    b.db = plan.table->db_name();
    const std::shared_ptr<const std::vector<storage::memory::Column>> schema =
        plan.table->SharedColumns();
    std::vector<std::string> columns;
    columns.reserve(schema->size());
    for (const auto& c : *schema) columns.push_back(c.name);
    // Columns enter the scope in schema order, which AddStar and the type lookup in AddItems
    // depend on.
    uint32_t first = plan.scope.AddSource(b.db, b.table_name, b.alias, std::move(columns));
    // Decimal scales and temporal kinds are recorded before any expression is compiled against the
    // scope.
    SetDecimalScales(plan.scope, first, *schema);
    statements::SetTemporalKinds(plan.scope, first, *schema);
  }
  RETURN_IF_ERROR(b.AddItems());
  if (s.where != nullptr) {
    ASSIGN_OR_RETURN(auto where, b.Compile(*s.where, "where clause"));
    plan.where.emplace(std::move(where));
  }
  for (const auto& o : s.order_by) {
    ASSIGN_OR_RETURN(SortKey key, b.OrderKey(o));
    plan.order.push_back(std::move(key));
  }
  plan.distinct = s.distinct;
  // With `evaluate_limit` false, neither the count nor the offset is touched, even when the
  // statement has a LIMIT.
  if (s.limit != nullptr && evaluate_limit) {
    ASSIGN_OR_RETURN(plan.count, LimitValue(*s.limit->count, ctx, "the row count"));
    if (s.limit->offset != nullptr) {
      ASSIGN_OR_RETURN(plan.offset, LimitValue(*s.limit->offset, ctx, "the offset"));
    }
  }
  b.CollectPositions();
  return plan;
}

}  // namespace brenvik::sql::executor::planning
