/*
 * Compiles a parsed SQL expression into a tree of Nodes that can be evaluated row by row, doing
 * once what need not be repeated. CompileExpr runs one Compiler over the syntax tree: Compile
 * dispatches on the expression's kind, helpers build a node and compile its operands through
 * AddKids, and Fold replaces a node by its value where the operands are constant. Positions of the
 * columns read gather in columns_ on the way and are taken at the end. EvalExpression compiles and
 * evaluates in one step, for expressions that read no source columns.
 */
#include <fmt/format.h>

#include <algorithm>

#include "common/ascii.h"
#include "sql/expr/compiled_expr.h"
#include "sql/expr/node.h"
#include "sql/parser/ast_select.h"

namespace brenvik::sql::expr {

namespace internal {

// Turns any node into a constant in place and drops what evaluating it needed. The datum is made
// from the member, since `v` has been moved from by then. The temporal kind is left as it was, so
// a caller that changes the value's meaning must set it too, as TemporalOperands does.
void Node::SetConstant(Value v) {
  op = Op::kConst;
  constant = std::move(v);
  constant_datum = DatumOf(constant);
  kids.clear();
  like.reset();
  in_set.reset();
  function = nullptr;
}

}  // namespace internal

namespace {

using common::ErrorKind;
using internal::Node;
using internal::Op;
using NodePtr = std::unique_ptr<Node>;
using parser::BinaryOp;

common::Unexpected NotSupported(std::string what) {
  return common::Error(ErrorKind::kNotSupportedYet, std::move(what));
}

common::Unexpected BadEscape() {
  return common::Error(ErrorKind::kWrongParamCount, "Incorrect arguments to ESCAPE");
}

// Returns -1 for a character that is no hexadecimal digit, which NumberLiteral uses to reject the
// literal.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A number literal: with a point and no exponent, or an integer beyond the
// 64-bit range, an exact decimal of the digits written (while it has at
// most 65 digits and 30 decimals), else as ParseNumber reads it; or "0x" and hexadecimal digits as the
// bytes they spell (an odd count of digits takes a leading 0), a text that
// reads as a number where one is wanted.
common::Result<Value> NumberLiteral(const std::string& text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    std::string digits = text.substr(2);
    // "0xABC" becomes "0ABC" and so the two bytes 0A BC.
    if (digits.size() % 2 != 0) digits.insert(digits.begin(), '0');
    std::string bytes;
    bool ok = true;
    for (size_t i = 0; ok && i < digits.size(); i += 2) {
      int hi = HexDigit(digits[i]), lo = HexDigit(digits[i + 1]);
      ok = hi >= 0 && lo >= 0;
      bytes.push_back(static_cast<char>(hi << 4 | (lo < 0 ? 0 : lo)));
    }
    // A bad digit leaves this branch without a value and ends at the "invalid number" error below;
    // the other readings are not tried for a text starting with 0x.
    if (ok) return Value::HexString(std::move(bytes));
  } else if (text.find('.') != std::string::npos &&
             text.find_first_of("eE") == std::string::npos) {
    // "10.50" takes this path and keeps its two decimals, while "1.5e3" has an exponent and goes
    // to ParseNumber alone. ParseNumber is also the fallback for digits that Decimal::Parse does
    // not accept.
    if (std::optional<types::Decimal> d = types::Decimal::Parse(text)) return Value::Decimal(*d);
    if (std::optional<Datum> d = ParseNumber(text)) return ValueOf(*d);
  } else if (std::optional<Datum> d = ParseNumber(text)) {
    // An integer beyond the 64-bit range is an exact decimal too.
    if (d->type == ValueType::kFloat && text.find_first_of("eE") == std::string::npos) {
      if (std::optional<types::Decimal> exact = types::Decimal::Parse(text)) {
        return Value::Decimal(*exact);
      }
    }
    return ValueOf(*d);
  }
  return common::Error(ErrorKind::kInvalidArgument, "invalid number: " + text);
}

// Names that stand for a call of the function of the same name when they
// are written without parentheses and name no column.
bool IsNiladicName(std::string_view name) {
  static constexpr std::string_view kNames[] = {"CURRENT_TIMESTAMP", "CURRENT_DATE",
                                                "CURRENT_TIME",      "LOCALTIME",
                                                "LOCALTIMESTAMP",    "CURRENT_USER"};
  for (std::string_view n : kNames) {
    // The sizes are compared first because std::equal takes its length from the first range and
    // would read past a shorter name. Only the name is raised to upper case, so entries in kNames
    // must be written in capitals.
    if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
          return a == (b >= 'a' && b <= 'z' ? b - 32 : b);
        })) {
      return true;
    }
  }
  return false;
}

