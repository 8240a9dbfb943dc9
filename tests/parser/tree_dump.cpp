/*
 * Turns a parsed syntax tree into nested, bracketed text, so that tests can compare two trees as
 * strings. Expressions are dispatched by a switch on their kind, while tables and statements are
 * tried one type after another with As<>. The helpers call each other recursively, because a
 * SELECT holds tables and expressions and either of these can hold a SELECT again. Children that
 * may be absent are printed as "-", and the others are dereferenced directly, so they must be
 * present. Statement kinds not handled here go on to DumpOther.
 */
#include "parser/tree_dump.h"

#include <fmt/format.h>

namespace brenvik::sql::parser::testing {
namespace {

// The quotes keep an empty name visible as "" and set it apart from the "-" that stands for an
// absent child.
std::string Q(const std::string& s) { return "\"" + s + "\""; }

// Prints name parts separately, so a qualified name gives ["db","t"] while one name containing a
// dot gives ["db.t"].
std::string Parts(const std::vector<std::string>& parts) {
  std::string out = "[";
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "," : "") + Q(parts[i]);
  return out + "]";
}

// For children that the grammar lets a statement omit, such as WHERE. A null pointer becomes "-"
// instead of being dereferenced.
std::string Opt(const ExprPtr& e) { return e ? Dump(*e) : "-"; }

// Joins the text that fn returns for each item with spaces, inside brackets. An empty list gives
// "[]", so it still shows in the dump.
template <typename List, typename Fn>
std::string Each(const List& list, Fn fn) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : list) {
    if (!first) out += " ";
    first = false;
    out += fn(item);
  }
  return out + "]";
}

// Declared ahead because the two are mutually recursive: a derived table contains a SELECT, and a
// SELECT contains tables.
std::string DumpTable(const TableExpr& t);
std::string DumpSelect(const SelectStatement& s);

// Elements are dereferenced unchecked, so the list must hold no null pointers.
std::string DumpExprs(const std::vector<ExprPtr>& list) {
  return Each(list, [](const ExprPtr& e) { return Dump(*e); });
}

std::string DumpTable(const TableExpr& t) {
  if (auto* n = t.As<TableName>()) return fmt::format("(table {} {} {})", Q(n->name), Parts(n->parts), Q(n->alias));
  if (auto* j = t.As<JoinExpr>()) {
    // The join type is printed as its numeric value, so renumbering the enum changes the text. The
    // recursion into left and right shows the nesting of a join chain.
    return fmt::format("(join {} {} {} on={} natural={} using={})", static_cast<int>(j->type),
                       DumpTable(*j->left), DumpTable(*j->right), Opt(j->on), j->natural,
                       Parts(j->using_columns));
  }
  // What is neither a name nor a join is taken to be a derived table, so a new kind of table
  // expression needs its own branch before this one.
  auto* s = t.As<SubqueryExpr>();
  return fmt::format("(derived lateral={} {} {})", s->lateral, s->select ? DumpSelect(*s->select) : "-",
                     Q(s->alias));
}

