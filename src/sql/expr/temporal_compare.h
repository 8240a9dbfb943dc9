#pragma once

// Comparisons that involve a date or time value. A DATE, DATETIME,
// TIMESTAMP or TIME value is a text in its canonical form, which compares
// wrongly as a text ('2024-01-15' is not '2024-01-15 00:00:00', a
// DATETIME(6) holds '10:30:00.000000') and as a number (its leading 2024).
// A comparison with such a value reads both operands as points in time
// instead and compares those.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/wall_clock.h"
#include "sql/expr/datum.h"

namespace brenvik::sql::expr {

// The temporal type an expression's values have, by its declaration.
// kKey marks a constant already turned into a comparison key (an integer).
enum class TemporalKind : uint8_t { kNone, kDate, kDateTime, kTimestamp, kTime, kKey };

// How a comparison reads its operands: as texts and numbers (kNone), as a
// date and time (a DATE is its midnight), or as a time of day.
enum class TemporalCompare : uint8_t { kNone, kDateTime, kTime };

// The kind of the SQL type `type` (any letter case): DATE, DATETIME,
// TIMESTAMP, TIME; kNone for every other type.
TemporalKind TemporalKindOfType(std::string_view type);

// How a comparison of operands of kinds `a` and `b` reads them: a temporal
// operand with a non-temporal one by the temporal one's type (TIME as a
// time, the rest as a date and time), DATE, DATETIME and TIMESTAMP with
// each other as dates and times, TIME with TIME as times, and TIME with a
// DATE, DATETIME or TIMESTAMP as dates and times (the TIME on the
// statement's date, as the reference reads it). Without a temporal
// operand the comparison is as before (kNone).
TemporalCompare TemporalCompareOf(TemporalKind a, TemporalKind b);

// The statement's date (its clock reading, or the wall clock) in the
// server's local time zone, as days since 1970-01-01: the date a TIME
// stands on where it meets a date.
int64_t StatementDay(const std::optional<platform::WallTime>& now);

// The comparison key of a non-null operand under `mode` (REQUIRES: mode is
// not kNone): a text read as a date and time (or time), a number through
// its digits (20240115 a date, 20240115103000.5 a date and time with a
// fraction, 103000 a time), a kKey operand as it is. Keys order as the
// points in time do, to the microsecond. An operand that is no date or
// time reads as the zero value (0000-00-00 00:00:00, 00:00:00), as the
// reference server reads it; nullopt only for NULL. A kTime operand under
// kDateTime is the time on the date `today` (StatementDay; a time past 24
// hours or negative runs into the next or previous days).
std::optional<int64_t> TemporalKey(const Datum& d, TemporalKind kind, TemporalCompare mode,
                                   int64_t today = 0);

// The canonical text a column of type `kind` (kDate, kDateTime or
// kTimestamp) of `precision` fraction digits would keep for the non-null
// operand `d`, read as TemporalKey reads it; a DATE drops the time, extra
// fraction digits are cut off; the zero value when `d` is no date and
// time. nullopt for NULL and for a kind other than those three. An
// index lookup finds by it a superset of the rows the comparison matches.
std::optional<std::string> TemporalColumnText(const Datum& d, TemporalKind kind, int precision);

}  // namespace brenvik::sql::expr
