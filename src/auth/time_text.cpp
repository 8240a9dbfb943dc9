/*
 * Writes wall-clock times as ISO 8601 style text with a UTC offset and reads such text back.
 * Parsing moves one shared position through the string: each small reader consumes its piece and
 * advances, or reports failure, and the first failure ends the parse. Fields are range-checked
 * before they are combined, and the offset is removed last to get UTC.
 */
#include "auth/time_text.h"

#include <fmt/format.h>

namespace brenvik::auth {
namespace {

using namespace std::chrono;

// Reads exactly `n` digits at `pos`, advancing it.
std::optional<int> Digits(std::string_view s, size_t& pos, size_t n) {
  // Checked up front, so a text that ends early fails without reading past its end.
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  pos += n;
  return v;
}

bool Expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// Reads an optional ".ddddddddd" fraction as nanoseconds.
std::optional<int64_t> Fraction(std::string_view s, size_t& pos) {
  // A missing fraction is valid and counts as zero; a dot with no digit after it is refused below.
  if (pos >= s.size() || s[pos] != '.') return 0;
  ++pos;
  int64_t ns = 0;
  size_t count = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    // A tenth digit is refused rather than rounded, as it would be finer than a nanosecond.
    if (++count > 9) return std::nullopt;
    ns = ns * 10 + (s[pos++] - '0');
  }
  if (count == 0) return std::nullopt;
  // Scales to nine digits: ".25" reads as 25 with count 2, and seven multiplications make it
  // 250000000.
  for (; count < 9; ++count) ns *= 10;
  return ns;
}

// Reads "Z" or "±HH:MM" as an offset from UTC.
std::optional<seconds> Zone(std::string_view s, size_t& pos) {
  if (Expect(s, pos, 'Z')) return seconds(0);
  if (pos >= s.size() || (s[pos] != '+' && s[pos] != '-')) return std::nullopt;
  int sign = s[pos++] == '-' ? -1 : 1;
  auto hh = Digits(s, pos, 2);
  if (!hh || !Expect(s, pos, ':')) return std::nullopt;
  auto mm = Digits(s, pos, 2);
  if (!mm || *hh > 23 || *mm > 59) return std::nullopt;
  // The sign covers hours and minutes together: "-05:30" is -(18000 + 1800) = -19800 seconds.
  return seconds(sign * (*hh * 3600 + *mm * 60));
}

}  // namespace

std::string FormatTime(platform::WallTime when, seconds offset) {
  auto local = when + offset;
  // floor, not truncation, keeps the time of day non-negative before 1970: one second before the
  // epoch is 23:59:59 of the previous day.
  auto day = floor<days>(local);
  year_month_day ymd{day};
  hh_mm_ss<nanoseconds> tod{local - day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                tod.hours().count(), tod.minutes().count(), tod.seconds().count());
  if (int64_t ns = tod.subseconds().count(); ns != 0) {
    std::string frac = fmt::format("{:09}", ns);
    // Drops trailing zeros, so 250000000 prints as ".25". `ns` is not zero, so a digit always
    // remains.
    frac.erase(frac.find_last_not_of('0') + 1);
    out.append(".").append(frac);
  }
  int64_t zone_minutes = offset.count() / 60;
  if (zone_minutes == 0) return out + "Z";
  char sign = zone_minutes < 0 ? '-' : '+';
  // The sign is already saved; dividing a negative value would put a minus into both fields. -330
  // prints as "-05:30".
  if (zone_minutes < 0) zone_minutes = -zone_minutes;
  return out + fmt::format("{}{:02}:{:02}", sign, zone_minutes / 60, zone_minutes % 60);
}

std::string FormatLocalTime(platform::WallTime when) {
  return FormatTime(when, platform::LocalUtcOffset(when));
}

std::optional<platform::WallTime> ParseTime(std::string_view s) {
  size_t pos = 0;
  auto y = Digits(s, pos, 4);
  if (!y || !Expect(s, pos, '-')) return std::nullopt;
  auto mo = Digits(s, pos, 2);
  if (!mo || !Expect(s, pos, '-')) return std::nullopt;
  auto d = Digits(s, pos, 2);
  if (!d || !Expect(s, pos, 'T')) return std::nullopt;
  auto hh = Digits(s, pos, 2);
  if (!hh || !Expect(s, pos, ':')) return std::nullopt;
  auto mi = Digits(s, pos, 2);
  if (!mi || !Expect(s, pos, ':')) return std::nullopt;
  auto ss = Digits(s, pos, 2);
  if (!ss) return std::nullopt;
  auto ns = Fraction(s, pos);
  // A failed fraction skips the zone and leaves `zone` empty, so one test below covers both, along
  // with trailing text.
  auto zone = ns ? Zone(s, pos) : std::nullopt;
  if (!zone || pos != s.size()) return std::nullopt;
  year_month_day ymd{year(*y), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*d))};
  // Nanosecond time points span the years 1677 to 2262.
  if (*y < 1678 || *y > 2261) return std::nullopt;
  // ok() refuses dates such as 30 February. Second 60 is refused too, so leap seconds do not
  // parse.
  if (!ymd.ok() || *hh > 23 || *mi > 59 || *ss > 59) return std::nullopt;
  auto local = sys_days(ymd) + hours(*hh) + minutes(*mi) + seconds(*ss) + nanoseconds(*ns);
  // Local time is UTC plus the offset, so 12:00 at +02:00 becomes 10:00 UTC.
  return platform::WallTime(local - *zone);
}

}  // namespace brenvik::auth
