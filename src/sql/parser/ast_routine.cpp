// Renderings of routines, triggers, events and CALL.

#include <array>

#include "sql/parser/ast_ddl.h"
#include "sql/parser/render.h"

namespace brenvik::sql::parser {
namespace {

void WriteIfExists(std::string& out, bool if_exists) {
  if (if_exists) out += "IF EXISTS ";
}

// The body is the statement's own text; an empty one (a node built by
// hand) is written as an empty block so that the rendering stays SQL.
void WriteBody(std::string& out, const std::string& body) {
  out += body.empty() ? "BEGIN END" : body;
}

// `modes` is true for procedures and false for functions, whose parameters take no IN, OUT or
// INOUT in MySQL. The data type is written exactly as stored, while the name goes through
// WriteIdentifier.
void WriteParams(std::string& out, const std::vector<StoredProcParam>& params, bool modes) {
  out.push_back('(');
  JoinList(out, params, [modes](std::string& o, const StoredProcParam& p) {
    if (modes) {
      switch (p.type) {
        case StoredProcParamType::kIn:
          o += "IN ";
          break;
        case StoredProcParamType::kOut:
          o += "OUT ";
          break;
        case StoredProcParamType::kInOut:
          o += "INOUT ";
          break;
      }
    }
    WriteIdentifier(o, p.name);
    o.push_back(' ');
    o += p.data_type;
  });
  out.push_back(')');
}

// Ends with a blank instead of starting with one, because more text follows it in a CREATE
// statement. An empty comment adds nothing, not even the blank.
void WriteComment(std::string& out, const std::string& comment) {
  if (comment.empty()) return;
  out += "COMMENT ";
  WriteStringLiteral(out, comment);
  out.push_back(' ');
}

// Each clause brings its own trailing blank, so the body can follow directly whichever clauses are
// present. With no comment, `deterministic` set and "READS SQL DATA", the result is "DETERMINISTIC
// READS SQL DATA ". A false `deterministic` is left out, as NOT DETERMINISTIC is the default in
// MySQL.
void WriteCharacteristics(std::string& out, const std::string& comment, bool deterministic,
                          const std::string& sql_data_access) {
  WriteComment(out, comment);
  if (deterministic) out += "DETERMINISTIC ";
  if (!sql_data_access.empty()) out += sql_data_access + " ";
}

// Writes the part shared by the CREATE statements here, up to and including the object's name. No
// blank follows the name, so the caller has to start with "(" or a blank. The definer is copied as
// stored, without quoting.
void WriteCreateHead(std::string& out, bool or_replace, const std::string& definer,
                     std::string_view what, bool if_not_exists, const std::string& name) {
  out += "CREATE ";
  if (or_replace) out += "OR REPLACE ";
  if (!definer.empty()) out += "DEFINER = " + definer + " ";
  out += what;
  out.push_back(' ');
  if (if_not_exists) out += "IF NOT EXISTS ";
  // `what` is not only printed but also picks the name writer, so these words must match the
  // callers' spelling exactly.
  if (what == "PROCEDURE" || what == "FUNCTION") {
    WriteRoutineName(out, name);
  } else {
    WriteJoinedName(out, name);
  }
}

// Only these two exact spellings are written; other text, including an empty string, leaves the
// clause out.
void WriteOnCompletion(std::string& out, const std::string& on_completion) {
  if (on_completion == "PRESERVE" || on_completion == "NOT PRESERVE") {
    out += " ON COMPLETION " + on_completion;
  }
}

// Translates stored status words into the grammar's keywords, for example "SLAVESIDE_DISABLED"
// into DISABLE ON SLAVE. The comparisons cover the whole string, so at most one of them applies,
// and an unknown status writes nothing.
void WriteStatusAndComment(std::string& out, const std::string& status,
                           const std::string& comment) {
  if (status == "ENABLED") out += " ENABLE";
  if (status == "DISABLED") out += " DISABLE";
  if (status == "SLAVESIDE_DISABLED") out += " DISABLE ON SLAVE";
  if (!comment.empty()) {
    out += " COMMENT ";
    WriteStringLiteral(out, comment);
  }
}

// Clauses here start with a blank, the reverse of WriteCharacteristics, because the statement may
// end after any of them. Those without a value are left out, so a bare "ALTER PROCEDURE name" is
// possible.
void WriteAlterRoutine(std::string& out, std::string_view what, const std::string& name,
                       const std::string& comment, const std::string& sql_data_access,
                       const std::string& sql_security) {
  out += "ALTER ";
  out += what;
  out.push_back(' ');
  WriteRoutineName(out, name);
  if (!comment.empty()) {
    out += " COMMENT ";
    WriteStringLiteral(out, comment);
  }
  if (!sql_data_access.empty()) out += " " + sql_data_access;
  if (sql_security == "DEFINER" || sql_security == "INVOKER") {
    out += " SQL SECURITY " + sql_security;
  }
}

}  // namespace

void CreateProcedureStatement::Render(std::string& out) const {
  WriteCreateHead(out, or_replace, definer, "PROCEDURE", if_not_exists, name);
  WriteParams(out, params, true);
  // Separates the parameter list from the first characteristic, or from the body when there are
  // none.
  out.push_back(' ');
  WriteCharacteristics(out, comment, deterministic, sql_data_access);
  WriteBody(out, body);
}

void CreateFunctionStatement::Render(std::string& out) const {
  WriteCreateHead(out, or_replace, definer, "FUNCTION", if_not_exists, name);
  WriteParams(out, params, false);
  out += " RETURNS " + return_type + " ";
  WriteCharacteristics(out, comment, deterministic, sql_data_access);
  WriteBody(out, body);
}

void DropProcedureStatement::Render(std::string& out) const {
  out += "DROP PROCEDURE ";
  WriteIfExists(out, if_exists);
  WriteRoutineName(out, name);
}

void DropFunctionStatement::Render(std::string& out) const {
  out += "DROP FUNCTION ";
  WriteIfExists(out, if_exists);
  WriteRoutineName(out, name);
}

void CreateTriggerStatement::Render(std::string& out) const {
  WriteCreateHead(out, or_replace, definer, "TRIGGER", false, name);
  // Anything other than kAfter is written as BEFORE.
  out += timing == TriggerTiming::kAfter ? " AFTER " : " BEFORE ";
  constexpr std::array<std::string_view, 3> kEvents = {"INSERT", "UPDATE", "DELETE"};
  // The event's numeric value is the index, so kEvents must keep the order of the enum. A value
  // past the end falls back to INSERT.
  auto e = static_cast<size_t>(event);
  out += e < kEvents.size() ? kEvents[e] : kEvents[0];
  out += " ON ";
  WriteJoinedName(out, table_name);
  out += " FOR EACH ROW ";
  WriteBody(out, body);
}

void DropTriggerStatement::Render(std::string& out) const {
  out += "DROP TRIGGER ";
  WriteIfExists(out, if_exists);
  WriteJoinedName(out, name);
}

void CreateEventStatement::Render(std::string& out) const {
  WriteCreateHead(out, or_replace, definer, "EVENT", if_not_exists, name);
  // The schedule is stored as SQL text and copied unchanged.
  out += " ON SCHEDULE " + schedule;
  // MySQL's grammar fixes the order of these clauses: completion, status, comment, then DO.
  WriteOnCompletion(out, on_completion);
  WriteStatusAndComment(out, status, comment);
  out += " DO ";
  WriteBody(out, do_body);
}

// Clauses are written only when their field holds something, since ALTER EVENT leaves unmentioned
// properties as they are.
void AlterEventStatement::Render(std::string& out) const {
  out += "ALTER EVENT ";
  WriteJoinedName(out, name);
  if (!schedule.empty()) out += " ON SCHEDULE " + schedule;
  WriteOnCompletion(out, on_completion);
  // The new name belongs between ON COMPLETION and the status in the grammar, which is why the
  // shared helpers are called separately around it.
  if (!rename_to.empty()) {
    out += " RENAME TO ";
    WriteJoinedName(out, rename_to);
  }
  WriteStatusAndComment(out, status, comment);
  if (!do_body.empty()) out += " DO " + do_body;
}

void DropEventStatement::Render(std::string& out) const {
  out += "DROP EVENT ";
  WriteIfExists(out, if_exists);
  WriteJoinedName(out, name);
}

void AlterProcedureStatement::Render(std::string& out) const {
  WriteAlterRoutine(out, "PROCEDURE", name, comment, sql_data_access, sql_security);
}
void AlterFunctionStatement::Render(std::string& out) const {
  WriteAlterRoutine(out, "FUNCTION", name, comment, sql_data_access, sql_security);
}
// One node type covers both routine kinds, and `is_function` picks the keyword.
void AlterRoutineStatement::Render(std::string& out) const {
  WriteAlterRoutine(out, is_function ? "FUNCTION" : "PROCEDURE", name, comment, sql_data_access,
                    "");
}

void CallStatement::Render(std::string& out) const {
  out += "CALL ";
  WriteRoutineName(out, proc_name);
  // The parentheses are written even without arguments, so a call with none becomes "CALL name()".
  out.push_back('(');
  JoinList(out, args, [](std::string& o, const ExprPtr& e) {
    if (e) e->Render(o);
  });
  out.push_back(')');
}

}  // namespace brenvik::sql::parser
