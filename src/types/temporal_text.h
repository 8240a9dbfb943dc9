#pragma once

#include <optional>
#include <string>
#include <string_view>

// Date and time values in their canonical texts, as DATE, DATETIME,
// TIMESTAMP and TIME columns keep them. Each function reads the forms a
// MySQL client writes and returns the canonical text, or nullopt when the
// text is no valid value of the type.
//
// Accepted input (blanks around the value are ignored):
// - a date: year (four digits, or two: 70-99 are 1970-1999, 00-69
//   2000-2069), month and day of one or two digits, separated by one
//   punctuation character each ('2024-1-2', '2024/01/02'); or the digits
//   alone, YYYYMMDD or YYMMDD;
// - a date and time: a date, one or more spaces or a 'T', then hours,
//   minutes and optionally seconds of one or two digits separated by ':',
//   and optionally '.' and fraction digits; or YYYYMMDDhhmmss or
//   YYMMDDhhmmss, optionally with a fraction.
// A fraction keeps its first `precision` digits (0 to 6; more digits are cut
// off, fewer padded with zeros) and is dropped for precision 0. The month must
// be 1-12, the day exist in that month (29 February only in leap years),
// hours 0-23, minutes and seconds 0-59. The zero date 0000-00-00 (with a
// zero time) is accepted as it is; a date with only some zero parts is not.
namespace brenvik::types {

// 'YYYY-MM-DD'. A time part must be valid too and is dropped.
std::optional<std::string> CanonicalDate(std::string_view text);

// 'YYYY-MM-DD hh:mm:ss[.f...]'; a date alone is midnight.
std::optional<std::string> CanonicalDateTime(std::string_view text, int precision = 0);

// As CanonicalDateTime, within the TIMESTAMP range 1970-01-01 00:00:01 to
// 2038-01-19 03:14:07 (or the zero value).
std::optional<std::string> CanonicalTimestamp(std::string_view text, int precision = 0);

// '[-]hh:mm:ss[.f...]' with at least two hour digits, within
// -838:59:59.999999 to 838:59:59.999999 (the fraction cut to `precision`
// digits, not rounded). Reads '[-][D ]h:m[:s][.fraction]' (D days of 24 hours),
// digits alone as [[h]hmm]ss, and a date and time (its time part).
std::optional<std::string> CanonicalTime(std::string_view text, int precision = 0);

}  // namespace brenvik::types
