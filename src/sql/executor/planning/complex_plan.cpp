#include "sql/executor/planning/complex_plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <unordered_map>

#include "common/ascii.h"
#include "common/error_kind.h"
#include "sql/executor/planning/select_plan.h"
#include "sql/executor/result_columns.h"
#include "sql/executor/statements/value_check.h"

namespace brenvik::sql::executor::planning {

using common::Error;
using common::ErrorKind;
using parser::ExprKind;
namespace p = parser;
namespace mem = storage::memory;
using operators::RowSource;
using operators::SourceResolver;
using statements::SetDecimalScales;
using Substitute = std::function<std::optional<uint32_t>(const p::Expr&)>;

bool IsComputedAggregate(std::string_view name) {
  static constexpr std::string_view kNames[] = {"COUNT", "SUM", "AVG", "MIN", "MAX", "GROUP_CONCAT"};
  return std::ranges::any_of(kNames, [&](std::string_view n) { return common::EqualsIgnoreCase(n, name); });
}

namespace {

// One FROM source with the join that brings it in (none for the first).
struct FromItem {
  const p::TableName* name = nullptr;
  JoinKind kind = JoinKind::kInner;
  const p::JoinExpr* join = nullptr;
  size_t item = 0;  // the comma-separated FROM item it belongs to
};

common::Status FlattenFrom(const p::TableExpr& t, std::vector<FromItem>& out) {
  if (const auto* name = t.As<p::TableName>()) {
    out.push_back({name, JoinKind::kInner, nullptr});
    return {};
  }
  if (t.Is<p::SubqueryExpr>()) {
    return Error(ErrorKind::kNotSupportedYet, "only simple table names supported in FROM clause");
  }
  const auto* join = t.As<p::JoinExpr>();
  if (join == nullptr) return NotSupported("this FROM item");
  RETURN_IF_ERROR(FlattenFrom(*join->left, out));
  const auto* right = join->right->As<p::TableName>();
  if (right == nullptr) {
    if (join->right->Is<p::SubqueryExpr>()) {
      return Error(ErrorKind::kNotSupportedYet, "only simple table names supported in JOIN");
    }
    return NotSupported("a join nested on the right of a join");
  }
  JoinKind kind = JoinKind::kInner;
  switch (join->type) {
    case p::JoinType::kLeftJoin:
      kind = JoinKind::kLeft;
      break;
    case p::JoinType::kRightJoin:
      kind = JoinKind::kRight;
      break;
    case p::JoinType::kFullJoin:
      return NotSupported("FULL JOIN");
    default:
      break;
  }
  out.push_back({right, kind, join, out.back().item + (join->comma ? 1 : 0)});
  return {};
}

// The top-level AND terms of `e`.
void Conjuncts(const p::Expr& e, std::vector<const p::Expr*>& out) {
  if (const auto* b = e.As<p::BinaryExpr>(); b != nullptr && b->op == p::BinaryOp::kAnd) {
    Conjuncts(*b->left, out);
    Conjuncts(*b->right, out);
    return;
  }
  out.push_back(&e);
}

// Whether equal values of the columns at `a` and `b` are equal cells, so
// that a hash of the cells finds them: not so for a date or time beside a
// column of another temporal type or precision, or beside a text or a
// number ('2024-01-15' equals '2024-01-15 00:00:00' and 20240115).
bool SameKeyForm(const expr::Scope& scope, uint32_t a, uint32_t b) {
  const expr::TemporalKind ka = scope.temporal(a), kb = scope.temporal(b);
  if (ka == expr::TemporalKind::kNone && kb == expr::TemporalKind::kNone) return true;
  return ka == kb && scope.temporal_precision(a) == scope.temporal_precision(b);
}

// `a = b` of two column references, as row positions.
std::optional<std::pair<uint32_t, uint32_t>> ColumnEquality(const p::Expr& e,
                                                            const expr::Scope& scope) {
  const auto* b = e.As<p::BinaryExpr>();
  if (b == nullptr || b->op != p::BinaryOp::kEquals) return std::nullopt;
  const auto* l = b->left->As<p::ColumnRef>();
  const auto* r = b->right->As<p::ColumnRef>();
  if (l == nullptr || r == nullptr || l->name.starts_with("@") || r->name.starts_with("@")) {
    return std::nullopt;
  }
  auto lp = scope.Resolve(*l, "on clause");
  auto rp = scope.Resolve(*r, "on clause");
  if (!lp.has_value() || !rp.has_value()) return std::nullopt;
  if (!SameKeyForm(scope, *lp, *rp)) return std::nullopt;
  return std::pair{*lp, *rp};
}

// Every aggregate call of `e` (not looking inside one: an aggregate inside
// an aggregate fails when its arguments are compiled).
void CollectAggregates(const p::Expr& e, std::vector<const p::FunctionCall*>& out) {
  switch (e.kind()) {
    case ExprKind::kFunctionCall: {
      const auto& f = *e.As<p::FunctionCall>();
      if (IsComputedAggregate(f.name)) {
        out.push_back(&f);
        return;
      }
      for (const auto& a : f.args) CollectAggregates(*a, out);
      return;
    }
    case ExprKind::kBinary: {
      const auto& b = *e.As<p::BinaryExpr>();
      CollectAggregates(*b.left, out);
      CollectAggregates(*b.right, out);
      if (b.escape != nullptr) CollectAggregates(*b.escape, out);
      return;
    }
    case ExprKind::kUnary:
      CollectAggregates(*e.As<p::UnaryExpr>()->expr, out);
      return;
    case ExprKind::kInList: {
      const auto& in = *e.As<p::InListExpr>();
      CollectAggregates(*in.left, out);
      for (const auto& v : in.values) CollectAggregates(*v, out);
      return;
    }
    case ExprKind::kBetween: {
      const auto& b = *e.As<p::BetweenExpr>();
      CollectAggregates(*b.left, out);
      CollectAggregates(*b.min, out);
      CollectAggregates(*b.max, out);
      return;
    }
    case ExprKind::kIs:
      CollectAggregates(*e.As<p::IsExpr>()->left, out);
      return;
    default:
      return;
  }
}

// An aggregate name the function table knows as one but this path does not
// compute (STD, BIT_AND ...), anywhere in `e`.
std::optional<std::string> UncomputedAggregate(const p::Expr& e) {
  if (const auto* f = e.As<p::FunctionCall>()) {
    if (!IsComputedAggregate(f->name)) {
      p::FunctionCall probe(f->name, {}, false);
      if (ContainsAggregate(probe)) return f->name;
    }
    for (const auto& a : f->args) {
      if (auto n = UncomputedAggregate(*a)) return n;
    }
    return std::nullopt;
  }
  if (const auto* b = e.As<p::BinaryExpr>()) {
    if (auto n = UncomputedAggregate(*b->left)) return n;
    return UncomputedAggregate(*b->right);
  }
  if (const auto* u = e.As<p::UnaryExpr>()) return UncomputedAggregate(*u->expr);
  if (const auto* is = e.As<p::IsExpr>()) return UncomputedAggregate(*is->left);
  if (const auto* bt = e.As<p::BetweenExpr>()) {
    for (const p::Expr* k : {bt->left.get(), bt->min.get(), bt->max.get()}) {
      if (auto n = UncomputedAggregate(*k)) return n;
    }
  }
  if (const auto* in = e.As<p::InListExpr>()) {
    if (auto n = UncomputedAggregate(*in->left)) return n;
    for (const auto& v : in->values) {
      if (auto n = UncomputedAggregate(*v)) return n;
    }
  }
  return std::nullopt;
}

std::string OutputName(const p::AliasedExpr& item) {
  if (!item.alias.empty()) return item.alias;
  if (const auto* ref = item.expr->As<p::ColumnRef>();
      ref != nullptr && !ref->name.starts_with("@") && !ref->parts.empty()) {
    return ref->parts.back();
  }
  // A string literal's column is named by its text, without the quotes.
  if (const auto* lit = item.expr->As<p::StringLit>()) return lit->value;
  return item.expr->String();
}

AggKind KindOfAggregate(std::string_view name) {
  if (common::EqualsIgnoreCase(name, "SUM")) return AggKind::kSum;
  if (common::EqualsIgnoreCase(name, "AVG")) return AggKind::kAvg;
  if (common::EqualsIgnoreCase(name, "MIN")) return AggKind::kMin;
  if (common::EqualsIgnoreCase(name, "MAX")) return AggKind::kMax;
  if (common::EqualsIgnoreCase(name, "GROUP_CONCAT")) return AggKind::kGroupConcat;
  return AggKind::kCount;
}

mem::Column TypedColumn(std::string type) {
  mem::Column c;
  c.type = std::move(type);
  return c;
}

class Planner {
 public:
  Planner(const p::SelectStatement& s, const StatementContext& ctx, const SourceResolver& resolve,
          ArmPlan& plan)
      : s_(s), ctx_(ctx), resolve_(resolve), plan_(plan) {}

