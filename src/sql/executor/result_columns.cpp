#include "sql/executor/result_columns.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

#include "common/ascii.h"

namespace brenvik::sql::executor {

namespace {

enum class Family : uint8_t { kInteger, kFloat, kDecimal, kTime, kText, kBinary, kBit };

struct TypeRow {
  std::string_view name;
  ColumnType type;
  Family family;
  // Display length without a declared one (texts: characters).
  uint32_t length;
  uint16_t extra_flags = 0;
};

constexpr uint32_t kMax32 = std::numeric_limits<uint32_t>::max();

constexpr std::array kTypes = {
    TypeRow{"TINYINT", ColumnType::kTiny, Family::kInteger, 4},
    TypeRow{"BOOLEAN", ColumnType::kTiny, Family::kInteger, 1},
    TypeRow{"BOOL", ColumnType::kTiny, Family::kInteger, 1},
    TypeRow{"SMALLINT", ColumnType::kShort, Family::kInteger, 6},
    TypeRow{"MEDIUMINT", ColumnType::kInt24, Family::kInteger, 9},
    TypeRow{"INT", ColumnType::kLong, Family::kInteger, 11},
    TypeRow{"INTEGER", ColumnType::kLong, Family::kInteger, 11},
    TypeRow{"BIGINT", ColumnType::kLongLong, Family::kInteger, 20},
    TypeRow{"SERIAL", ColumnType::kLongLong, Family::kInteger, 20},
    TypeRow{"FLOAT", ColumnType::kFloat, Family::kFloat, 12},
    TypeRow{"DOUBLE", ColumnType::kDouble, Family::kFloat, 22},
    TypeRow{"REAL", ColumnType::kDouble, Family::kFloat, 22},
    TypeRow{"DECIMAL", ColumnType::kNewDecimal, Family::kDecimal, 10},
    TypeRow{"NUMERIC", ColumnType::kNewDecimal, Family::kDecimal, 10},
    TypeRow{"FIXED", ColumnType::kNewDecimal, Family::kDecimal, 10},
    TypeRow{"DEC", ColumnType::kNewDecimal, Family::kDecimal, 10},
    TypeRow{"DATE", ColumnType::kDate, Family::kTime, 10},
    TypeRow{"TIME", ColumnType::kTime, Family::kTime, 10},
    TypeRow{"DATETIME", ColumnType::kDateTime, Family::kTime, 19},
    TypeRow{"TIMESTAMP", ColumnType::kTimestamp, Family::kTime, 19, column_flag::kTimestamp},
    TypeRow{"YEAR", ColumnType::kYear, Family::kTime, 4},
    TypeRow{"CHAR", ColumnType::kString, Family::kText, 1},
    TypeRow{"VARCHAR", ColumnType::kVarString, Family::kText, 255},
    TypeRow{"ENUM", ColumnType::kString, Family::kText, 255, column_flag::kEnum},
    TypeRow{"SET", ColumnType::kString, Family::kText, 255, column_flag::kSet},
    TypeRow{"TINYTEXT", ColumnType::kBlob, Family::kText, 255, column_flag::kBlob},
    TypeRow{"TEXT", ColumnType::kBlob, Family::kText, 65535, column_flag::kBlob},
    TypeRow{"MEDIUMTEXT", ColumnType::kBlob, Family::kText, 16777215, column_flag::kBlob},
    TypeRow{"LONGTEXT", ColumnType::kBlob, Family::kText, kMax32, column_flag::kBlob},
    TypeRow{"JSON", ColumnType::kBlob, Family::kText, kMax32, column_flag::kBlob},
    TypeRow{"BINARY", ColumnType::kString, Family::kBinary, 1},
    TypeRow{"VARBINARY", ColumnType::kVarString, Family::kBinary, 255},
    TypeRow{"TINYBLOB", ColumnType::kBlob, Family::kBinary, 255, column_flag::kBlob},
    TypeRow{"BLOB", ColumnType::kBlob, Family::kBinary, 65535, column_flag::kBlob},
    TypeRow{"MEDIUMBLOB", ColumnType::kBlob, Family::kBinary, 16777215, column_flag::kBlob},
    TypeRow{"LONGBLOB", ColumnType::kBlob, Family::kBinary, kMax32, column_flag::kBlob},
    TypeRow{"GEOMETRY", ColumnType::kBlob, Family::kBinary, kMax32, column_flag::kBlob},
    TypeRow{"POINT", ColumnType::kBlob, Family::kBinary, kMax32, column_flag::kBlob},
    TypeRow{"LINESTRING", ColumnType::kBlob, Family::kBinary, kMax32, column_flag::kBlob},
    TypeRow{"POLYGON", ColumnType::kBlob, Family::kBinary, kMax32, column_flag::kBlob},
    // BIT(n): the cells carry the value's number, which goes out as its
    // bytes (the server's wire step), as clients read BIT values.
    TypeRow{"BIT", ColumnType::kBit, Family::kBit, 1},
};

constexpr TypeRow kUnknown{"", ColumnType::kVarString, Family::kText, 255};

const TypeRow& FindType(std::string_view name) {
  std::string upper = common::ToUpperAscii(name);
  for (const TypeRow& row : kTypes) {
    if (row.name == upper) return row;
  }
  return kUnknown;
}

// Text lengths count bytes of the four-byte character set, as clients
// size their buffers by them.
uint32_t TextBytes(uint64_t chars) {
  return static_cast<uint32_t>(std::min<uint64_t>(chars * 4, kMax32));
}

uint32_t Clamp(int64_t n) {
  if (n <= 0) return 0;
  return static_cast<uint32_t>(std::min<int64_t>(n, kMax32));
}

void SetTypeAndLength(const TypeRow& row, const storage::memory::Column& c, Column& out) {
  out.type = row.type;
  out.flags |= row.extra_flags;
  switch (row.family) {
    case Family::kInteger:
      out.length = c.length > 0 ? Clamp(c.length)
                                 : row.length - (c.is_unsigned && row.type != ColumnType::kLongLong &&
                                                 row.length > 1);
      out.charset = kCharsetBinary;
      out.flags |= column_flag::kNum | column_flag::kBinary;
      break;
    case Family::kBit:
      out.length = c.length > 0 ? Clamp(std::min<int64_t>(c.length, 64)) : row.length;
      out.charset = kCharsetBinary;
      out.flags |= column_flag::kUnsigned;
      break;
    case Family::kFloat:
      out.charset = kCharsetBinary;
      out.flags |= column_flag::kNum | column_flag::kBinary;
      if (c.length > 0 && c.precision > 0) {
        out.length = Clamp(c.length);
        out.decimals = static_cast<uint8_t>(std::min<int64_t>(c.precision, 30));
      } else {
        out.length = row.length;
        out.decimals = 31;  // not fixed
      }
      break;
    case Family::kDecimal: {
      int64_t precision = c.length > 0 ? c.length : 10;
      int64_t scale = std::clamp<int64_t>(c.precision, 0, 30);
      out.length = Clamp(precision + (scale > 0 ? 1 : 0) + (c.is_unsigned ? 0 : 1));
      out.decimals = static_cast<uint8_t>(scale);
      out.charset = kCharsetBinary;
      out.flags |= column_flag::kNum | column_flag::kBinary;
      break;
    }
    case Family::kTime:
      out.length = row.length;
      // DATETIME(p), TIMESTAMP(p), TIME(p): the point and p digits more.
      if (c.length > 0 && row.type != ColumnType::kDate && row.type != ColumnType::kYear) {
        int64_t digits = std::min<int64_t>(c.length, 6);
        out.length += static_cast<uint32_t>(digits + 1);
        out.decimals = static_cast<uint8_t>(digits);
      }
      out.charset = kCharsetBinary;
      out.flags |= column_flag::kBinary;
      if (row.type == ColumnType::kYear) out.flags |= column_flag::kNum | column_flag::kUnsigned;
      break;
    case Family::kText:
      if ((row.extra_flags & column_flag::kBlob) != 0) {
        out.length = row.length == kMax32 ? kMax32 : TextBytes(row.length);
      } else {
        out.length = TextBytes(c.length > 0 ? static_cast<uint64_t>(c.length) : row.length);
      }
      out.charset = kCharsetText;
      break;
    case Family::kBinary:
      out.length = (row.extra_flags & column_flag::kBlob) != 0 || c.length <= 0 ? row.length
                                                                                : Clamp(c.length);
      out.charset = kCharsetBinary;
      out.flags |= column_flag::kBinary;
      break;
  }
}

// The static type of an expression while ExpressionResultColumn works out
// a select item's.
struct Typed {
  enum class Kind : uint8_t { kInteger, kDecimal, kFloat, kText, kNull };
  Kind kind = Kind::kText;
  uint32_t precision = 0;  // digits without sign (integers, decimals)
  uint32_t length = 0;     // display length: characters for texts
  uint8_t decimals = 0;
  bool is_unsigned = false;
  bool fits32 = false;  // integers: every value fits a 32-bit INT
  bool binary = false;  // texts: bytes rather than text
  bool literal = false;  // a number as written (never negative)
};

// The digits of the largest value of an integer protocol type.
uint32_t IntegerTypeDigits(ColumnType t, bool is_unsigned) {
  switch (t) {
    case ColumnType::kTiny: return 3;
    case ColumnType::kShort: return 5;
    case ColumnType::kInt24: return is_unsigned ? 8 : 7;
    case ColumnType::kLong: return 10;
    default: return is_unsigned ? 20 : 19;
  }
}

uint32_t Utf8Chars(std::string_view s) {
  uint32_t n = 0;
  for (char ch : s) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  return n;
}

std::optional<Typed> TypedColumn(const storage::memory::Column& c) {
  const TypeRow& row = FindType(c.type);
  if (row.name.empty() || !c.members.empty()) return std::nullopt;
  Typed t;
  switch (row.family) {
    case Family::kInteger:
      t.kind = Typed::Kind::kInteger;
      t.is_unsigned = c.is_unsigned;
      t.precision = IntegerTypeDigits(row.type, c.is_unsigned);
      t.length = c.length > 0 ? Clamp(c.length)
                              : row.length - (c.is_unsigned && row.type != ColumnType::kLongLong &&
                                              row.length > 1);
      t.fits32 = row.type != ColumnType::kLongLong;
      return t;
    case Family::kDecimal: {
      t.kind = Typed::Kind::kDecimal;
      t.precision = static_cast<uint32_t>(c.length > 0 ? std::min<int64_t>(c.length, 65) : 10);
      t.decimals = static_cast<uint8_t>(std::clamp<int64_t>(c.precision, 0, 30));
      t.is_unsigned = c.is_unsigned;
      t.length = t.precision + (t.decimals > 0) + !t.is_unsigned;
      return t;
    }
    case Family::kFloat:
      t.kind = Typed::Kind::kFloat;
      t.length = row.length;
      return t;
    case Family::kText:
      if ((row.extra_flags & column_flag::kBlob) != 0) return std::nullopt;
      t.length = c.length > 0 ? Clamp(c.length) : row.length;
      return t;
    case Family::kBinary:
      if ((row.extra_flags & column_flag::kBlob) != 0) return std::nullopt;
      t.length = c.length > 0 ? Clamp(c.length) : row.length;
      t.binary = true;
      return t;
    default:
      return std::nullopt;
  }
}

std::optional<Typed> NumberLiteral(const std::string& text) {
  if (text.empty() || text.starts_with("0x") || text.starts_with("0X")) return std::nullopt;
  Typed t;
  if (text.find_first_of("eE") != std::string::npos) {
    t.kind = Typed::Kind::kFloat;
    t.length = static_cast<uint32_t>(text.size());
    return t;
  }
  const size_t point = text.find('.');
  uint32_t digits = 0;
  for (char ch : text) digits += ch >= '0' && ch <= '9';
  if (point == std::string::npos) {
    // Beyond the signed 64-bit range a literal is a DECIMAL; left untyped.
    if (digits > 18) return std::nullopt;
    t.kind = Typed::Kind::kInteger;
    t.precision = t.length = digits;
    t.fits32 = digits <= 9;
    t.literal = true;
    return t;
  }
  t.kind = Typed::Kind::kDecimal;
  t.decimals = static_cast<uint8_t>(std::min<size_t>(text.size() - point - 1, 30));
  t.precision = std::max<uint32_t>(digits, t.decimals);
  t.length = t.precision + (t.decimals > 0) + 1;
  return t;
}

Typed IntegerResult(uint32_t precision, bool is_unsigned) {
  Typed t;
  t.kind = Typed::Kind::kInteger;
  t.precision = std::min<uint32_t>(precision, 64);
  t.is_unsigned = is_unsigned;
  t.length = t.precision + !is_unsigned;
  t.fits32 = t.length <= 9;
  return t;
}

// A truth value (a comparison, AND, OR, NOT, IS): INT(1).
Typed TruthResult() {
  Typed t = IntegerResult(1, false);
  t.length = 1;
  return t;
}

// The characters a value of `t` takes as text (CONCAT's argument).
uint32_t TextLength(const Typed& t) { return t.length; }

// A DECIMAL of `precision` digits, `decimals` of them after the point
// (both within the reference's bounds, 65 and 30).
Typed DecimalResult(uint32_t precision, uint32_t decimals) {
  Typed t;
  t.kind = Typed::Kind::kDecimal;
  t.decimals = static_cast<uint8_t>(std::min<uint32_t>(decimals, 30));
  t.precision = std::clamp<uint32_t>(precision, std::max<uint32_t>(t.decimals, 1), 65);
  t.length = t.precision + (t.decimals > 0) + 1;
  return t;
}

Typed DoubleResult() {
  Typed t;
  t.kind = Typed::Kind::kFloat;
  t.length = 23;
  return t;
}

// + - * / % where a DECIMAL, a float or a division takes part, as the
// reference types them: a float operand makes a DOUBLE; otherwise the
// result is a DECIMAL whose digits follow the operands' (a sum keeps the
// larger scale and one more integer digit, a product adds the digits and
// the scales, a quotient has the dividend's integer digits and the
// divisor's decimals more and the dividend's scale plus 4, a remainder
// the larger of each). Integer + - * (and % of integers) are the caller's.
std::optional<Typed> NumericResult(parser::BinaryOp op, const Typed& l, const Typed& r) {
  using Kind = Typed::Kind;
  auto numeric = [](const Typed& t) {
    return t.kind == Kind::kInteger || t.kind == Kind::kDecimal || t.kind == Kind::kFloat;
  };
  if (op != parser::BinaryOp::kPlus && op != parser::BinaryOp::kMinus &&
      op != parser::BinaryOp::kMultiply && op != parser::BinaryOp::kDivide &&
      op != parser::BinaryOp::kModulo) {
    return std::nullopt;
  }
  if (!numeric(l) || !numeric(r)) return std::nullopt;
  if (l.kind == Kind::kFloat || r.kind == Kind::kFloat) return DoubleResult();
  if (l.kind == Kind::kInteger && r.kind == Kind::kInteger && op != parser::BinaryOp::kDivide) {
    return std::nullopt;
  }
  const uint32_t ls = l.kind == Kind::kDecimal ? l.decimals : 0;
  const uint32_t rs = r.kind == Kind::kDecimal ? r.decimals : 0;
  const uint32_t li = l.precision > ls ? l.precision - ls : 1;
  const uint32_t ri = r.precision > rs ? r.precision - rs : 1;
  switch (op) {
    case parser::BinaryOp::kPlus:
    case parser::BinaryOp::kMinus: {
      const uint32_t scale = std::max(ls, rs);
      return DecimalResult(std::max(li, ri) + 1 + scale, scale);
    }
    case parser::BinaryOp::kMultiply:
      return DecimalResult(l.precision + r.precision, ls + rs);
    case parser::BinaryOp::kDivide: {
      const uint32_t scale = std::min<uint32_t>(ls + 4, 30);
      return DecimalResult(li + rs + scale, scale);
    }
    default: {
      const uint32_t scale = std::max(ls, rs);
      return DecimalResult(std::max(li, ri) + scale, scale);
    }
  }
}

std::optional<Typed> TypeOf(const parser::Expr& e, const ColumnTypeLookup& column_of, int depth);

std::optional<std::vector<Typed>> TypesOf(const std::vector<parser::ExprPtr>& args, size_t from,
                                          const ColumnTypeLookup& column_of, int depth) {
  std::vector<Typed> out;
  for (size_t i = from; i < args.size(); ++i) {
    if (args[i] == nullptr) return std::nullopt;
    std::optional<Typed> t = TypeOf(*args[i], column_of, depth + 1);
    if (!t.has_value()) return std::nullopt;
    out.push_back(*t);
  }
  return out;
}

std::optional<Typed> FunctionType(const parser::FunctionCall& f, const ColumnTypeLookup& column_of,
                                  int depth) {
  const std::string name = common::ToUpperAscii(f.name);
  if (f.distinct || !f.order_by.empty() || f.separator.has_value()) return std::nullopt;
  if (name == "CONCAT") {
    std::optional<std::vector<Typed>> args = TypesOf(f.args, 0, column_of, depth);
    if (!args.has_value() || args->empty()) return std::nullopt;
    Typed t;
    for (const Typed& a : *args) {
      t.length = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{t.length} + TextLength(a), kMax32));
      t.binary = t.binary || a.binary;
    }
    return t;
  }
  if (name == "UPPER" || name == "LOWER") {
    std::optional<std::vector<Typed>> args = TypesOf(f.args, 0, column_of, depth);
    if (!args.has_value() || args->size() != 1 || args->front().kind != Typed::Kind::kText) {
      return std::nullopt;
    }
    return args->front();
  }
  return std::nullopt;
}