// Steps by whole characters, so a multi-byte ESCAPE character counts as 1. The loop ends only
// because each step moves forward, which needs Utf8CharLength to return at least 1.
size_t CountChars(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) i += Utf8CharLength(s, i);
  return n;
}

// The node as its concrete type. REQUIRES: e.kind() is T's kind.
template <typename T>
const T& As(const parser::Expr& e) {
  return static_cast<const T&>(e);
}

// Serves one expression: it holds references to the scope and options, which must outlive it, and
// TakeColumns empties what Compile gathered. Errors travel up as Results, and the partly built
// nodes are freed by their unique_ptrs.
class Compiler {
 public:
  Compiler(const Scope& scope, const CompileOptions& options) : scope_(scope), options_(options) {}

  common::Result<NodePtr> Compile(const parser::Expr& e);

  // Call it once, after Compile. Sorting comes first because std::unique drops only neighbouring
  // duplicates: 5, 2, 5 becomes 2, 5.
  std::vector<uint32_t> TakeColumns() {
    std::sort(columns_.begin(), columns_.end());
    columns_.erase(std::unique(columns_.begin(), columns_.end()), columns_.end());
    return std::move(columns_);
  }

 private:
  // Goes through SetConstant so that the constant and its datum are set together.
  common::Result<NodePtr> Constant(Value v) {
    auto n = std::make_unique<Node>(Op::kConst);
    n->SetConstant(std::move(v));
    return n;
  }
  common::Result<NodePtr> Column(const parser::ColumnRef& ref);
  common::Result<NodePtr> Unary(const parser::UnaryExpr& u);
  common::Result<NodePtr> Binary(const parser::BinaryExpr& b);
  common::Result<NodePtr> Like(const parser::BinaryExpr& b, NodePtr n);
  common::Result<NodePtr> Call(std::string_view name, const std::vector<parser::ExprPtr>& args,
                               bool distinct);
  common::Result<NodePtr> StoredCall(std::string_view name,
                                     const std::vector<parser::ExprPtr>& args);
  common::Status AddKids(Node& n, std::initializer_list<const parser::Expr*> kids);
  common::Status AddKids(Node& n, const std::vector<parser::ExprPtr>& kids);
  NodePtr Fold(NodePtr n);
  static void TemporalOperands(Node& n);
  static NodePtr WithInSet(NodePtr n);
  common::Result<NodePtr> SystemVariable(std::string_view ref);

  const Scope& scope_;
  const CompileOptions& options_;
  std::vector<uint32_t> columns_;
};

// Operands are appended in the order given, and later steps rely on those positions, such as
// kids[0] being the value tested by IN and BETWEEN. The first operand that fails to compile stops
// the rest.
common::Status Compiler::AddKids(Node& n, std::initializer_list<const parser::Expr*> kids) {
  for (const parser::Expr* k : kids) {
    ASSIGN_OR_RETURN(NodePtr kid, Compile(*k));
    n.kids.push_back(std::move(kid));
  }
  return common::Status::OK();
}

common::Status Compiler::AddKids(Node& n, const std::vector<parser::ExprPtr>& kids) {
  for (const parser::ExprPtr& k : kids) RETURN_IF_ERROR(AddKids(n, {k.get()}));
  return common::Status::OK();
}

// Replaces a node whose inputs are all constant by its value, when it has
// no side input (row, session, clock) and evaluates without error.
NodePtr Compiler::Fold(NodePtr n) {
  if (n->op == Op::kCall && n->function->kind != internal::Function::Kind::kPure) return n;
  if (n->op == Op::kStoredCall || n->op == Op::kConst) return n;
  // A node without operands passes this loop, which suits a pure function called with no
  // arguments. Columns, parameters and variables also have no operands, so they must be returned
  // without calling Fold.
  for (const NodePtr& k : n->kids) {
    if (k->op != Op::kConst) return n;
  }
  static const EvalContext kNoSession;
  internal::Frame frame{RowView(), kNoSession, {}};
  common::Result<Datum> r = internal::EvalNode(*n, frame);
  // An expression that fails here is left as it is, so its error appears when it is evaluated and
  // not while compiling. One that succeeds, such as 1 + 2, becomes the constant 3.
  if (r.has_value()) n->SetConstant(ValueOf(*r));
  return n;
}