  common::Status Run(bool order_and_limit, bool evaluate_limit) {
    if (!s_.ctes.empty()) return NotSupported("WITH");
    if (!s_.into.empty()) return NotSupported("SELECT ... INTO");
    RETURN_IF_ERROR(PlanFrom());
    if (s_.where != nullptr) {
      plan_.where_tree = s_.where.get();
      std::vector<const p::Expr*> terms;
      Conjuncts(*s_.where, terms);
      for (const p::Expr* t : terms) {
        ASSIGN_OR_RETURN(auto w, Compile(*t, plan_.scope, "where clause", nullptr));
        AddCondition(*t, std::move(w), std::nullopt);
      }
    }
    PlanJoinOrder();
    RETURN_IF_ERROR(PlanAggregates(order_and_limit));
    RETURN_IF_ERROR(PlanGroupBy());
    BuildPostScope();
    MarkTemporalAggregates();
    RETURN_IF_ERROR(PlanOutputs());
    MarkTemporalPositions();
    if (s_.having != nullptr) {
      ASSIGN_OR_RETURN(auto h, Compile(*s_.having, post_scope_, "having clause", &with_aliases_));
      plan_.having.emplace(std::move(h));
    }
    plan_.distinct = s_.distinct;
    if (order_and_limit) {
      for (const auto& o : s_.order_by) RETURN_IF_ERROR(PlanOrderItem(o));
      if (s_.limit != nullptr && evaluate_limit) {
        ASSIGN_OR_RETURN(plan_.count, LimitValue(*s_.limit->count, ctx_, "the row count"));
        if (s_.limit->offset != nullptr) {
          ASSIGN_OR_RETURN(plan_.offset, LimitValue(*s_.limit->offset, ctx_, "the offset"));
        }
      }
    }
    return {};
  }

 private:
  common::Result<expr::CompiledExpr> Compile(const p::Expr& e, const expr::Scope& scope,
                                             std::string_view clause, const Substitute* sub,
                                             size_t first_source = 0) {
    return expr::CompileExpr(e, scope,
                             {.clause = clause, .context = &ctx_.eval, .substitute = sub,
                              .first_source = first_source});
  }

  // A read of row position `pos`.
  common::Result<expr::CompiledExpr> ReadOf(uint32_t pos) {
    Substitute at = [pos](const p::Expr&) -> std::optional<uint32_t> { return pos; };
    p::NullLit null;
    return Compile(null, plan_.scope, "field list", &at);
  }

