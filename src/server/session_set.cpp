// SET and USE: variables in the process-wide registry, the session's
// autocommit mode, and the current database.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

#include "auth/default_auth_manager.h"
#include "common/charset.h"
#include "common/text_encoding.h"
#include "auth/privilege.h"
#include "introspection/introspection.h"
#include "server/prepared_limit.h"
#include "server/session.h"
#include "introspection/sql_scan.h"
#include "sql/parser/ast.h"
#include "stored/variable_manager.h"
#include "types/decimal.h"

namespace brenvik::server {

using common::Error;
using common::ErrorKind;
using common::Status;
using introspection::EqualsNoCase;
using introspection::IntrospectionContext;
using introspection::IsSystemVariable;
using introspection::ReadSystemVariable;
using introspection::StartsWithNoCase;
using introspection::ToLowerAscii;
using sql::executor::ParamValue;
using stored::VariableType;
using stored::VariableValue;
namespace ast = sql::parser;

namespace {

VariableValue StringValue(std::string text) {
  VariableValue v;
  v.type = VariableType::kString;
  v.str = std::move(text);
  return v;
}

// The text form is filled in beside the number because the error messages further down print str
// whatever the type is.
VariableValue IntValue(int64_t n) {
  VariableValue v;
  v.type = VariableType::kInt;
  v.int_value = n;
  v.str = std::to_string(n);
  return v;
}

// The text is set too, so a refused NULL reads as 'NULL' in the messages built from str, and
// number parsers that look at str find no digits in it.
VariableValue NullValue() {
  VariableValue v;
  v.type = VariableType::kNull;
  v.str = "NULL";
  return v;
}

// Turns a bound parameter of a prepared statement into the same kinds of value that literals give,
// so the checks on a variable need not know where its value came from.
VariableValue FromParam(const ParamValue& p) {
  switch (p.type) {
    case ParamValue::Type::kNull:
      return NullValue();
    case ParamValue::Type::kInt:
      return IntValue(p.int_value);
    case ParamValue::Type::kUInt:
      // An unsigned value above INT64_MAX does not fit int_value, so it travels as its decimal
      // digits; 18446744073709551615 becomes a string, which WholeNumber can turn back into a
      // number for the insert ids.
      if (p.uint_value <= static_cast<uint64_t>(INT64_MAX)) {
        return IntValue(static_cast<int64_t>(p.uint_value));
      }
      return StringValue(std::to_string(p.uint_value));
    case ParamValue::Type::kDouble: {
      VariableValue v;
      v.type = VariableType::kFloat;
      v.float_value = p.double_value;
      v.str = fmt::format("{}", p.double_value);
      return v;
    }
    case ParamValue::Type::kDecimal:
      // A decimal is stored in the text form that Decimal gives it. Text that Decimal cannot parse
      // is not an error here; its type is then chosen from the string.
      if (std::optional<types::Decimal> d = types::Decimal::Parse(p.text)) {
        VariableValue v;
        v.type = VariableType::kDecimal;
        v.str = d->ToText();
        return v;
      }
      return stored::NewVariableValueFromString(p.text);
    default:
      return StringValue(p.text);
  }
}

bool IsHex(std::string_view number) { return StartsWithNoCase(number, "0x"); }

// A number literal with a point and no exponent: an exact decimal.
bool IsExactDecimal(std::string_view number) {
  // 1.50 qualifies; 150 has no point, 1.5e3 has an exponent, and both are left to the ordinary
  // number path.
  return number.find('.') != std::string_view::npos &&
         number.find_first_of("eE") == std::string_view::npos && !IsHex(number);
}

// The name of a system variable reference "@@[scope.]name", or empty;
// `global` tells whether the scope was GLOBAL.
std::string SystemVariableName(std::string_view ref, bool& global) {
  // The reference must start with "@@", which SetValueOf checks before calling; the two characters
  // are dropped without a test here.
  std::string_view rest = ref.substr(2);
  global = false;
  // At most one scope word is removed: "@@GLOBAL.port" gives "port" with global true, while
  // "@@port" and "@@session.port" give "port" with global false.
  for (std::string_view scope : {"global.", "session.", "local."}) {
    if (StartsWithNoCase(rest, scope)) {
      global = scope == "global.";
      rest.remove_prefix(scope.size());
      break;
    }
  }
  // A point that is still there means an unknown scope or a second qualifier, as in "@@foo.port".
  // The empty name makes the caller report an unknown system variable.
  if (rest.find('.') != std::string_view::npos) return "";
  return std::string(rest);
}

// Changing a global variable needs SUPER, as it changes every session.
Status CheckSuper(const protocol::Account& account) {
  ASSIGN_OR_RETURN(auth::AuthManager * accounts, auth::DefaultAuthManager());
  if (accounts->CheckPrivilege(account.user, account.host, "", "", auth::kPrivilegeSuper)) {
    return Status::OK();
  }
  return Status(ErrorKind::kSpecificAccessDenied,
                "Access denied; you need (at least one of) the SUPER privilege(s) for this "
                "operation");
}

// max_prepared_stmt_count is global only and takes effect at once; like
// MySQL, a value past its range is taken as the nearest bound.
Status SetPreparedStatementLimit(const protocol::Account& account, ast::SetScope scope,
                                 const VariableValue& value) {
  constexpr std::string_view kName = "max_prepared_stmt_count";
  // Scope is tested before privilege and type, so a plain SET or SET SESSION gets the scope error
  // even from an account without SUPER.
  if (scope != ast::SetScope::kGlobal) {
    return Status(ErrorKind::kGlobalVariable,
                  fmt::format("Variable '{}' is a GLOBAL variable and should be set with SET GLOBAL",
                              kName));
  }
  RETURN_IF_ERROR(CheckSuper(account));
  if (value.type != VariableType::kInt) {
    return Status(ErrorKind::kWrongArgumentType,
                  fmt::format("Incorrect argument type to variable '{}'", kName));
  }
  // A limit of -5 becomes 0 and one of 5000000 becomes 4194304. The clamped number goes both to
  // the live limit and to the registry, and int_value and str are rewritten together so that what
  // is read back agrees with what is enforced.
  int64_t limit = std::clamp<int64_t>(value.int_value, 0, 4194304);
  DefaultPreparedStatementLimit().SetLimit(limit);
  VariableValue stored = value;
  stored.int_value = limit;
  stored.str = std::to_string(limit);
  return stored::DefaultVariableManager().SetGlobalVariable(kName, std::move(stored));
}

// The character sets a client may name in SET NAMES and SET CHARACTER SET,
// with the collation each stands for when none is named. The server sends
// UTF-8 whatever is named; the names are kept and read back.
struct NamedCharset {
  std::string_view name;
  std::string_view collation;
};
constexpr std::array<NamedCharset, 6> kNamedCharsets = {{
    {common::kCharsetName, common::kCollationName},
    {"utf8", "utf8_general_ci"},
    {"utf8mb3", "utf8mb3_general_ci"},
    {"latin1", "latin1_swedish_ci"},
    {"ascii", "ascii_general_ci"},
    {"binary", "binary"},
}};

// SET NAMES cs [COLLATE co] and SET CHARACTER SET cs: the character set
// variables they set, as the names were written (DEFAULT: the server's).
common::Result<std::vector<std::pair<std::string, std::string>>> CharsetAssignments(
    const ast::SetAssignment& a) {
  // The lookup table is in lower case, so the name is folded first; the error below still quotes
  // the name as the client wrote it.
  std::string charset = ToLowerAscii(a.name);
  if (charset == "default") charset = std::string(common::kCharsetName);
  const NamedCharset* known = nullptr;
  for (const NamedCharset& c : kNamedCharsets) {
    if (c.name == charset) known = &c;
  }
  if (known == nullptr) {
    return Error(ErrorKind::kUnknownCharacterSet,
                 fmt::format("Unknown character set: '{}'", a.name));
  }
  std::string collation(known->collation);
  if (!a.collation.empty()) {
    collation = ToLowerAscii(a.collation);
    // A collation belongs to a character set when it starts with that name and an underscore. The
    // underscore matters because some names begin with others: "utf8mb3_general_ci" starts with
    // "utf8" but not with "utf8_". "binary" has no suffix and must match whole.
    auto of = [&](std::string_view cs) {
      return cs == "binary" ? collation == "binary" : collation.starts_with(std::string(cs) + "_");
    };
    // Two failures are told apart here. A collation that fits no listed character set is unknown;
    // one that fits a different set than the named one, such as latin1 with utf8_general_ci, gets
    // the mismatch error below.
    if (std::none_of(kNamedCharsets.begin(), kNamedCharsets.end(),
                     [&](const NamedCharset& c) { return of(c.name); })) {
      return Error(ErrorKind::kUnknownCollation,
                   fmt::format("Unknown collation: '{}'", a.collation));
    }
    if (!of(charset)) {
      return Error(ErrorKind::kCollationCharsetMismatch,
                   fmt::format("COLLATION '{}' is not valid for CHARACTER SET '{}'", collation,
                               charset));
    }
  }
  if (a.kind == ast::SetAssignmentKind::kNames) {
    return std::vector<std::pair<std::string, std::string>>{
        {"character_set_client", charset},
        {"character_set_connection", charset},
        {"character_set_results", charset},
        {"collation_connection", collation}};
  }
  // SET CHARACTER SET: the connection takes the database's character set.
  return std::vector<std::pair<std::string, std::string>>{
      {"character_set_client", charset},
      {"character_set_results", charset},
      {"character_set_connection", std::string(common::kCharsetName)},
      {"collation_connection", std::string(common::kCollationName)}};
}

// character_set_client, _connection and _results name a character set
// the server converts (1115 for another; _results may be NULL: no
// conversion); collation_connection a collation of one (1273). The value
// is kept as written.
common::Result<VariableValue> ConnectionCharsetValue(std::string_view name,
                                                     const VariableValue& value) {
  const bool collation = name == "collation_connection";
  // This must come before the type test, which refuses NULL for the other three variables.
  if (value.type == VariableType::kNull && name == "character_set_results") return value;
  if (value.type != VariableType::kString) {
    if (value.type == VariableType::kNull) {
      return Error(ErrorKind::kWrongValueForVariable,
                   fmt::format("Variable '{}' can't be set to the value of 'NULL'", name));
    }
    return Error(ErrorKind::kWrongArgumentType,
                 fmt::format("Incorrect argument type to variable '{}'", name));
  }
  if (collation) {
    if (common::FindCollationCharset(value.str) == nullptr) {
      return Error(ErrorKind::kUnknownCollation,
                   fmt::format("Unknown collation: '{}'", value.str));
    }
  } else if (common::FindCharset(value.str) == nullptr) {
    return Error(ErrorKind::kUnknownCharacterSet,
                 fmt::format("Unknown character set: '{}'", value.str));
  }
  return value;
}

bool IsConnectionCharsetVariable(std::string_view name) {
  return name == "character_set_client" || name == "character_set_connection" ||
         name == "character_set_results" || name == "collation_connection";
}

}  // namespace

common::Result<VariableValue> IsolationLevel(std::string_view variable,
                                             const VariableValue& value) {
  // The levels by name and by their number, as MySQL takes them.
  static constexpr std::string_view kLevels[] = {"READ-UNCOMMITTED", "READ-COMMITTED",
                                                 "REPEATABLE-READ", "SERIALIZABLE"};
  // The level is an index into kLevels, and the numbers 0 to 3 match the positions there. It stays
  // empty for other numbers, unknown words and other types, which all end in the same error.
  std::optional<size_t> level;
  if (value.type == VariableType::kInt && value.int_value >= 0 && value.int_value <= 3) {
    level = static_cast<size_t>(value.int_value);
  } else if (value.type == VariableType::kString) {
    for (size_t i = 0; i < std::size(kLevels); ++i) {
      if (EqualsNoCase(value.str, kLevels[i])) level = i;
    }
  }
  if (!level.has_value()) {
    return Error(ErrorKind::kWrongValueForVariable,
                 fmt::format("Variable '{}' can't be set to the value of '{}'", variable,
                             value.str));
  }
  // Only READ COMMITTED is provided, as SET TRANSACTION ISOLATION LEVEL says.
  if (*level != 1) {
    // The message uses the spelling of the SQL statement, so "REPEATABLE-READ" is reported as
    // "REPEATABLE READ".
    std::string words(kLevels[*level]);
    for (char& c : words) c = c == '-' ? ' ' : c;
    return Error(ErrorKind::kUnsupported,
                 fmt::format("This version doesn't yet support 'transaction isolation level {}'",
                             words));
  }
  // The stored value has one spelling whatever was given: 1, 'read-committed' and 'READ-COMMITTED'
  // all become READ-COMMITTED.
  return StringValue(std::string(kLevels[1]));
}

// Only the type can fail; numbers are adjusted instead of refused, so 0 becomes 1 second. Callers
// must use the returned value, not the one they passed in.
common::Result<VariableValue> MetadataLockTimeout(const VariableValue& value) {
  if (value.type != VariableType::kInt) {
    return Error(ErrorKind::kWrongArgumentType,
                 "Incorrect argument type to variable 'lock_wait_timeout'");
  }
  // MySQL's range, a value outside it taken as the nearest bound.
  return IntValue(std::clamp<int64_t>(value.int_value, 1, kMaxMetadataLockTimeoutSeconds));
}

// Looks through all assignments, since the password may be set beside other variables. Only a name
// without a scope counts: SET @password = 'x' has user scope and is an ordinary user variable. Any
// other kind of statement gives false.
bool IsSetPassword(const ast::Statement& tree) {
  const auto* set = tree.As<ast::SetStatement>();
  if (set == nullptr) return false;
  for (const ast::SetAssignment& a : set->assignments) {
    if (a.kind == ast::SetAssignmentKind::kVariable && a.scope == ast::SetScope::kNone &&
        EqualsNoCase(a.name, "password")) {
      return true;
    }
  }
  return false;
}

// Runs USE or a list of assignments from left to right. The first assignment that fails ends the
// statement with its error, and the ones before it stay in effect. The tree must hold a
// SetStatement, as the cast is used without a test.
common::Result<Answer> Session::ExecuteSet(const ast::Statement& tree,
                                           std::span<const ParamValue> params) {
  const auto* set = tree.As<ast::SetStatement>();
  if (set->is_use) {
    RETURN_IF_ERROR(UseDatabase(set->database));
    return OkAnswer{};
  }
  for (const ast::SetAssignment& a : set->assignments) {
    // The status is kept until the character sets are synchronized. SET NAMES writes several
    // variables, so a failure midway can leave some already changed, and returning at once would
    // leave the connection behind the registry.
    Status applied = ApplySetAssignment(a, params);
    // The connection speaks what the character set variables now say.
    SyncConnectionCharsets();
    RETURN_IF_ERROR(applied);
  }
  return OkAnswer{};
}

// Sorts an assignment by kind: character set forms, user variables, replay values, then system
// variables. A system variable's value is computed, checked in general, checked or adjusted by
// name, applied to the session where it has a live effect, and stored last. The order matters,
// because each step may replace the value that the next one sees.
Status Session::ApplySetAssignment(const ast::SetAssignment& a,
                                   std::span<const ParamValue> params) {
  stored::VariableManager& vars = stored::DefaultVariableManager();
  if (a.kind != ast::SetAssignmentKind::kVariable) {
    ASSIGN_OR_RETURN(auto assignments, CharsetAssignments(a));
    for (auto& [name, value] : assignments) {
      RETURN_IF_ERROR(vars.SetSessionVariable(conn_id_, name, StringValue(std::move(value))));
    }
    return Status::OK();
  }
  // All comparisons below are with lower-case names, and the registry key is lower case too, so
  // SET SQL_MODE and SET sql_mode reach the same variable.
  std::string name = ToLowerAscii(a.name);
  bool is_default = a.value->Is<ast::DefaultExpr>();
  if (a.scope == ast::SetScope::kUser) {
    if (is_default)
      return Status(ErrorKind::kParse, "Parse error: DEFAULT is no value of a user variable");
    // With false for system_target, a decimal literal stays exact and a bare word is evaluated as
    // an expression instead of being taken as a string.
    ASSIGN_OR_RETURN(VariableValue value, SetValueOf(*a.value, false, params));
    // User variables live beside the session's system variables, under
    // "@name", so that @sql_mode never overwrites sql_mode.
    return vars.SetSessionVariable(conn_id_, "@" + name, std::move(value));
  }
  // These are handed to the executor and not to the registry, so they must be caught before the
  // general path. With GLOBAL scope they go on to the ordinary checks.
  if ((name == "timestamp" || name == "insert_id" || name == "last_insert_id") &&
      a.scope != ast::SetScope::kGlobal) {
    return SetStatementContext(name, a, params);
  }
  if (!IsSystemVariable(name)) {
    return Status(ErrorKind::kUnknownSystemVariable,
                  fmt::format("Unknown system variable '{}'", a.name));
  }
  VariableValue value;
  if (is_default) {
    // The default is read through a fresh context that takes only the port from this session, so
    // that the session's other settings do not pass for defaults. A variable without a value there
    // gives an empty string.
    IntrospectionContext defaults;
    defaults.port = Introspection("").port;
    value = stored::NewVariableValueFromString(SystemVariableValue(defaults, name).value_or(""));
  } else {
    ASSIGN_OR_RETURN(value, SetValueOf(*a.value, true, params));
  }
  ASSIGN_OR_RETURN(value, introspection::CheckSystemVariableValue(
                              name, std::move(value), a.scope == ast::SetScope::kGlobal));
  if (IsConnectionCharsetVariable(name)) {
    ASSIGN_OR_RETURN(value, ConnectionCharsetValue(name, value));
  }
  // The mode is switched before the value is stored, and a failed switch, such as a failed commit,
  // stores nothing. The value is then rebuilt from the new mode, so 'ON' and TRUE are both kept as
  // 1. SET GLOBAL leaves this session's mode alone.
  if (name == "autocommit" && a.scope != ast::SetScope::kGlobal) {
    RETURN_IF_ERROR(SetAutocommit(value));
    value = IntValue(autocommit_ ? 1 : 0);
  }
  if (name == "innodb_lock_wait_timeout" && a.scope != ast::SetScope::kGlobal) {
    // MySQL's range: 1 second to 2^30 seconds.
    if (value.type != VariableType::kInt || value.int_value < 1 ||
        value.int_value > 1073741824) {
      return Status(ErrorKind::kWrongValueForVariable,
                    fmt::format("Variable 'innodb_lock_wait_timeout' can't be set to the value "
                                "of '{}'",
                                value.str));
    }
    // The session keeps the number and the executor gets it at once, so later lock waits of this
    // session use the new bound without reading the registry.
    lock_wait_timeout_s_ = value.int_value;
    exec_->SetLockWaitTimeout(std::chrono::seconds(value.int_value));
  }
  // Both names go through the same check, and so do all scopes, so a level that is not provided
  // cannot be stored globally either.
  if (name == "transaction_isolation" || name == "tx_isolation") {
    ASSIGN_OR_RETURN(value, IsolationLevel(name, value));
  }
  // The value is clamped for every scope, but only a session assignment reaches this session's
  // executor. SET GLOBAL leaves the running session's timeout as it is.
  if (name == "lock_wait_timeout") {
    ASSIGN_OR_RETURN(value, MetadataLockTimeout(value));
    if (a.scope != ast::SetScope::kGlobal) {
      exec_->SetMetadataLockTimeout(std::chrono::seconds(value.int_value));
    }
  }
  if ((name == "net_read_timeout" || name == "net_write_timeout") &&
      a.scope != ast::SetScope::kGlobal) {
    // This session's own bounds on a stalled packet and a client that
    // does not read (1 second to a year).
    if (value.type != VariableType::kInt || value.int_value < 1 || value.int_value > 31536000) {
      return Status(ErrorKind::kWrongValueForVariable,
                    fmt::format("Variable '{}' can't be set to the value of '{}'", name, value.str));
    }
    // The range test above comes first, so the protocol layer gets between 1 and 31536000 seconds
    // and no zero or negative timeout.
    const std::chrono::seconds timeout(value.int_value);
    if (name == "net_read_timeout") {
      proto_.SetPacketReadTimeout(timeout);
    } else {
      proto_.SetWriteTimeout(timeout);
    }
  }
  // Only the range is checked here, for GLOBAL as well; the number takes effect through the stored
  // variable and is not pushed to the executor at this point.
  if (name == "statement_memory_limit" || name == "statement_tmp_file_limit") {
    // Bytes a statement's operators may hold in memory, and in temporary
    // files; 0 lifts the bound.
    if (value.type != VariableType::kInt || value.int_value < 0) {
      return Status(ErrorKind::kWrongValueForVariable,
                    fmt::format("Variable '{}' can't be set to the value of '{}'", name, value.str));
    }
  }
  // This returns at once because the helper does its own scope test, privilege check, clamping and
  // storing.
  if (name == "max_prepared_stmt_count") return SetPreparedStatementLimit(account_, a.scope, value);
  // Privilege is checked after the value, so a bad value is reported before a missing SUPER. The
  // session's own mode and timeouts were skipped above for this scope, so a refusal here leaves
  // them unchanged.
  if (a.scope == ast::SetScope::kGlobal) {
    RETURN_IF_ERROR(CheckSuper(account_));
    return vars.SetGlobalVariable(name, std::move(value));
  }
  return vars.SetSessionVariable(conn_id_, name, std::move(value));
}

namespace {

// A whole number of SET INSERT_ID / SET LAST_INSERT_ID, or nullopt.
std::optional<uint64_t> WholeNumber(const VariableValue& value) {
  // A negative integer gives nullopt: it fails here, and the digit path below excludes integers.
  if (value.type == VariableType::kInt && value.int_value >= 0) {
    return static_cast<uint64_t>(value.int_value);
  }
  // A number past INT64_MAX comes as its digits.
  if (value.type != VariableType::kInt && !value.str.empty() &&
      value.str.find_first_not_of("0123456789") == std::string::npos && value.str.size() <= 20) {
    // The text is digits only by now, which matters because strtoull would also take a sign or
    // leading spaces. Twenty digits are enough for 18446744073709551615, but 99999999999999999999
    // is as long and overflows. That shows only in errno, so it must be cleared first.
    errno = 0;
    char* end = nullptr;
    unsigned long long n = std::strtoull(value.str.c_str(), &end, 10);
    if (errno == 0 && end != nullptr && *end == '\0') return n;
  }
  return std::nullopt;
}

// The microseconds since the epoch of SET TIMESTAMP = <seconds>[.<fraction>]
// (written by the binary log with six digits), or nullopt.
std::optional<int64_t> TimestampMicros(const VariableValue& value) {
  // The bound is tested before the multiplication, which keeps the product well inside int64_t.
  if (value.type == VariableType::kInt) {
    if (value.int_value < 0 || value.int_value > int64_t{32536771199}) return std::nullopt;
    return value.int_value * 1000000;
  }
  std::string_view text = value.str;
  const size_t point = text.find('.');
  // Without a point, find gives npos and substr takes the whole text; "1700000000.25" splits into
  // "1700000000" and "25".
  std::string_view whole = text.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? "" : text.substr(point + 1);
  auto digits = [](std::string_view s) {
    return s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  // The limit of 11 digits keeps the sum below from overflowing before its range is tested. A sign
  // is no digit, so "-1" is refused, as is ".5" with its empty whole part; an empty fraction, as
  // in "5.", counts as zero.
  if (whole.empty() || whole.size() > 11 || !digits(whole) || !digits(fraction)) {
    return std::nullopt;
  }
  int64_t seconds = 0;
  for (char c : whole) seconds = seconds * 10 + (c - '0');
  if (seconds > int64_t{32536771199}) return std::nullopt;
  int64_t micros = 0;
  // The fraction is brought to six digits, filled with zeros or cut without rounding: "25" gives
  // 250000 and "1234567" gives 123456. So "1.25" comes out as 1250000 microseconds.
  for (size_t i = 0; i < 6; ++i) micros = micros * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  return seconds * 1000000 + micros;
}

}  // namespace

// SET TIMESTAMP, SET INSERT_ID and SET LAST_INSERT_ID: the values a replay
// of the binary log gives a statement (its time, its first auto-increment
// value, what it read of LAST_INSERT_ID()). Session-only, as the values
// belong to this session's next statements.
Status Session::SetStatementContext(std::string_view name, const ast::SetAssignment& a,
                                    std::span<const ParamValue> params) {
  const bool is_default = a.value->Is<ast::DefaultExpr>();
  VariableValue value;
  if (!is_default) {
    ASSIGN_OR_RETURN(value, SetValueOf(*a.value, true, params));
  }
  // The value is captured by reference, so the message shows what was computed above.
  auto wrong = [&] {
    return Status(ErrorKind::kWrongValueForVariable,
                  fmt::format("Variable '{}' can't be set to the value of '{}'", name,
                              is_default ? "DEFAULT" : value.str));
  };
  if (name == "timestamp") {
    if (is_default) {
      exec_->SetTimestamp(std::nullopt);
      return Status::OK();
    }
    std::optional<int64_t> micros = TimestampMicros(value);
    if (!micros.has_value()) return wrong();
    // 0 gives the statements the clock again, as DEFAULT does.
    if (*micros == 0) {
      exec_->SetTimestamp(std::nullopt);
    } else {
      exec_->SetTimestamp(platform::WallTime(std::chrono::microseconds(*micros)));
    }
    return Status::OK();
  }
  // DEFAULT stands for 0 for both ids, and passes through the same setters as an explicit 0.
  std::optional<uint64_t> n = is_default ? std::optional<uint64_t>(0) : WholeNumber(value);
  if (!n.has_value()) return wrong();
  // The caller lets in three names and timestamp has returned already, so the other branch is
  // last_insert_id.
  if (name == "insert_id") {
    exec_->SetInsertId(*n);
  } else {
    exec_->SetLastInsertId(*n);
  }
  return Status::OK();
}

// Accepts 0 and 1, booleans, and the words ON, OFF, TRUE and FALSE in any letter case. Other
// numbers such as 2, the string '1' and NULL leave the optional empty and are refused before
// anything changes.
Status Session::SetAutocommit(const VariableValue& value) {
  std::optional<bool> on;
  if (value.type == VariableType::kInt && (value.int_value == 0 || value.int_value == 1)) {
    on = value.int_value == 1;
  } else if (value.type == VariableType::kBool) {
    on = value.bool_value;
  } else if (value.type == VariableType::kString) {
    if (EqualsNoCase(value.str, "ON") || EqualsNoCase(value.str, "TRUE")) on = true;
    if (EqualsNoCase(value.str, "OFF") || EqualsNoCase(value.str, "FALSE")) on = false;
  }
  if (!on) {
    return Status(
        ErrorKind::kWrongValueForVariable,
        fmt::format("Variable 'autocommit' can't be set to the value of '{}'", value.str));
  }
  // The open transaction is committed before the mode changes, so a failed commit returns with
  // autocommit_ as it was.
  if (*on && exec_->InTransaction()) RETURN_IF_ERROR(exec_->CommitTransaction());
  autocommit_ = *on;
  return Status::OK();
}

// Answers the simple forms directly: literals, parameters and variable references. A case that
// breaks out of the switch goes to the executor's evaluator at the end. system_target marks a
// system variable as the target, which changes how decimals and bare words are read.
common::Result<VariableValue> Session::SetValueOf(const ast::Expr& expr, bool system_target,
                                                  std::span<const ParamValue> params) {
  switch (expr.kind()) {
    case ast::ExprKind::kStringLit:
      return StringValue(expr.As<ast::StringLit>()->value);
    case ast::ExprKind::kNullLit:
      return NullValue();
    case ast::ExprKind::kBoolLit:
      // TRUE and FALSE become 1 and 0, so they pass the integer checks of system variables.
      return IntValue(expr.As<ast::BoolLit>()->value ? 1 : 0);
    case ast::ExprKind::kNumberLit: {
      const std::string& n = expr.As<ast::NumberLit>()->value;
      // A user variable keeps a decimal literal exact (1.50 stays 1.50).
      if (!system_target && IsExactDecimal(n)) break;
      if (!IsHex(n)) return stored::NewVariableValueFromString(n);
      break;
    }
    case ast::ExprKind::kUnary: {
      const auto* u = expr.As<ast::UnaryExpr>();
      const auto* n = u->expr->As<ast::NumberLit>();
      // The parser gives -5 as a minus over the literal 5, so the sign is put back in the text and
      // the number is typed as a whole. The exceptions match those for unsigned literals:
      // hexadecimal numbers, and exact decimals for a user variable, go to the evaluator.
      if (u->op == ast::UnaryOp::kNegative && n != nullptr && !IsHex(n->value) &&
          (system_target || !IsExactDecimal(n->value))) {
        return stored::NewVariableValueFromString("-" + n->value);
      }
      break;
    }
    case ast::ExprKind::kParam: {
      uint32_t index = expr.As<ast::ParamExpr>()->index;
      // Guards the index below: a placeholder beyond the bound values, or one in a statement run
      // without parameters, is an error.
      if (index >= params.size()) {
        return Error(ErrorKind::kWrongParamCount, "Incorrect arguments to mysqld_stmt_execute");
      }
      return FromParam(params[index]);
    }
    case ast::ExprKind::kColumnRef: {
      const auto* ref = expr.As<ast::ColumnRef>();
      // The double sign must be tested before the single one, as a name starting with "@@" also
      // starts with "@".
      if (ref->name.starts_with("@@")) {
        bool global = false;
        std::string name = SystemVariableName(ref->name, global);
        if (name.empty()) {
          return Error(ErrorKind::kUnknownSystemVariable,
                       fmt::format("Unknown system variable '{}'", ref->name.substr(2)));
        }
        return ReadSystemVariable(Introspection(""), name, global);
      }
      if (ref->name.starts_with("@")) {
        // The key is built as ApplySetAssignment builds it, "@" and the name in lower case, so
        // @Total and @total are one variable. One that was not set reads as NULL.
        std::string key = "@";
        key += ToLowerAscii(std::string_view(ref->name).substr(1));
        auto value = stored::DefaultVariableManager().GetSessionVariable(conn_id_, key);
        return value ? *value : NullValue();
      }
      // SET sql_mode = TRADITIONAL, SET autocommit = ON: a bare word is
      // the value's name.
      if (system_target && ref->parts.size() == 1) return StringValue(ref->name);
      break;
    }
    default:
      break;
  }
  return exec_->EvaluateSetValue(expr);
}

}  // namespace brenvik::server