// Fields are written in a fixed order and most carry a label, so a difference between two dumps
// points to the clause that differs.
std::string DumpSelect(const SelectStatement& s) {
  std::string out = "(select";
  out += " ctes=" + Each(s.ctes, [](const CTE& c) {
    return fmt::format("({} {} {})", Q(c.name), Parts(c.columns), c.select ? DumpSelect(*c.select) : "-");
  });
  out += fmt::format(" rec={} distinct={} sbr={}", s.recursive, s.distinct, s.sql_buffer_result);
  // A column is either an AliasedExpr, even when it has no alias, or else a star. The second cast
  // relies on that.
  out += " cols=" + Each(s.columns, [](const SelectExprPtr& c) {
    if (auto* a = c->As<AliasedExpr>()) return fmt::format("(as {} {})", Dump(*a->expr), Q(a->alias));
    auto* st = c->As<StarExpr>();
    return fmt::format("(star {})", Parts(st->parts));
  });
  out += " into=" + DumpExprs(s.into);
  out += " from=" + Each(s.from, [](const TableExprPtr& t) { return DumpTable(*t); });
  out += " where=" + Opt(s.where);
  out += " group=" + DumpExprs(s.group_by);
  out += " having=" + Opt(s.having);
  out += " order=" + Each(s.order_by, [](const OrderByExpr& o) {
    return fmt::format("({} {})", Dump(*o.expr), static_cast<int>(o.direction));
  });
  // The offset comes first: LIMIT 10 OFFSET 5 gives limit=(#5 #10), and LIMIT 2 alone gives
  // limit=(- #2). Without a LIMIT the label is left out altogether.
  if (s.limit) out += fmt::format(" limit=({} {})", Opt(s.limit->offset), Opt(s.limit->count));
  // Each later arm is dumped as a full SELECT after its ALL flag, so a clause attached to the
  // wrong arm shows up.
  out += " unions=" + Each(s.unions, [](const UnionClause& u) {
    return fmt::format("({} {})", u.all, DumpSelect(*u.select));
  });
  return out + ")";
}

// Rows keep their own brackets, as in [[#1 #2] [#3 #4]], so the same values split into other rows
// give a different text.
std::string DumpRows(const std::vector<ValueRow>& rows) {
  return Each(rows, [](const ValueRow& r) { return DumpExprs(r); });
}

std::string DumpSetClauses(const std::vector<SetClause>& set) {
  return Each(set, [](const SetClause& c) { return fmt::format("({} {})", Q(c.column), Dump(*c.value)); });
}

}  // namespace

// Each case casts statically to the class that belongs to its kind, so kind() must agree with the
// real type of the node.
std::string Dump(const Expr& e) {
  switch (e.kind()) {
    case ExprKind::kBinary: {
      auto& b = static_cast<const BinaryExpr&>(e);
      // An ESCAPE operand follows the operator text directly, with no space between, and nothing
      // is added when there is none.
      return fmt::format("({}{} {} {})", BinaryOpText(b.op), b.escape ? "esc=" + Dump(*b.escape) : "",
                         Dump(*b.left), Dump(*b.right));
    }
    case ExprKind::kUnary: {
      auto& u = static_cast<const UnaryExpr&>(e);
      return fmt::format("({} {})", u.op == UnaryOp::kNot ? "NOT" : "NEG", Dump(*u.expr));
    }
    case ExprKind::kColumnRef: {
      auto& c = static_cast<const ColumnRef&>(e);
      return fmt::format("col{}", Parts(c.parts));
    }
    // Literals of different types stay apart: the string 1 prints as '1' and the number as #1.
    // Numbers are printed from their stored text, without conversion.
    case ExprKind::kStringLit: return "'" + static_cast<const StringLit&>(e).value + "'";
    case ExprKind::kNumberLit: return "#" + static_cast<const NumberLit&>(e).value;
    case ExprKind::kNullLit: return "NULL";
    case ExprKind::kBoolLit: return static_cast<const BoolLit&>(e).value ? "TRUE" : "FALSE";
    case ExprKind::kFunctionCall: {
      auto& f = static_cast<const FunctionCall&>(e);
      // Collects the ordering and separator that a call may carry inside its brackets. An example
      // is (call "GROUP_CONCAT" distinct [col["a"]] (order col["b"] desc) (separator ",")). The
      // separator is optional, so an empty one still prints and differs from none.
      std::string tail;
      for (const auto& o : f.order_by) tail += " (order " + Dump(*o.expr) + (o.descending ? " desc)" : ")");
      if (f.separator.has_value()) tail += " (separator " + Q(*f.separator) + ")";
      return fmt::format("(call {}{} {}{})", Q(f.name), f.distinct ? " distinct" : "", DumpExprs(f.args),
                         tail);
    }
    // This kind is IN with a subquery. IN with a list of values is the next kind and has its own
    // tag.
    case ExprKind::kIn: {
      auto& i = static_cast<const InExpr&>(e);
      return fmt::format("(in{} {} {})", i.negated ? " not" : "", Dump(*i.left), DumpSelect(*i.select));
    }
    case ExprKind::kInList: {
      auto& i = static_cast<const InListExpr&>(e);
      return fmt::format("(inlist{} {} {})", i.negated ? " not" : "", Dump(*i.left), DumpExprs(i.values));
    }
    case ExprKind::kBetween: {
      auto& b = static_cast<const BetweenExpr&>(e);
      return fmt::format("(between{} {} {} {})", b.negated ? " not" : "", Dump(*b.left), Dump(*b.min),
                         Dump(*b.max));
    }
    case ExprKind::kIs: {
      auto& i = static_cast<const IsExpr&>(e);
      return fmt::format("(is{} {} {})", i.negated ? " not" : "", static_cast<int>(i.value), Dump(*i.left));
    }
    case ExprKind::kStar: {
      auto* s = e.As<StarExpr>();
      return fmt::format("(star {})", Parts(s->parts));
    }
    case ExprKind::kParam: return fmt::format("?{}", static_cast<const ParamExpr&>(e).index);
    case ExprKind::kDefault: return "DEFAULT";
  }
  // Reached only for a kind without a case. As the switch has no default, compilers that check
  // enum switches can warn when a kind is added.
  return "?";
}