  common::Status AddSource(const FromItem& item) {
    ASSIGN_OR_RETURN(std::unique_ptr<RowSource> src, resolve_(*item.name, ctx_.database));
    for (const auto& other : plan_.sources) {
      if (common::EqualsIgnoreCase(other->visible_name(), src->visible_name()) &&
          (!src->alias().empty() || !other->alias().empty() ||
           common::EqualsIgnoreCase(other->database(), src->database()))) {
        return Error(ErrorKind::kNonUniqueTable,
                     fmt::format("Not unique table/alias: '{}'", src->visible_name()));
      }
    }
    std::vector<std::string> names;
    for (const auto& c : src->columns()) names.push_back(c.name);
    plan_.offsets.push_back(plan_.scope.AddSource(src->database(), src->name(), src->alias(),
                                                  std::move(names)));
    SetDecimalScales(plan_.scope, plan_.offsets.back(), src->columns());
    statements::SetTemporalKinds(plan_.scope, plan_.offsets.back(), src->columns());
    plan_.width = plan_.scope.width();
    plan_.sources.push_back(std::move(src));
    return {};
  }

  common::Status PlanFrom() {
    std::vector<FromItem> items;
    for (const auto& f : s_.from) {
      const size_t first_item = items.empty() ? 0 : items.back().item + 1;
      const size_t before = items.size();
      RETURN_IF_ERROR(FlattenFrom(*f, items));
      for (size_t i = before; i < items.size(); ++i) items[i].item += first_item;
    }
    for (const FromItem& item : items) item_of_.push_back(item.item);
    if (items.size() == 1 && items[0].name->Database().empty() &&
        common::EqualsIgnoreCase(items[0].name->Table(), "dual")) {
      return {};
    }
    for (size_t k = 0; k < items.size(); ++k) {
      expr::Scope left = plan_.scope;
      RETURN_IF_ERROR(AddSource(items[k]));
      kinds_.push_back(items[k].kind);
      if (k == 0) {
        OrderStar(0, JoinKind::kInner, false, {}, {});
        continue;
      }
      // A comma binds looser than JOIN: NATURAL and USING join the sources
      // of their own comma-separated item only.
      size_t item_first = k;
      while (item_first > 0 && items[item_first - 1].item == items[k].item) --item_first;
      RETURN_IF_ERROR(PlanJoinCondition(items[k], left, item_first, k));
    }
    return {};
  }

  // The order in which an unqualified `*` lists the columns once source `k`
  // is joined: after a NATURAL or USING join the shared columns come first
  // (a NATURAL join's in the order of the left side), then the other
  // columns of the side the join keeps (the left one; for a RIGHT JOIN the
  // right one), then those of the other side.
  // Columns of the comma-separated items before the join's own (positions
  // below `item_start`) keep their places in front.
  void OrderStar(size_t k, JoinKind kind, bool natural, std::vector<uint32_t> shown,
                 const std::vector<uint32_t>& hidden, uint32_t item_start = 0) {
    const uint32_t first = plan_.offsets[k];
    const auto count = static_cast<uint32_t>(plan_.sources[k]->columns().size());
    std::vector<uint32_t> own;
    for (uint32_t pos = first; pos < first + count; ++pos) own.push_back(pos);
    if (shown.empty()) {
      star_order_.insert(star_order_.end(), own.begin(), own.end());
      return;
    }
    if (natural && kind != JoinKind::kRight) std::ranges::sort(shown);
    auto listed = [](const std::vector<uint32_t>& v, uint32_t pos) {
      return std::ranges::find(v, pos) != v.end();
    };
    std::vector<uint32_t> order;
    std::vector<uint32_t> item_left;  // the join's left side within its item
    for (uint32_t pos : star_order_) (pos < item_start ? order : item_left).push_back(pos);
    order.insert(order.end(), shown.begin(), shown.end());
    auto append_rest = [&](const std::vector<uint32_t>& from) {
      for (uint32_t pos : from) {
        if (!listed(shown, pos) && !listed(hidden, pos)) order.push_back(pos);
      }
    };
    if (kind == JoinKind::kRight) {
      append_rest(own);
      append_rest(item_left);
    } else {
      append_rest(item_left);
      append_rest(own);
    }
    star_order_ = std::move(order);
  }

  // Keeps one AND term of WHERE (`on_of` empty) or of the ON of FROM item
  // `on_of`, with what the join planner needs to know of it.
  void AddCondition(const p::Expr& tree, expr::CompiledExpr compiled, std::optional<size_t> on_of,
                    std::optional<std::pair<uint32_t, uint32_t>> equality = std::nullopt) {
    planning::ConditionInfo info;
    info.on_of = on_of;
    info.reads = compiled.columns();
    if (!equality.has_value()) equality = ColumnEquality(tree, plan_.scope);
    if (equality.has_value() && equality->first != equality->second) {
      info.equality = equality;
    } else if (const auto* b = tree.As<p::BinaryExpr>();
               b != nullptr && b->op == p::BinaryOp::kEquals && info.reads.size() == 1 &&
               (b->left->Is<p::ColumnRef>() || b->right->Is<p::ColumnRef>())) {
      info.pinned = info.reads[0];
    }
    condition_info_.push_back(std::move(info));
    plan_.conditions.push_back(std::move(compiled));
  }

