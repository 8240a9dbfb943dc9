/*
 * Turns the text of a stored routine, trigger or event body into checked statements, so that a bad
 * body is refused before it runs. SplitBody lexes the text and cuts it into token ranges, and the
 * three public functions all work on those ranges. CompileBody passes them in order through a
 * Compiler, which builds the steps and remembers the names declared so far, so a statement sees
 * only what precedes it. CheckBodySyntax builds nothing and lets through the control-flow forms
 * that CompileBody refuses. CheckTriggerBody calls it first, then checks OLD and NEW references on
 * the tokens and looks for SELECTs that would return rows.
 */
#include "sql/executor/interpreter/body.h"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "common/ascii.h"
#include "sql/expr/datum.h"
#include "sql/parser/lexer.h"
#include "sql/parser/parser.h"

namespace brenvik::sql::executor::interpreter {

using common::Error;
using common::ErrorKind;
using common::Result;
using common::Status;
using routines::RoutineKind;
using routines::RoutineParam;
using routines::StoredRoutine;
namespace p = sql::parser;
using sql::expr::Value;
using sql::parser::Token;
using sql::parser::TokenType;

namespace {

// Gives a plain Status; functions that return a Result wrap it in Error.
Status Refuse(std::string_view what) {
  return Status(ErrorKind::kUnsupported,
                fmt::format("This version doesn't yet support '{}'", what));
}

// The lexer may class a word as keyword or identifier, so both count, in either letter case. A
// back-quoted identifier never does: `end` in back quotes stays a name and cannot close a block.
bool IsWord(const Token& t, std::string_view word) {
  return (t.type == TokenType::kKeyword || (t.type == TokenType::kIdentifier && !t.back_quoted)) &&
         common::EqualsIgnoreCase(t.literal, word);
}

// The body's tokens and the statements between its semicolons.
struct Split {
  // Token begin and end are offsets into the body, which lets callers cut out a statement's
  // original text.
  std::vector<Token> tokens;
  // Indexes into `tokens`. The ranges hold at least one token each, so front() and back() of one
  // are valid.
  std::vector<std::pair<size_t, size_t>> statements;  // token ranges [first, last)
  bool compound = false;  // [label:] BEGIN ... END
};

// Lexes the whole body first, then narrows [first, last) to the statements. It knows nothing of
// nesting: a semicolon inside an inner block or an IF also ends a range. Each caller creates the
// lexer itself and keeps it in scope while it uses the tokens.
Result<Split> SplitBody(std::string_view body, p::Lexer& lexer) {
  Split out;
  for (;;) {
    Token t = lexer.NextToken();
    if (t.type == TokenType::kError) {
      return Error(ErrorKind::kParse, "the routine body does not read as SQL near '" +
                                          std::string(body.substr(t.begin, 40)) + "'");
    }
    if (t.type == TokenType::kEOF) break;
    out.tokens.push_back(t);
  }
  size_t first = 0;
  size_t last = out.tokens.size();
  while (last > first && out.tokens[last - 1].type == TokenType::kSemicolon) --last;
  // [label:] BEGIN ... END [label]: the statements lie between BEGIN and END.
  size_t begin = first;
  std::string_view label;
  // A label is only noted here. It is accepted if BEGIN follows, and refused below before any
  // other statement.
  if (last - first >= 2 && out.tokens[first].type == TokenType::kIdentifier &&
      out.tokens[first + 1].type == TokenType::kColon) {
    label = out.tokens[first].literal;
    begin = first + 2;
  }
  // BEGIN WORK starts a transaction rather than a block, so it stays an ordinary statement and
  // needs no END.
  if (begin < last && IsWord(out.tokens[begin], "BEGIN") &&
      !(begin + 1 < last && IsWord(out.tokens[begin + 1], "WORK"))) {
    size_t end = last;
    // The closing label is optional but must match the opening one. In "a: BEGIN END a" the tokens
    // are a, :, BEGIN, END, a; `end` drops from 5 to 4 and token 3 is the END looked for. With
    // another name at the end, that name stands where END is expected and the body is refused.
    if (!label.empty() && end > begin + 1 && out.tokens[end - 1].type == TokenType::kIdentifier &&
        common::EqualsIgnoreCase(out.tokens[end - 1].literal, label)) {
      --end;
    }
    // A lone BEGIN has end equal to begin + 1 and fails here, so BEGIN cannot be taken for its own
    // END. "BEGIN END" passes with an empty range and no statements.
    if (end <= begin + 1 || !IsWord(out.tokens[end - 1], "END")) {
      return Error(ErrorKind::kParse, "expected END to close the routine body");
    }
    first = begin + 1;
    last = end - 1;
    out.compound = true;
  } else if (!label.empty()) {
    return Error(Refuse("labels in stored routines"));
  }
  size_t start = first;
  // The loop runs one past the final token so that a last statement without a semicolon is closed
  // too. Empty statements are dropped: for "BEGIN SET a = 1;; SET b = 2; END" the ranges are [1,
  // 5) and [7, 11), and the second semicolon, at 6, adds nothing because start is already 6.
  for (size_t i = first; i <= last; ++i) {
    if (i == last || out.tokens[i].type == TokenType::kSemicolon) {
      if (i > start) out.statements.push_back({start, i});
      start = i + 1;
    }
  }
  return out;
}

// The expression of `text`, parsed as the item of "SELECT <text>".
Result<std::pair<std::shared_ptr<const p::Statement>, const p::Expr*>> ParseExpression(
    std::string_view text) {
  // The statement parser is reused by making the text a select list. The checks below then reject
  // input that is more than one plain item, such as "1, 2" (two columns), "a FROM t" or "1 x" (an
  // alias).
  ASSIGN_OR_RETURN(p::StatementPtr parsed, p::ParseSQL("SELECT " + std::string(text)));
  const auto* select = parsed->As<p::SelectStatement>();
  const p::AliasedExpr* item = nullptr;
  if (select != nullptr && select->columns.size() == 1 && select->from.empty() &&
      select->into.empty() && select->where == nullptr) {
    item = select->columns[0]->As<p::AliasedExpr>();
  }
  if (item == nullptr || !item->alias.empty()) {
    return Error(ErrorKind::kParse, "expected one expression, got '" + std::string(text) + "'");
  }
  // The raw pointer is taken before the tree's ownership moves. It points into that tree, so
  // whoever keeps the expression must keep the returned statement as well.
  const p::Expr* expr = item->expr.get();
  return std::pair{std::shared_ptr<const p::Statement>(std::move(parsed)), expr};
}

// Compiles one routine. The name lists below grow as the statements are read, so an instance
// serves a single Run and the statements must be taken in body order.
class Compiler {
 public:
  explicit Compiler(const StoredRoutine& routine) : routine_(routine) {
    // Parameters count as assignable locals but are left out of declared_, which is what lets a
    // DECLARE in the body reuse a parameter's name.
    for (const RoutineParam& param : routine.params) {
      Declare(param.name);
      types_.emplace_back(common::ToLowerAscii(param.name), param.data_type);
    }
  }