std::optional<Typed> TypeOf(const parser::Expr& e, const ColumnTypeLookup& column_of, int depth) {
  // Deeper trees are typed by their values; the bound keeps the recursion
  // within the stack whatever a statement nests.
  if (depth > 64) return std::nullopt;
  if (const auto* ref = e.As<parser::ColumnRef>()) {
    const storage::memory::Column* c = column_of ? column_of(*ref) : nullptr;
    return c != nullptr ? TypedColumn(*c) : std::nullopt;
  }
  if (const auto* num = e.As<parser::NumberLit>()) return NumberLiteral(num->value);
  if (const auto* str = e.As<parser::StringLit>()) {
    Typed t;
    t.binary = !IsValidUtf8(str->value);
    t.length = t.binary ? static_cast<uint32_t>(str->value.size()) : Utf8Chars(str->value);
    return t;
  }
  if (e.Is<parser::NullLit>()) {
    Typed t;
    t.kind = Typed::Kind::kNull;
    return t;
  }
  if (e.Is<parser::BoolLit>() || e.Is<parser::IsExpr>() || e.Is<parser::BetweenExpr>() ||
      e.Is<parser::InListExpr>()) {
    return TruthResult();
  }
  if (const auto* u = e.As<parser::UnaryExpr>()) {
    if (u->op == parser::UnaryOp::kNot) return TruthResult();
    std::optional<Typed> t = TypeOf(*u->expr, column_of, depth + 1);
    if (!t.has_value() || t->is_unsigned) return std::nullopt;
    if (t->kind == Typed::Kind::kInteger) {
      Typed out = IntegerResult(t->precision, false);
      out.length = t->length + 1;
      out.fits32 = out.length <= 9;
      return out;
    }
    if (t->kind == Typed::Kind::kFloat) return t;
    if (t->kind == Typed::Kind::kDecimal) return DecimalResult(t->precision + 1, t->decimals);
    return std::nullopt;
  }
  if (const auto* b = e.As<parser::BinaryExpr>()) {
    switch (b->op) {
      case parser::BinaryOp::kAnd: case parser::BinaryOp::kOr: case parser::BinaryOp::kEquals:
      case parser::BinaryOp::kNotEquals: case parser::BinaryOp::kLessThan:
      case parser::BinaryOp::kGreaterThan: case parser::BinaryOp::kLessThanOrEqual:
      case parser::BinaryOp::kGreaterThanOrEqual: case parser::BinaryOp::kLike:
      case parser::BinaryOp::kNotLike:
        return TruthResult();
      default:
        break;
    }
    std::optional<Typed> l = TypeOf(*b->left, column_of, depth + 1);
    std::optional<Typed> r = TypeOf(*b->right, column_of, depth + 1);
    if (!l.has_value() || !r.has_value()) return std::nullopt;
    if (std::optional<Typed> t = NumericResult(b->op, *l, *r)) return t;
    switch (b->op) {
      case parser::BinaryOp::kPlus:
      case parser::BinaryOp::kMinus:
      case parser::BinaryOp::kMultiply: {
        if (l->kind != Typed::Kind::kInteger || r->kind != Typed::Kind::kInteger) return std::nullopt;
        const bool is_unsigned = l->is_unsigned || r->is_unsigned;
        // An unsigned difference may leave the unsigned range, and so may a
        // sum or product of an unsigned and a signed column: typed by
        // their values. A literal is never negative.
        if (b->op == parser::BinaryOp::kMinus && is_unsigned) return std::nullopt;
        auto never_negative = [](const Typed& t) { return t.is_unsigned || t.literal; };
        if (is_unsigned && !(never_negative(*l) && never_negative(*r))) return std::nullopt;
        const uint32_t digits = b->op == parser::BinaryOp::kMultiply
                                    ? l->precision + r->precision
                                    : std::max(l->precision, r->precision) + 1;
        return IntegerResult(digits, is_unsigned);
      }
      case parser::BinaryOp::kModulo: {
        if (l->kind != Typed::Kind::kInteger || r->kind != Typed::Kind::kInteger) return std::nullopt;
        // The remainder takes the dividend's sign and is smaller than either.
        if (r->is_unsigned != l->is_unsigned) return std::nullopt;
        Typed t = IntegerResult(std::max(l->precision, r->precision), l->is_unsigned);
        t.fits32 = false;
        return t;
      }
      default:
        return std::nullopt;
    }
  }
  if (const auto* f = e.As<parser::FunctionCall>()) return FunctionType(*f, column_of, depth);
  return std::nullopt;
}

}  // namespace

