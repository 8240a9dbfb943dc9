#include "sql/expr/temporal_compare.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <string>

#include "common/ascii.h"
#include "types/temporal_text.h"

namespace brenvik::sql::expr {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value of the `n` digits at `at`, or -1 when one is no digit.
int Digits(std::string_view s, size_t at, size_t n) {
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (!IsDigit(s[i])) return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

int64_t DateTimeKey(int64_t y, int64_t mo, int64_t d, int64_t h, int64_t mi, int64_t s,
                    int64_t us) {
  return (((y * 13 + mo) * 32 + d) * 86400 + h * 3600 + mi * 60 + s) * 1000000 + us;
}

// Microseconds from up to six fraction digits at `at` to the end of `s`.
std::optional<int64_t> Micros(std::string_view s, size_t at) {
  if (at == s.size()) return 0;
  if (s[at] != '.' || s.size() - at - 1 > 6 || s.size() - at - 1 == 0) return std::nullopt;
  int64_t us = 0;
  size_t n = 0;
  for (size_t i = at + 1; i < s.size(); ++i, ++n) {
    if (!IsDigit(s[i])) return std::nullopt;
    us = us * 10 + (s[i] - '0');
  }
  for (; n < 6; ++n) us *= 10;
  return us;
}

// The key of a canonical 'YYYY-MM-DD' or 'YYYY-MM-DD hh:mm:ss[.f]', as the
// columns keep them; nullopt for any other text.
std::optional<int64_t> CanonicalDateTimeKey(std::string_view s) {
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  const int y = Digits(s, 0, 4), mo = Digits(s, 5, 2), d = Digits(s, 8, 2);
  if (y < 0 || mo < 0 || d < 0) return std::nullopt;
  if (s.size() == 10) return DateTimeKey(y, mo, d, 0, 0, 0, 0);
  if (s.size() < 19 || s[10] != ' ' || s[13] != ':' || s[16] != ':') return std::nullopt;
  const int h = Digits(s, 11, 2), mi = Digits(s, 14, 2), sec = Digits(s, 17, 2);
  if (h < 0 || mi < 0 || sec < 0) return std::nullopt;
  std::optional<int64_t> us = Micros(s, 19);
  if (!us) return std::nullopt;
  return DateTimeKey(y, mo, d, h, mi, sec, *us);
}

// The key of a canonical '[-]hh[h]:mm:ss[.f]'.
std::optional<int64_t> CanonicalTimeKey(std::string_view s) {
  const bool negative = !s.empty() && s[0] == '-';
  if (negative) s.remove_prefix(1);
  const size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon < 2 || colon > 3 || s.size() < colon + 6 ||
      s[colon + 3] != ':') {
    return std::nullopt;
  }
  const int h = Digits(s, 0, colon), mi = Digits(s, colon + 1, 2), sec = Digits(s, colon + 4, 2);
  if (h < 0 || mi < 0 || sec < 0) return std::nullopt;
  std::optional<int64_t> us = Micros(s, colon + 6);
  if (!us) return std::nullopt;
  const int64_t key = (int64_t{h} * 3600 + mi * 60 + sec) * 1000000 + *us;
  return negative ? -key : key;
}

// A text read as `mode` reads it. A text that is no value as a whole may
// still begin with one followed by blanks and other words ('2024-01-15
// junk'): its leading value counts, as the reference server reads it.
std::optional<int64_t> TextKey(std::string_view text, TemporalCompare mode) {
  std::string_view s = text;
  for (int tries = 0; tries < 4 && !s.empty(); ++tries) {
    if (mode == TemporalCompare::kDateTime) {
      if (std::optional<std::string> c = types::CanonicalDateTime(s, 6)) {
        return CanonicalDateTimeKey(*c);
      }
    } else if (std::optional<std::string> c = types::CanonicalTime(s, 6)) {
      return CanonicalTimeKey(*c);
    }
    const size_t blank = s.find_last_of(" \t");
    if (blank == std::string_view::npos) break;
    s = s.substr(0, blank);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  }
  return std::nullopt;
}

// A number's digits as a text the temporal readers take: an integer as it
// is, a fraction with up to six digits, a fraction of zeros dropped
// (20240115.0 is the date 20240115).
std::string NumberDigits(const Datum& d) {
  std::string text;
  if (d.type == ValueType::kFloat) {
    if (!std::isfinite(d.f)) return text;
    text = d.f == std::trunc(d.f) && std::fabs(d.f) < 1e18
               ? fmt::format("{}", static_cast<int64_t>(d.f))
               : fmt::format("{:.6f}", d.f);
  } else {
    AppendDatumText(d, text);
  }
  const size_t point = text.find('.');
  if (point != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

// The canonical date and time (six fraction digits) of a text, with the
// same leniency as TextKey.
std::optional<std::string> TextDateTime(std::string_view text) {
  std::string_view s = text;
  for (int tries = 0; tries < 4 && !s.empty(); ++tries) {
    if (std::optional<std::string> c = types::CanonicalDateTime(s, 6)) return c;
    const size_t blank = s.find_last_of(" \t");
    if (blank == std::string_view::npos) break;
    s = s.substr(0, blank);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  }
  return std::nullopt;
}

// The date-and-time key of `micros` (a TIME's key, which may be negative
// or past a day) after midnight of day `day` (days since 1970-01-01).
int64_t TimeOnDay(int64_t day, int64_t micros) {
  constexpr int64_t kDay = int64_t{86400} * 1000000;
  const int64_t whole_days = micros >= 0 ? micros / kDay : -((-micros + kDay - 1) / kDay);
  const int64_t rest = micros - whole_days * kDay;
  const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{day + whole_days}}};
  const int64_t seconds = rest / 1000000;
  return DateTimeKey(static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()), seconds / 3600, seconds / 60 % 60,
                     seconds % 60, rest % 1000000);
}

}  // namespace