std::string Dump(const Statement& s) {
  if (auto* sel = s.As<SelectStatement>()) return DumpSelect(*sel);
  if (auto* ins = s.As<InsertStatement>()) {
    return fmt::format("(insert {} {} {})", DumpTable(*ins->table), Parts(ins->columns), DumpRows(ins->values));
  }
  if (auto* rep = s.As<ReplaceStatement>()) {
    return fmt::format("(replace {} {} {})", DumpTable(*rep->table), Parts(rep->columns), DumpRows(rep->values));
  }
  if (auto* up = s.As<UpdateStatement>()) {
    return fmt::format("(update {} {} {})", DumpTable(*up->table), DumpSetClauses(up->set), Opt(up->where));
  }
  if (auto* del = s.As<DeleteStatement>()) {
    return fmt::format("(delete {} {})", DumpTable(*del->table), Opt(del->where));
  }
  if (auto* set = s.As<SetStatement>()) {
    // USE is held in the same class as SET, so its flag is tested first and only the database name
    // is printed.
    if (set->is_use) return fmt::format("(use {})", Q(set->database));
    // Assignments keep their written order, and a missing value prints as "-".
    return "(set " + Each(set->assignments, [](const SetAssignment& a) {
      return fmt::format("({} {} {} {} {} {})", static_cast<int>(a.kind), static_cast<int>(a.scope), Q(a.name),
                         Parts(a.parts), Q(a.collation), Opt(a.value));
    }) + ")";
  }
  if (auto* p = s.As<PrepareStatement>()) return fmt::format("(prepare {} {})", Q(p->name), Q(p->query));
  if (auto* x = s.As<ExecuteStatement>()) return fmt::format("(execute {} {})", Q(x->name), DumpExprs(x->args));
  if (auto* d = s.As<DeallocateStatement>()) return fmt::format("(deallocate {})", Q(d->name));
  if (auto* r = s.As<RollbackToSavepointStatement>()) return fmt::format("(rollback-to {})", Q(r->name));
  if (auto* sp = s.As<SavepointStatement>()) return fmt::format("(savepoint {})", Q(sp->name));
  if (auto* rl = s.As<ReleaseSavepointStatement>()) return fmt::format("(release {})", Q(rl->name));
  // Anything not matched above is left to the second dumper, so a new statement kind can be added
  // in either place.
  return DumpOther(s);
}

// DumpSelect and DumpTable have internal linkage, and these wrappers are how other source files
// reach them.
std::string DumpSelectStatement(const SelectStatement& s) { return DumpSelect(s); }
std::string Dump(const TableExpr& t) { return DumpTable(t); }

}  // namespace brenvik::sql::parser::testing