// The temporal type a built-in function's values have.
TemporalKind FunctionTemporal(std::string_view name) {
  const std::string upper = common::ToUpperAscii(name);
  if (upper == "NOW" || upper == "LOCALTIME" || upper == "LOCALTIMESTAMP" ||
      upper == "CURRENT_TIMESTAMP") {
    return TemporalKind::kDateTime;
  }
  if (upper == "CURDATE" || upper == "CURRENT_DATE") return TemporalKind::kDate;
  if (upper == "CURTIME" || upper == "CURRENT_TIME") return TemporalKind::kTime;
  return TemporalKind::kNone;
}

// A comparison, IN or BETWEEN (kids[0] against each other kid) where a
// temporal operand takes part reads its operands as dates or times; its
// constant operands become their keys once, here.
void Compiler::TemporalOperands(Node& n) {
  TemporalCompare mode = TemporalCompare::kNone;
  // The first operand that gives a mode with kids[0] decides the mode for the whole node, so a
  // list or range is compared in one way throughout.
  for (size_t i = 1; i < n.kids.size() && mode == TemporalCompare::kNone; ++i) {
    mode = TemporalCompareOf(n.kids[0]->temporal, n.kids[i]->temporal);
  }
  if (mode == TemporalCompare::kNone) return;
  n.compare_as = mode;
  // Includes kids[0], since the tested value can be the constant one. Operands that are not
  // constant keep their temporal kind and are left for evaluation.
  for (NodePtr& kid : n.kids) {
    if (kid->op != Op::kConst) continue;
    // A constant TIME meeting a date stands on today's date.
    const int64_t today = kid->temporal == TemporalKind::kTime && mode == TemporalCompare::kDateTime
                              ? StatementDay(std::nullopt)
                              : 0;
    std::optional<int64_t> key = TemporalKey(kid->constant_datum, kid->temporal, mode, today);
    // A constant that has no reading as a date or time becomes NULL. The key is computed first
    // because SetConstant overwrites the datum it is read from, and kKey then marks the operand as
    // already converted.
    kid->SetConstant(key ? Value::Int(*key) : Value());
    kid->temporal = TemporalKind::kKey;
  }
}

// Gives an IN list whose items are all constant a set for lookups.
NodePtr Compiler::WithInSet(NodePtr n) {
  std::vector<Datum> items;
  for (size_t i = 1; i < n->kids.size(); ++i) {
    // One item that is not constant is enough to leave the node without a set. The loop starts at
    // 1 because kids[0] is the value looked up.
    if (n->kids[i]->op != Op::kConst) return n;
    items.push_back(n->kids[i]->constant_datum);
  }
  n->in_set = internal::InSet::Build(items);
  return n;
}

// "@@[GLOBAL.|SESSION.|LOCAL.]name". The name is checked now when the
// session is known, so a statement with an unknown one fails before any row.
common::Result<NodePtr> Compiler::SystemVariable(std::string_view ref) {
  // Drops the leading "@@", which Column has checked for.
  std::string_view rest = ref.substr(2);
  bool global = false;
  for (std::string_view scope : {"global.", "session.", "local."}) {
    // The strict size test requires a name after the prefix. "@@GLOBAL.x" gives the name "x" with
    // global set, while "@@session.x" and "@@x" give the same node.
    if (rest.size() > scope.size() && common::EqualsIgnoreCase(rest.substr(0, scope.size()), scope)) {
      global = scope == "global.";
      rest.remove_prefix(scope.size());
      break;
    }
  }
  auto n = std::make_unique<Node>(Op::kSystemVar);
  n->text = std::string(rest);
  // For a system variable node, this flag carries the global scope and not a negation.
  n->negated = global;
  if (options_.context != nullptr) {
    if (!options_.context->system_variable) {
      return common::Error(ErrorKind::kUnknownSystemVariable,
                           fmt::format("Unknown system variable '{}'", rest));
    }
    // The value is read only to surface an error for a bad name and is then dropped; the node
    // keeps just the name and the scope flag.
    ASSIGN_OR_RETURN(Value checked, options_.context->system_variable(rest, global));
    (void)checked;
  }
  return n;
}