std::optional<Column> ExpressionResultColumn(std::string name, const parser::Expr& e,
                                             const ColumnTypeLookup& column_of) {
  std::optional<Typed> t = TypeOf(e, column_of, 0);
  if (!t.has_value()) return std::nullopt;
  Column out;
  out.name = std::move(name);
  switch (t->kind) {
    case Typed::Kind::kInteger:
      out.type = t->fits32 ? ColumnType::kLong : ColumnType::kLongLong;
      out.length = t->length;
      out.charset = kCharsetBinary;
      out.flags = column_flag::kNum | column_flag::kBinary;
      if (t->is_unsigned) out.flags |= column_flag::kUnsigned;
      break;
    case Typed::Kind::kDecimal:
      out.type = ColumnType::kNewDecimal;
      out.length = t->length;
      out.decimals = t->decimals;
      out.charset = kCharsetBinary;
      out.flags = column_flag::kNum | column_flag::kBinary;
      if (t->is_unsigned) out.flags |= column_flag::kUnsigned;
      break;
    case Typed::Kind::kFloat:
      out.type = ColumnType::kDouble;
      out.length = t->length > 0 ? t->length : 22;
      out.decimals = 31;
      out.charset = kCharsetBinary;
      out.flags = column_flag::kNum | column_flag::kBinary;
      break;
    case Typed::Kind::kText:
      out.type = ColumnType::kVarString;
      out.length = t->binary ? t->length : TextBytes(t->length);
      out.charset = t->binary ? kCharsetBinary : kCharsetText;
      out.flags = t->binary ? column_flag::kBinary : 0;
      break;
    case Typed::Kind::kNull:
      out.type = ColumnType::kNull;
      out.length = 0;
      out.charset = kCharsetBinary;
      out.flags = column_flag::kBinary;
      break;
  }
  return out;
}

