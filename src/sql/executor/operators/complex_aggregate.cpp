#include "sql/executor/operators/complex_aggregate.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "common/error_kind.h"
#include "sql/expr/datum.h"

namespace brenvik::sql::executor::operators {

using planning::AggKind;
using planning::ConcatOrder;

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

// 10^n (n up to 38).
Int128 Pow10(int n) {
  Int128 p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

// `text` cut to at most `max` bytes, never inside a UTF-8 character.
void CutToLength(std::string& text, uint64_t max) {
  if (text.size() <= max) return;
  size_t n = static_cast<size_t>(max);
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
}

// A decimal text of `units` / 10^scale.
std::string DecimalText(Int128 units, int scale) {
  const bool negative = units < 0;
  std::string digits = Digits(static_cast<Uint128>(negative ? -units : units));
  const size_t places = static_cast<size_t>(scale);
  if (digits.size() < places + 1) digits.insert(0, places + 1 - digits.size(), '0');
  std::string out = negative ? "-" : "";
  out.append(digits, 0, digits.size() - places);
  if (places > 0) {
    out.push_back('.');
    out.append(digits, digits.size() - places, places);
  }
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
  const Int128 unit = Scaled() ? Pow10(agg_->scale) : 1;
  switch (v.type()) {
    case expr::ValueType::kInt:
    case expr::ValueType::kBool:
      int_sum_ += v.int_value() * unit;
      return;
    case expr::ValueType::kUint:
      int_sum_ += static_cast<Int128>(v.uint_value()) * unit;
      return;
    case expr::ValueType::kFloat:
      if (Scaled()) {
        // A DECIMAL column's value is the double of a decimal with `scale`
        // places: scaled and rounded it is that decimal exactly.
        const double units = v.float_value() * static_cast<double>(unit);
        if (std::isfinite(units) && std::fabs(units) < 9.0e18) {
          int_sum_ += std::llround(units);
          return;
        }
      }
      inexact_ = true;
      float_sum_ += v.float_value();
      return;
    case expr::ValueType::kString: {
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

namespace {

// The number a temporal value's text spells with its separators left out
// ('2024-01-15 10:30:00' is 20240115103000, '-01:30:00' is -13000), in units
// of 10^-scale: fractional seconds fill the scale's places ('10:00:00.5' at
// scale 3 is 100000500). Nullopt for a text of another shape.
std::optional<Int128> TemporalUnits(const expr::Value& v, int scale) {
  if (v.type() != expr::ValueType::kString) return std::nullopt;
  const std::string& text = v.string_value();
  Int128 n = 0;
  size_t digits = 0;
  int places = -1;  // fraction digits taken, once past the point
  bool negative = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      if (places >= 0) {
        if (places == scale) continue;  // finer than the column keeps
        ++places;
      }
      if (++digits > 30) return std::nullopt;
      n = n * 10 + (c - '0');
    } else if (c == '-' && i == 0) {
      negative = true;
    } else if (c == '.' && places < 0 && digits > 0) {
      places = 0;
    } else if (c != '-' && c != ':' && c != ' ') {
      return std::nullopt;
    }
  }
  if (digits == 0) return std::nullopt;
  for (int p = std::max(places, 0); p < scale; ++p) n *= 10;
  return negative ? -n : n;
}

}  // namespace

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
  for (const expr::Value& v : args) {
    if (v.is_null()) return {};
  }
  if (agg_->distinct) {
    std::string key;
    for (const expr::Value& v : args) AppendGroupKey(v, key);
    if (SeenBefore(std::move(key))) return {};
  }
  ++count_;
  expr::Value& v = args[0];
  switch (agg_->kind) {
    case AggKind::kCount:
      break;
    case AggKind::kSum:
    case AggKind::kAvg:
      if (agg_->temporal) {
        if (std::optional<Int128> units = TemporalUnits(v, Scaled() ? agg_->scale : 0)) {
          int_sum_ += *units;
          break;
        }
      }
      AddNumber(v);
      break;
    case AggKind::kMin:
      if (best_.is_null() || expr::SortCompare(v, best_) < 0) best_ = std::move(v);
      break;
    case AggKind::kMax:
      if (best_.is_null() || expr::SortCompare(v, best_) > 0) best_ = std::move(v);
      break;
    case AggKind::kGroupConcat:
      return AddConcat(args, row, ctx);
  }
  return {};
}

bool Accumulator::TakesIntegers() const {
  return !agg_->distinct && !agg_->temporal && agg_->scale < 0 && agg_->column.has_value() &&
         agg_->args.size() == 1 && agg_->kind != AggKind::kGroupConcat;
}

void Accumulator::AddInteger(int64_t i) {
  ++count_;
  switch (agg_->kind) {
    case AggKind::kCount:
    case AggKind::kGroupConcat:
      return;
    case AggKind::kSum:
    case AggKind::kAvg:
      AddNumber(expr::Value::Int(i));
      return;
    case AggKind::kMin:
    case AggKind::kMax: {
      expr::Value v = expr::Value::Int(i);
      const bool min = agg_->kind == AggKind::kMin;
      if (best_.is_null() || (min ? expr::SortCompare(v, best_) < 0 : expr::SortCompare(v, best_) > 0)) {
        best_ = std::move(v);
      }
      return;
    }
  }
}

common::Status Accumulator::AddConcat(std::span<expr::Value> args, expr::RowView row,
                                      const expr::EvalContext& ctx) {
  if (agg_->concat_order.empty()) {
    if (concat_.size() > agg_->max_length) return {};  // cut in Result anyway
    if (count_ > 1) concat_.append(agg_->separator);
    for (const expr::Value& a : args) a.AppendText(concat_);
    return {};
  }
  ConcatPart part;
  part.keys.reserve(agg_->concat_order.size());
  for (const ConcatOrder& o : agg_->concat_order) {
    ASSIGN_OR_RETURN(expr::Value v, o.expr.Eval(row, ctx));
    part.keys.push_back(std::move(v));
  }
  for (const expr::Value& a : args) a.AppendText(part.text);
  parts_.push_back(std::move(part));
  return {};
}

std::string Accumulator::OrderedConcat() const {
  std::vector<size_t> order(parts_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  const std::vector<ConcatOrder>& items = agg_->concat_order;
  std::ranges::stable_sort(order, [&](size_t a, size_t b) {
    for (size_t k = 0; k < items.size(); ++k) {
      const int c = expr::SortCompare(parts_[a].keys[k], parts_[b].keys[k]);
      if (c != 0) return items[k].descending ? c > 0 : c < 0;
    }
    return false;
  });
  std::string out;
  for (size_t i = 0; i < order.size(); ++i) {
    if (i > 0) out.append(agg_->separator);
    out.append(parts_[order[i]].text);
    if (out.size() > agg_->max_length) break;
  }
  return out;
}

common::Result<expr::Value> Accumulator::Result() const {
  switch (agg_->kind) {
    case AggKind::kCount:
      return expr::Value::Int(count_);
    case AggKind::kSum:
      if (count_ == 0) return expr::Value();
      if (Scaled()) {
        const double sum = static_cast<double>(int_sum_) / static_cast<double>(Pow10(agg_->scale));
        if (inexact_) return expr::Value::Float(float_sum_ + sum);
        return expr::Value::Scaled(sum, agg_->scale);
      }
      if (inexact_) return expr::Value::Float(float_sum_ + static_cast<double>(int_sum_));
      if (int_sum_ >= std::numeric_limits<int64_t>::min() &&
          int_sum_ <= std::numeric_limits<int64_t>::max()) {
        return expr::Value::Int(static_cast<int64_t>(int_sum_));
      }
      if (int_sum_ > 0 && int_sum_ <= std::numeric_limits<uint64_t>::max()) {
        return expr::Value::Uint(static_cast<uint64_t>(int_sum_));
      }
      return common::Error(common::ErrorKind::kNumericOverflow,
                           fmt::format("BIGINT value is out of range in '{}'", agg_->rendering));
    case AggKind::kAvg: {
      if (count_ == 0) return expr::Value();
      double ints = static_cast<double>(int_sum_);
      if (Scaled()) ints /= static_cast<double>(Pow10(agg_->scale));
      return expr::Value::Float((float_sum_ + ints) / static_cast<double>(count_));
    }
    case AggKind::kMin:
    case AggKind::kMax:
      return best_;
    case AggKind::kGroupConcat: {
      if (count_ == 0) return expr::Value();
      std::string text = agg_->concat_order.empty() ? concat_ : OrderedConcat();
      CutToLength(text, agg_->max_length);
      return expr::Value::String(std::move(text));
    }
  }
  return expr::Value();
}

int Accumulator::ExactScale() const {
  const int own = Scaled() ? agg_->scale : 0;
  return agg_->kind == AggKind::kAvg ? std::min(own + 4, 30) : own;
}

std::optional<std::string> Accumulator::ExactText() const {
  if (inexact_ || count_ == 0) return std::nullopt;
  if (agg_->kind == AggKind::kSum && Scaled()) return DecimalText(int_sum_, agg_->scale);
  if (agg_->kind != AggKind::kAvg) return std::nullopt;
  // The quotient with ExactScale() places, rounded half away from zero.
  const int own = Scaled() ? agg_->scale : 0;
  const Int128 scaled = int_sum_ * Pow10(ExactScale() - own);
  Int128 q = scaled / count_;
  const Int128 r = scaled % count_;
  if (2 * (r < 0 ? -r : r) >= count_) q += scaled < 0 ? -1 : 1;
  return DecimalText(q, ExactScale());
}

}  // namespace brenvik::sql::executor::operators