  Result<BodyProgram> Run() {
    p::Lexer lexer(routine_.body);
    ASSIGN_OR_RETURN(Split split, SplitBody(routine_.body, lexer));
    BodyProgram program;
    for (auto [first, last] : split.statements) {
      const std::vector<Token>& t = split.tokens;
      std::span<const Token> tokens(t.data() + first, last - first);
      // Cuts the statement from the body by token offsets, without its semicolon or surrounding
      // blanks. In "BEGIN SET a = 1 ; END" the tokens run from 6 to 15, giving the nine characters
      // "SET a = 1".
      std::string_view text = std::string_view(routine_.body)
                                  .substr(tokens.front().begin,
                                          tokens.back().end - tokens.front().begin);
      ASSIGN_OR_RETURN(BodyStep step, Step(tokens, text));
      // `text` is a view into the routine's body; the step takes its own copy.
      step.text.assign(text);
      program.steps.push_back(std::move(step));
    }
    // A function whose compound body holds no RETURN could never return a
    // value (a single statement that is no RETURN does not read as one).
    if (function() && std::ranges::none_of(program.steps, [](const BodyStep& st) {
          return st.kind == BodyStep::Kind::kReturn;
        })) {
      // A function body of just "SET @a = 1" gets the syntax error, while the same statement
      // between BEGIN and END gets kFunctionWithoutReturn.
      if (!split.compound) {
        return Error(ErrorKind::kParse,
                     "You have an error in your SQL syntax: a function's body of one statement "
                     "is a RETURN");
      }
      return Error(ErrorKind::kFunctionWithoutReturn,
                   fmt::format("No RETURN found in FUNCTION {}.{}", routine_.db_name,
                               routine_.name));
    }
    return program;
  }