  // The order of the joins and the place of every condition.
  void PlanJoinOrder() {
    std::vector<planning::SourceInfo> sources;
    for (size_t i = 0; i < plan_.sources.size(); ++i) {
      const RowSource& src = *plan_.sources[i];
      planning::SourceInfo info;
      info.first = plan_.offsets[i];
      info.width = static_cast<uint32_t>(src.columns().size());
      info.rows = src.row_count();
      info.kind = kinds_[i];
      info.item = i < item_of_.size() ? item_of_[i] : 0;
      info.unique.assign(src.columns().size(), false);
      std::vector<mem::IndexDef> indexes;
      if (src.table() != nullptr) indexes = src.table()->GetIndexDefs();
      for (size_t c = 0; c < src.columns().size(); ++c) {
        const mem::Column& column = src.columns()[c];
        bool unique = column.unique || (column.primary_key && std::ranges::count_if(
                                            src.columns(), [](const mem::Column& o) {
                                              return o.primary_key;
                                            }) == 1);
        for (const mem::IndexDef& d : indexes) {
          // A unique prefix leaves the whole values free to repeat.
          if (d.unique && d.columns.size() == 1 && !d.HasPrefix() &&
              common::EqualsIgnoreCase(d.columns[0], column.name)) {
            unique = true;
          }
        }
        info.unique[c] = unique;
      }
      sources.push_back(std::move(info));
    }
    plan_.joins = planning::PlanJoins(sources, condition_info_);
  }

  // The equalities NATURAL and USING derive, then the ON condition.
  // `left` holds the sources before `k`, of which those from `item_first` on
  // are the ones the join's shared columns are looked up in.
  common::Status PlanJoinCondition(const FromItem& item, const expr::Scope& left,
                                   size_t item_first, size_t k) {
    const uint32_t first = plan_.offsets[k];
    const RowSource& src = *plan_.sources[k];
    const uint32_t count = static_cast<uint32_t>(src.columns().size());
    std::vector<std::string> shared;
    const p::JoinExpr* join = item.join;
    if (join != nullptr && !join->using_columns.empty()) {
      shared = join->using_columns;
    } else if (join != nullptr && join->natural) {
      for (const auto& c : src.columns()) {
        common::Result<uint32_t> on_left =
            left.Resolve(p::ColumnRef({c.name}), "from clause", item_first);
        if (on_left.has_value()) {
          shared.push_back(c.name);
        } else if (on_left.error().kind() == ErrorKind::kAmbiguousColumn) {
          return common::Error(on_left.error());
        }
      }
    }
    std::vector<uint32_t> shown;   // the shared columns' positions that `*` shows
    std::vector<uint32_t> hidden;  // their other copies
    for (const std::string& name : shared) {
      ASSIGN_OR_RETURN(uint32_t lpos, left.Resolve(p::ColumnRef({name}), "from clause", item_first));
      std::optional<uint32_t> rpos;
      for (uint32_t i = 0; i < count; ++i) {
        if (common::EqualsIgnoreCase(src.columns()[i].name, name)) rpos = first + i;
      }
      if (!rpos.has_value()) {
        return Error(ErrorKind::kUnknownColumn,
                     fmt::format("Unknown column '{}' in 'from clause'", name));
      }
      // The shared column is shown once: the side an outer join keeps.
      plan_.scope.HideFromBareNames(item.kind == JoinKind::kRight ? lpos : *rpos);
      shown.push_back(item.kind == JoinKind::kRight ? *rpos : lpos);
      hidden.push_back(item.kind == JoinKind::kRight ? lpos : *rpos);
      auto eq = std::make_unique<p::BinaryExpr>(p::BinaryOp::kEquals, std::make_unique<p::NullLit>(),
                                                std::make_unique<p::NullLit>());
      positions_of_[eq->left.get()] = lpos;
      positions_of_[eq->right.get()] = *rpos;
      Substitute derived = [this](const p::Expr& e) -> std::optional<uint32_t> {
        auto it = positions_of_.find(&e);
        if (it == positions_of_.end()) return std::nullopt;
        return it->second;
      };
      ASSIGN_OR_RETURN(auto c, Compile(*eq, plan_.scope, "on clause", &derived));
      std::optional<std::pair<uint32_t, uint32_t>> pair;
      if (SameKeyForm(plan_.scope, lpos, *rpos)) pair = std::pair{lpos, *rpos};
      AddCondition(*eq, std::move(c), k, pair);
      plan_.derived.push_back(std::move(eq));
    }
    OrderStar(k, item.kind, join != nullptr && join->natural && join->using_columns.empty(), shown,
              hidden, plan_.offsets[item_first]);
    if (join != nullptr && join->on != nullptr) {
      std::vector<const p::Expr*> terms;
      Conjuncts(*join->on, terms);
      for (const p::Expr* t : terms) {
        ASSIGN_OR_RETURN(auto on, Compile(*t, plan_.scope, "on clause", nullptr, item_first));
        AddCondition(*t, std::move(on), k);
      }
    }
    return {};
  }