std::optional<Column> AggregateResultColumn(std::string name, std::string_view function,
                                            const storage::memory::Column& argument) {
  const TypeRow& row = FindType(argument.type);
  if (row.name.empty()) return std::nullopt;
  if (function == "MIN" || function == "MAX") {
    Column out;
    out.name = std::move(name);
    SetTypeAndLength(row, argument, out);
    if (argument.is_unsigned) out.flags |= column_flag::kUnsigned;
    return out;
  }
  if (function != "SUM" && function != "AVG") return std::nullopt;
  Column out;
  out.name = std::move(name);
  out.charset = kCharsetBinary;
  out.flags = column_flag::kNum | column_flag::kBinary;
  if (row.family == Family::kFloat) {
    out.type = ColumnType::kDouble;
    out.length = 22;
    out.decimals = 31;
    return out;
  }
  if (row.family == Family::kDecimal) {
    const int64_t precision = argument.length > 0 ? std::min<int64_t>(argument.length, 65) : 10;
    const int64_t scale = std::clamp<int64_t>(argument.precision, 0, 30);
    const int64_t digits = std::min<int64_t>(precision + (function == "SUM" ? 22 : 4), 65);
    out.type = ColumnType::kNewDecimal;
    out.decimals = static_cast<uint8_t>(function == "SUM" ? scale : std::min<int64_t>(scale + 4, 30));
    out.length = static_cast<uint32_t>(digits + (out.decimals > 0 ? 2 : 1));
    return out;
  }
  if (row.family == Family::kTime && row.type != ColumnType::kYear) {
    // The number a value reads as: 8 digits for a DATE, 14 for a DATETIME
    // or TIMESTAMP, 6 and a sign for a TIME; fractional seconds are its
    // decimals.
    const int64_t digits = row.type == ColumnType::kDate ? 8 : row.type == ColumnType::kTime ? 7 : 14;
    const int64_t fraction =
        row.type == ColumnType::kDate ? 0 : std::clamp<int64_t>(argument.length, 0, 6);
    out.type = ColumnType::kNewDecimal;
    out.decimals = static_cast<uint8_t>(function == "SUM" ? fraction : fraction + 4);
    out.length = static_cast<uint32_t>(digits + fraction + (function == "SUM" ? 22 : 4) +
                                       (out.decimals > 0 ? 2 : 1));
    return out;
  }
  if (row.family != Family::kInteger) return std::nullopt;
  const uint32_t digits = IntegerTypeDigits(row.type, argument.is_unsigned) +
                          (function == "SUM" ? 22 : 4);
  out.type = ColumnType::kNewDecimal;
  out.decimals = function == "SUM" ? 0 : 4;
  out.length = digits + (out.decimals > 0 ? 2 : 1);
  return out;
}