 private:
  // Any kind other than a procedure follows the function rules: it needs a RETURN and may not
  // return a result set.
  bool function() const { return routine_.kind != RoutineKind::kProcedure; }
  void Declare(std::string_view name) { locals_.push_back(common::ToLowerAscii(name)); }
  bool IsLocal(std::string_view name) const {
    const std::string key = common::ToLowerAscii(name);
    for (const std::string& l : locals_) {
      if (l == key) return true;
    }
    return false;
  }

  // Picks the reader by the leading tokens. `text` must start at the first token, because offsets
  // into it are computed from that token's begin. Forms the interpreter does not run are caught
  // before the parser sees them, so the error names the form.
  Result<BodyStep> Step(std::span<const Token> tokens, std::string_view text) {
    const Token& head = tokens.front();
    if (tokens.size() >= 2 && head.type == TokenType::kIdentifier &&
        tokens[1].type == TokenType::kColon) {
      return Error(Refuse("labels in stored routines"));
    }
    static constexpr std::string_view kControl[] = {
        "IF",    "CASE",  "WHILE", "LOOP",   "REPEAT",   "LEAVE", "ITERATE",
        "OPEN",  "FETCH", "CLOSE", "SIGNAL", "RESIGNAL", "GET"};
    for (std::string_view word : kControl) {
      if (IsWord(head, word)) return Error(Refuse(fmt::format("{} in stored routines", word)));
    }
    // Inside a body BEGIN opens a block (START TRANSACTION begins one).
    if ((IsWord(head, "BEGIN") && !(tokens.size() == 2 && IsWord(tokens[1], "WORK"))) ||
        IsWord(head, "END")) {
      return Error(Refuse("nested BEGIN ... END blocks in stored routines"));
    }
    if (IsWord(head, "DECLARE")) return DeclareStep(tokens, text);
    if (IsWord(head, "RETURN")) {
      if (!function()) return Error(ErrorKind::kParse, "RETURN is only allowed in a FUNCTION");
      BodyStep step;
      step.kind = BodyStep::Kind::kReturn;
      // The expression starts at the second token: in "RETURN  a + 1" that is offset 8. A bare
      // RETURN takes the offset past the end, which leaves an empty rest and the error below.
      std::string_view rest = text.substr(tokens.size() > 1 ? tokens[1].begin - head.begin : text.size());
      if (rest.empty()) return Error(ErrorKind::kParse, "expected expression after RETURN");
      ASSIGN_OR_RETURN(auto parsed, ParseExpression(rest));
      step.holder = std::move(parsed.first);
      step.expr = parsed.second;
      return step;
    }
    ASSIGN_OR_RETURN(p::StatementPtr parsed, p::ParseSQL(text));
    return StatementStep(std::move(parsed));
  }