  common::Status PlanAggregates(bool order_and_limit) {
    std::vector<const p::FunctionCall*> calls;
    auto scan = [&](const p::Expr& e) -> common::Status {
      if (auto n = UncomputedAggregate(e)) return NotSupported(*n);
      CollectAggregates(e, calls);
      return {};
    };
    for (const auto& item : s_.columns) {
      if (const auto* a = item->As<p::AliasedExpr>()) RETURN_IF_ERROR(scan(*a->expr));
    }
    if (s_.having != nullptr) RETURN_IF_ERROR(scan(*s_.having));
    if (order_and_limit) {
      for (const auto& o : s_.order_by) RETURN_IF_ERROR(scan(*o.expr));
    }
    std::unordered_map<std::string, size_t> by_text;
    for (const p::FunctionCall* f : calls) {
      // Two calls are one aggregate when they read the same; the separator
      // counts with its letter case.
      std::string text = common::ToUpperAscii(f->String());
      if (f->separator.has_value()) text.append(1, '\0').append(*f->separator);
      auto [it, added] = by_text.emplace(text, plan_.aggregates.size());
      slot_of_[f] = it->second;
      if (!added) continue;
      Aggregate agg;
      agg.kind = KindOfAggregate(f->name);
      agg.distinct = f->distinct;
      agg.rendering = f->String();
      if (f->args.size() == 1 && f->args[0]->Is<p::StarExpr>()) {
        if (agg.kind != AggKind::kCount) {
          return Error(ErrorKind::kParse,
                       fmt::format("You have an error in your SQL syntax near '*)' in {}", agg.rendering));
        }
        agg.star = true;
      } else {
        if (f->args.empty() || (agg.kind != AggKind::kGroupConcat &&
                                !(agg.kind == AggKind::kCount && agg.distinct) && f->args.size() != 1)) {
          return Error(ErrorKind::kWrongParamCount,
                       fmt::format("Incorrect parameter count in the call to native function '{}'",
                                   f->name));
        }
        for (const auto& a : f->args) {
          ASSIGN_OR_RETURN(auto c, Compile(*a, plan_.scope, "field list", nullptr));
          agg.args.push_back(std::move(c));
        }
        if (const auto* ref = f->args[0]->As<p::ColumnRef>();
            ref != nullptr && f->args.size() == 1 && !ref->name.starts_with("@")) {
          if (auto pos = plan_.scope.Resolve(*ref, "field list"); pos.has_value()) {
            agg.column = *pos;
            agg.scale = plan_.scope.scale(*pos);
            if (auto src = SourceOf(*ref)) {
              const std::string type = common::ToUpperAscii(ColumnOf(src).type);
              agg.temporal = type == "DATE" || type == "DATETIME" || type == "TIMESTAMP" ||
                             type == "TIME";
              // Fractional seconds count as decimals of the number a
              // temporal value reads as (SUM of DATETIME(3) has 3).
              if (agg.temporal && (agg.kind == AggKind::kSum || agg.kind == AggKind::kAvg) &&
                  type != "DATE" && ColumnOf(src).length > 0) {
                agg.scale = static_cast<int>(std::min<int64_t>(ColumnOf(src).length, 6));
              }
            }
          }
        }
      }
      if (agg.kind == AggKind::kGroupConcat) RETURN_IF_ERROR(PlanConcat(*f, agg));
      plan_.aggregates.push_back(std::move(agg));
    }
    plan_.grouped = !s_.group_by.empty() || !plan_.aggregates.empty();
    return {};
  }

  // GROUP_CONCAT's SEPARATOR, ORDER BY items and longest value (the
  // session's group_concat_max_len where the server knows that variable).
  common::Status PlanConcat(const p::FunctionCall& f, Aggregate& agg) {
    if (f.separator.has_value()) agg.separator = *f.separator;
    for (const auto& item : f.order_by) {
      std::vector<const p::FunctionCall*> inner;
      CollectAggregates(*item.expr, inner);
      if (!inner.empty()) return Error(ErrorKind::kInvalidGroupFunction, "Invalid use of group function");
      ASSIGN_OR_RETURN(auto c, Compile(*item.expr, plan_.scope, "order clause", nullptr));
      agg.concat_order.push_back({std::move(c), item.descending});
    }
    if (ctx_.eval.system_variable) {
      common::Result<expr::Value> v = ctx_.eval.system_variable("group_concat_max_len", false);
      if (v.has_value() && v->type() == expr::ValueType::kInt && v->int_value() > 0) {
        agg.max_length = static_cast<uint64_t>(v->int_value());
      }
    }
    return {};
  }

  // GROUP BY items: a position or an alias of the select list, else an
  // expression over the sources.
  common::Status PlanGroupBy() {
    for (const auto& g : s_.group_by) {
      const p::Expr* e = g.get();
      if (const auto* num = e->As<p::NumberLit>()) {
        uint64_t n = 0;
        const std::string& t = num->value;
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
        if (ec == std::errc() && end == t.data() + t.size()) {
          const p::AliasedExpr* item = n >= 1 && n <= s_.columns.size()
                                           ? s_.columns[n - 1]->As<p::AliasedExpr>()
                                           : nullptr;
          if (item == nullptr) {
            return Error(ErrorKind::kUnknownColumn,
                         fmt::format("Unknown column '{}' in 'group statement'", t));
          }
          e = item->expr.get();
        }
      } else if (const auto* ref = e->As<p::ColumnRef>();
                 ref != nullptr && ref->parts.size() == 1 &&
                 !plan_.scope.Resolve(*ref, "group statement").has_value()) {
        // A name the sources do not answer (or answer twice) may name a
        // select item: by its alias, or a plain column item by its name.
        for (const auto& item : s_.columns) {
          const auto* a = item->As<p::AliasedExpr>();
          if (a != nullptr && common::EqualsIgnoreCase(ResolutionName(*a), ref->name)) {
            e = a->expr.get();
            break;
          }
        }
      }
      std::vector<const p::FunctionCall*> inner;
      CollectAggregates(*e, inner);
      if (!inner.empty()) {
        return Error(ErrorKind::kInvalidGroupFunction, "Invalid use of group function");
      }
      ASSIGN_OR_RETURN(auto c, Compile(*e, plan_.scope, "group statement", nullptr));
      plan_.group_by.push_back(std::move(c));
    }
    return {};
  }