common::Result<NodePtr> Compiler::Column(const parser::ColumnRef& ref) {
  // Must be tested before the single "@", which a system variable's name also starts with.
  if (ref.name.starts_with("@@")) return SystemVariable(ref.name);
  if (ref.name.starts_with("@")) {
    auto n = std::make_unique<Node>(Op::kUserVar);
    n->text = ref.name.substr(1);
    return n;
  }
  // Inside a routine body a variable's name wins over a column's.
  if (const EvalContext* ctx = options_.context;
      ctx != nullptr && ctx->locals != nullptr && ref.parts.size() <= 1 &&
      ctx->locals->Find(ref.name) != nullptr) {
    auto n = std::make_unique<Node>(Op::kLocalVar);
    n->text = ref.name;
    return n;
  }
  common::Result<uint32_t> pos = scope_.Resolve(ref, options_.clause, options_.first_source);
  if (!pos.has_value()) {
    // The function reading is tried only when no such column was found, so a real column named
    // CURRENT_DATE wins, and any other error from Resolve is reported unchanged.
    if (pos.error().kind() == ErrorKind::kUnknownColumn && ref.parts.size() <= 1 &&
        IsNiladicName(ref.name)) {
      return Call(ref.name, {}, false);
    }
    return common::Error(pos.error());
  }
  auto n = std::make_unique<Node>(Op::kColumn);
  n->pos = *pos;
  n->scale = static_cast<int8_t>(scope_.scale(*pos));
  n->temporal = scope_.temporal(*pos);
  // Recorded once per reference, duplicates included. A node above a column is never folded, so
  // each recorded position is still read by the finished tree.
  columns_.push_back(*pos);
  return n;
}

common::Result<NodePtr> Compiler::Unary(const parser::UnaryExpr& u) {
  // Every operator other than NOT becomes a negation. With a constant operand, as in -5, Fold
  // leaves a single constant.
  auto n = std::make_unique<Node>(u.op == parser::UnaryOp::kNot ? Op::kNot : Op::kNegate);
  if (n->op == Op::kNegate) n->text = u.String();
  RETURN_IF_ERROR(AddKids(*n, {u.expr.get()}));
  return Fold(std::move(n));
}

common::Result<NodePtr> Compiler::Binary(const parser::BinaryExpr& b) {
  // Operators not named in the switch stay arithmetic, and binary_op tells them apart.
  Op op = Op::kArith;
  switch (b.op) {
    case BinaryOp::kAnd:
      op = Op::kAnd;
      break;
    case BinaryOp::kOr:
      op = Op::kOr;
      break;
    case BinaryOp::kLike:
    case BinaryOp::kNotLike:
      op = Op::kLike;
      break;
    case BinaryOp::kEquals:
    case BinaryOp::kNotEquals:
    case BinaryOp::kLessThan:
    case BinaryOp::kGreaterThan:
    case BinaryOp::kLessThanOrEqual:
    case BinaryOp::kGreaterThanOrEqual:
      op = Op::kCompare;
      break;
    default:
      break;
  }
  auto n = std::make_unique<Node>(op);
  n->binary_op = b.op;
  if (op == Op::kArith) {
    n->text.push_back('(');
    b.Render(n->text);
    n->text.push_back(')');
  }
  RETURN_IF_ERROR(AddKids(*n, {b.left.get(), b.right.get()}));
  if (op == Op::kLike) return Like(b, std::move(n));
  // Has to run before Fold, which would otherwise compare two constants as they were written and
  // not as dates or times.
  if (op == Op::kCompare) TemporalOperands(*n);
  return Fold(std::move(n));
}

// The escape character must be one constant character (or empty for none);
// a constant pattern is compiled here once.
common::Result<NodePtr> Compiler::Like(const parser::BinaryExpr& b, NodePtr n) {
  n->negated = b.op == BinaryOp::kNotLike;
  // A backslash is the escape character unless the ESCAPE clause replaces it.
  n->text.assign(1, '\\');
  if (b.escape) {
    ASSIGN_OR_RETURN(NodePtr esc, Compile(*b.escape));
    // The escape expression is compiled only to learn its value and does not become an operand.
    // Anything that does not fold to a constant other than NULL is refused; an empty text passes,
    // having 0 characters.
    if (esc->op != Op::kConst || esc->constant.is_null()) return BadEscape();
    n->text = esc->constant.ToText();
    if (CountChars(n->text) > 1) return BadEscape();
  }
  const Node& pattern = *n->kids[1];
  // A pattern that is NULL or varies by row leaves `like` unset. The compiled pattern is in place
  // before Fold evaluates the node, and is released again if the whole LIKE becomes a constant.
  if (pattern.op == Op::kConst && !pattern.constant.is_null()) {
    n->like =
        std::make_unique<LikePattern>(LikePattern::Compile(pattern.constant.ToText(), n->text));
  }
  return Fold(std::move(n));
}