  // Reads names, then a type, then an optional DEFAULT. For "DECLARE a, b INT DEFAULT 0" the names
  // are a and b, i stops at 4 on INT, type_end is 5, and the expression is cut from token 6.
  Result<BodyStep> DeclareStep(std::span<const Token> tokens, std::string_view text) {
    BodyStep step;
    step.kind = BodyStep::Kind::kDeclare;
    size_t i = 1;
    // Tested before the name loop, which accepts keywords and would take CONTINUE or EXIT for a
    // variable name.
    if (i < tokens.size() &&
        (IsWord(tokens[i], "CONTINUE") || IsWord(tokens[i], "EXIT") || IsWord(tokens[i], "UNDO"))) {
      return Error(Refuse("DECLARE ... HANDLER in stored routines"));
    }
    for (;;) {
      if (i >= tokens.size() ||
          (tokens[i].type != TokenType::kIdentifier && tokens[i].type != TokenType::kKeyword)) {
        return Error(ErrorKind::kParse, "expected a variable name after DECLARE");
      }
      // The name keeps its spelling in the step; comparisons use a lower-cased copy.
      step.names.emplace_back(tokens[i].literal);
      ++i;
      if (i < tokens.size() && tokens[i].type == TokenType::kComma) {
        ++i;
        continue;
      }
      break;
    }
    // CURSOR and CONDITION follow the name, so they can be told from a type only once the names
    // have been read.
    if (i < tokens.size() && IsWord(tokens[i], "CURSOR")) {
      return Error(Refuse("cursors in stored routines"));
    }
    if (i < tokens.size() && IsWord(tokens[i], "CONDITION")) {
      return Error(Refuse("DECLARE ... CONDITION in stored routines"));
    }
    // All tokens up to DEFAULT belong to the type, so "DECIMAL(10, 2) UNSIGNED" is kept whole, as
    // written. Its meaning is not checked here.
    size_t type_end = i;
    while (type_end < tokens.size() && !IsWord(tokens[type_end], "DEFAULT")) ++type_end;
    if (type_end == i) return Error(ErrorKind::kParse, "expected a type in DECLARE");
    const size_t base = tokens.front().begin;
    step.type.assign(text.substr(tokens[i].begin - base, tokens[type_end - 1].end - tokens[i].begin));
    if (type_end < tokens.size()) {
      if (type_end + 1 >= tokens.size()) return Error(ErrorKind::kParse, "expected a value after DEFAULT");
      // One expression serves all the names of the DECLARE. It is parsed before they are
      // registered, so a bad DEFAULT declares nothing.
      ASSIGN_OR_RETURN(auto parsed, ParseExpression(text.substr(tokens[type_end + 1].begin - base)));
      step.holder = std::move(parsed.first);
      step.expr = parsed.second;
    }
    // One block declares a name once (a parameter of the name may be
    // hidden by it).
    for (const std::string& name : step.names) {
      const std::string key = common::ToLowerAscii(name);
      // Names are registered inside this loop, so "DECLARE a, A INT" also fails, on its second
      // name.
      if (std::ranges::find(declared_, key) != declared_.end()) {
        return Error(ErrorKind::kDuplicateVariable, fmt::format("Duplicate variable: {}", name));
      }
      declared_.push_back(key);
      types_.emplace_back(key, step.type);
      Declare(name);
    }
    return step;
  }