  // The scope of grouped (and projected) rows: the sources, then one
  // nameless column per aggregate and per output.
  void BuildPostScope() {
    post_scope_ = plan_.scope;
    size_t outputs = 0;
    for (const auto& item : s_.columns) {
      if (item->Is<p::StarExpr>()) {
        outputs += plan_.width;  // an upper bound: stars fill at most every position
      } else {
        ++outputs;
      }
    }
    std::vector<std::string> nameless(plan_.aggregates.size() + outputs, std::string("\x01"));
    post_scope_.AddSource("", "", "", std::move(nameless));
    only_aggregates_ = [this](const p::Expr& e) -> std::optional<uint32_t> {
      const auto* f = e.As<p::FunctionCall>();
      if (f == nullptr) return std::nullopt;
      auto it = slot_of_.find(f);
      if (it == slot_of_.end()) return std::nullopt;
      return plan_.aggregate_pos(it->second);
    };
    with_aliases_ = [this](const p::Expr& e) -> std::optional<uint32_t> {
      if (auto pos = only_aggregates_(e)) return pos;
      const auto* ref = e.As<p::ColumnRef>();
      if (ref == nullptr || ref->parts.size() != 1 || ref->name.starts_with("@")) {
        return std::nullopt;
      }
      common::Result<std::optional<uint32_t>> pos = SelectListPosition(ref->name, "order clause");
      return pos.has_value() ? *pos : std::nullopt;
    };
  }

  // MIN and MAX of a date or time column keep its type where the select
  // items, HAVING and ORDER BY read them, so that comparing one with a text
  // or a number reads that operand as a date or time, and MIN(dt) + 0 is
  // the number the date's digits spell.
  void MarkTemporalAggregates() {
    for (size_t i = 0; i < plan_.aggregates.size(); ++i) {
      const Aggregate& agg = plan_.aggregates[i];
      if (!agg.column.has_value() || (agg.kind != AggKind::kMin && agg.kind != AggKind::kMax)) {
        continue;
      }
      post_scope_.SetTemporal(plan_.aggregate_pos(i), plan_.scope.temporal(*agg.column),
                              plan_.scope.temporal_precision(*agg.column));
    }
  }

  // The select items of a date or time type keep it where HAVING and ORDER
  // BY read them.
  void MarkTemporalPositions() {
    for (size_t j = 0; j < plan_.columns.size() && j < plan_.output_aggregate.size(); ++j) {
      const mem::Column& c = plan_.columns[j];
      const expr::TemporalKind kind = expr::TemporalKindOfType(c.type);
      if (kind == expr::TemporalKind::kNone) continue;
      post_scope_.SetTemporal(SortPosition(j), kind,
                              static_cast<int>(std::clamp<int64_t>(c.length, 0, 6)));
    }
  }

  // The name by which ORDER BY, GROUP BY and HAVING find a select item: its
  // alias, or the column a plain column item reads; empty for others.
  static std::string ResolutionName(const p::AliasedExpr& item) {
    if (!item.alias.empty()) return item.alias;
    if (const auto* ref = item.expr->As<p::ColumnRef>();
        ref != nullptr && !ref->name.starts_with("@") && !ref->parts.empty()) {
      return ref->parts.back();
    }
    return "";
  }

  // The sort / HAVING position of the select item that a bare `name` names
  // (select items come before the sources' columns here); nullopt when none
  // does. Fails with kAmbiguousColumn when two items of that name read
  // different values.
  common::Result<std::optional<uint32_t>> SelectListPosition(std::string_view name,
                                                             std::string_view clause) const {
    std::optional<size_t> found;
    for (size_t j = 0; j < aliases_.size(); ++j) {
      if (aliases_[j].empty() || !common::EqualsIgnoreCase(aliases_[j], name)) continue;
      if (found.has_value() && !(output_reads_[j].has_value() &&
                                 output_reads_[j] == output_reads_[*found])) {
        return Error(ErrorKind::kAmbiguousColumn,
                     fmt::format("Column '{}' in {} is ambiguous", name, clause));
      }
      if (!found.has_value()) found = j;
    }
    if (!found.has_value()) return std::nullopt;
    return SortPosition(*found);
  }

  uint32_t SortPosition(size_t output) const {
    if (plan_.output_aggregate[output].has_value()) {
      return plan_.aggregate_pos(*plan_.output_aggregate[output]);
    }
    return plan_.output_pos(output);
  }

  int OutputScale(const std::optional<std::pair<size_t, size_t>>& source,
                  const std::optional<size_t>& aggregate) const {
    if (source.has_value()) return plan_.scope.scale(plan_.offsets[source->first] +
                                                     static_cast<uint32_t>(source->second));
    if (!aggregate.has_value()) return -1;
    const Aggregate& agg = plan_.aggregates[*aggregate];
    if (agg.scale < 0) return -1;
    switch (agg.kind) {
      case AggKind::kSum:
      case AggKind::kMin:
      case AggKind::kMax:
        return agg.scale;
      case AggKind::kAvg:
        return std::min(agg.scale + 4, 30);
      case AggKind::kCount:
      case AggKind::kGroupConcat:
        return -1;
    }
    return -1;
  }

  // `alias` is the name ORDER BY, GROUP BY and HAVING find the output by
  // (empty for none).
  common::Status AddOutput(std::string name, std::string alias, expr::CompiledExpr e,
                           mem::Column column, std::optional<size_t> aggregate,
                           std::optional<std::pair<size_t, size_t>> source = std::nullopt) {
    output_reads_.push_back(source.has_value()
                                ? std::optional<uint32_t>(plan_.offsets[source->first] +
                                                          static_cast<uint32_t>(source->second))
                                : std::nullopt);
    plan_.output_source.push_back(source);
    plan_.output_scale.push_back(OutputScale(source, aggregate));
    plan_.output_typed.emplace_back();
    column.name = std::move(name);
    plan_.columns.push_back(std::move(column));
    plan_.outputs.push_back(std::move(e));
    plan_.output_aggregate.push_back(aggregate);
    aliases_.push_back(std::move(alias));
    return {};
  }