storage::memory::Column DeclaredColumn(const Column& announced) {
  storage::memory::Column c;
  c.name = announced.name;
  c.is_unsigned = (announced.flags & column_flag::kUnsigned) != 0;
  const bool binary = announced.charset == kCharsetBinary;
  switch (announced.type) {
    case ColumnType::kTiny: c.type = "TINYINT"; c.length = announced.length; break;
    case ColumnType::kShort: c.type = "SMALLINT"; c.length = announced.length; break;
    case ColumnType::kInt24: c.type = "MEDIUMINT"; c.length = announced.length; break;
    case ColumnType::kLong: c.type = "INT"; c.length = announced.length; break;
    case ColumnType::kLongLong: c.type = "BIGINT"; c.length = announced.length; break;
    case ColumnType::kFloat: c.type = "FLOAT"; break;
    case ColumnType::kDouble: c.type = "DOUBLE"; break;
    case ColumnType::kNewDecimal: {
      const int64_t taken = (c.is_unsigned ? 0 : 1) + (announced.decimals > 0 ? 1 : 0);
      c.type = "DECIMAL";
      c.length = std::clamp<int64_t>(int64_t{announced.length} - taken, 1, 65);
      c.precision = announced.decimals;
      break;
    }
    case ColumnType::kDate: c.type = "DATE"; break;
    case ColumnType::kTime:
      c.type = "TIME";
      c.length = announced.decimals;
      break;
    case ColumnType::kDateTime:
      c.type = "DATETIME";
      c.length = announced.decimals;
      break;
    case ColumnType::kTimestamp:
      c.type = "TIMESTAMP";
      c.length = announced.decimals;
      break;
    case ColumnType::kYear: c.type = "YEAR"; break;
    case ColumnType::kBit:
      c.type = "BIT";
      c.length = announced.length;
      break;
    case ColumnType::kString:
      c.type = binary ? "BINARY" : "CHAR";
      c.length = binary ? announced.length : announced.length / 4;
      break;
    case ColumnType::kBlob:
      c.type = binary ? "LONGBLOB" : "LONGTEXT";
      break;
    default:
      c.type = binary ? "VARBINARY" : "VARCHAR";
      c.length = binary ? announced.length : announced.length / 4;
      break;
  }
  return c;
}

