/*
 * Rebuilds the CREATE statement of a stored routine or trigger from its record. The two
 * CreateStatementOf overloads join the pieces: DefinerClause supplies the optional definer, names
 * go through QuoteIdentifier, and a routine's comment through QuoteText. Data types and bodies are
 * inserted as stored, so they must already be valid SQL. The database name is not written.
 */
#include "routines/routine.h"

#include <fmt/format.h>

namespace brenvik::routines {

std::string_view KindWord(RoutineKind kind) {
  return kind == RoutineKind::kProcedure ? "PROCEDURE" : "FUNCTION";
}

std::string_view TimingWord(TriggerTiming timing) {
  return timing == TriggerTiming::kAfter ? "AFTER" : "BEFORE";
}

std::string_view EventWord(TriggerEvent event) {
  switch (event) {
    case TriggerEvent::kUpdate: return "UPDATE";
    case TriggerEvent::kDelete: return "DELETE";
    default: return "INSERT";
  }
}

std::string QuoteIdentifier(std::string_view name) {
  std::string out = "`";
  for (char c : name) {
    if (c == '`') out += '`';
    out += c;
  }
  return out + "`";
}

namespace {

std::string QuoteText(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // Backslashes are doubled too, because MySQL's string literals treat them as escapes by
    // default: it's becomes 'it''s'.
    if (c == '\'' || c == '\\') out += c;
    out += c;
  }
  return out + "'";
}

std::string_view ModeWord(ParamMode mode) {
  switch (mode) {
    case ParamMode::kOut: return "OUT ";
    case ParamMode::kInOut: return "INOUT ";
    default: return "IN ";
  }
}

}  // namespace

std::string DefinerClause(std::string_view definer) {
  if (definer.empty()) return "";
  // The last '@' splits user from host, so a user name may contain one: a@b@h gives `a@b`@`h`.
  const size_t at = definer.rfind('@');
  std::string out = "DEFINER=";
  out += QuoteIdentifier(definer.substr(0, at));
  out += '@';
  // Without an '@' the whole text is the user and the host is `%`. The test is needed because npos
  // + 1 wraps to 0 and would repeat the whole text as the host.
  out += at == std::string_view::npos ? std::string("`%`") : QuoteIdentifier(definer.substr(at + 1));
  out += ' ';
  return out;
}

std::string CreateStatementOf(const StoredRoutine& r) {
  const bool function = r.kind != RoutineKind::kProcedure;
  std::string out = fmt::format("CREATE {}{} {}(", DefinerClause(r.definer), KindWord(r.kind),
                                QuoteIdentifier(r.name));
  for (size_t i = 0; i < r.params.size(); ++i) {
    if (i > 0) out += ", ";
    // Function parameters take no IN, OUT or INOUT word in CREATE FUNCTION, so the mode is written
    // for procedures only.
    if (!function) out += ModeWord(r.params[i].mode);
    out += QuoteIdentifier(r.params[i].name) + " " + r.params[i].data_type;
  }
  out += ")";
  if (function) out += " RETURNS " + r.return_type;
  if (r.deterministic) out += "\n    DETERMINISTIC";
  if (!r.sql_data_access.empty()) out += "\n    " + r.sql_data_access;
  // Every routine runs with its caller's rights, whatever its CREATE
  // asked: said so, a dump loaded elsewhere keeps the same access.
  out += "\n    SQL SECURITY INVOKER";
  if (!r.comment.empty()) out += "\n    COMMENT " + QuoteText(r.comment);
  out += "\n" + r.body;
  return out;
}

std::string CreateStatementOf(const Trigger& t) {
  // DefinerClause ends in a space or is empty, so TRIGGER follows it directly. The trigger's
  // enabled flag and comment are not part of the statement.
  return fmt::format("CREATE {}TRIGGER {} {} {} ON {} FOR EACH ROW {}", DefinerClause(t.definer),
                     QuoteIdentifier(t.name),
                     TimingWord(t.timing), EventWord(t.event), QuoteIdentifier(t.table_name),
                     t.body);
}

}  // namespace brenvik::routines
