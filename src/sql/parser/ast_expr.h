#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql/parser/ast_node.h"

namespace brenvik::sql::parser {

class SelectStatement;

// Binary operators; the numbers are stable.
enum class BinaryOp : uint8_t {
  kAnd = 0,
  kOr = 1,
  kEquals = 2,
  kNotEquals = 3,
  kLessThan = 4,
  kGreaterThan = 5,
  kLessThanOrEqual = 6,
  kGreaterThanOrEqual = 7,
  kPlus = 8,
  kMinus = 9,
  kMultiply = 10,
  kDivide = 11,
  kModulo = 12,
  kLike = 13,
  kNotLike = 14,
};

// The text written between the operands, blanks included (" AND ").
std::string_view BinaryOpText(BinaryOp op);

enum class UnaryOp : uint8_t { kNot = 0, kNegative = 1 };

// `left op right`. For kLike and kNotLike, `escape` is the ESCAPE character
// expression when one was written, else null; it is null for other ops.
class BinaryExpr final : public Expr {
 public:
  static constexpr ExprKind kKind = ExprKind::kBinary;
  BinaryExpr(BinaryOp op, ExprPtr left, ExprPtr right, ExprPtr escape = nullptr);
  void Render(std::string& out) const override;

  BinaryOp op;
  ExprPtr left;    // never null
  ExprPtr right;   // never null
  ExprPtr escape;  // optional
};

// NOT expr, or -expr.
class UnaryExpr final : public Expr {
 public:
  static constexpr ExprKind kKind = ExprKind::kUnary;
  UnaryExpr(UnaryOp op, ExprPtr expr);
  void Render(std::string& out) const override;

  UnaryOp op;
  ExprPtr expr;  // never null
};

// A column, or a variable (@x, @@version, @@session.sql_mode).
// `name` is the whole reference as written, parts joined by "." ("t.c",
// "db.t.c"); `parts` holds the parts separately (a back-quoted part may
// itself hold a point). `table` is never set by the parser; when a consumer
// sets it, it is rendered before the name.
class ColumnRef final : public Expr {
 public:
  static constexpr ExprKind kKind = ExprKind::kColumnRef;
  explicit ColumnRef(std::vector<std::string> parts);
  void Render(std::string& out) const override;

  std::string table;
  std::string name;
  std::vector<std::string> parts;
};

// A quoted string; `value` has the escapes applied and no quotes.
class StringLit final : public Expr {
 public:
  static constexpr ExprKind kKind = ExprKind::kStringLit;
  explicit StringLit(std::string v) : Expr(kKind), value(std::move(v)) {}
  void Render(std::string& out) const override;

  std::string value;
};

// A number exactly as written ("12", "1.5", ".5", "3e5"), or a hexadecimal
// literal as "0x" followed by its digits (from 0x1F or X'1F').
class NumberLit final : public Expr {
 public:
  static constexpr ExprKind kKind = ExprKind::kNumberLit;
  explicit NumberLit(std::string v) : Expr(kKind), value(std::move(v)) {}
  void Render(std::string& out) const override;

  std::string value;
};

class NullLit final : public Expr {
 public:
  static constexpr ExprKind kKind = ExprKind::kNullLit;
  NullLit() : Expr(kKind) {}
  void Render(std::string& out) const override;
};

class BoolLit final : public Expr {
 public:
  static constexpr ExprKind kKind = ExprKind::kBoolLit;
  explicit BoolLit(bool v) : Expr(kKind), value(v) {}
  void Render(std::string& out) const override;

  bool value;
};

// name(args) or name(DISTINCT args). `name` keeps the spelling written.
// COUNT(*) has one StarExpr argument. GROUP_CONCAT alone also takes an
// ORDER BY list and a SEPARATOR text after its arguments.
class FunctionCall final : public Expr {
 public:
  static constexpr ExprKind kKind = ExprKind::kFunctionCall;
  struct OrderItem {
    ExprPtr expr;  // never null
    bool descending = false;
  };
  FunctionCall(std::string name, std::vector<ExprPtr> args, bool distinct);
  FunctionCall(std::string name, std::vector<ExprPtr> args, bool distinct,
               std::vector<OrderItem> order_by, std::optional<std::string> separator);
  void Render(std::string& out) const override;

  std::string name;
  std::vector<ExprPtr> args;
  bool distinct;
  std::vector<OrderItem> order_by;       // GROUP_CONCAT(... ORDER BY ...)
  std::optional<std::string> separator;  // GROUP_CONCAT(... SEPARATOR '...')
};

// left [NOT] IN (subquery).
class InExpr final : public Expr {
 public:
  static constexpr ExprKind kKind = ExprKind::kIn;
  InExpr(ExprPtr left, std::unique_ptr<SelectStatement> select, bool negated);
  ~InExpr() override;
  void Render(std::string& out) const override;

  ExprPtr left;                              // never null
  std::unique_ptr<SelectStatement> select;  // never null
  bool negated;                              // NOT IN
};

// left [NOT] IN (value, ...); at least one value.
class InListExpr final : public Expr {
 public:
  static constexpr ExprKind kKind = ExprKind::kInList;
  InListExpr(ExprPtr left, std::vector<ExprPtr> values, bool negated);
  void Render(std::string& out) const override;

  ExprPtr left;
  std::vector<ExprPtr> values;
  bool negated;
};

// left [NOT] BETWEEN min AND max.
class BetweenExpr final : public Expr {
 public:
  static constexpr ExprKind kKind = ExprKind::kBetween;
  BetweenExpr(ExprPtr left, ExprPtr min, ExprPtr max, bool negated);
  void Render(std::string& out) const override;

  ExprPtr left;
  ExprPtr min;
  ExprPtr max;
  bool negated;
};

// What an IS predicate tests for.
enum class IsValue : uint8_t { kNull = 0, kTrue = 1, kFalse = 2, kUnknown = 3 };

// left IS [NOT] NULL | TRUE | FALSE | UNKNOWN.
class IsExpr final : public Expr {
 public:
  static constexpr ExprKind kKind = ExprKind::kIs;
  IsExpr(ExprPtr left, bool negated, IsValue value);
  void Render(std::string& out) const override;

  ExprPtr left;
  bool negated;  // IS NOT
  IsValue value;
};

// A "?" placeholder of a prepared statement. `index` counts the statement's
// placeholders from 0 in text order; `offset` is its byte offset in the
// statement text.
class ParamExpr final : public Expr {
 public:
  static constexpr ExprKind kKind = ExprKind::kParam;
  ParamExpr(uint32_t i, size_t off) : Expr(kKind), index(i), offset(off) {}
  void Render(std::string& out) const override;

  uint32_t index;
  size_t offset;
};

// The word DEFAULT as a whole value of an INSERT row or a SET assignment:
// the column's (or variable's) default.
class DefaultExpr final : public Expr {
 public:
  static constexpr ExprKind kKind = ExprKind::kDefault;
  DefaultExpr() : Expr(kKind) {}
  void Render(std::string& out) const override;
};

// Joins qualified-name parts with ".".
std::string JoinParts(const std::vector<std::string>& parts);

}  // namespace brenvik::sql::parser