Column TableResultColumn(std::string name, const storage::memory::Column& column,
                         const std::vector<storage::memory::IndexDef>& indexes,
                         const ColumnOrigin& origin) {
  Column out;
  out.name = std::move(name);
  out.schema = std::string(origin.schema);
  out.table = std::string(origin.table);
  out.org_table = std::string(origin.org_table);
  out.org_name = column.name;
  SetTypeAndLength(FindType(column.type), column, out);
  if (column.not_null || column.primary_key) out.flags |= column_flag::kNotNull;
  if (column.primary_key) out.flags |= column_flag::kPrimaryKey;
  if (column.unique) out.flags |= column_flag::kUniqueKey;
  if (column.is_unsigned) out.flags |= column_flag::kUnsigned;
  if (column.auto_increment) out.flags |= column_flag::kAutoIncrement;
  for (const storage::memory::IndexDef& index : indexes) {
    if (index.name == storage::memory::kPrimaryIndexName) continue;
    if (index.unique) {
      if (std::ranges::any_of(index.columns, [&](const std::string& n) {
            return common::EqualsIgnoreCase(n, column.name);
          })) {
        out.flags |= column_flag::kUniqueKey;
      }
    } else if (!index.columns.empty() && common::EqualsIgnoreCase(index.columns.front(), column.name)) {
      out.flags |= column_flag::kMultipleKey;
    }
  }
  return out;
}

void ResultKind::Add(const expr::Value& v) {
  switch (v.type()) {
    case expr::ValueType::kNull:
      return;
    case expr::ValueType::kInt:
    case expr::ValueType::kBool:
      ints_ = true;
      return;
    case expr::ValueType::kUint:
      unsigned_ints_ = true;
      return;
    case expr::ValueType::kFloat:
      floats_ = true;
      return;
    case expr::ValueType::kString:
      texts_ = true;
      if (!bytes_ && !IsValidUtf8(v.string_value())) bytes_ = true;
      return;
    case expr::ValueType::kDecimal:
      AddDecimal(v.string_value());
      return;
  }
}

