/*
 * Evaluates a compiled expression tree against one row by recursing from its root. EvalNode yields
 * values and EvalTruth yields three-valued truths; each passes to the other the kinds of node the
 * other computes. The helpers share a Frame holding the row, the context and an arena, and a
 * Datum's text may be only a view into that arena. The CompiledExpr entry points therefore build a
 * frame per call and turn the result into something that outlives it. An error ends the evaluation
 * at once, while NULL travels on as an ordinary value.
 */
#include <fmt/format.h>

#include <string>

#include "sql/expr/compiled_expr.h"
#include "sql/expr/node.h"

namespace brenvik::sql::expr {
namespace internal {
namespace {

using common::ErrorKind;
using parser::BinaryOp;

// Unknown has no boolean form, so it becomes NULL when a condition is used as a value.
Datum TruthDatum(Truth t) {
  return t == Truth::kUnknown ? Datum() : Datum::Bool(t == Truth::kTrue);
}

Truth Not(Truth t) {
  if (t == Truth::kUnknown) return t;
  return t == Truth::kTrue ? Truth::kFalse : Truth::kTrue;
}

// FALSE is tested first because it decides the result even beside Unknown: FALSE AND NULL is
// FALSE, while TRUE AND NULL is Unknown.
Truth And(Truth a, Truth b) {
  if (a == Truth::kFalse || b == Truth::kFalse) return Truth::kFalse;
  return a == Truth::kTrue && b == Truth::kTrue ? Truth::kTrue : Truth::kUnknown;
}

// A cell of a DECIMAL column of `scale` decimals. Its cells are decimals;
// a number of another kind (a row kept before the column held decimals,
// or a default written as a number) reads as the decimal of its text.
Datum WithScale(const Datum& d, int8_t scale, Frame& f) {
  // Strings pass through as they are, along with NULL and values that are already decimals, so a
  // decimal is not rescaled here. The integer 5 in a column of scale 2 goes on and becomes 5.00.
  if (d.type == ValueType::kDecimal || d.is_null() || d.type == ValueType::kString) return d;
  std::optional<types::Decimal> exact = d.type == ValueType::kFloat
                                            ? types::Decimal::FromDouble(d.f, scale)
                                            : DecimalOfDatum(d);
  // A number with no decimal form keeps its original kind instead of failing the read.
  if (!exact) return d;
  return KeepDecimal(exact->Rescaled(scale), f.arena);
}

// An owned value's view, its text kept in the frame's arena.
Datum KeepValue(const Value& v, Frame& f) {
  // Callers pass values held in local variables, so a view of the value's own text would dangle
  // once they return. Strings and decimals carry text and are copied into the arena; the other
  // kinds need no copy.
  if (v.type() == ValueType::kString) return Datum::Str(f.arena.Keep(v.string_value()));
  if (v.type() == ValueType::kDecimal) {
    return Datum::Decimal(f.arena.Keep(v.string_value()), v.scale());
  }
  return DatumOf(v);
}

// `a op b` for two evaluated operands, NULL-aware.
Truth CompareTruth(BinaryOp op, const Datum& a, const Datum& b) {
  if (a.is_null() || b.is_null()) return Truth::kUnknown;
  // Operands that cannot be ordered against each other give no result, which counts as Unknown,
  // just as a NULL operand does.
  std::optional<int> c = CompareDatums(a, b);
  if (!c) return Truth::kUnknown;
  bool r = false;
  switch (op) {
    case BinaryOp::kEquals:
      r = *c == 0;
      break;
    case BinaryOp::kNotEquals:
      r = *c != 0;
      break;
    case BinaryOp::kLessThan:
      r = *c < 0;
      break;
    case BinaryOp::kGreaterThan:
      r = *c > 0;
      break;
    case BinaryOp::kLessThanOrEqual:
      r = *c <= 0;
      break;
    case BinaryOp::kGreaterThanOrEqual:
      r = *c >= 0;
      break;
    default:
      break;
  }
  return r ? Truth::kTrue : Truth::kFalse;
}

// An operand of a comparison that reads dates or times (compare_as):
// its key as an integer, NULL when it is NULL or no date or time.
// A TIME meeting a date stands on the statement's date.
Datum KeyOperand(const Datum& d, const Node& kid, TemporalCompare mode, const EvalContext& ctx) {
  if (d.is_null()) return d;
  // The day matters only for a TIME compared as a date and time; in the other cases 0 is passed
  // and the clock reading is not consulted.
  const int64_t today =
      kid.temporal == TemporalKind::kTime && mode == TemporalCompare::kDateTime ? StatementDay(ctx.now) : 0;
  std::optional<int64_t> key = TemporalKey(d, kid.temporal, mode, today);
  return key ? Datum::Int(*key) : Datum();
}

// Evaluates child i for a comparison. The mode belongs to the comparing node and the temporal kind
// to the child, so operands of one node are all turned into keys of the same mode. Reading a child
// with EvalNode directly would compare raw text against integer keys.
common::Result<Datum> Operand(const Node& n, size_t i, Frame& f) {
  ASSIGN_OR_RETURN(Datum d, EvalNode(*n.kids[i], f));
  if (n.compare_as == TemporalCompare::kNone) return d;
  return KeyOperand(d, *n.kids[i], n.compare_as, f.ctx);
}

// Both sides are evaluated before NULL is considered, so an error in the right operand surfaces
// even when the left one is NULL.
common::Result<Truth> Compare(const Node& n, Frame& f) {
  ASSIGN_OR_RETURN(Datum a, Operand(n, 0, f));
  ASSIGN_OR_RETURN(Datum b, Operand(n, 1, f));
  return CompareTruth(n.binary_op, a, b);
}

// A date or time value where a number is wanted: the number its digits
// spell, as the reference reads it (2024-01-15 is 20240115, 10:30:00.5 is
// 103000.5, a negative TIME negative); a fraction keeps its digits exactly.
Datum TemporalNumber(const Datum& d, TemporalKind kind, Frame& f) {
  if (d.type != ValueType::kString || kind == TemporalKind::kNone || kind == TemporalKind::kKey) {
    return d;
  }
  // Only a TIME can have a sign; the hyphens of a date are separators and are dropped with the
  // colons by the loop below.
  const bool negative = kind == TemporalKind::kTime && d.s.starts_with('-');
  std::string whole, fraction;
  bool point = false;
  for (char c : d.s) {
    if (c == '.') {
      point = true;
    } else if (c >= '0' && c <= '9') {
      (point ? fraction : whole).push_back(c);
    }
  }
  // Leading zeros go, so 00:05:00 is collected as 000500 and becomes 500. Text with no digits
  // before the point becomes 0.
  const size_t first = whole.find_first_not_of('0');
  whole = first == std::string::npos ? "0" : whole.substr(first);
  // An int64_t holds any number of 18 digits, so std::stoll below cannot overflow. A longer value
  // is returned unchanged, as text.
  if (whole.size() > 18) return d;
  // Keeps a minus off a zero that has a fraction: -00:00:00.0 becomes 0.0, but -00:00:00.5 stays
  // -0.5. The integer branch needs no such check, since negating 0 gives 0.
  const bool zero = whole == "0" && fraction.find_first_not_of('0') == std::string::npos;
  if (fraction.empty()) {
    const int64_t v = std::stoll(whole);
    return Datum::Int(negative ? -v : v);
  }
  std::string text = (negative && !zero ? "-" : "") + whole + "." + fraction;
  // The scale is the count of fraction digits, trailing zeros included: 10:30:00.50 becomes
  // 103000.50 with scale 2.
  return Datum::Decimal(f.arena.Keep(std::move(text)), static_cast<int>(fraction.size()));
}

// NULL is settled before the conversion to numbers, but after both operands have been evaluated,
// so an error on either side wins over NULL. The temporal kind comes from the child nodes because
// a Datum holds a date or time as plain text.
common::Result<Datum> Arith(const Node& n, Frame& f) {
  ASSIGN_OR_RETURN(Datum a, EvalNode(*n.kids[0], f));
  ASSIGN_OR_RETURN(Datum b, EvalNode(*n.kids[1], f));
  if (a.is_null() || b.is_null()) return Datum();
  a = TemporalNumber(a, n.kids[0]->temporal, f);
  b = TemporalNumber(b, n.kids[1]->temporal, f);
  return Arithmetic(n.binary_op, a, b, n.text, f.arena);
}

common::Result<Datum> Like(const Node& n, Frame& f) {
  ASSIGN_OR_RETURN(Datum text, EvalNode(*n.kids[0], f));
  // With a pattern compiled in advance, the pattern child is not evaluated at all. Otherwise the
  // pattern is evaluated and compiled again on each call, and a NULL on either side gives NULL.
  if (n.like != nullptr) {
    if (text.is_null()) return Datum();
    return Datum::Bool(n.like->Matches(ArgText(text, f)) != n.negated);
  }
  ASSIGN_OR_RETURN(Datum pattern, EvalNode(*n.kids[1], f));
  if (text.is_null() || pattern.is_null()) return Datum();
  LikePattern p = LikePattern::Compile(ArgText(pattern, f), n.text);
  return Datum::Bool(p.Matches(ArgText(text, f)) != n.negated);
}

// The answer is TRUE or FALSE even for a NULL operand, because an unknown truth merely fails to
// equal the one asked for. NULL and UNKNOWN are the same test.
common::Result<Datum> Is(const Node& n, Frame& f) {
  ASSIGN_OR_RETURN(Datum d, EvalNode(*n.kids[0], f));
  bool r = false;
  switch (n.is_value) {
    case parser::IsValue::kNull:
    case parser::IsValue::kUnknown:
      r = d.is_null();
      break;
    case parser::IsValue::kTrue:
      r = TruthOf(d) == Truth::kTrue;
      break;
    case parser::IsValue::kFalse:
      r = TruthOf(d) == Truth::kFalse;
      break;
  }
  return Datum::Bool(r != n.negated);
}

// The OR of left = item over the list, stopping at the first TRUE.
common::Result<Datum> InList(const Node& n, Frame& f) {
  ASSIGN_OR_RETURN(Datum left, Operand(n, 0, f));
  if (left.is_null()) return Datum();
  if (n.in_set != nullptr) {
    // The set may decline to answer for this value; control then falls through to the item-by-item
    // scan, which must give the same meaning.
    if (std::optional<bool> found = n.in_set->Contains(left)) {
      if (*found) return Datum::Bool(!n.negated);
      // A miss beside a NULL item is undecided for both IN and NOT IN: 3 IN (1, NULL) and 3 NOT IN
      // (1, NULL) are both NULL.
      return n.in_set->has_null() ? Datum() : Datum::Bool(n.negated);
    }
  }
  bool unknown = false;
  // Child 0 is the left operand, so the list starts at 1. Items after a match are not evaluated,
  // and their errors do not surface.
  for (size_t i = 1; i < n.kids.size(); ++i) {
    ASSIGN_OR_RETURN(Datum item, Operand(n, i, f));
    Truth t = CompareTruth(BinaryOp::kEquals, left, item);
    if (t == Truth::kTrue) return Datum::Bool(!n.negated);
    unknown = unknown || t == Truth::kUnknown;
  }
  return unknown ? Datum() : Datum::Bool(n.negated);
}

// left >= min AND left <= max, the upper bound read only when the lower
// one does not already decide.
common::Result<Datum> Between(const Node& n, Frame& f) {
  ASSIGN_OR_RETURN(Datum x, Operand(n, 0, f));
  ASSIGN_OR_RETURN(Datum lo, Operand(n, 1, f));
  Truth r = CompareTruth(BinaryOp::kGreaterThanOrEqual, x, lo);
  // An Unknown lower test must still read the upper bound, which can make the whole FALSE: 5
  // BETWEEN NULL AND 3 is Unknown AND FALSE, so FALSE, and its NOT BETWEEN is TRUE.
  if (r != Truth::kFalse) {
    ASSIGN_OR_RETURN(Datum hi, Operand(n, 2, f));
    r = And(r, CompareTruth(BinaryOp::kLessThanOrEqual, x, hi));
  }
  return TruthDatum(n.negated ? Not(r) : r);
}

// Up to four arguments sit in a stack array, avoiding a heap allocation per call; more go into the
// vector. The span points into whichever is used, so the vector must not be resized after the span
// is set. NULL arguments are passed on, leaving their meaning to the function.
common::Result<Datum> Call(const Node& n, Frame& f) {
  constexpr size_t kInline = 4;
  Datum inline_args[kInline];
  std::vector<Datum> many;
  std::span<Datum> args(inline_args, n.kids.size() <= kInline ? n.kids.size() : 0);
  if (n.kids.size() > kInline) {
    many.resize(n.kids.size());
    args = many;
  }
  for (size_t i = 0; i < n.kids.size(); ++i) {
    ASSIGN_OR_RETURN(args[i], EvalNode(*n.kids[i], f));
  }
  return n.function->eval(args, f);
}

// Arguments are evaluated before the function is looked up, so an argument's error is reported
// ahead of a missing function.
common::Result<Datum> StoredCall(const Node& n, Frame& f) {
  std::vector<Value> args;
  args.reserve(n.kids.size());
  for (const auto& k : n.kids) {
    ASSIGN_OR_RETURN(Datum d, EvalNode(*k, f));
    args.push_back(ValueOf(d));
  }
  StoredFunctions* fns = f.ctx.stored_functions;
  auto [db, name] = StoredFunctionName(n.text, f.ctx.database);
  // The database is empty for an unqualified call when the session has chosen none; that reports a
  // missing function without asking the registry.
  if (db.empty() || fns == nullptr || !fns->Exists(db, name)) {
    return common::Error(ErrorKind::kUnknownFunction,
                         fmt::format("FUNCTION {} does not exist", n.text));
  }
  ASSIGN_OR_RETURN(Value v, fns->Call(db, name, args));
  return KeepValue(v, f);
}

common::Result<Datum> Param(const Node& n, Frame& f) {
  if (n.pos >= f.ctx.params.size()) {
    return common::Error(ErrorKind::kWrongParamCount,
                         fmt::format("no value is bound to placeholder {}", n.pos + 1));
  }
  // Bound values belong to the context, which outlasts the frame, so they are viewed in place and
  // not copied through KeepValue.
  return DatumOf(f.ctx.params[n.pos]);
}

// A name without a variable, or evaluation outside a routine body, reads as NULL and is no error.
common::Result<Datum> LocalVar(const Node& n, Frame& f) {
  const Value* v = f.ctx.locals != nullptr ? f.ctx.locals->Find(n.text) : nullptr;
  if (v == nullptr) return Datum();
  return KeepValue(*v, f);
}

common::Result<Datum> UserVar(const Node& n, Frame& f) {
  if (!f.ctx.user_variable) return Datum();
  std::optional<Value> v = f.ctx.user_variable(n.text);
  if (!v) return Datum();
  return KeepValue(*v, f);
}

common::Result<Datum> SystemVar(const Node& n, Frame& f) {
  if (!f.ctx.system_variable) {
    return common::Error(ErrorKind::kUnknownSystemVariable,
                         fmt::format("Unknown system variable '{}'", n.text));
  }
  // For this kind of node `negated` carries the global flag, telling @@GLOBAL.name from @@name; it
  // has nothing to do with NOT.
  ASSIGN_OR_RETURN(Value v, f.ctx.system_variable(n.text, n.negated));
  return KeepValue(v, f);
}

}  // namespace

// Strings and decimals are returned as views of their existing text; other kinds are written out
// into the arena. The result must therefore not be used after the frame or the datum's own text is
// gone.
std::string_view ArgText(const Datum& d, Frame& f) {
  if (d.type == ValueType::kString || d.type == ValueType::kDecimal) return d.s;
  std::string text;
  AppendDatumText(d, text);
  return f.arena.Keep(std::move(text));
}

// The operators listed here must match those EvalNode sends to this function. One that EvalNode
// forwards but this switch lacks would reach the default and bounce between the two without end.
common::Result<Truth> EvalTruth(const Node& n, Frame& f) {
  switch (n.op) {
    case Op::kNot: {
      ASSIGN_OR_RETURN(Truth t, EvalTruth(*n.kids[0], f));
      return Not(t);
    }
    case Op::kAnd: {
      ASSIGN_OR_RETURN(Truth a, EvalTruth(*n.kids[0], f));
      // FALSE settles an AND, so the right side is skipped along with its errors; Unknown does
      // not, since a FALSE on the right would still decide.
      if (a == Truth::kFalse) return a;
      ASSIGN_OR_RETURN(Truth b, EvalTruth(*n.kids[1], f));
      return And(a, b);
    }
    case Op::kOr: {
      ASSIGN_OR_RETURN(Truth a, EvalTruth(*n.kids[0], f));
      if (a == Truth::kTrue) return a;
      ASSIGN_OR_RETURN(Truth b, EvalTruth(*n.kids[1], f));
      // OR is built from AND by De Morgan's law. For NULL OR TRUE, the inner AND of Unknown and
      // FALSE is FALSE, and negating it gives TRUE.
      return Not(And(Not(a), Not(b)));
    }
    case Op::kCompare:
      return Compare(n, f);
    default: {
      ASSIGN_OR_RETURN(Datum d, EvalNode(n, f));
      return TruthOf(d);
    }
  }
}

common::Result<Datum> EvalNode(const Node& n, Frame& f) {
  switch (n.op) {
    case Op::kConst:
      return n.constant_datum;
    case Op::kColumn: {
      const RowView::Cell* cell = f.row.At(n.pos);
      if (cell == nullptr) return Datum();
      Datum d = DatumOfStored(*cell);
      // A negative scale marks a column whose cells are taken as stored.
      if (n.scale >= 0) return WithScale(d, n.scale, f);
      return d;
    }
    case Op::kParam:
      return Param(n, f);
    case Op::kUserVar:
      return UserVar(n, f);
    case Op::kLocalVar:
      return LocalVar(n, f);
    case Op::kSystemVar:
      return SystemVar(n, f);
    case Op::kNegate: {
      ASSIGN_OR_RETURN(Datum d, EvalNode(*n.kids[0], f));
      if (d.is_null()) return d;
      return Negate(TemporalNumber(d, n.kids[0]->temporal, f), n.text, f.arena);
    }
    case Op::kNot:
    case Op::kAnd:
    case Op::kOr:
    case Op::kCompare: {
      ASSIGN_OR_RETURN(Truth t, EvalTruth(n, f));
      return TruthDatum(t);
    }
    case Op::kArith:
      return Arith(n, f);
    case Op::kLike:
      return Like(n, f);
    case Op::kIs:
      return Is(n, f);
    case Op::kInList:
      return InList(n, f);
    case Op::kBetween:
      return Between(n, f);
    case Op::kCall:
      return Call(n, f);
    case Op::kStoredCall:
      return StoredCall(n, f);
  }
  return common::Error(ErrorKind::kInternal, "unknown compiled node");
}

}  // namespace internal

// The datum becomes a Value before the frame and its arena are destroyed; returning the datum
// itself could leave its text dangling.
common::Result<Value> CompiledExpr::Eval(RowView row, const EvalContext& ctx) const {
  internal::Frame frame{row, ctx, {}};
  ASSIGN_OR_RETURN(Datum d, internal::EvalNode(*root_, frame));
  return ValueOf(d);
}

// Appends to `out` without clearing it. NULL appends nothing and is told apart from empty text
// only by the returned type; an evaluation error also leaves `out` untouched.
common::Result<ValueType> CompiledExpr::EvalText(RowView row, const EvalContext& ctx,
                                                  std::string& out) const {
  internal::Frame frame{row, ctx, {}};
  ASSIGN_OR_RETURN(Datum d, internal::EvalNode(*root_, frame));
  if (d.is_null()) return ValueType::kNull;
  if (d.type == ValueType::kString || d.type == ValueType::kDecimal) {
    out.append(d.s);  // the text may live in the frame: copied before it goes
  } else {
    AppendDatumText(DatumOf(ValueOf(d)), out);  // a number as Eval's value shows it
  }
  return d.type;
}

common::Result<Truth> CompiledExpr::EvalTruth(RowView row, const EvalContext& ctx) const {
  internal::Frame frame{row, ctx, {}};
  return internal::EvalTruth(*root_, frame);
}

}  // namespace brenvik::sql::expr
