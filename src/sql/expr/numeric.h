#pragma once

// Internal to the evaluator: comparison, arithmetic and truth of datums.

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/status.h"
#include "sql/expr/datum.h"
#include "sql/parser/ast_expr.h"

namespace brenvik::sql::expr {

// The truth of a datum: NULL is unknown; a number is true when not zero; a
// text by its number (TextToNumber, so 'abc' and '0.0' are false, '3x' is
// true); a hexadecimal literal by its bytes' number.
Truth TruthOf(const Datum& d);

// Compares two non-null datums: texts with texts byte by byte; numbers and
// booleans with each other exactly (no tolerance; integers beyond 2^53 are
// not rounded to doubles; a decimal with an integer or a decimal by value,
// with a float as a double); a number with a text by reading the text as a
// number (TextToNumber: 'x' = 0 and '3x' = 3; a hexadecimal literal by
// HexNumber). Returns
// <0, 0 or >0, or nullopt when the two are unordered (a NaN).
std::optional<int> CompareDatums(const Datum& a, const Datum& b);

// One of + - * / % over two non-null datums. Integers with integers compute
// + - * % exactly in 64 bits; exact operands (integers and decimals) with a
// decimal compute exactly as decimals (the sum's scale the larger one, the
// product's the sum of the scales), and a division of exact operands gives
// a decimal of the dividend's scale plus 4 (7 / 2 is 3.5000); a float on
// either side computes in double precision. A text operand reads as a
// number (fails with kInvalidArgument "invalid number" when it is none), so
// it computes as a float unless it is an integer; a boolean reads as 0 or
// 1. % of integers takes the sign of the dividend and of floats is the
// floating remainder. A float result that is a whole number within the
// 64-bit range is returned as an integer. A decimal result's text is kept
// in `arena`. Fails with kDivisionByZero "division by zero", and with
// kNumericOverflow "BIGINT value is out of range in '<text>'" (or "DOUBLE
// ..." for a result beyond the double range, "DECIMAL ..." for one of more
// than 65 digits).
common::Result<Datum> Arithmetic(parser::BinaryOp op, const Datum& a, const Datum& b,
                                 std::string_view text, Arena& arena);

// Unary minus of a non-null datum: integers (a boolean as 0 or 1) and
// decimals exactly, floats by sign, a hexadecimal literal by its number. Fails with
// kInvalidArgument "cannot apply negative to non-numeric value" for any
// other text and kNumericOverflow for -(-2^63).
common::Result<Datum> Negate(const Datum& d, std::string_view text, Arena& arena);

}  // namespace brenvik::sql::expr