void ResultKind::AddDecimal(std::string_view text) {
  decimals_ = true;
  if (text.starts_with('-')) text.remove_prefix(1);
  const size_t point = std::min(text.find('.'), text.size());
  scale_ = std::max(scale_, static_cast<int>(point < text.size() ? text.size() - point - 1 : 0));
  integer_digits_ = std::max(integer_digits_, static_cast<int>(point));
}

void ResultKind::Add(const Value& cell) {
  if (cell.is_null) return;
  switch (cell.kind) {
    case CellKind::kNone:
      return;
    case CellKind::kInt:
      ints_ = true;
      return;
    case CellKind::kUint:
      unsigned_ints_ = true;
      return;
    case CellKind::kFloat:
      floats_ = true;
      return;
    case CellKind::kText:
      texts_ = true;
      if (!bytes_ && !IsValidUtf8(cell.data)) bytes_ = true;
      return;
    case CellKind::kDecimal:
      AddDecimal(cell.data);
      return;
  }
}

Column ResultKind::ToColumn(std::string name) const {
  Column out;
  out.name = std::move(name);
  if (texts_ || (!ints_ && !unsigned_ints_ && !floats_ && !decimals_)) {
    if (bytes_) {
      out.charset = kCharsetBinary;
      out.flags = column_flag::kBinary;
    }
    return out;
  }
  out.charset = kCharsetBinary;
  out.flags = column_flag::kNum | column_flag::kBinary;
  if (floats_) {
    out.type = ColumnType::kDouble;
    out.length = 22;
    out.decimals = 31;
    return out;
  }
  if (decimals_) {
    // Integers among exact decimals are decimals of scale 0: 20 digits
    // hold every 64-bit one.
    const int digits = std::max(integer_digits_, ints_ || unsigned_ints_ ? 20 : 1);
    out.type = ColumnType::kNewDecimal;
    out.decimals = static_cast<uint8_t>(scale_);
    out.length = static_cast<uint32_t>(std::min(digits + scale_, 65) + (scale_ > 0 ? 2 : 1));
    return out;
  }
  out.type = ColumnType::kLongLong;
  out.length = 21;
  // A column of unsigned values only (above the signed range) is unsigned.
  if (unsigned_ints_ && !ints_) out.flags |= column_flag::kUnsigned;
  return out;
}

UnionClass UnionClassOf(const Column& c) {
  switch (c.type) {
    case ColumnType::kNull:
      return UnionClass::kNull;
    case ColumnType::kTiny:
    case ColumnType::kShort:
    case ColumnType::kLong:
    case ColumnType::kInt24:
    case ColumnType::kLongLong:
    case ColumnType::kYear:
      return UnionClass::kInteger;
    case ColumnType::kNewDecimal:
      return UnionClass::kDecimal;
    case ColumnType::kFloat:
    case ColumnType::kDouble:
      return UnionClass::kFloat;
    case ColumnType::kDate:
    case ColumnType::kTime:
    case ColumnType::kDateTime:
    case ColumnType::kTimestamp:
      return UnionClass::kTemporal;
    default:
      return UnionClass::kText;
  }
}

namespace {

int IntegerRank(ColumnType t) {
  switch (t) {
    case ColumnType::kTiny:
      return 1;
    case ColumnType::kShort:
    case ColumnType::kYear:
      return 2;
    case ColumnType::kInt24:
      return 3;
    case ColumnType::kLong:
      return 4;
    default:
      return 5;
  }
}

// The digits before the point of a numeric column of display length
// `length` and `decimals` decimals (the length counts a sign and a point).
uint32_t IntegerDigits(const Column& c) {
  const uint32_t decimals = UnionClassOf(c) == UnionClass::kDecimal ? c.decimals : 0;
  const uint32_t taken = decimals + (decimals > 0 ? 1 : 0) + 1;
  return c.length > taken ? c.length - taken : 1;
}

Column Retyped(const Column& a, ColumnType type) {
  Column out;
  out.name = a.name;
  out.type = type;
  return out;
}

}  // namespace