common::Result<NodePtr> Compiler::Call(std::string_view name,
                                       const std::vector<parser::ExprPtr>& args, bool distinct) {
  const internal::Function* fn = internal::FindFunction(name);
  // Built-in functions are looked up first, so a stored function is considered only for a name
  // FindFunction does not know.
  if (fn == nullptr) return StoredCall(name, args);
  // An aggregate can be used only where options_.substitute has already mapped the whole call to a
  // column, because Compile asks it before coming here.
  if (fn->kind == internal::Function::Kind::kAggregate) {
    return common::Error(ErrorKind::kInvalidGroupFunction, "Invalid use of group function");
  }
  if (distinct) return NotSupported(fmt::format("DISTINCT in a call of {}", name));
  // The argument count is checked before the arguments are compiled, so a wrong count is reported
  // ahead of an error inside one of them.
  if (fn->check != nullptr) RETURN_IF_ERROR(fn->check(name, args.size()));
  auto n = std::make_unique<Node>(Op::kCall);
  n->function = fn;
  n->temporal = FunctionTemporal(fn->name);
  RETURN_IF_ERROR(AddKids(*n, args));
  return Fold(std::move(n));
}

common::Result<NodePtr> Compiler::StoredCall(std::string_view name,
                                             const std::vector<parser::ExprPtr>& args) {
  // Without a context the name cannot be checked here, and the node is built all the same. With
  // one, a name that ends up with no database counts as a function that does not exist.
  if (const EvalContext* ctx = options_.context) {
    auto [db, fn] = StoredFunctionName(name, ctx->database);
    if (db.empty() || ctx->stored_functions == nullptr ||
        !ctx->stored_functions->Exists(db, fn)) {
      return common::Error(ErrorKind::kUnknownFunction,
                           fmt::format("FUNCTION {} does not exist", name));
    }
  }
  auto n = std::make_unique<Node>(Op::kStoredCall);
  n->text = std::string(name);
  RETURN_IF_ERROR(AddKids(*n, args));
  // Returned without Fold, so a stored function is never run while compiling, even when its
  // arguments are all constant.
  return n;
}

common::Result<NodePtr> Compiler::Compile(const parser::Expr& e) {
  using parser::ExprKind;
  // Asked first at each level, since operands also come through Compile. A caller can thus replace
  // an inner part of an expression, such as SUM(a) in SUM(a) + 1, by a column holding its result.
  if (options_.substitute != nullptr) {
    if (std::optional<uint32_t> pos = (*options_.substitute)(e)) {
      auto n = std::make_unique<Node>(Op::kColumn);
      n->pos = *pos;
      n->temporal = scope_.temporal(*pos);
      columns_.push_back(*pos);
      return n;
    }
  }
  switch (e.kind()) {
    case ExprKind::kNumberLit: {
      ASSIGN_OR_RETURN(Value v, NumberLiteral(As<parser::NumberLit>(e).value));
      return Constant(std::move(v));
    }
    case ExprKind::kStringLit:
      return Constant(Value::String(As<parser::StringLit>(e).value));
    case ExprKind::kBoolLit:
      return Constant(Value::Bool(As<parser::BoolLit>(e).value));
    case ExprKind::kNullLit:
      return Constant(Value());
    case ExprKind::kColumnRef:
      return Column(As<parser::ColumnRef>(e));
    case ExprKind::kUnary:
      return Unary(As<parser::UnaryExpr>(e));
    case ExprKind::kBinary:
      return Binary(As<parser::BinaryExpr>(e));
    case ExprKind::kFunctionCall: {
      const auto* c = &As<parser::FunctionCall>(e);
      return Call(c->name, c->args, c->distinct);
    }
    case ExprKind::kIs: {
      const auto* is = &As<parser::IsExpr>(e);
      auto n = std::make_unique<Node>(Op::kIs);
      n->is_value = is->value;
      n->negated = is->negated;
      RETURN_IF_ERROR(AddKids(*n, {is->left.get()}));
      return Fold(std::move(n));
    }
    case ExprKind::kInList: {
      const auto* in = &As<parser::InListExpr>(e);
      auto n = std::make_unique<Node>(Op::kInList);
      n->negated = in->negated;
      RETURN_IF_ERROR(AddKids(*n, {in->left.get()}));
      RETURN_IF_ERROR(AddKids(*n, in->values));
      // The order matters: the constants become date or time keys first, the set is then built
      // from those keys, and Fold comes last so that it sees both.
      TemporalOperands(*n);
      return Fold(WithInSet(std::move(n)));
    }
    case ExprKind::kBetween: {
      const auto* bt = &As<parser::BetweenExpr>(e);
      auto n = std::make_unique<Node>(Op::kBetween);
      n->negated = bt->negated;
      // Operand 0 is the value tested, 1 the lower bound and 2 the upper one.
      RETURN_IF_ERROR(AddKids(*n, {bt->left.get(), bt->min.get(), bt->max.get()}));
      TemporalOperands(*n);
      return Fold(std::move(n));
    }
    case ExprKind::kParam: {
      auto n = std::make_unique<Node>(Op::kParam);
      // For a parameter, pos is its index in the statement and not a column position, so it is not
      // added to columns_. The value is unknown until evaluation, hence no Fold.
      n->pos = As<parser::ParamExpr>(e).index;
      return n;
    }
    case ExprKind::kIn:
      return NotSupported("IN (SELECT ...)");
    case ExprKind::kStar:
      return NotSupported("unsupported expression type: StarExpr");
    case ExprKind::kDefault:
      return NotSupported("unsupported expression type: DefaultExpr");
  }
  return common::Error(ErrorKind::kInternal, "unknown expression node");
}

}  // namespace

