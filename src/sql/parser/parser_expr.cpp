// The expression grammar, loosest level first:
//   OR (OR, ||)  >  AND (AND, &&)  >  NOT  >  comparison and predicates
//   (= != <> < > <= >= [NOT] LIKE [ESCAPE], [NOT] IN, [NOT] BETWEEN,
//   IS [NOT] NULL|TRUE|FALSE|UNKNOWN)  >  + -  >  * / %  >  unary minus
//   >  primary (literals, ?, names, calls, parentheses).
// All binary levels group from the left.

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "sql/parser/keywords.h"
#include "sql/parser/parser_internal.h"

namespace brenvik::sql::parser {
namespace {

// Builds expression trees by recursive descent, with one method per precedence level. ParseExpr
// enters at ParseOr and each level asks the next tighter one for its operands, down to
// ParsePrimary, so tighter operators end up lower in the tree. A level leaves a token it does not
// know as the current one; ParseExpr then rejects operators that are recognised but not supported.
// NestingGuard limits recursion on the way down, and CheckHeight limits the finished tree.
// ParseAssignedValue is the entry for values that may also be DEFAULT.
template <typename T, typename... Args>
ExprPtr MakeExpr(Args&&... args) {
  return std::make_unique<T>(std::forward<Args>(args)...);
}

// Writes *op only when it returns true; on false the caller's variable is left as it was.
bool IsComparisonToken(TokenType t, BinaryOp* op) {
  switch (t) {
    case TokenType::kEquals: *op = BinaryOp::kEquals; return true;
    case TokenType::kNotEquals: *op = BinaryOp::kNotEquals; return true;
    case TokenType::kLessThan: *op = BinaryOp::kLessThan; return true;
    case TokenType::kGreaterThan: *op = BinaryOp::kGreaterThan; return true;
    case TokenType::kLessThanOrEqual: *op = BinaryOp::kLessThanOrEqual; return true;
    case TokenType::kGreaterThanOrEqual: *op = BinaryOp::kGreaterThanOrEqual; return true;
    default: return false;
  }
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

// Returns OK when the current token is not one of these operators. It is meant to run after a
// complete expression, where an operator still waiting is one that no level consumed.
Status Parser::UnsupportedOperatorAtCur() const {
  const Token& t = cur();
  switch (t.type) {
    case TokenType::kBitAnd:
    case TokenType::kBitOr:
    case TokenType::kBitXor:
    case TokenType::kBitShiftLeft:
    case TokenType::kBitShiftRight:
    case TokenType::kNullSafeEquals:
    case TokenType::kNot:
      return Status(common::ErrorKind::kParse, fmt::format("unsupported operator: {}", t.source));
    default: break;
  }
  if (CurKw("COLLATE")) return Status(common::ErrorKind::kParse, "unsupported operator: COLLATE");
  // Matched only behind a finished expression, so a call such as MOD(a, b) at the start of one is
  // not affected.
  static constexpr std::array<std::string_view, 5> kWords = {"DIV", "MOD", "XOR", "REGEXP", "RLIKE"};
  for (std::string_view w : kWords) {
    if (CurWord(w)) {
      return Status(common::ErrorKind::kParse, fmt::format("unsupported operator: {}", w));
    }
  }
  return Status::OK();
}

// For "a & 1" ParseOr returns a with & still current, and the check below turns that into an error
// naming the operator, not a vague complaint from the caller.
Result<ExprPtr> Parser::ParseExpr() {
  ASSIGN_OR_RETURN(ExprPtr e, ParseOr());
  RETURN_IF_ERROR(UnsupportedOperatorAtCur());
  return e;
}

Result<ExprPtr> Parser::ParseOr() {
  ASSIGN_OR_RETURN(ExprPtr left, ParseAnd());
  // Each pass makes the tree so far the left child of a new node, so a OR b OR c becomes (a OR b)
  // OR c.
  while (CurKw("OR") || CurIs(TokenType::kOr)) {
    Next();
    ASSIGN_OR_RETURN(ExprPtr right, ParseAnd());
    left = MakeExpr<BinaryExpr>(BinaryOp::kOr, std::move(left), std::move(right));
    // A long chain is read by this loop without recursion, yet it adds a level to the tree per
    // operator. NestingGuard does not see that, so the height is checked after each join.
    RETURN_IF_ERROR(CheckHeight(left->height()));
  }
  return left;
}

Result<ExprPtr> Parser::ParseAnd() {
  ASSIGN_OR_RETURN(ExprPtr left, ParseNot());
  while (CurKw("AND") || CurIs(TokenType::kAnd)) {
    Next();
    // Operands come from the tighter level, so a OR b AND c is grouped as a OR (b AND c).
    ASSIGN_OR_RETURN(ExprPtr right, ParseNot());
    left = MakeExpr<BinaryExpr>(BinaryOp::kAnd, std::move(left), std::move(right));
    RETURN_IF_ERROR(CheckHeight(left->height()));
  }
  return left;
}

// The operand is a whole comparison, so NOT a = 1 means NOT (a = 1). Repeated NOTs recurse, which
// is why each one takes a guard.
Result<ExprPtr> Parser::ParseNot() {
  if (!CurKw("NOT")) return ParseComparison();
  NestingGuard guard(*this);
  RETURN_IF_ERROR(guard.status());
  Next();
  ASSIGN_OR_RETURN(ExprPtr operand, ParseNot());
  ExprPtr e = MakeExpr<UnaryExpr>(UnaryOp::kNot, std::move(operand));
  RETURN_IF_ERROR(CheckHeight(e->height()));
  return e;
}

// Predicates and comparisons share one loop and group from the left: a = b = c becomes (a = b) =
// c, and a predicate may follow the result of another.
Result<ExprPtr> Parser::ParseComparison() {
  ASSIGN_OR_RETURN(ExprPtr left, ParseAdditive());
  for (;;) {
    bool negated = false;
    if (CurKw("NOT")) {
      // NOT here only negates LIKE, IN and BETWEEN; any other NOT ends the
      // level (NOT NULL after a column default belongs to the caller).
      if (!IsKw(1, "LIKE") && !IsKw(1, "IN") && !IsKw(1, "BETWEEN")) {
        if (IsWord(1, "REGEXP") || IsWord(1, "RLIKE")) {
          // Steps onto the operator word so the message can name it in upper case, as in
          // "unsupported operator: NOT REGEXP".
          Next();
          return Fail(std::string("unsupported operator: NOT ") + Upper(cur().literal));
        }
        break;
      }
      negated = true;
      Next();
    }
    // Has no value until IsComparisonToken sets it, and it is read only in that branch.
    BinaryOp op;
    if (CurKw("BETWEEN")) {
      Next();
      // Bounds are read below the AND level, so the first AND separates them. In a BETWEEN 1 AND 2
      // AND b the second AND is left for ParseAnd.
      ASSIGN_OR_RETURN(ExprPtr min, ParseAdditive());
      if (!CurKw("AND")) return FailExpected("expected AND in BETWEEN");
      Next();
      ASSIGN_OR_RETURN(ExprPtr max, ParseAdditive());
      left = MakeExpr<BetweenExpr>(std::move(left), std::move(min), std::move(max), negated);
    } else if (CurKw("IN")) {
      ASSIGN_OR_RETURN(left, ParseInRest(std::move(left), negated));
    } else if (CurKw("LIKE")) {
      Next();
      ASSIGN_OR_RETURN(ExprPtr pattern, ParseAdditive());
      // Stays null when there is no ESCAPE clause.
      ExprPtr escape;
      if (CurWord("ESCAPE")) {
        Next();
        ASSIGN_OR_RETURN(escape, ParseUnary());
      }
      left = MakeExpr<BinaryExpr>(negated ? BinaryOp::kNotLike : BinaryOp::kLike, std::move(left),
                                  std::move(pattern), std::move(escape));
    } else if (CurKw("IS")) {
      ASSIGN_OR_RETURN(left, ParseIsRest(std::move(left)));
    } else if (IsComparisonToken(cur().type, &op)) {
      Next();
      ASSIGN_OR_RETURN(ExprPtr right, ParseAdditive());
      left = MakeExpr<BinaryExpr>(op, std::move(left), std::move(right));
    } else {
      break;
    }
    // One check serves every branch above, since each of them leaves its new node in left.
    RETURN_IF_ERROR(CheckHeight(left->height()));
  }
  return left;
}

// The caller has already consumed any NOT and passes it as negated. A query gives an InExpr and a
// list of values gives an InListExpr.
Result<ExprPtr> Parser::ParseInRest(ExprPtr left, bool negated) {
  Next();  // IN
  if (!CurIs(TokenType::kLeftParen)) return FailExpected("expected ( after IN");
  NestingGuard guard(*this);
  RETURN_IF_ERROR(guard.status());
  Next();
  if (CurKw("SELECT") || CurKw("WITH")) {
    ASSIGN_OR_RETURN(auto select, ParseQuery(false));
    if (!CurIs(TokenType::kRightParen)) return FailExpected("expected )");
    Next();
    return MakeExpr<InExpr>(std::move(left), std::move(select), negated);
  }
  std::vector<ExprPtr> values;
  // The list needs at least one value: for IN () ParseExpr meets the closing parenthesis and fails
  // with "expected expression".
  for (;;) {
    ASSIGN_OR_RETURN(ExprPtr v, ParseExpr());
    values.push_back(std::move(v));
    if (CurIs(TokenType::kComma)) {
      Next();
      continue;
    }
    if (!CurIs(TokenType::kRightParen)) return FailExpected("expected , or ) in IN list");
    Next();
    break;
  }
  return MakeExpr<InListExpr>(std::move(left), std::move(values), negated);
}

// Negation is kept in the node, with no separate NOT around it: a IS NOT NULL gives negated true
// and kNull.
Result<ExprPtr> Parser::ParseIsRest(ExprPtr left) {
  Next();  // IS
  bool negated = false;
  if (CurKw("NOT")) {
    negated = true;
    Next();
  }
  IsValue value;
  if (CurKw("NULL")) {
    value = IsValue::kNull;
  } else if (CurKw("TRUE")) {
    value = IsValue::kTrue;
  } else if (CurKw("FALSE")) {
    value = IsValue::kFalse;
  } else if (CurWord("UNKNOWN")) {
    value = IsValue::kUnknown;
  } else {
    return FailExpected("expected NULL, TRUE, FALSE or UNKNOWN after IS");
  }
  Next();
  return MakeExpr<IsExpr>(std::move(left), negated, value);
}

Result<ExprPtr> Parser::ParseAdditive() {
  ASSIGN_OR_RETURN(ExprPtr left, ParseMultiplicative());
  while (CurIs(TokenType::kPlus) || CurIs(TokenType::kMinus)) {
    // The operator is read before Next() moves off it. Subtraction depends on the left grouping: 9
    // - 3 - 2 becomes (9 - 3) - 2, which is 4.
    BinaryOp op = CurIs(TokenType::kPlus) ? BinaryOp::kPlus : BinaryOp::kMinus;
    Next();
    ASSIGN_OR_RETURN(ExprPtr right, ParseMultiplicative());
    left = MakeExpr<BinaryExpr>(op, std::move(left), std::move(right));
    RETURN_IF_ERROR(CheckHeight(left->height()));
  }
  return left;
}

Result<ExprPtr> Parser::ParseMultiplicative() {
  ASSIGN_OR_RETURN(ExprPtr left, ParseUnary());
  for (;;) {
    BinaryOp op;
    if (CurIs(TokenType::kAsterisk)) {
      op = BinaryOp::kMultiply;
    } else if (CurIs(TokenType::kSlash)) {
      op = BinaryOp::kDivide;
    } else if (CurIs(TokenType::kPercent)) {
      op = BinaryOp::kModulo;
    } else {
      break;
    }
    Next();
    // The right operand is a unary expression, so 2 * -3 needs no parentheses.
    ASSIGN_OR_RETURN(ExprPtr right, ParseUnary());
    left = MakeExpr<BinaryExpr>(op, std::move(left), std::move(right));
    RETURN_IF_ERROR(CheckHeight(left->height()));
  }
  return left;
}

// Signs bind tighter than any binary operator and recurse once per sign, so each takes a guard
// even though a plus adds no node. A minus stays a UnaryExpr over its operand; it is not folded
// into the number.
Result<ExprPtr> Parser::ParseUnary() {
  if (CurIs(TokenType::kNot)) return Fail("unsupported operator: !");
  if (!CurIs(TokenType::kMinus) && !CurIs(TokenType::kPlus)) return ParsePrimary();
  NestingGuard guard(*this);
  RETURN_IF_ERROR(guard.status());
  const bool plus = CurIs(TokenType::kPlus);
  Next();
  ASSIGN_OR_RETURN(ExprPtr operand, ParseUnary());
  // Prefix plus is the identity: "+ 8" is 8 and "- + 3" is -3.
  if (plus) return operand;
  ExprPtr e = MakeExpr<UnaryExpr>(UnaryOp::kNegative, std::move(operand));
  RETURN_IF_ERROR(CheckHeight(e->height()));
  return e;
}

// Every branch that builds a literal copies what it needs from t before calling Next(), because t
// refers to the current token.
Result<ExprPtr> Parser::ParsePrimary() {
  const Token& t = cur();
  switch (t.type) {
    case TokenType::kLeftParen: {
      if (IsKw(1, "SELECT") || IsKw(1, "WITH")) return Fail("unsupported expression: scalar subquery");
      NestingGuard guard(*this);
      RETURN_IF_ERROR(guard.status());
      Next();
      ASSIGN_OR_RETURN(ExprPtr inner, ParseExpr());
      if (!CurIs(TokenType::kRightParen)) return FailExpected("expected )");
      Next();
      // Parentheses leave no node of their own; the grouping survives only in the shape of the
      // tree.
      return inner;
    }
    case TokenType::kString: {
      ExprPtr e = MakeExpr<StringLit>(std::string(t.literal));
      Next();
      return e;
    }
    case TokenType::kNumber: {
      // Numbers are kept as text, with no conversion or range check at this point.
      ExprPtr e = MakeExpr<NumberLit>(std::string(t.literal));
      Next();
      return e;
    }
    case TokenType::kQuestionMark: {
      // Placeholders are numbered in the order they are met, so this counter must advance exactly
      // once for each one. The offset in the text is stored with the number.
      ExprPtr e = MakeExpr<ParamExpr>(params_++, t.begin);
      Next();
      return e;
    }
    case TokenType::kKeyword:
    case TokenType::kIdentifier:
      return ParseNameExpr();
    default:
      return FailExpected("expected expression");
  }
}

namespace {

// A character set introducer: _binary, _utf8mb4, _utf8, _utf8mb3, _latin1,
// _ascii (any letter case).
bool IsCharsetIntroducer(std::string_view word) {
  // Only word is lowered, so the names listed here must stay in lower case. Comparing sizes first
  // keeps std::equal within bounds and stops _utf8 from matching _utf8mb4.
  for (std::string_view name : {"_binary", "_utf8mb4", "_utf8", "_utf8mb3", "_latin1", "_ascii"}) {
    if (word.size() == name.size() &&
        std::equal(word.begin(), word.end(), name.begin(), [](char a, char b) {
          return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
        })) {
      return true;
    }
  }
  return false;
}

}  // namespace

// The order of tests matters. Literals and unsupported forms come first, then calls, then the
// refusal of reserved words, and what remains is a column name of one to three parts.
Result<ExprPtr> Parser::ParseNameExpr() {
  const Token& t = cur();
  if (t.type == TokenType::kKeyword) {
    std::string_view kw = t.literal;
    if (kw == "NULL" || kw == "TRUE" || kw == "FALSE") {
      ExprPtr e = kw == "NULL" ? MakeExpr<NullLit>() : MakeExpr<BoolLit>(kw == "TRUE");
      Next();
      return e;
    }
    if (kw == "CASE" || kw == "EXISTS") return Fail(fmt::format("unsupported expression: {}", kw));
    // Tested before the reserved-word check, so a reserved word that is also a function name still
    // works in front of a parenthesis.
    if (Is(1, TokenType::kLeftParen) && IsCallableName(kw)) return ParseCall(std::string(t.source));
    if (IsReservedWord(kw)) return FailExpected("expected expression");
  } else if (!t.back_quoted) {
    // The next token must be a string or a 0x number; otherwise a column that happens to be called
    // _binary is treated as an ordinary name.
    if (IsCharsetIntroducer(t.literal) &&
        (Is(1, TokenType::kString) ||
         (Is(1, TokenType::kNumber) && Tok(1).literal.starts_with("0x")))) {
      // _binary 'ab', _utf8mb4 'ab' (as dumps write strings): the literal
      // itself; every text here is of the one character set.
      Next();
      return ParsePrimary();
    }
    // CAST is rejected only in front of a parenthesis, so it can still name a column, while an
    // unquoted INTERVAL is rejected whatever follows.
    if (CurWord("CAST") && Is(1, TokenType::kLeftParen)) return Fail("unsupported expression: CAST");
    if (CurWord("INTERVAL")) return Fail("unsupported expression: INTERVAL");
  }
  // Back-quoted names reach this test too, so a quoted function name can be called.
  if (t.type == TokenType::kIdentifier && Is(1, TokenType::kLeftParen)) {
    return ParseCall(std::string(t.literal));
  }
  std::vector<std::string> parts;
  parts.emplace_back(t.Spelling());
  Next();
  // Takes at most three parts, and any further dot is left for the caller.
  while (CurIs(TokenType::kDot) && parts.size() < 3) {
    Next();
    if (!IsNameAfterDot(0)) return FailExpected("expected name after '.'");
    // db.f(...): a stored function of another database.
    if (parts.size() == 1 && cur().type == TokenType::kIdentifier &&
        Is(1, TokenType::kLeftParen)) {
      // The cursor is on the function's name, as ParseCall expects, and the qualifier travels
      // inside the name: db.f(1) calls "db.f". Only one qualifier is handled this way.
      return ParseCall(parts[0] + "." + std::string(cur().literal));
    }
    parts.emplace_back(cur().Spelling());
    Next();
  }
  return MakeExpr<ColumnRef>(std::move(parts));
}

// Must be entered with the name current and an opening parenthesis after it, since both are
// skipped without a test.
Result<ExprPtr> Parser::ParseCall(std::string name) {
  Next();  // the name; cur is "("
  NestingGuard guard(*this);
  RETURN_IF_ERROR(guard.status());
  Next();
  bool distinct = false;
  if (CurKw("DISTINCT")) {
    distinct = true;
    Next();
  }
  std::vector<ExprPtr> args;
  // With DISTINCT an argument is required, so f(DISTINCT) goes on to the loop and fails there.
  if (CurIs(TokenType::kRightParen) && !distinct) {
    Next();
    return MakeExpr<FunctionCall>(std::move(name), std::move(args), distinct);
  }
  for (;;) {
    // The star is accepted only as the sole argument, as in COUNT(*), whatever the function is
    // called.
    if (args.empty() && !distinct && CurIs(TokenType::kAsterisk) && Is(1, TokenType::kRightParen)) {
      args.push_back(std::make_unique<StarExpr>());
      Next();
    } else {
      ASSIGN_OR_RETURN(ExprPtr arg, ParseExpr());
      args.push_back(std::move(arg));
    }
    if (CurIs(TokenType::kComma)) {
      Next();
      continue;
    }
    // ORDER and SEPARATOR end the arguments for this one function; in other calls they reach the
    // error below.
    if (EqualsIgnoreCase(name, "GROUP_CONCAT") &&
        (CurKw("ORDER") || CurAny("SEPARATOR"))) {
      return ParseGroupConcatTail(std::move(name), std::move(args), distinct);
    }
    if (!CurIs(TokenType::kRightParen)) return FailExpected("expected , or ) in argument list");
    Next();
    break;
  }
  ExprPtr call = MakeExpr<FunctionCall>(std::move(name), std::move(args), distinct);
  RETURN_IF_ERROR(CheckHeight(call->height()));
  return call;
}

// GROUP_CONCAT(args [ORDER BY e [ASC | DESC], ...] [SEPARATOR 'text']):
// cur is ORDER or SEPARATOR after the last argument.
Result<ExprPtr> Parser::ParseGroupConcatTail(std::string name, std::vector<ExprPtr> args,
                                             bool distinct) {
  // Stays empty when the tail starts with SEPARATOR. ASC is read and dropped, as it is the default
  // direction.
  std::vector<FunctionCall::OrderItem> order;
  if (CurKw("ORDER")) {
    Next();
    if (!CurKw("BY")) return FailExpected("expected BY after ORDER");
    Next();
    for (;;) {
      FunctionCall::OrderItem item;
      ASSIGN_OR_RETURN(item.expr, ParseExpr());
      if (CurKw("DESC")) {
        item.descending = true;
        Next();
      } else if (CurWord("ASC")) {
        Next();
      }
      order.push_back(std::move(item));
      if (!CurIs(TokenType::kComma)) break;
      Next();
    }
  }
  // Optional, so that a missing SEPARATOR can be told from an empty string given as one.
  std::optional<std::string> separator;
  if (CurAny("SEPARATOR")) {
    Next();
    if (!CurIs(TokenType::kString)) return FailExpected("expected a string after SEPARATOR");
    separator.emplace(cur().literal);
    Next();
  }
  if (!CurIs(TokenType::kRightParen)) return FailExpected("expected ) after GROUP_CONCAT arguments");
  Next();
  ExprPtr call = MakeExpr<FunctionCall>(std::move(name), std::move(args), distinct,
                                        std::move(order), std::move(separator));
  RETURN_IF_ERROR(CheckHeight(call->height()));
  return call;
}

// DEFAULT counts as a value only when it stands alone, which the next token shows. WHERE is in the
// list for UPDATE t SET a = DEFAULT WHERE ..., and the closing parenthesis for the last value of a
// row.
Result<ExprPtr> Parser::ParseAssignedValue() {
  if (CurKw("DEFAULT") && (Is(1, TokenType::kComma) || Is(1, TokenType::kRightParen) ||
                           Is(1, TokenType::kSemicolon) || Is(1, TokenType::kEOF) ||
                           IsKw(1, "WHERE"))) {
    Next();
    return MakeExpr<DefaultExpr>();
  }
  // A lone literal (most of a bulk INSERT's values) is what the climb
  // through every precedence level would make of it, without the climb.
  if ((CurIs(TokenType::kString) || CurIs(TokenType::kNumber)) &&
      (Is(1, TokenType::kComma) || Is(1, TokenType::kRightParen))) {
    // Going around ParseExpr also skips its operator check, which would find nothing because a
    // comma or closing parenthesis comes next. For 1 + 2 the next token is a plus, so the full
    // path is taken.
    return ParsePrimary();
  }
  return ParseExpr();
}

}  // namespace brenvik::sql::parser