  // Takes ownership of the parsed tree, checks it by kind, and stores it as const at the end. Any
  // change to the tree has to happen before that.
  Result<BodyStep> StatementStep(p::StatementPtr parsed) {
    using K = p::StatementKind;
    BodyStep step;
    switch (parsed->kind()) {
      case K::kCreateProcedure:
      case K::kCreateFunction:
      case K::kCreateTrigger:
      case K::kCreateEvent:
        return Error(ErrorKind::kRoutineInRoutine,
                     fmt::format("Can't create a {} from within another stored routine",
                                 parsed->kind() == K::kCreateProcedure  ? "PROCEDURE"
                                 : parsed->kind() == K::kCreateFunction ? "FUNCTION"
                                 : parsed->kind() == K::kCreateTrigger  ? "TRIGGER"
                                                                        : "EVENT"));
      case K::kShow:
        return Error(Refuse("SHOW in stored routines"));
      case K::kSet: {
        const auto* set = parsed->As<p::SetStatement>();
        // USE arrives as a SetStatement with a flag, so it must be refused before its assignments
        // are looked at.
        if (set->is_use) return Error(Refuse("USE in stored routines"));
        for (const p::SetAssignment& a : set->assignments) {
          if (a.kind != p::SetAssignmentKind::kVariable) {
            return Error(Refuse("SET NAMES and SET CHARACTER SET in stored routines"));
          }
          // User variables need no declaration. A bare name must be a parameter or an earlier
          // DECLARE; otherwise it is taken for a system variable, so "SET x = 1" without a
          // declared x is refused, as is any other scope.
          if (a.scope == p::SetScope::kUser) continue;
          if (a.scope != p::SetScope::kNone || !IsLocal(a.name)) {
            return Error(Refuse(fmt::format("SET of system variable {} in stored routines", a.name)));
          }
        }
        step.kind = BodyStep::Kind::kSet;
        break;
      }
      case K::kSelect: {
        auto* select = static_cast<p::SelectStatement*>(parsed.get());
        // Runs before the INTO split, so SELECTs with and without INTO are both checked.
        RETURN_IF_ERROR(CheckLimitVariables(*select));
        if (select->into.empty()) {
          if (function()) {
            return Error(ErrorKind::kResultSetInFunction,
                         "Not allowed to return a result set from a function");
          }
          // A procedure's SELECT without INTO returns its rows to the
          // caller of CALL: the executor runs it as any statement.
          step.kind = BodyStep::Kind::kStatement;
          break;
        }
        for (const p::ExprPtr& target : select->into) {
          const auto* ref = target->As<p::ColumnRef>();
          // "@@" must be ruled out first, since such a name also starts with "@" and would pass as
          // a user variable. With a declared, the targets a and @u pass, while @@v, t.c and an
          // undeclared b fail.
          if (ref == nullptr || ref->parts.size() > 1 || ref->name.starts_with("@@") ||
              (!ref->name.starts_with("@") && !IsLocal(ref->name))) {
            return Error(ErrorKind::kUndeclaredVariable,
                         "Undeclared variable: " + target->String());
          }
          // Targets keep the order in which INTO lists them.
          step.names.push_back(ref->name);
        }
        // The tree is ours until it is shared below: the executor runs the
        // SELECT itself and the interpreter assigns its row.
        select->into.clear();
        step.kind = BodyStep::Kind::kSelectInto;
        break;
      }
      default:
        step.kind = BodyStep::Kind::kStatement;
        break;
    }
    step.statement = std::shared_ptr<const p::Statement>(std::move(parsed));
    return step;
  }

  // LIMIT takes a variable of an integer type only: any other could not
  // say how many rows (1691).
  Status CheckLimitVariables(const p::SelectStatement& select) const {
    if (select.limit == nullptr) return Status::OK();
    // Either part may be null, as when no OFFSET is given. Literals and user variables are
    // skipped, and a name found in no declaration passes unchecked.
    for (const p::ExprPtr* e : {&select.limit->count, &select.limit->offset}) {
      const auto* ref = *e == nullptr ? nullptr : (*e)->As<p::ColumnRef>();
      if (ref == nullptr || ref->name.starts_with("@")) continue;
      const std::string key = common::ToLowerAscii(ref->name);
      // Searched from the newest entry, so a local hides a parameter of the same name. With
      // parameter n VARCHAR(10) and a later DECLARE n INT, the INT is found first and LIMIT n is
      // accepted.
      for (auto it = types_.rbegin(); it != types_.rend(); ++it) {
        if (it->first != key) continue;
        if (!IsIntegerType(it->second)) {
          return Status(ErrorKind::kLimitVariableType,
                        "A variable of a non-integer based type in LIMIT clause");
        }
        break;
      }
    }
    return Status::OK();
  }

