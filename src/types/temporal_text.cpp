/*
 * Parses date and time texts into numeric fields, checks them and prints them again in one fixed
 * layout. ParseDateTime tries the digits-only form, then the delimited one, and validates the
 * result; the date, datetime and timestamp functions build on it and differ in what they print and
 * in the range they allow. CanonicalTime also starts there, but falls back to its own clock and
 * digit forms, and its results pass through TimeText, which holds the limit of a time.
 */
#include "types/temporal_text.h"

#include <fmt/format.h>

#include <cstdint>

namespace brenvik::types {
namespace {

// `fraction` is a view into the text that was parsed, so a DateTime must not be used after that
// text is gone.
struct DateTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  bool has_time = false;
  std::string_view fraction;  // the digits after the seconds' point, as written
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsPunct(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Reads 1 to `max` digits at `i` into `out`; false when there is none.
bool ReadDigits(std::string_view s, size_t& i, size_t max, int& out, size_t* count = nullptr) {
  // Digits beyond `max` stay unread and make the caller's next separator or end check fail. The
  // small limits also keep `v` from overflowing.
  size_t n = 0;
  int v = 0;
  while (i < s.size() && n < max && IsDigit(s[i])) {
    v = v * 10 + (s[i] - '0');
    ++i, ++n;
  }
  if (count != nullptr) *count = n;
  out = v;
  return n > 0;
}

// Digits only from `i` to the end (a fraction after a point).
bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

int TwoDigitYear(int y) { return y < 70 ? 2000 + y : 1900 + y; }

// The digits' value, the first `n` of `s` from `at`.
int Number(std::string_view s, size_t at, size_t n) {
  // Nothing is checked here: callers make sure beforehand that the range lies within `s` and holds
  // digits.
  int v = 0;
  for (size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

// May leave `dt` partly filled when it returns false, so the caller must reset it before another
// attempt.
bool ParseCompact(std::string_view s, DateTime& dt) {
  size_t point = s.find('.');
  std::string_view digits = s.substr(0, point);
  if (!AllDigits(digits)) return false;
  // Sends a date written with points, such as 2024.01.02, on to ParseDelimited.
  if (point != std::string_view::npos && !AllDigits(s.substr(point + 1))) return false;
  size_t year_digits = 0;
  // The number of digits before the point alone tells the form: 8 or 14 start with a four-digit
  // year, 6 or 12 with a two-digit one.
  switch (digits.size()) {
    case 8:
    case 14:
      year_digits = 4;
      break;
    case 6:
    case 12:
      year_digits = 2;
      break;
    default:
      return false;
  }
  dt.year = Number(digits, 0, year_digits);
  if (year_digits == 2) dt.year = TwoDigitYear(dt.year);
  dt.month = Number(digits, year_digits, 2);
  dt.day = Number(digits, year_digits + 2, 2);
  dt.has_time = digits.size() >= 12;
  if (dt.has_time) {
    // The time starts after year, month and day: in 20240102030405 that is index 8, so the hour is
    // 03, the minute 04 and the second 05.
    size_t t = year_digits + 4;
    dt.hour = Number(digits, t, 2);
    dt.minute = Number(digits, t + 2, 2);
    dt.second = Number(digits, t + 4, 2);
    if (point != std::string_view::npos) dt.fraction = s.substr(point + 1);
  } else if (point != std::string_view::npos) {
    return false;  // a fraction needs a time
  }
  return true;
}

// h:m[:s][.fraction] from `i` to the end of `s`; the fraction's digits go to
// `fraction`.
bool ParseClock(std::string_view s, size_t i, size_t hour_digits, int& h, int& m, int& sec,
                std::string_view& fraction) {
  if (!ReadDigits(s, i, hour_digits, h)) return false;
  if (i >= s.size() || s[i] != ':') return false;
  ++i;
  if (!ReadDigits(s, i, 2, m)) return false;
  // Seconds may be left out: 10:20 reads as 10:20:00.
  sec = 0;
  if (i < s.size() && s[i] == ':') {
    ++i;
    if (!ReadDigits(s, i, 2, sec)) return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!AllDigits(s.substr(i))) return false;
    fraction = s.substr(i);
    i = s.size();
  }
  // Anything left over, such as a third digit of the seconds, makes the text invalid.
  return i == s.size();
}

bool ParseDelimited(std::string_view s, DateTime& dt) {
  size_t i = 0, year_digits = 0;
  // The count of digits matters, not just the value: 0024 is the year 24, but 24 is 2024, and a
  // year of one or three digits is refused.
  if (!ReadDigits(s, i, 4, dt.year, &year_digits) || (year_digits != 4 && year_digits != 2)) {
    return false;
  }
  if (year_digits == 2) dt.year = TwoDigitYear(dt.year);
  if (i >= s.size() || !IsPunct(s[i])) return false;
  ++i;
  if (!ReadDigits(s, i, 2, dt.month)) return false;
  if (i >= s.size() || !IsPunct(s[i])) return false;
  ++i;
  if (!ReadDigits(s, i, 2, dt.day)) return false;
  // A date alone ends here with has_time still false, which CanonicalTime relies on.
  if (i == s.size()) return true;
  if (s[i] == 'T') {
    ++i;
  } else if (IsBlank(s[i])) {
    while (i < s.size() && IsBlank(s[i])) ++i;
  } else {
    return false;
  }
  dt.has_time = true;
  return ParseClock(s, i, 2, dt.hour, dt.minute, dt.second, dt.fraction);
}

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// REQUIRES: m is 1 to 12, since it indexes the table.
int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && LeapYear(y) ? 29 : kDays[m - 1];
}

bool IsZero(const DateTime& dt) {
  return dt.year == 0 && dt.month == 0 && dt.day == 0 && dt.hour == 0 && dt.minute == 0 &&
         dt.second == 0;
}

bool Valid(const DateTime& dt) {
  // The zero value must pass before the month test, which would refuse its month 0.
  if (IsZero(dt)) return true;
  // This has to precede the day test, because DaysInMonth may only be called with a real month.
  if (dt.month < 1 || dt.month > 12) return false;
  if (dt.day < 1 || dt.day > DaysInMonth(dt.year, dt.month)) return false;
  return dt.hour <= 23 && dt.minute <= 59 && dt.second <= 59;
}

std::optional<DateTime> ParseDateTime(std::string_view text) {
  std::string_view s = Trim(text);
  if (s.empty()) return std::nullopt;
  // A signed text is refused here, which leaves negative values to CanonicalTime.
  if (!IsDigit(s.front())) return std::nullopt;
  DateTime dt;
  if (!ParseCompact(s, dt)) {
    // Clears what the failed compact attempt may have stored.
    dt = DateTime{};
    if (!ParseDelimited(s, dt)) return std::nullopt;
  }
  if (!Valid(dt)) return std::nullopt;
  return dt;
}

std::string DateText(const DateTime& dt) {
  return fmt::format("{:04}-{:02}-{:02}", dt.year, dt.month, dt.day);
}

// The first `precision` digits of `fraction` after a point (more digits are
// cut off, fewer padded with zeros); nothing for precision 0.
std::string FractionText(std::string_view fraction, int precision) {
  if (precision <= 0) return "";
  std::string out = ".";
  out.append(fraction.substr(0, static_cast<size_t>(precision)));
  out.resize(static_cast<size_t>(precision) + 1, '0');
  return out;
}

std::string DateTimeText(const DateTime& dt, int precision) {
  return fmt::format("{} {:02}:{:02}:{:02}{}", DateText(dt), dt.hour, dt.minute, dt.second,
                     FractionText(dt.fraction, precision));
}

// 838:59:59 in seconds, 3020399.
constexpr int64_t kMaxTimeSeconds = 838 * 3600 + 59 * 60 + 59;

std::optional<std::string> TimeText(bool negative, int64_t hours, int minutes, int seconds,
                                    std::string_view fraction, int precision) {
  // Hours have no test of their own; the total below limits them, so 838 hours can pass where a
  // time of day would stop at 23.
  if (minutes > 59 || seconds > 59) return std::nullopt;
  int64_t total = hours * 3600 + minutes * 60 + seconds;
  std::string kept = FractionText(fraction, precision);
  // Looks at the digits kept, not those given: -00:00:00.4 at precision 0 becomes 00:00:00 without
  // a sign, but at precision 1 it keeps the sign.
  bool zero_fraction = kept.find_first_not_of(".0") == std::string::npos;
  // The fraction is cut to the column's digits, never rounded up, so
  // 838:59:59.999999 is the largest time and any fraction of its last
  // second is kept.
  if (total > kMaxTimeSeconds) return std::nullopt;
  return fmt::format("{}{:02}:{:02}:{:02}{}", negative && (total != 0 || !zero_fraction) ? "-" : "",
                     hours, minutes, seconds, kept);
}

}  // namespace

std::optional<std::string> CanonicalDate(std::string_view text) {
  std::optional<DateTime> dt = ParseDateTime(text);
  if (!dt) return std::nullopt;
  return DateText(*dt);
}

std::optional<std::string> CanonicalDateTime(std::string_view text, int precision) {
  std::optional<DateTime> dt = ParseDateTime(text);
  if (!dt) return std::nullopt;
  return DateTimeText(*dt, precision);
}

std::optional<std::string> CanonicalTimestamp(std::string_view text, int precision) {
  std::optional<DateTime> dt = ParseDateTime(text);
  if (!dt) return std::nullopt;
  // The range is compared in whole seconds, so a fraction within the last allowed second does not
  // push the value out.
  std::string whole = DateTimeText(*dt, 0);
  // Fixed-width texts order as their times do.
  if (!IsZero(*dt) && (whole < "1970-01-01 00:00:01" || whole > "2038-01-19 03:14:07")) {
    return std::nullopt;
  }
  return DateTimeText(*dt, precision);
}

std::optional<std::string> CanonicalTime(std::string_view text, int precision) {
  std::string_view s = Trim(text);
  if (s.empty()) return std::nullopt;
  // has_time decides between two readings: 10:11:12 also parses as the date 2010-11-12, and 240102
  // as 2024-01-02, but without a time part both go on to be read as times below.
  if (std::optional<DateTime> dt = ParseDateTime(s); dt && dt->has_time) {
    return TimeText(false, dt->hour, dt->minute, dt->second, dt->fraction, precision);
  }
  bool negative = false;
  if (s.front() == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  // Covers a lone '-' and a second sign, and guarantees at least one digit for the forms below.
  if (s.empty() || !IsDigit(s.front())) return std::nullopt;
  int h = 0, m = 0, sec = 0;
  if (s.find(':') != std::string_view::npos) {
    int64_t days = 0;
    size_t clock = 0;
    if (size_t blank = s.find(' '); blank != std::string_view::npos) {
      size_t i = 0;
      int d = 0;
      // The digits must run right up to the blank, so the text before it is a day count of one or
      // two digits and nothing else.
      if (!ReadDigits(s, i, 2, d) || i != blank) return std::nullopt;
      days = d;
      clock = blank + 1;
    }
    std::string_view fraction;
    if (!ParseClock(s, clock, 3, h, m, sec, fraction)) return std::nullopt;
    // Days are folded into the hours: 2 03:04 gives 51:04:00, and 34 22:59:59 gives the largest
    // whole time, 838:59:59.
    return TimeText(negative, days * 24 + h, m, sec, fraction, precision);
  }
  // Digits alone: [[h]hmm]ss, optionally with a fraction.
  size_t point = s.find('.');
  std::string_view digits = s.substr(0, point);
  // Seven digits are the longest form, three for the hours and two each for minutes and seconds.
  if (!AllDigits(digits) || digits.size() > 7) return std::nullopt;
  if (point != std::string_view::npos && !AllDigits(s.substr(point + 1))) return std::nullopt;
  std::string_view fraction =
      point != std::string_view::npos ? s.substr(point + 1) : std::string_view();
  // Fields are taken from the right, so a short text lacks its hours first: 12345 is 01:23:45 and
  // 123 is 00:01:23. The length tests also keep the unsigned subtractions from wrapping.
  const size_t n = digits.size();
  sec = Number(digits, n >= 2 ? n - 2 : 0, n >= 2 ? 2 : n);
  if (n > 2) m = Number(digits, n >= 4 ? n - 4 : 0, n >= 4 ? 2 : n - 2);
  if (n > 4) h = Number(digits, 0, n - 4);
  return TimeText(negative, h, m, sec, fraction, precision);
}

}  // namespace brenvik::types
