/*
 * Holds the table of system variables and answers reads, listings and assignment checks from it. A
 * read goes through ReadSystemVariable, which tries the session's stored value, then the global
 * one, and last SystemVariableValue, where figures of the running server come before the table's
 * defaults. SELECT @@name and the listing both use that path and differ only in how they present
 * the result. An assignment goes through CheckSystemVariableValue, which tests name, read-only
 * flag and scope before the value, and returns the value in its normal spelling without storing
 * it. Names match in any letter case, but the stored values are looked up under lower-case keys.
 */
#include "introspection/introspection.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "common/charset.h"
#include "config/config.h"
#include "platform/file_kind.h"
#include "platform/wall_clock.h"
#include "protocol/packet.h"
#include "introspection/sql_scan.h"
#include "stored/variable_manager.h"

namespace brenvik::introspection {

using common::Error;
using common::ErrorKind;

namespace {

// Decides two things: how a value is shown in listings, and whether an assignment is checked as a
// boolean or by a VariableRule.
enum class VariableKind : uint8_t {
  kText,
  kBool,  // @@name reads 1 or 0, SHOW VARIABLES shows ON or OFF
};

// The string views point to constant text and own nothing, which lets the whole table be a
// compile-time constant. Entries are filled by position, so the order of the fields matters.
struct SystemVariable {
  std::string_view name;
  std::string_view value;  // a kBool variable: "1" or "0"
  VariableKind kind = VariableKind::kText;
  bool read_only = false;  // SET answers 1238
};

constexpr VariableKind kBool = VariableKind::kBool;
// Named in the table only where a read-only flag follows it, because the fields are positional.
// Elsewhere the default kind applies.
constexpr VariableKind kText = VariableKind::kText;

// The server's system variables: SHOW VARIABLES lists exactly these, and
// @@name reads exactly these. Values filled in from the running server are
// marked in SystemVariableValue. max_allowed_packet is the largest packet the
// protocol layer accepts (kMaxJoinedPacketSize). Names are unique without
// regard to case and listed in the order SHOW VARIABLES shows them.
constexpr std::array<SystemVariable, 81> kSystemVars = {{
    {"auto_increment_increment", "1"},
    {"auto_increment_offset", "1"},
    {"autocommit", "1", kBool},
    {"basedir", ".", kText, true},
    {"binlog_format", "ROW"},
    {"character_set_client", common::kCharsetName},
    {"character_set_connection", common::kCharsetName},
    {"character_set_database", common::kCharsetName},
    {"character_set_filesystem", "binary"},
    {"character_set_results", common::kCharsetName},
    {"character_set_server", common::kCharsetName},
    {"character_set_system", "utf8", kText, true},
    {"collation_connection", common::kCollationName},
    {"collation_database", common::kCollationName},
    {"collation_server", common::kCollationName},
    {"connect_timeout", "10"},
    {"datadir", "data", kText, true},
    {"default_storage_engine", "InnoDB"},
    {"default_tmp_storage_engine", "InnoDB"},
    {"foreign_key_checks", "1", kBool},
    {"general_log", "0", kBool},
    {"init_connect", ""},
    {"innodb_buffer_pool_size", "134217728"},
    {"innodb_flush_log_at_trx_commit", "1"},
    {"innodb_flush_method", "O_DIRECT", kText, true},
    {"innodb_lock_wait_timeout", "30"},
    {"innodb_log_file_size", "50331648"},
    {"interactive_timeout", "28800"},
    {"join_buffer_size", "262144"},
    {"key_buffer_size", "8388608"},
    {"lock_wait_timeout", "31536000"},
    {"log_bin", "0", kBool, true},
    {"log_error", "", kText, true},
    {"log_output", "FILE"},
    {"lower_case_file_system", "0", kBool, true},
    {"lower_case_table_names", "0", kText, true},
    {"max_allowed_packet", "67108864"},
    {"max_connections", "151"},
    {"max_heap_table_size", "16777216"},
    {"max_prepared_stmt_count", "16382"},
    {"net_buffer_length", "16384"},
    {"net_read_timeout", "30"},
    {"net_write_timeout", "60"},
    {"port", "3306", kText, true},
    {"profiling", "0", kBool},
    {"protocol_version", "10", kText, true},
    {"query_cache_size", "0"},
    {"query_cache_type", "OFF"},
    {"read_buffer_size", "131072"},
    {"read_rnd_buffer_size", "262144"},
    {"server_id", "1"},
    {"skip_external_locking", "1", kBool, true},
    {"skip_name_resolve", "0", kBool, true},
    {"skip_networking", "0", kBool, true},
    {"slow_query_log", "0", kBool},
    {"socket", "", kText, true},
    {"sort_buffer_size", "262144"},
    {"sql_auto_is_null", "0", kBool},
    {"sql_big_selects", "1", kBool},
    {"sql_mode",
     "ONLY_FULL_GROUP_BY,STRICT_TRANS_TABLES,NO_ZERO_IN_DATE,NO_ZERO_DATE,"
     "ERROR_FOR_DIVISION_BY_ZERO,NO_ENGINE_SUBSTITUTION"},
    {"sql_notes", "1", kBool},
    {"sql_quote_show_create", "1", kBool},
    {"sql_safe_updates", "0", kBool},
    {"sql_select_limit", "18446744073709551615"},
    {"sql_warnings", "0", kBool},
    {"statement_memory_limit", "1073741824"},
    {"statement_tmp_file_limit", "17179869184"},
    {"system_time_zone", "", kText, true},
    {"thread_cache_size", "8"},
    {"thread_stack", "262144", kText, true},
    {"time_zone", "SYSTEM"},
    {"tmp_table_size", "16777216"},
    {"tmpdir", "./tmp", kText, true},
    {"transaction_isolation", "READ-COMMITTED"},
    {"tx_isolation", "READ-COMMITTED"},
    {"unique_checks", "1", kBool},
    {"version", kIntrospectionVersion, kText, true},
    {"version_comment", "Brenvik Server", kText, true},
    {"version_compile_machine", "x86_64", kText, true},
    {"version_compile_os", "Linux", kText, true},
    {"wait_timeout", "28800"},
}};
// The table holds the packet size as text, which cannot follow the constant by itself. If the
// protocol limit changes, the build stops here until the table entry and this number are changed
// too.
static_assert(protocol::kMaxJoinedPacketSize == 67108864);

// What SET takes of a variable beyond its kind (kBool) and read-only flag:
// the scope it may be set in and the values it takes. A variable not listed
// takes any value in either scope.
enum class Scope : uint8_t {
  kBoth,
  kGlobalOnly,       // SET GLOBAL only (1229 otherwise)
  kSessionOnly,      // never SET GLOBAL (1228)
  kSessionReadOnly,  // the session value follows the global one (1621 without GLOBAL)
};
enum class ValueRule : uint8_t {
  kAny,
  kString,       // a string (or NULL)
  kInteger,      // an integer, taken into [min, max]
  kNumber,       // an integer its setter checks (its own answer for the rest)
  kWords,        // one of `words`, or its position among them
  kWordSet,      // a comma-separated set of `words`, or their bit mask
  kEngine,       // a storage engine SHOW ENGINES lists
  kTimeZone,     // SYSTEM or an offset +hh:mm
  kSelectLimit,  // no limit only: the server does not cut SELECT results
};

// A rule takes effect only through a name that is also in kSystemVars, since the callers look the
// variable up there first. The fields are positional, so a rule with words has to write out min
// and max as 0.
struct VariableRule {
  std::string_view name;
  ValueRule rule = ValueRule::kAny;
  Scope scope = Scope::kBoth;
  uint64_t min = 0, max = 0;  // kInteger; max 0: no range of its own
  std::string_view words = {};  // kWords, kWordSet: comma-separated
};

constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
// The upper bound for the large byte sizes. Values arrive as signed 64-bit integers, so a higher
// bound could not be reached, and clamping to it would not fit back into one.
constexpr uint64_t kI64Max = std::numeric_limits<int64_t>::max();
// The position of a word is its bit in a numeric sql_mode, counted from 0: ONLY_FULL_GROUP_BY is
// at 5 (mask 32) and STRICT_TRANS_TABLES at 21 (mask 2097152). Reordering or removing a word
// changes the meaning of numeric masks and the order in which a stored mode is written.
constexpr std::string_view kSqlModes =
    "REAL_AS_FLOAT,PIPES_AS_CONCAT,ANSI_QUOTES,IGNORE_SPACE,IGNORE_BAD_TABLE_OPTIONS,"
    "ONLY_FULL_GROUP_BY,NO_UNSIGNED_SUBTRACTION,NO_DIR_IN_CREATE,POSTGRESQL,ORACLE,MSSQL,DB2,"
    "MAXDB,NO_KEY_OPTIONS,NO_TABLE_OPTIONS,NO_FIELD_OPTIONS,MYSQL323,MYSQL40,ANSI,"
    "NO_AUTO_VALUE_ON_ZERO,NO_BACKSLASH_ESCAPES,STRICT_TRANS_TABLES,STRICT_ALL_TABLES,"
    "NO_ZERO_IN_DATE,NO_ZERO_DATE,ALLOW_INVALID_DATES,ERROR_FOR_DIVISION_BY_ZERO,TRADITIONAL,"
    "NO_AUTO_CREATE_USER,HIGH_NOT_PRECEDENCE,NO_ENGINE_SUBSTITUTION,PAD_CHAR_TO_FULL_LENGTH,"
    "EMPTY_STRING_IS_NULL,SIMULTANEOUS_ASSIGNMENT,TIME_ROUND_FRACTIONAL";

using enum ValueRule;
// For a boolean variable such as general_log only the scope is used, because
// CheckSystemVariableValue converts booleans before it would apply the rule. Read-only variables
// need no entry, as they are refused earlier.
constexpr std::array kVariableRules = {
    VariableRule{"auto_increment_increment", kInteger, Scope::kBoth, 1, 65535},
    VariableRule{"auto_increment_offset", kInteger, Scope::kBoth, 1, 65535},
    VariableRule{"binlog_format", kWords, Scope::kBoth, 0, 0, "MIXED,STATEMENT,ROW"},
    VariableRule{"connect_timeout", kInteger, Scope::kGlobalOnly, 2, 31536000},
    VariableRule{"default_storage_engine", kEngine},
    VariableRule{"default_tmp_storage_engine", kEngine},
    VariableRule{"general_log", kAny, Scope::kGlobalOnly},
    VariableRule{"init_connect", kString, Scope::kGlobalOnly},
    VariableRule{"innodb_buffer_pool_size", kInteger, Scope::kGlobalOnly, 2097152, kI64Max},
    VariableRule{"innodb_flush_log_at_trx_commit", kInteger, Scope::kGlobalOnly, 0, 3},
    VariableRule{"innodb_lock_wait_timeout", kInteger},
    VariableRule{"innodb_log_file_size", kInteger, Scope::kGlobalOnly, 4194304, kI64Max},
    VariableRule{"interactive_timeout", kInteger, Scope::kBoth, 1, 31536000},
    VariableRule{"join_buffer_size", kInteger, Scope::kBoth, 128, kI64Max},
    VariableRule{"key_buffer_size", kInteger, Scope::kGlobalOnly, 0, kI64Max},
    VariableRule{"lock_wait_timeout", kInteger},
    VariableRule{"log_output", kWordSet, Scope::kGlobalOnly, 0, 0, "NONE,FILE,TABLE"},
    VariableRule{"max_allowed_packet", kInteger, Scope::kSessionReadOnly, 1024, 1073741824},
    VariableRule{"max_connections", kInteger, Scope::kGlobalOnly, 10, 100000},
    VariableRule{"max_heap_table_size", kInteger, Scope::kBoth, 16384, kI64Max},
    VariableRule{"max_prepared_stmt_count", kInteger, Scope::kGlobalOnly},
    VariableRule{"net_buffer_length", kInteger, Scope::kSessionReadOnly, 1024, 1048576},
    VariableRule{"net_read_timeout", kInteger},
    VariableRule{"net_write_timeout", kInteger},
    VariableRule{"query_cache_size", kInteger, Scope::kGlobalOnly, 0, kI64Max},
    VariableRule{"query_cache_type", kWords, Scope::kBoth, 0, 0, "OFF,ON,DEMAND"},
    VariableRule{"read_buffer_size", kInteger, Scope::kBoth, 8192, 2147483647},
    VariableRule{"read_rnd_buffer_size", kInteger, Scope::kBoth, 1, 2147483647},
    VariableRule{"server_id", kInteger, Scope::kBoth, 1, 4294967295},
    VariableRule{"sort_buffer_size", kInteger, Scope::kBoth, 1024, kI64Max},
    VariableRule{"sql_mode", kWordSet, Scope::kBoth, 0, 0, kSqlModes},
    VariableRule{"sql_select_limit", kSelectLimit},
    VariableRule{"statement_memory_limit", kNumber},
    VariableRule{"statement_tmp_file_limit", kNumber},
    VariableRule{"thread_cache_size", kInteger, Scope::kGlobalOnly, 0, 16384},
    VariableRule{"time_zone", kTimeZone},
    VariableRule{"tmp_table_size", kInteger, Scope::kBoth, 0, kI64Max},
    VariableRule{"wait_timeout", kInteger, Scope::kBoth, 1, 31536000},
};

// A null result is normal and means no restriction: either scope, and a value passed through
// unchanged. Callers must test for it.
const VariableRule* FindRule(std::string_view name) {
  for (const VariableRule& r : kVariableRules) {
    if (EqualsNoCase(r.name, name)) return &r;
  }
  return nullptr;
}

// The words of a comma-separated list.
std::vector<std::string_view> Words(std::string_view list) {
  std::vector<std::string_view> out;
  while (!list.empty()) {
    size_t comma = list.find(',');
    out.push_back(list.substr(0, comma));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

common::Unexpected WrongType(std::string_view name) {
  return Error(ErrorKind::kWrongArgumentType,
               fmt::format("Incorrect argument type to variable '{}'", name));
}

common::Unexpected WrongValue(std::string_view name, std::string_view value) {
  return Error(ErrorKind::kWrongValueForVariable,
               fmt::format("Variable '{}' can't be set to the value of '{}'", name, value));
}

// Sets only the type and the text, leaving the other fields at their defaults, so readers have to
// go by the type.
stored::VariableValue TextValue(std::string text) {
  stored::VariableValue v;
  v.type = stored::VariableType::kString;
  v.str = std::move(text);
  return v;
}

// An offset [+-]h[h]:m[m] from -12:59 to +13:00, written back as +hh:mm.
std::optional<std::string> TimeZoneOffset(std::string_view text) {
  // The shortest form accepted is a sign, one digit, a colon and one digit, as in "+1:0", which is
  // four characters. The check also makes the access to text[0] valid for empty input.
  if (text.size() < 4 || (text[0] != '+' && text[0] != '-')) return std::nullopt;
  const bool negative = text[0] == '-';
  text.remove_prefix(1);
  size_t colon = text.find(':');
  // The hour takes one or two digits, so the colon has to be at index 1 or 2 once the sign is
  // gone.
  if (colon == std::string_view::npos || colon == 0 || colon > 2) return std::nullopt;
  std::string_view hh = text.substr(0, colon), mm = text.substr(colon + 1);
  if (mm.empty() || mm.size() > 2) return std::nullopt;
  // Accepts digits only, so a second sign or a space within the parts is refused. At most two
  // digits reach it, so n stays below 100.
  auto number = [](std::string_view digits) -> std::optional<int> {
    int n = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    return n;
  };
  std::optional<int> h = number(hh), m = number(mm);
  if (!h || !m || *m > 59) return std::nullopt;
  // The sign applies to hours and minutes together: "-5:30" is -330 minutes, not -270. The limits
  // are compared in minutes, so "+13:00" (780) passes and "+13:01" (781) does not.
  const int minutes = (*h * 60 + *m) * (negative ? -1 : 1);
  if (minutes < -(12 * 60 + 59) || minutes > 13 * 60) return std::nullopt;
  // Writes two digits for each part, so "-5:30" becomes "-05:30". The sign comes from the input
  // and not from the number, which keeps "-00:00" as it was given.
  return fmt::format("{}{:02}:{:02}", negative ? '-' : '+', *h, *m);
}

// Checks a value against its rule and returns it in the form to be stored: integers clamped, words
// in their listed spelling, offsets padded. Scope, read-only flag and booleans have been dealt
// with by CheckSystemVariableValue before this is called.
common::Result<stored::VariableValue> ApplyRule(const VariableRule& r, std::string_view name,
                                                stored::VariableValue value) {
  using stored::VariableType;
  const bool is_int = value.type == VariableType::kInt;
  const bool is_text = value.type == VariableType::kString;
  switch (r.rule) {
    case kAny:
    case kNumber:
      return value;
    case kString:
      if (!is_text && value.type != VariableType::kNull) return WrongType(name);
      return value;
    case kInteger: {
      if (!is_int) return WrongType(name);
      // A maximum of 0 means the rule has no range, so the minimum is not applied either.
      // innodb_lock_wait_timeout is such a case.
      if (r.max == 0) return value;
      // Beyond its range a value is taken as the nearest bound.
      int64_t n = value.int_value;
      // The sign is tested first because a negative number cast to unsigned would look huge and be
      // taken as the maximum. For wait_timeout (1 to 31536000), -5 and 0 both become 1, and
      // 40000000 becomes 31536000.
      if (n < 0 || static_cast<uint64_t>(n) < r.min) n = static_cast<int64_t>(r.min);
      if (static_cast<uint64_t>(n) > r.max) n = static_cast<int64_t>(r.max);
      // The number goes back through its text, so that the result's text, which is what reads
      // show, agrees with the clamped number.
      return stored::NewVariableValueFromString(std::to_string(n));
    }
    case kSelectLimit: {
      // The largest value (the default) is no limit; any other would ask
      // SELECT to cut its results, which it does not.
      if (value.str == "18446744073709551615") return value;
      if (!is_int) return WrongType(name);
      return WrongValue(name, value.str);
    }
    case kWords: {
      const std::vector<std::string_view> words = Words(r.words);
      // A number is a position counted from 0, so for "MIXED,STATEMENT,ROW" the value 2 stores ROW
      // and 3 is refused. The word is stored, not the number, so that later reads show it.
      if (is_int) {
        if (value.int_value < 0 || static_cast<size_t>(value.int_value) >= words.size()) {
          return WrongValue(name, value.str);
        }
        return TextValue(std::string(words[static_cast<size_t>(value.int_value)]));
      }
      // NULL has the right kind of error only if it is singled out here: it answers as a wrong
      // value, while the remaining types answer as a wrong type.
      if (!is_text) {
        if (value.type == VariableType::kNull) return WrongValue(name, "NULL");
        return WrongType(name);
      }
      for (std::string_view w : words) {
        if (EqualsNoCase(w, value.str)) return TextValue(std::string(w));
      }
      return WrongValue(name, value.str);
    }
    case kWordSet: {
      const std::vector<std::string_view> words = Words(r.words);
      // One flag per word, collected from either form of input and written out below in list
      // order. Duplicates therefore collapse, and "ansi,NO_ZERO_DATE,ANSI" and "NO_ZERO_DATE,ANSI"
      // both store "ANSI,NO_ZERO_DATE".
      std::vector<bool> chosen(words.size(), false);
      if (is_int) {
        // Refuses negative numbers and bits beyond the last word. For the three words of
        // log_output, 7 is the largest mask, and 8 >> 3 is 1, so 8 is refused. The size test keeps
        // the shift below the width of the integer.
        if (value.int_value < 0 ||
            (words.size() < 63 && (value.int_value >> words.size()) != 0)) {
          return WrongValue(name, value.str);
        }
        // Bit i chooses word i, so for "NONE,FILE,TABLE" the mask 6 stores "FILE,TABLE".
        for (size_t i = 0; i < words.size(); ++i) chosen[i] = ((value.int_value >> i) & 1) != 0;
      } else if (is_text) {
        for (std::string_view item : Words(value.str)) {
          // Empty items are ignored, so doubled commas do no harm and an empty string stores an
          // empty set.
          if (item.empty()) continue;
          auto it = std::find_if(words.begin(), words.end(),
                                 [&](std::string_view w) { return EqualsNoCase(w, item); });
          // One unknown word refuses the whole assignment, and the message quotes the complete
          // value and not just that word.
          if (it == words.end()) return WrongValue(name, value.str);
          chosen[static_cast<size_t>(it - words.begin())] = true;
        }
      } else if (value.type == VariableType::kNull) {
        return WrongValue(name, "NULL");
      } else {
        return WrongType(name);
      }
      std::string text;
      for (size_t i = 0; i < words.size(); ++i) {
        if (!chosen[i]) continue;
        if (!text.empty()) text.push_back(',');
        text += words[i];
      }
      return TextValue(std::move(text));
    }
    case kEngine: {
      if (!is_text) return WrongType(name);
      for (std::string_view engine : {"InnoDB", "MyISAM", "MEMORY", "CSV"}) {
        // Stores the listed spelling, so 'innodb' is kept as InnoDB. Numbers are refused as a
        // wrong type above and not read as positions, unlike kWords.
        if (EqualsNoCase(engine, value.str)) return TextValue(std::string(engine));
      }
      return Error(ErrorKind::kUnknownStorageEngine,
                   fmt::format("Unknown storage engine '{}'", value.str));
    }
    case kTimeZone: {
      if (!is_text) return WrongType(name);
      // SYSTEM is tried first and stored in upper case. Other texts have to parse as an offset or
      // they end in the error below.
      if (EqualsNoCase(value.str, "SYSTEM")) return TextValue("SYSTEM");
      // Named zones need time zone tables, which the server does not have.
      if (std::optional<std::string> offset = TimeZoneOffset(value.str)) {
        return TextValue(std::move(*offset));
      }
      return Error(ErrorKind::kUnknownTimeZone,
                   fmt::format("Unknown or incorrect time zone: '{}'", value.str));
    }
  }
  return value;
}

protocol::ColumnDefinition VariableColumn(std::string name, std::string org_name, uint32_t length,
                                      uint8_t decimals = 0) {
  protocol::ColumnDefinition c;
  c.name = std::move(name);
  c.org_name = std::move(org_name);
  c.column_length = length;
  c.decimals = decimals;
  return c;
}

// The display length of a text column holding `value`: four bytes for each
// of its characters.
uint32_t TextColumnLength(std::string_view value) {
  uint32_t chars = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which is one for each
  // character. "é" takes two bytes but counts once, giving a length of 4, and "ROW" gives 12.
  for (char ch : value) chars += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  return chars * 4;
}

// One row unless LIMIT 0 asks for none.
void AddRow(protocol::ResultSet& rs, const ShortcutSelect& select,
            std::vector<protocol::Value> row) {
  // Returns without a row but leaves the columns in the result set, so the client still gets the
  // column headings.
  if (select.limit.has_value() && *select.limit == 0) return;
  rs.rows.push_back(std::move(row));
}

std::string NameOr(const ShortcutSelect& select, std::string fallback) {
  // Looks only at the first item, so the select must have at least one. It serves the answers that
  // have a single column.
  const std::string& alias = select.items.front().alias;
  return alias.empty() ? std::move(fallback) : alias;
}

}  // namespace

// Makes the configured directory absolute and ends it with exactly one added slash if it has none,
// so that a file name can be appended to the value directly.
std::string DataDirVariable() {
  std::string dir = platform::AbsolutePath(config::GetConfig().GetDataDir());
  if (!dir.ends_with('/')) dir.push_back('/');
  return dir;
}

// The value that holds while nothing has been stored with SET. The names tested first take theirs
// from the session context, the platform or the configuration, so changing the table's text for
// one of them has no effect on what this returns. Returns nullopt only for a name that is not in
// the table.
std::optional<std::string> SystemVariableValue(const IntrospectionContext& ctx,
                                               std::string_view name) {
  if (EqualsNoCase(name, "autocommit")) return ctx.autocommit ? "1" : "0";
  if (EqualsNoCase(name, "port")) return std::to_string(ctx.port);
  if (EqualsNoCase(name, "innodb_lock_wait_timeout")) {
    return std::to_string(ctx.lock_wait_timeout);
  }
  if (EqualsNoCase(name, "system_time_zone")) return platform::LocalTimeZoneName();
  if (EqualsNoCase(name, "datadir")) return DataDirVariable();
  // The limits the server enforces report what it enforces.
  if (EqualsNoCase(name, "max_connections")) {
    return std::to_string(config::GetConfig().max_connections);
  }
  if (EqualsNoCase(name, "connect_timeout")) {
    // Converted to whole seconds, rounding down, so a timeout configured as 2500 ms would read 2.
    return std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(config::GetConfig().connect_timeout)
            .count());
  }
  if (EqualsNoCase(name, "statement_memory_limit")) {
    return std::to_string(config::GetConfig().storage.statement_memory_limit);
  }
  if (EqualsNoCase(name, "statement_tmp_file_limit")) {
    return std::to_string(config::GetConfig().storage.statement_tmp_file_limit);
  }
  if (EqualsNoCase(name, "max_prepared_stmt_count")) {
    // The running server knows the limit in force. The configured one is used when the context has
    // no server.
    return std::to_string(ctx.server != nullptr ? ctx.server->PreparedStatementLimit()
                                                : config::GetConfig().max_prepared_stmt_count);
  }
  for (const SystemVariable& v : kSystemVars) {
    if (EqualsNoCase(v.name, name)) return std::string(v.value);
  }
  return std::nullopt;
}

namespace {

// The pointer refers to the constant table and stays valid for the life of the program.
const SystemVariable* FindSystemVariable(std::string_view name) {
  for (const SystemVariable& v : kSystemVars) {
    if (EqualsNoCase(v.name, name)) return &v;
  }
  return nullptr;
}

// A boolean variable's value as 1 or 0; nullopt for a value that is none.
std::optional<bool> BooleanOf(const stored::VariableValue& value) {
  switch (value.type) {
    case stored::VariableType::kInt:
      if (value.int_value == 0 || value.int_value == 1) return value.int_value == 1;
      return std::nullopt;
    case stored::VariableType::kBool:
      return value.bool_value;
    case stored::VariableType::kString:
      if (EqualsNoCase(value.str, "ON") || EqualsNoCase(value.str, "TRUE")) return true;
      if (EqualsNoCase(value.str, "OFF") || EqualsNoCase(value.str, "FALSE")) return false;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace

bool IsSystemVariable(std::string_view name) { return FindSystemVariable(name) != nullptr; }

// The order of the checks decides which error a client gets when several apply: unknown name,
// read-only, scope, then value. A read-only variable answers as such with or without GLOBAL. On
// success the value returned, not the one passed in, is the one to store.
common::Result<stored::VariableValue> CheckSystemVariableValue(std::string_view name,
                                                               stored::VariableValue value,
                                                               bool global) {
  const SystemVariable* v = FindSystemVariable(name);
  if (v == nullptr) {
    return Error(ErrorKind::kUnknownSystemVariable,
                 fmt::format("Unknown system variable '{}'", name));
  }
  if (v->read_only) {
    return Error(ErrorKind::kReadOnlyVariable,
                 fmt::format("Variable '{}' is a read only variable", v->name));
  }
  const VariableRule* rule = FindRule(v->name);
  // A variable without a rule may be set in either scope.
  const Scope scope = rule != nullptr ? rule->scope : Scope::kBoth;
  if (scope == Scope::kGlobalOnly && !global) {
    return Error(ErrorKind::kGlobalVariable,
                 fmt::format("Variable '{}' is a GLOBAL variable and should be set with SET GLOBAL",
                             v->name));
  }
  if (scope == Scope::kSessionOnly && global) {
    return Error(ErrorKind::kLocalVariable,
                 fmt::format("Variable '{}' is a SESSION variable and can't be used with SET GLOBAL",
                             v->name));
  }
  if (scope == Scope::kSessionReadOnly && !global) {
    return Error(ErrorKind::kSessionReadOnly,
                 fmt::format("SESSION variable '{}' is read-only. Use SET GLOBAL to assign the value",
                             v->name));
  }
  // Has to come before ApplyRule: it turns ON, TRUE and 1 into "1" and the opposites into "0", the
  // two texts that the listing and @@name rely on.
  if (v->kind == VariableKind::kBool) {
    // A fraction answers as a wrong type, while other unusable values, such as 2 or NULL, answer
    // as a wrong value below.
    if (value.type == stored::VariableType::kFloat) return WrongType(v->name);
    std::optional<bool> on = BooleanOf(value);
    if (!on.has_value()) {
      return Error(ErrorKind::kWrongValueForVariable,
                   fmt::format("Variable '{}' can't be set to the value of '{}'", v->name,
                               value.str));
    }
    // Stored as digits and not as words, so @@name can present the variable as a number. Only the
    // listing turns it into ON or OFF.
    return stored::NewVariableValueFromString(*on ? "1" : "0");
  }
  if (rule != nullptr) return ApplyRule(*rule, v->name, std::move(value));
  return value;
}

// Decides by the variable and not by its current value. AnswerSelectSystemVariables still checks
// the text before it sends a number. Variables held as words, such as query_cache_type, are not
// numeric although SET takes a position for them.
bool IsNumericSystemVariable(std::string_view name) {
  const SystemVariable* v = FindSystemVariable(name);
  if (v == nullptr) return false;
  if (v->kind == VariableKind::kBool) return true;
  if (const VariableRule* r = FindRule(name)) {
    return r->rule == kInteger || r->rule == kNumber || r->rule == kSelectLimit;
  }
  // The fixed numbers only the server sets.
  for (std::string_view n : {"lower_case_table_names", "port", "protocol_version", "thread_stack"}) {
    if (EqualsNoCase(n, name)) return true;
  }
  return false;
}

std::vector<std::pair<std::string, std::string>> SystemVariableListing(
    const IntrospectionContext& ctx, bool global) {
  std::vector<std::pair<std::string, std::string>> rows;
  rows.reserve(kSystemVars.size());
  for (const SystemVariable& v : kSystemVars) {
    // Reads by the same path as @@name, so the listing shows stored values in the scope asked for
    // and not just the table's defaults.
    auto read = ReadSystemVariable(ctx, v.name, global);
    std::string value;
    // A NULL or failed read leaves the text empty and the variable stays listed, so the number of
    // rows is always that of the table.
    if (read.has_value() && read->type != stored::VariableType::kNull) value = read->str;
    // Relies on booleans being kept as "1" or "0": whatever is not "1" shows as OFF, an empty text
    // included.
    if (v.kind == VariableKind::kBool) value = value == "1" ? "ON" : "OFF";
    rows.emplace_back(std::string(v.name), std::move(value));
  }
  return rows;
}

common::Result<stored::VariableValue> ReadSystemVariable(const IntrospectionContext& ctx,
                                                         std::string_view name, bool global) {
  // Refuses unknown names before the stores are asked. It also means that SystemVariableValue
  // below finds the name, so its empty fallback is only a precaution.
  if (!IsSystemVariable(name)) {
    return Error(ErrorKind::kUnknownSystemVariable,
                 fmt::format("Unknown system variable '{}'", name));
  }
  // The stores are asked under the lower-case name, so @@AutoCommit and @@autocommit reach the
  // same entry. The comparison with "autocommit" below depends on this too.
  std::string key = ToLowerAscii(name);
  // The session's autocommit state is kept in the context and not among the stored values, so it
  // has to be answered before the stores are asked.
  if (!global && key == "autocommit") return stored::NewVariableValueFromString(ctx.autocommit ? "1" : "0");
  stored::VariableManager& vars = stored::DefaultVariableManager();
  if (!global) {
    // A session value hides the global one. When the session has none, the read goes on to the
    // global value, which therefore shows through.
    if (auto v = vars.GetSessionVariable(ctx.conn_id, key)) return *v;
  }
  if (auto v = vars.GetGlobalVariable(key)) return *v;
  return stored::NewVariableValueFromString(SystemVariableValue(ctx, key).value_or(""));
}

common::Result<protocol::ResultSet> AnswerSelectSystemVariables(const IntrospectionContext& ctx,
                                                                const ShortcutSelect& select) {
  protocol::ResultSet rs;
  std::vector<protocol::Value> row;
  for (const ShortcutItem& item : select.items) {
    // The first variable that cannot be read ends the whole SELECT with its error, and no partial
    // row is returned.
    ASSIGN_OR_RETURN(stored::VariableValue read, ReadSystemVariable(ctx, item.name, item.global));
    bool is_null = read.type == stored::VariableType::kNull;
    std::string value = is_null ? std::string() : read.str;
    // Without an alias the column is named after the variable as the client wrote it, letter case
    // included.
    std::string name = item.alias.empty() ? "@@" + item.name : item.alias;
    // A number reads as one (a BIGINT, as clients that compare
    // @@autocommit with 1 expect); a value that is no number stays text.
    const bool numeric = !is_null && IsNumericSystemVariable(item.name) && !value.empty() &&
                         std::all_of(value.begin(), value.end(), [](char c) {
                           return (c >= '0' && c <= '9') || c == '-';
                         });
    // A text is announced as a select list over a table announces it: its
    // characters in the four-byte character set.
    protocol::ColumnDefinition column =
        VariableColumn(std::move(name), item.name, TextColumnLength(value));
    // The row's cell and the column must carry the same type, so it is worked out once from
    // `numeric` and used for the cell after the column is set.
    const uint8_t type = numeric ? protocol::kTypeLongLong : protocol::kTypeVarString;
    if (numeric) {
      column.type = protocol::kTypeLongLong;
      column.column_length = 21;
      column.character_set = common::kBinaryCollationId;
      constexpr uint16_t kUnsignedFlag = 32, kNumFlag = 32768;  // the protocol's column flags
      column.flags = kNumFlag;
      // Twenty characters without a minus sign are more than the 19 digits of the largest signed
      // 64-bit number, so the value needs the unsigned flag: 18446744073709551615 is one. The
      // smallest signed number also has 20 characters, and its minus sign excludes it.
      if (value.size() == 20 && value[0] != '-') column.flags |= kUnsignedFlag;
    }
    rs.columns.push_back(std::move(column));
    row.push_back({type, std::move(value), is_null});
  }
  AddRow(rs, select, std::move(row));
  return rs;
}

protocol::ResultSet AnswerSelectDatabase(const IntrospectionContext& ctx,
                                         const ShortcutSelect& select) {
  protocol::ResultSet rs;
  // The length allows 64 characters at four bytes each and is fixed, so it does not depend on the
  // current database's name.
  rs.columns.push_back(VariableColumn(NameOr(select, "DATABASE()"), "", 64 * 4));
  // With no current database the cell is NULL, which is told from the empty name in the context.
  AddRow(rs, select, {{protocol::kTypeVarString, std::string(ctx.database), ctx.database.empty()}});
  return rs;
}

protocol::ResultSet AnswerVersion(const ShortcutSelect& select) {
  protocol::ResultSet rs;
  rs.columns.push_back(VariableColumn(NameOr(select, "version()"), "", 16, 31));
  // Sends the same constant that the variable "version" has in the table, so version() and the
  // default of @@version agree.
  AddRow(rs, select, {{protocol::kTypeVarString, std::string(kIntrospectionVersion), false}});
  return rs;
}

}  // namespace brenvik::introspection