  // Compares only the first word of the type, up to a space or parenthesis: "bigint(20) unsigned"
  // becomes BIGINT and passes, "DECIMAL(10,2)" becomes DECIMAL and does not.
  static bool IsIntegerType(std::string_view type) {
    size_t end = 0;
    while (end < type.size() && type[end] != '(' && type[end] != ' ') ++end;
    const std::string word = common::ToUpperAscii(type.substr(0, end));
    for (std::string_view w : {"TINYINT", "SMALLINT", "MEDIUMINT", "INT", "INTEGER", "BIGINT",
                               "INT1", "INT2", "INT3", "INT4", "INT8", "BOOL", "BOOLEAN"}) {
      if (word == w) return true;
    }
    return false;
  }

  // Held by reference, so the routine must outlive the Compiler.
  const StoredRoutine& routine_;
  std::vector<std::string> declared_;  // lower-cased names DECLAREd so far
  // Lower-cased names that SET and INTO may assign: the parameters, then the DECLAREd variables. A
  // name can stand here twice when a local hides a parameter, which does not matter for a
  // membership test.
  std::vector<std::string> locals_;
  // Each parameter and local, lower-cased, with its declared type, in the
  // order declared.
  std::vector<std::pair<std::string, std::string>> types_;
};

}  // namespace

// A fresh Compiler per call keeps one routine's names from being visible in the next.
Result<BodyProgram> CompileBody(const StoredRoutine& routine) { return Compiler(routine).Run(); }

Status CheckBodySyntax(std::string_view body) {
  p::Lexer lexer(body);
  ASSIGN_OR_RETURN(Split split, SplitBody(body, lexer));
  // Covers empty text, lone semicolons and "BEGIN END" alike.
  if (split.statements.empty()) return Status(ErrorKind::kParse, "the body holds no statement");
  // The words that begin a statement only a compound body has: read by
  // the interpreter's own rules, not by the statement parser.
  static constexpr std::string_view kCompound[] = {
      "IF",    "ELSEIF", "ELSE",   "CASE",     "WHEN", "WHILE",  "LOOP",    "REPEAT",
      "UNTIL", "LEAVE",  "ITERATE", "OPEN",    "FETCH", "CLOSE", "SIGNAL",  "RESIGNAL",
      "GET",   "DECLARE", "RETURN", "BEGIN",   "END"};
  // Ranges are cut at every semicolon, so "IF a THEN SET b = 1; END IF" arrives as two pieces,
  // headed by IF and END. Neither would parse alone, which is why both words are in the list
  // above.
  for (auto [first, last] : split.statements) {
    const Token& head = split.tokens[first];
    if (last - first >= 2 && head.type == TokenType::kIdentifier &&
        split.tokens[first + 1].type == TokenType::kColon) {
      continue;  // a labelled block or loop
    }
    bool compound = false;
    for (std::string_view word : kCompound) compound = compound || IsWord(head, word);
    if (compound) continue;
    const Token& tail = split.tokens[last - 1];
    Result<p::StatementPtr> parsed = p::ParseSQL(body.substr(head.begin, tail.end - head.begin));
    if (!parsed.has_value()) return parsed.error();
  }
  return Status::OK();
}

namespace {

// One OLD.col or NEW.col of a trigger body, checked where it stands:
// `target` when a SET assigns to it.
Status CheckRowReference(const Token& row, const Token& column, bool target,
                         const TriggerShape& shape) {
  // The caller passes only OLD or NEW as `row`, so whatever is not OLD is NEW. For an UPDATE
  // neither insert nor del is set and both rows exist.
  const bool old_row = IsWord(row, "OLD");
  // Tested before the row's existence: "SET OLD.a = 1" in an INSERT trigger reports the forbidden
  // change, not the missing row.
  if (target && old_row) {
    return Status(ErrorKind::kTriggerCantChangeRow, "Updating of OLD row is not allowed in trigger");
  }
  if (old_row && shape.insert) {
    return Status(ErrorKind::kTriggerNoSuchRow, "There is no OLD row in on INSERT trigger");
  }
  if (!old_row && shape.del) {
    return Status(ErrorKind::kTriggerNoSuchRow, "There is no NEW row in on DELETE trigger");
  }
  // Reading NEW in an AFTER trigger stays allowed; only assigning to it fails.
  if (target && shape.after) {
    return Status(ErrorKind::kTriggerCantChangeRow,
                  "Updating of NEW row is not allowed in after trigger");
  }
  // Column names match in any letter case. The check comes last, so a wrong row is reported ahead
  // of an unknown column.
  for (const std::string& c : shape.columns) {
    if (common::EqualsIgnoreCase(c, column.literal)) return Status::OK();
  }
  return Status(ErrorKind::kUnknownColumn, fmt::format("Unknown column '{}' in '{}'",
                                                       column.literal, old_row ? "OLD" : "NEW"));
}

// The OLD.col and NEW.col of one statement of a trigger body.
Status CheckRowReferences(std::span<const Token> t, const TriggerShape& shape) {
  const bool set = !t.empty() && IsWord(t[0], "SET");
  // Tells a comma between SET assignments from one between function arguments.
  int depth = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].type == TokenType::kLeftParen) ++depth;
    if (t[i].type == TokenType::kRightParen) --depth;
    if (i + 2 >= t.size() || t[i].back_quoted || t[i + 1].type != TokenType::kDot ||
        !(IsWord(t[i], "OLD") || IsWord(t[i], "NEW"))) {
      continue;
    }
    // A row reference follows no dot itself (db.NEW.x is a column of a
    // table named NEW).
    if (i > 0 && t[i - 1].type == TokenType::kDot) continue;
    const Token& column = t[i + 2];
    // Something other than a name after the dot is no column reference and is passed over.
    if (column.type != TokenType::kIdentifier && column.type != TokenType::kKeyword) continue;
    // SET's targets stand first or after a comma outside parentheses, with
    // "=" or ":=" after them.
    const bool starts = i == 1 || (i > 1 && depth == 0 && t[i - 1].type == TokenType::kComma);
    // Position and operator are both needed. In "SET x = NEW.a = 1" the "=" after NEW.a compares,
    // and NEW.a follows no comma, so it is a read. In "SET NEW.a = f(1, NEW.b = 2)" NEW.a is a
    // target, but NEW.b stands at depth 1 and is a read.
    const bool assigned = i + 3 < t.size() && (t[i + 3].type == TokenType::kEquals ||
                                               t[i + 3].type == TokenType::kAssign);
    RETURN_IF_ERROR(CheckRowReference(t[i], column, set && starts && assigned, shape));
  }
  return Status::OK();
}

}  // namespace

