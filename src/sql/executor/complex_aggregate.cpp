/*
 * Folds rows into one aggregate's running state and reads the answer out of it. Add evaluates the
 * arguments, drops rows holding a NULL, drops repeated tuples for DISTINCT through keys from
 * AppendGroupKey, then counts the row and updates the state its kind uses. Integers gather in a
 * 128-bit sum and floating values in a double, joined only when read. Result and ExactText change
 * nothing, so rows can still be added after them.
 */
#include "sql/executor/complex_aggregate.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "common/error_kind.h"
#include "sql/expr/datum.h"

namespace brenvik::sql::executor::complex_internal {

namespace {

void AppendFixed(std::string& key, char tag, const void* bits, size_t n) {
  key.push_back(tag);
  key.append(static_cast<const char*>(bits), n);
}

// The decimal digits of a non-negative 128-bit integer.
std::string Digits(Uint128 v) {
  std::string out;
  do {
    out.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  std::ranges::reverse(out);
  return out;
}

}  // namespace

void AppendGroupKey(const expr::Value& v, std::string& key) {
  switch (v.type()) {
    case expr::ValueType::kNull:
      key.push_back('N');
      return;
    case expr::ValueType::kInt:
    case expr::ValueType::kBool: {
      int64_t i = v.int_value();
      AppendFixed(key, 'I', &i, sizeof i);
      return;
    }
    case expr::ValueType::kUint: {
      uint64_t u = v.uint_value();
      AppendFixed(key, 'U', &u, sizeof u);
      return;
    }
    case expr::ValueType::kFloat: {
      double d = v.float_value();
      // A whole float shares the integer key, so 2.0 gives the same bytes as integer 2. The bounds
      // stay just inside the int64 range because casting a larger double is undefined; fractions,
      // infinities and NaN fall through to the 'F' key.
      if (std::isfinite(d) && d == std::trunc(d) && d >= -9.2e18 && d <= 9.2e18) {
        int64_t i = static_cast<int64_t>(d);
        AppendFixed(key, 'I', &i, sizeof i);
        return;
      }
      AppendFixed(key, 'F', &d, sizeof d);
      return;
    }
    case expr::ValueType::kString: {
      const std::string& s = v.string_value();
      uint64_t n = s.size();
      // Without the length, a text containing a tag letter could make two different tuples join to
      // the same key, such as ('aSb', 'c') and ('a', 'bSc').
      AppendFixed(key, 'S', &n, sizeof n);
      key.append(s);
      return;
    }
  }
}

bool Accumulator::SeenBefore(std::string key) {
  if (seen_ == nullptr) seen_ = std::make_unique<std::unordered_set<std::string>>();
  return !seen_->insert(std::move(key)).second;
}

void Accumulator::AddNumber(const expr::Value& v) {
  switch (v.type()) {
    case expr::ValueType::kInt:
    case expr::ValueType::kBool:
      int_sum_ += v.int_value();
      return;
    case expr::ValueType::kUint:
      int_sum_ += static_cast<Int128>(v.uint_value());
      return;
    case expr::ValueType::kFloat:
      inexact_ = true;
      float_sum_ += v.float_value();
      return;
    case expr::ValueType::kString: {
      // Set even when the text is no number, so SUM over the integer 7 and the text 'abc' is the
      // double 7, not an integer.
      inexact_ = true;
      std::optional<expr::Datum> d = expr::ParseNumber(v.string_value());
      if (!d.has_value()) return;  // not a number: adds 0
      expr::Value n = expr::ValueOf(*d);
      if (n.type() == expr::ValueType::kFloat) {
        float_sum_ += n.float_value();
      } else if (n.type() == expr::ValueType::kUint) {
        float_sum_ += static_cast<double>(n.uint_value());
      } else {
        float_sum_ += static_cast<double>(n.int_value());
      }
      return;
    }
    case expr::ValueType::kNull:
      return;
  }
}

common::Status Accumulator::Add(expr::RowView row, const expr::EvalContext& ctx) {
  if (agg_->star) {
    ++count_;
    return {};
  }
  std::array<expr::Value, 1> one;
  std::vector<expr::Value> many;
  std::span<expr::Value> args;
  if (agg_->args.size() == 1) {
    ASSIGN_OR_RETURN(one[0], agg_->args[0].Eval(row, ctx));
    args = one;
  } else {
    many.reserve(agg_->args.size());
    for (const auto& a : agg_->args) {
      ASSIGN_OR_RETURN(expr::Value v, a.Eval(row, ctx));
      many.push_back(std::move(v));
    }
    args = many;
  }
  // One NULL argument drops the whole row, before it can enter the DISTINCT set or the count.
  for (const expr::Value& v : args) {
    if (v.is_null()) return {};
  }
  if (agg_->distinct) {
    std::string key;
    for (const expr::Value& v : args) AppendGroupKey(v, key);
    if (SeenBefore(std::move(key))) return {};
  }
  // Result treats a zero count as no values, and GROUP_CONCAT below relies on this row already
  // being counted.
  ++count_;
  expr::Value& v = args[0];
  switch (agg_->kind) {
    case AggKind::kCount:
      break;
    case AggKind::kSum:
    case AggKind::kAvg:
      AddNumber(v);
      break;
    case AggKind::kMin:
      // A NULL best_ means no value yet, since NULLs do not get this far. The strict comparison
      // keeps the earlier of two equal values.
      if (best_.is_null() || expr::SortCompare(v, best_) < 0) best_ = std::move(v);
      break;
    case AggKind::kMax:
      if (best_.is_null() || expr::SortCompare(v, best_) > 0) best_ = std::move(v);
      break;
    case AggKind::kGroupConcat:
      if (count_ > 1) concat_.append(agg_->separator);
      for (const expr::Value& a : args) a.AppendText(concat_);
      break;
  }
  return {};
}

common::Result<expr::Value> Accumulator::Result() const {
  switch (agg_->kind) {
    case AggKind::kCount:
      return expr::Value::Int(count_);
    case AggKind::kSum:
      if (count_ == 0) return expr::Value();
      if (inexact_) return expr::Value::Float(float_sum_ + static_cast<double>(int_sum_));
      if (int_sum_ >= std::numeric_limits<int64_t>::min() &&
          int_sum_ <= std::numeric_limits<int64_t>::max()) {
        return expr::Value::Int(static_cast<int64_t>(int_sum_));
      }
      // A sum of 9223372036854775808 is one past the signed maximum and still goes out as
      // unsigned.
      if (int_sum_ > 0 && int_sum_ <= std::numeric_limits<uint64_t>::max()) {
        return expr::Value::Uint(static_cast<uint64_t>(int_sum_));
      }
      return common::Error(common::ErrorKind::kNumericOverflow,
                           fmt::format("BIGINT value is out of range in '{}'", agg_->rendering));
    case AggKind::kAvg:
      if (count_ == 0) return expr::Value();
      return expr::Value::Float((float_sum_ + static_cast<double>(int_sum_)) /
                                static_cast<double>(count_));
    case AggKind::kMin:
    case AggKind::kMax:
      return best_;
    case AggKind::kGroupConcat:
      if (count_ == 0) return expr::Value();
      return expr::Value::String(concat_);
  }
  return expr::Value();
}

std::optional<std::string> Accumulator::ExactText() const {
  if (agg_->kind != AggKind::kAvg || inexact_ || count_ == 0) return std::nullopt;
  // Four decimal places, rounded half away from zero.
  const Int128 scaled = int_sum_ * 10000;
  // Division truncates toward zero, so r carries the sign of the sum. For sum 2 and count 3, 20000
  // / 3 gives q 6666 and r 2; 2 * 2 >= 3 then moves q to 6667.
  Int128 q = scaled / count_;
  const Int128 r = scaled % count_;
  if (2 * (r < 0 ? -r : r) >= count_) q += scaled < 0 ? -1 : 1;
  // The sign comes from the rounded quotient, so a tiny negative average prints as 0.0000 without
  // a minus.
  const bool negative = q < 0;
  std::string digits = Digits(static_cast<Uint128>(negative ? -q : q));
  // At least five digits leave one before the point: 6667 becomes 06667 and prints as 0.6667.
  if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
  std::string out = negative ? "-" : "";
  out.append(digits, 0, digits.size() - 4);
  out.push_back('.');
  out.append(digits, digits.size() - 4, 4);
  return out;
}

}  // namespace brenvik::sql::executor::complex_internal