std::optional<std::string> TemporalColumnText(const Datum& d, TemporalKind kind, int precision) {
  if (d.is_null() || kind == TemporalKind::kTime || kind == TemporalKind::kNone ||
      kind == TemporalKind::kKey) {
    return std::nullopt;
  }
  std::optional<std::string> full =
      d.type == ValueType::kString
          ? TextDateTime(d.s)
          : TextDateTime(NumberDigits(d.type == ValueType::kBool ? Datum::Int(d.i) : d));
  if (!full) full = "0000-00-00 00:00:00.000000";
  if (kind == TemporalKind::kDate) return full->substr(0, 10);
  const int p = precision < 0 ? 0 : (precision > 6 ? 6 : precision);
  return full->substr(0, p > 0 ? static_cast<size_t>(20 + p) : 19);
}

TemporalKind TemporalKindOfType(std::string_view type) {
  if (common::EqualsIgnoreCase(type, "DATE")) return TemporalKind::kDate;
  if (common::EqualsIgnoreCase(type, "DATETIME")) return TemporalKind::kDateTime;
  if (common::EqualsIgnoreCase(type, "TIMESTAMP")) return TemporalKind::kTimestamp;
  if (common::EqualsIgnoreCase(type, "TIME")) return TemporalKind::kTime;
  return TemporalKind::kNone;
}

TemporalCompare TemporalCompareOf(TemporalKind a, TemporalKind b) {
  auto temporal = [](TemporalKind k) {
    return k != TemporalKind::kNone && k != TemporalKind::kKey;
  };
  if (!temporal(a) && !temporal(b)) return TemporalCompare::kNone;
  if (!temporal(a) || !temporal(b)) {
    const TemporalKind t = temporal(a) ? a : b;
    return t == TemporalKind::kTime ? TemporalCompare::kTime : TemporalCompare::kDateTime;
  }
  const bool a_time = a == TemporalKind::kTime, b_time = b == TemporalKind::kTime;
  if (a_time && b_time) return TemporalCompare::kTime;
  return TemporalCompare::kDateTime;
}

int64_t StatementDay(const std::optional<platform::WallTime>& now) {
  const platform::WallTime at = now.value_or(platform::WallClockNow());
  const auto local = std::chrono::floor<std::chrono::seconds>(at) + platform::LocalUtcOffset(at);
  return std::chrono::floor<std::chrono::days>(local).time_since_epoch().count();
}

std::optional<int64_t> TemporalKey(const Datum& d, TemporalKind kind, TemporalCompare mode,
                                   int64_t today) {
  if (kind == TemporalKind::kKey) {
    if (d.type == ValueType::kInt) return d.i;
    return std::nullopt;
  }
  if (d.is_null()) return std::nullopt;
  if (kind == TemporalKind::kTime && mode == TemporalCompare::kDateTime) {
    std::optional<int64_t> time = TemporalKey(d, kind, TemporalCompare::kTime);
    if (!time) return std::nullopt;
    return TimeOnDay(today, *time);
  }
  if (d.type == ValueType::kString) {
    // A column's own value is canonical: read without the general reader.
    if (kind != TemporalKind::kNone) {
      std::optional<int64_t> k = mode == TemporalCompare::kDateTime
                                     ? (kind != TemporalKind::kTime ? CanonicalDateTimeKey(d.s)
                                                                    : std::nullopt)
                                     : (kind == TemporalKind::kTime ? CanonicalTimeKey(d.s)
                                                                    : std::nullopt);
      if (k) return k;
    }
    return TextKey(d.s, mode).value_or(0);
  }
  const std::string digits = NumberDigits(d.type == ValueType::kBool ? Datum::Int(d.i) : d);
  return TextKey(digits, mode).value_or(0);
}

}  // namespace brenvik::sql::expr