Status CheckTriggerBody(std::string_view body, const TriggerShape& shape) {
  // Syntax errors are reported ahead of trigger rules. Only a Status comes back, so the body is
  // lexed and split again below.
  RETURN_IF_ERROR(CheckBodySyntax(body));
  p::Lexer lexer(body);
  ASSIGN_OR_RETURN(Split split, SplitBody(body, lexer));
  for (auto [first, last] : split.statements) {
    std::span<const Token> tokens(split.tokens.data() + first, last - first);
    RETURN_IF_ERROR(CheckRowReferences(tokens, shape));
    // A query can begin with SELECT, WITH or an opening parenthesis; other statements need no
    // parse here.
    if (!IsWord(tokens.front(), "SELECT") && !IsWord(tokens.front(), "WITH") &&
        tokens.front().type != TokenType::kLeftParen) {
      continue;
    }
    const Token& tail = tokens.back();
    Result<p::StatementPtr> parsed =
        p::ParseSQL(body.substr(tokens.front().begin, tail.end - tokens.front().begin));
    if (!parsed.has_value()) continue;  // read by CheckBodySyntax's rules
    const auto* select = (*parsed)->As<p::SelectStatement>();
    // WITH may also lead to a statement that is no SELECT, which leaves `select` null and passes.
    if (select != nullptr && select->into.empty()) {
      return Status(ErrorKind::kResultSetInFunction,
                    "Not allowed to return a result set from a trigger");
    }
  }
  return Status::OK();
}

}  // namespace brenvik::sql::executor::interpreter
