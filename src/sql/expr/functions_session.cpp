// Functions that read the session or the clock.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "common/server_version.h"
#include "sql/expr/datum.h"
#include "sql/expr/functions_impl.h"

namespace brenvik::sql::expr::internal {
namespace {

// The greeting's version: every way of asking answers the same text.
constexpr std::string_view kVersion = common::kAnnouncedVersion;

struct LocalTime {
  int year;
  unsigned month, day;
  long hours, minutes, seconds;
  long micros;
};

// The statement's clock reading (or the wall clock) in the server's local
// time zone, to the second.
LocalTime ReadClock(const EvalContext& ctx) {
  platform::WallTime now = ctx.now.value_or(platform::WallClockNow());
  auto local = std::chrono::floor<std::chrono::seconds>(now) + platform::LocalUtcOffset(now);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
      now - std::chrono::floor<std::chrono::seconds>(now));
  auto day = std::chrono::floor<std::chrono::days>(local);
  std::chrono::year_month_day ymd(day);
  std::chrono::hh_mm_ss<std::chrono::seconds> tod(local - day);
  return LocalTime{static_cast<int>(ymd.year()),
                   static_cast<unsigned>(ymd.month()),
                   static_cast<unsigned>(ymd.day()),
                   static_cast<long>(tod.hours().count()),
                   static_cast<long>(tod.minutes().count()),
                   static_cast<long>(tod.seconds().count()),
                   static_cast<long>(micros.count())};
}

// The fraction digits NOW(n) and CURTIME(n) ask for, 0 to 6 (0 without an
// argument).
int FractionDigits(Args args) {
  if (args.empty() || args[0].is_null()) return 0;
  const Datum n = NumericView(args[0]);
  if (n.type == ValueType::kInt) return static_cast<int>(std::clamp<int64_t>(n.i, 0, 6));
  return 6;
}

// ".ffffff" cut to `digits` digits (nothing for none).
std::string Fraction(long micros, int digits) {
  if (digits <= 0) return "";
  const std::string f = fmt::format("{:06}", micros);
  return fmt::format(".{}", std::string_view(f).substr(0, static_cast<size_t>(digits)));
}

Datum Keep(std::string s, Frame& f) { return Datum::Str(f.arena.Keep(std::move(s))); }

}  // namespace

// "YYYY-MM-DD hh:mm:ss".
FunctionResult Now(Args args, Frame& f) {
  LocalTime t = ReadClock(f.ctx);
  return Keep(fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}{}", t.year, t.month, t.day, t.hours,
                          t.minutes, t.seconds, Fraction(t.micros, FractionDigits(args))),
              f);
}

FunctionResult CurrentDate(Args, Frame& f) {
  LocalTime t = ReadClock(f.ctx);
  return Keep(fmt::format("{:04}-{:02}-{:02}", t.year, t.month, t.day), f);
}

FunctionResult CurrentTime(Args args, Frame& f) {
  LocalTime t = ReadClock(f.ctx);
  return Keep(fmt::format("{:02}:{:02}:{:02}{}", t.hours, t.minutes, t.seconds,
                          Fraction(t.micros, FractionDigits(args))),
              f);
}

FunctionResult Database(Args, Frame& f) {
  if (f.ctx.database.empty()) return Datum();
  return Datum::Str(f.ctx.database);
}

FunctionResult Version(Args, Frame&) { return Datum::Str(kVersion); }

// The login as the client made it, user@client host (USER()).
FunctionResult CurrentUser(Args, Frame& f) { return Keep(f.ctx.user + "@" + f.ctx.host, f); }

// The account that accepted the login, user@account host (CURRENT_USER()).
FunctionResult CurrentAccount(Args, Frame& f) {
  const std::string& host = f.ctx.account_host.empty() ? f.ctx.host : f.ctx.account_host;
  return Keep(f.ctx.user + "@" + host, f);
}

FunctionResult LastInsertId(Args, Frame& f) {
  if (f.ctx.last_insert_id_read != nullptr) {
    f.ctx.last_insert_id_read->store(true, std::memory_order_relaxed);
  }
  return Datum::Uint(f.ctx.last_insert_id);
}

}  // namespace brenvik::sql::expr::internal