Column MergeUnionColumn(const Column& a, const Column& b, bool b_null) {
  const uint16_t not_null = (a.flags & b.flags & column_flag::kNotNull);
  if (b_null) {
    Column out = a;
    out.flags &= static_cast<uint16_t>(~column_flag::kNotNull);
    return out;
  }
  const UnionClass ca = UnionClassOf(a);
  const UnionClass cb = UnionClassOf(b);
  if (ca == UnionClass::kNull) {
    Column out = b;
    out.name = a.name;
    out.flags &= static_cast<uint16_t>(~column_flag::kNotNull);
    return out;
  }
  auto numeric = [](UnionClass c) {
    return c == UnionClass::kInteger || c == UnionClass::kDecimal || c == UnionClass::kFloat;
  };
  const uint16_t keys = column_flag::kPrimaryKey | column_flag::kUniqueKey |
                        column_flag::kMultipleKey | column_flag::kAutoIncrement;
  if (ca == UnionClass::kInteger && cb == UnionClass::kInteger) {
    Column out = IntegerRank(b.type) > IntegerRank(a.type) ? Retyped(a, b.type) : a;
    out.name = a.name;
    out.length = std::max(a.length, b.length);
    out.charset = kCharsetBinary;
    out.flags = static_cast<uint16_t>((a.flags & ~keys & ~column_flag::kNotNull) | not_null);
    if (!(b.flags & column_flag::kUnsigned)) out.flags &= static_cast<uint16_t>(~column_flag::kUnsigned);
    return out;
  }
  if (numeric(ca) && numeric(cb)) {
    if (ca == UnionClass::kFloat || cb == UnionClass::kFloat) {
      Column out = Retyped(a, ColumnType::kDouble);
      out.length = 22;
      out.decimals = 31;
      out.charset = kCharsetBinary;
      out.flags = static_cast<uint16_t>(column_flag::kNum | column_flag::kBinary | not_null);
      return out;
    }
    // An integer and a DECIMAL, or two DECIMALs.
    Column out = Retyped(a, ColumnType::kNewDecimal);
    const uint32_t decimals = std::max(ca == UnionClass::kDecimal ? a.decimals : 0,
                                       cb == UnionClass::kDecimal ? b.decimals : 0);
    const uint32_t digits = std::max(IntegerDigits(a), IntegerDigits(b));
    out.decimals = static_cast<uint8_t>(decimals);
    out.length = digits + decimals + (decimals > 0 ? 1 : 0) + 1;
    out.charset = kCharsetBinary;
    out.flags = static_cast<uint16_t>(column_flag::kNum | column_flag::kBinary | not_null);
    return out;
  }
  if (ca == UnionClass::kTemporal && cb == UnionClass::kTemporal) {
    auto datetime = [](ColumnType t) { return t == ColumnType::kDateTime || t == ColumnType::kTimestamp; };
    if (a.type == b.type || (datetime(a.type) && datetime(b.type))) return a;
    if ((a.type == ColumnType::kDate && datetime(b.type)) ||
        (datetime(a.type) && b.type == ColumnType::kDate)) {
      Column out = Retyped(a, ColumnType::kDateTime);
      out.length = 19;
      out.charset = kCharsetBinary;
      out.flags = static_cast<uint16_t>(column_flag::kBinary | not_null);
      return out;
    }
  }
  // Any other mix is text; binary only when every text side is.
  Column out = Retyped(a, (a.type == ColumnType::kBlob || b.type == ColumnType::kBlob)
                              ? ColumnType::kBlob
                              : ColumnType::kVarString);
  const bool a_text = ca == UnionClass::kText;
  const bool b_text = cb == UnionClass::kText;
  const bool binary = (a_text || b_text) && (!a_text || a.charset == kCharsetBinary) &&
                      (!b_text || b.charset == kCharsetBinary);
  out.charset = binary ? kCharsetBinary : kCharsetText;
  out.length = std::max({a.length, b.length, uint32_t{21}});
  out.flags = static_cast<uint16_t>((binary ? column_flag::kBinary : 0) | not_null);
  if (out.type == ColumnType::kBlob) out.flags |= column_flag::kBlob;
  return out;
}

namespace {

// `digits` (a plain decimal: optional '-', digits, optional '.' and
// digits) with exactly `decimals` after the point, rounded half away from
// zero; false when `digits` is not of that shape.
bool Rescale(std::string& digits, uint32_t decimals) {
  const bool negative = !digits.empty() && digits[0] == '-';
  std::string body = digits.substr(negative ? 1 : 0);
  const size_t point = body.find('.');
  std::string whole = body.substr(0, point);
  std::string fraction = point == std::string::npos ? "" : body.substr(point + 1);
  if (whole.empty()) return false;
  for (char c : whole + fraction) {
    if (c < '0' || c > '9') return false;
  }
  bool carry = fraction.size() > decimals && fraction[decimals] >= '5';
  fraction.resize(decimals, '0');
  std::string all = whole + fraction;
  for (size_t i = all.size(); carry && i > 0; --i) {
    if (all[i - 1] == '9') {
      all[i - 1] = '0';
    } else {
      ++all[i - 1];
      carry = false;
    }
  }
  if (carry) all.insert(all.begin(), '1');
  std::string out = negative && all.find_first_not_of('0') != std::string::npos ? "-" : "";
  out += all.substr(0, all.size() - decimals);
  if (decimals > 0) out += "." + all.substr(all.size() - decimals);
  digits = std::move(out);
  return true;
}

}  // namespace

void ConformCell(const Column& column, Value& cell) {
  if (cell.is_null || column.type != ColumnType::kNewDecimal) return;
  if (cell.kind != CellKind::kInt && cell.kind != CellKind::kUint && cell.kind != CellKind::kFloat) {
    return;
  }
  std::string text = cell.data;
  if (text.find_first_of("eE") != std::string::npos) {
    // A float written with an exponent: its fixed form first.
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    text = fmt::format("{:.{}f}", v, std::min<int>(column.decimals + 1, 31));
  }
  if (Rescale(text, column.decimals)) cell.data = std::move(text);
}

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len = 0;
    uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr std::array<uint32_t, 5> kMinimum = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace brenvik::sql::executor