CompiledExpr::CompiledExpr(std::unique_ptr<internal::Node> root, std::vector<uint32_t> columns)
    : root_(std::move(root)), columns_(std::move(columns)) {}
CompiledExpr::CompiledExpr(CompiledExpr&&) noexcept = default;
CompiledExpr& CompiledExpr::operator=(CompiledExpr&&) noexcept = default;
// The moves and the destructor are defaulted here, where Node is a complete type, as unique_ptr
// needs in order to delete one.
CompiledExpr::~CompiledExpr() = default;

// Also true for an expression that folding reduced to one value, such as 1 + 2.
bool CompiledExpr::is_constant() const { return root_->op == Op::kConst; }

namespace {

// Searches the whole tree and stops at the first hit. Folding cannot hide a call, because a stored
// call is never constant and so keeps the nodes above it from being folded.
bool CallsStoredFunction(const Node& n) {
  if (n.op == Op::kStoredCall) return true;
  for (const auto& kid : n.kids) {
    if (CallsStoredFunction(*kid)) return true;
  }
  return false;
}

}  // namespace

bool CompiledExpr::calls_stored_function() const { return CallsStoredFunction(*root_); }

std::optional<uint32_t> CompiledExpr::plain_column() const {
  // A column with a scale is not reported as plain, because reading it has to show the declared
  // number of decimals and so is more than a copy of the stored value.
  if (root_->op != Op::kColumn || root_->scale >= 0) return std::nullopt;
  return root_->pos;
}

common::Result<CompiledExpr> CompileExpr(const parser::Expr& e, const Scope& scope,
                                         const CompileOptions& options) {
  Compiler compiler(scope, options);
  ASSIGN_OR_RETURN(NodePtr root, compiler.Compile(e));
  // Taken after Compile has succeeded, when the list of columns is complete.
  return CompiledExpr(std::move(root), compiler.TakeColumns());
}

common::Result<Value> EvalExpression(const parser::Expr& e, const EvalContext& ctx) {
  // A literal is its own value: the values of a bulk INSERT are mostly
  // literals, and compiling each into a tree of one node cost more than
  // the rest of its evaluation.
  switch (e.kind()) {
    case parser::ExprKind::kNumberLit:
      return NumberLiteral(As<parser::NumberLit>(e).value);
    case parser::ExprKind::kStringLit:
      return Value::String(As<parser::StringLit>(e).value);
    case parser::ExprKind::kBoolLit:
      return Value::Bool(As<parser::BoolLit>(e).value);
    case parser::ExprKind::kNullLit:
      return Value();
    default:
      break;
  }
  // With an empty scope, a column name fails to resolve as an unknown one would in a "field list",
  // while user, system and routine variables still work through the context.
  Scope none;
  ASSIGN_OR_RETURN(CompiledExpr compiled,
                   CompileExpr(e, none, {.clause = "field list", .context = &ctx}));
  return compiled.Eval(RowView(), ctx);
}

}  // namespace brenvik::sql::expr