  common::Status AddStar(const p::StarExpr& star) {
    if (plan_.sources.empty()) {
      if (!star.parts.empty()) {
        return Error(ErrorKind::kBadTable, "Unknown table '" + star.table + "'");
      }
      p::StringLit lit("*");
      ASSIGN_OR_RETURN(auto value, Compile(lit, plan_.scope, "field list", nullptr));
      return AddOutput("*", "", std::move(value), TypedColumn("VARCHAR"), std::nullopt);
    }
    if (star.parts.empty()) {
      for (uint32_t pos : star_order_) {
        if (plan_.scope.hidden_from_bare_names(pos)) continue;
        size_t i = plan_.sources.size() - 1;
        while (i > 0 && pos < plan_.offsets[i]) --i;
        const size_t c = pos - plan_.offsets[i];
        const mem::Column& column = plan_.sources[i]->columns()[c];
        ASSIGN_OR_RETURN(auto value, ReadOf(pos));
        RETURN_IF_ERROR(AddOutput(column.name, column.name, std::move(value), column, std::nullopt,
                                  std::pair{i, c}));
      }
      return {};
    }
    bool matched = false;
    for (size_t i = 0; i < plan_.sources.size(); ++i) {
      const RowSource& src = *plan_.sources[i];
      if (!star.parts.empty()) {
        const std::string& q = star.parts.back();
        if (!common::EqualsIgnoreCase(q, src.visible_name())) continue;
        if (star.parts.size() == 2 && !common::EqualsIgnoreCase(star.parts[0], src.database())) {
          continue;
        }
      }
      matched = true;
      for (uint32_t c = 0; c < src.columns().size(); ++c) {
        const uint32_t pos = plan_.offsets[i] + c;
        if (star.parts.empty() && plan_.scope.hidden_from_bare_names(pos)) continue;
        ASSIGN_OR_RETURN(auto value, ReadOf(pos));
        RETURN_IF_ERROR(AddOutput(src.columns()[c].name, src.columns()[c].name, std::move(value),
                                  src.columns()[c], std::nullopt, std::pair{i, size_t{c}}));
      }
    }
    if (!matched) return Error(ErrorKind::kBadTable, "Unknown table '" + star.table + "'");
    return {};
  }

  // The source and column a plain column reference reads, if it is one.
  std::optional<std::pair<size_t, size_t>> SourceOf(const p::Expr& e) const {
    const auto* ref = e.As<p::ColumnRef>();
    if (ref == nullptr || ref->name.starts_with("@")) return std::nullopt;
    auto pos = plan_.scope.Resolve(*ref, "field list");
    if (!pos.has_value()) return std::nullopt;
    for (size_t i = plan_.sources.size(); i-- > 0;) {
      if (*pos >= plan_.offsets[i]) return std::pair{i, size_t{*pos - plan_.offsets[i]}};
    }
    return std::nullopt;
  }
  mem::Column ColumnOf(const std::optional<std::pair<size_t, size_t>>& source) const {
    if (!source.has_value()) return {};
    return plan_.sources[source->first]->columns()[source->second];
  }

  // SUM, AVG, MIN and MAX of one table column declare the type their
  // argument gives them (a view's column), as the result column announces.
  // Whether the argument's type gave the output's.
  bool TypeAggregateOutput(size_t aggregate) {
    const Aggregate& agg = plan_.aggregates[aggregate];
    if (!agg.column.has_value()) return false;
    size_t i = plan_.sources.size();
    while (i > 0 && *agg.column < plan_.offsets[i - 1]) --i;
    if (i == 0) return false;
    const mem::Column& argument = plan_.sources[i - 1]->columns()[*agg.column - plan_.offsets[i - 1]];
    mem::Column& out = plan_.columns.back();
    const std::string name = out.name;
    if (agg.kind == AggKind::kMin || agg.kind == AggKind::kMax) {
      out = argument;
      out.primary_key = out.unique = out.auto_increment = out.not_null = false;
      out.primary_key_desc = out.default_now = out.on_update_now = false;
      out.default_value = mem::Value{};
    } else if (agg.kind == AggKind::kSum || agg.kind == AggKind::kAvg) {
      std::optional<Column> typed =
          AggregateResultColumn(name, agg.kind == AggKind::kSum ? "SUM" : "AVG", argument);
      if (!typed.has_value()) return false;
      out = DeclaredColumn(*typed);
    } else {
      return false;
    }
    out.name = name;
    return true;
  }

  // SUM, AVG, MIN and MAX of an expression whose type follows from its
  // declaration (c * 2, cents / 100) are typed from that type as of a
  // column of it, and their cells show its decimals.
  void TypeAggregateOfExpression(size_t aggregate, const p::FunctionCall& call,
                                 const ColumnTypeLookup& column_of) {
    const Aggregate& agg = plan_.aggregates[aggregate];
    if (agg.column.has_value() || agg.distinct || call.args.size() != 1 || call.args[0] == nullptr) {
      return;
    }
    const char* function = agg.kind == AggKind::kSum   ? "SUM"
                           : agg.kind == AggKind::kAvg ? "AVG"
                           : agg.kind == AggKind::kMin ? "MIN"
                           : agg.kind == AggKind::kMax ? "MAX"
                                                       : nullptr;
    if (function == nullptr) return;
    const Column argument = ExpressionResultColumn("", *call.args[0], column_of, &ctx_.eval);
    if (argument.type == ColumnType::kNull || argument.type == ColumnType::kVarString ||
        argument.type == ColumnType::kBlob) {
      return;
    }
    std::optional<Column> typed = AggregateResultColumn(plan_.columns.back().name, function,
                                                        DeclaredColumn(argument));
    if (!typed.has_value()) return;
    plan_.output_typed.back() = typed;
    plan_.columns.back() = DeclaredColumn(*typed);
    plan_.output_scale.back() = typed->type == ColumnType::kNewDecimal ? typed->decimals : -1;
  }

  common::Status PlanOutputs() {
    for (const auto& item : s_.columns) {
      if (const auto* star = item->As<p::StarExpr>()) {
        RETURN_IF_ERROR(AddStar(*star));
        continue;
      }
      const auto& aliased = *item->As<p::AliasedExpr>();
      ASSIGN_OR_RETURN(auto value, Compile(*aliased.expr, post_scope_, "field list", &only_aggregates_));
      std::optional<size_t> aggregate;
      if (const auto* f = aliased.expr->As<p::FunctionCall>()) {
        if (auto it = slot_of_.find(f); it != slot_of_.end()) aggregate = it->second;
      }
      auto source = SourceOf(*aliased.expr);
      RETURN_IF_ERROR(AddOutput(OutputName(aliased), ResolutionName(aliased), std::move(value),
                                ColumnOf(source), aggregate, source));
      const ColumnTypeLookup column_of = [this](const p::ColumnRef& ref) -> const mem::Column* {
        if (ref.name.starts_with("@")) return nullptr;
        std::optional<std::pair<size_t, size_t>> at = SourceOf(ref);
        if (!at.has_value()) return nullptr;
        return &plan_.sources[at->first]->columns()[at->second];
      };
      if (aggregate.has_value()) {
        const bool by_argument = TypeAggregateOutput(*aggregate);
        TypeAggregateOfExpression(*aggregate, *aliased.expr->As<p::FunctionCall>(), column_of);
        // The rest (COUNT and the aggregates of DECIMAL columns aside, which
        // the result columns type) take the type the expression has.
        const AggKind kind = plan_.aggregates[*aggregate].kind;
        if (!by_argument && kind != AggKind::kCount && plan_.output_scale.back() < 0 &&
            !plan_.output_typed.back().has_value()) {
          plan_.output_typed.back() = ExpressionResultColumn(plan_.columns.back().name,
                                                             *aliased.expr, column_of, &ctx_.eval);
          plan_.columns.back() = DeclaredColumn(*plan_.output_typed.back());
        }
      }
      if (!source.has_value() && !aggregate.has_value()) {
        plan_.output_typed.back() = ExpressionResultColumn(plan_.columns.back().name,
                                                           *aliased.expr, column_of, &ctx_.eval);
        // The output's declared type follows (a view's column, a derived
        // table's), so a describe and a read give the same one.
        if (const std::optional<Column>& typed = plan_.output_typed.back()) {
          plan_.columns.back() = DeclaredColumn(*typed);
          // Its cells show the type's decimals, whatever each value's own.
          if (typed->type == ColumnType::kNewDecimal) plan_.output_scale.back() = typed->decimals;
        }
      }
      if (const auto* num = aliased.expr->As<p::NumberLit>()) {
        // A decimal literal shows the decimals it is written with (1.50).
        const std::string& t = num->value;
        const size_t point = t.find('.');
        if (point != std::string::npos && t.find_first_of("eEx") == std::string::npos) {
          plan_.output_scale.back() = static_cast<int>(std::min<size_t>(t.size() - point - 1, 30));
        }
      }
    }
    return {};
  }

  // ORDER BY 2 names the second output; a bare alias an output; anything
  // else is an expression (which may use aliases and aggregates).
  common::Status PlanOrderItem(const p::OrderByExpr& o) {
    ArmSortKey key;
    key.descending = o.direction == p::OrderDirection::kDescending;
    if (const auto* num = o.expr->As<p::NumberLit>()) {
      uint64_t n = 0;
      const std::string& t = num->value;
      auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
      if (ec == std::errc() && end == t.data() + t.size()) {
        if (n == 0 || n > plan_.outputs.size()) {
          return Error(ErrorKind::kUnknownColumn,
                       fmt::format("Unknown column '{}' in 'order clause'", t));
        }
        key.pos = SortPosition(static_cast<size_t>(n - 1));
        plan_.order.push_back(std::move(key));
        return {};
      }
    }
    if (const auto* ref = o.expr->As<p::ColumnRef>();
        ref != nullptr && ref->parts.size() == 1 && !ref->name.starts_with("@")) {
      ASSIGN_OR_RETURN(std::optional<uint32_t> pos, SelectListPosition(ref->name, "order clause"));
      if (pos.has_value()) {
        key.pos = *pos;
        plan_.order.push_back(std::move(key));
        return {};
      }
    }
    ASSIGN_OR_RETURN(auto value, Compile(*o.expr, post_scope_, "order clause", &with_aliases_));
    key.own.emplace(std::move(value));
    plan_.order.push_back(std::move(key));
    return {};
  }

  const p::SelectStatement& s_;
  const StatementContext& ctx_;
  const SourceResolver& resolve_;
  ArmPlan& plan_;
  expr::Scope post_scope_;
  std::unordered_map<const p::FunctionCall*, size_t> slot_of_;
  std::unordered_map<const p::Expr*, uint32_t> positions_of_;
  std::vector<JoinKind> kinds_;  // per source: how FROM joins it
  std::vector<size_t> item_of_;  // per source: its comma-separated FROM item
  std::vector<uint32_t> star_order_;  // the positions an unqualified `*` lists, in order
  std::vector<planning::ConditionInfo> condition_info_;  // per plan_.conditions entry
  std::vector<std::string> aliases_;  // per output: its name for ORDER BY, empty when none
  std::vector<std::optional<uint32_t>> output_reads_;  // per output: the column it reads, if one
  Substitute only_aggregates_;
  Substitute with_aliases_;
};

}  // namespace

common::Result<ArmPlan> PlanArm(const p::SelectStatement& s, const StatementContext& ctx,
                                const SourceResolver& resolve, bool order_and_limit,
                                bool evaluate_limit) {
  ArmPlan plan;
  Planner planner(s, ctx, resolve, plan);
  RETURN_IF_ERROR(planner.Run(order_and_limit, evaluate_limit));
  return plan;
}

}  // namespace brenvik::sql::executor::planning
