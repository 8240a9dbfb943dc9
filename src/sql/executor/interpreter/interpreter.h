#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "routines/routine.h"
#include "sql/executor/interpreter/body.h"
#include "sql/expr/eval_context.h"
#include "sql/expr/value.h"
#include "sql/parser/ast.h"

namespace brenvik::sql::executor::interpreter {

// How a declared type takes a value: checked and normalised as a column of
// that type takes it in strict mode, so a routine's variables, parameters
// and results hold what their types say. `name` is the variable's name (or
// "f()" for a function's result), for the messages.
class TypeRules {
 public:
  virtual ~TypeRules() = default;
  // The value as the type holds it, or the column rule's error (1406,
  // 1264, 1292, 1366).
  virtual common::Result<sql::expr::Value> Apply(const sql::expr::Value& value,
                                                 std::string_view type,
                                                 std::string_view name) const = 0;
};

// The variables of one routine call: its parameters and what DECLARE
// makes, each a typed value under its name (ASCII letter case ignored).
// Statements of the body read them through the evaluator, never through
// their text. Owned by one call on one task; `rules` must outlive it.
class Frame final : public sql::expr::LocalVariables {
 public:
  explicit Frame(const TypeRules& rules) : rules_(rules) {}

  // Adds (or, for a name declared twice, replaces) a variable holding
  // `value` as its type holds it; fails with the type's error, declaring
  // nothing.
  common::Status Declare(std::string_view name, std::string type, const sql::expr::Value& value);
  // Sets a declared variable as its type holds the value; kUndeclaredVariable
  // when there is no such variable, the type's error when the value does
  // not fit (the variable keeps its value).
  common::Status Assign(std::string_view name, const sql::expr::Value& value);
  const sql::expr::Value* Find(std::string_view name) const override;
  const TypeRules& rules() const { return rules_; }

 private:
  struct Variable {
    std::string key;  // lower-cased name
    std::string type;
    sql::expr::Value value;
  };
  Variable* Lookup(std::string_view name);
  const TypeRules& rules_;
  std::vector<Variable> vars_;
};

// What running a body needs of the executor that runs it: the statements
// run there, with `frame`'s variables visible to their expressions, in the
// routine's database, and with every check a client statement gets.
class BodyHost {
 public:
  virtual ~BodyHost() = default;
  // Runs one statement; its error fails the call.
  virtual common::Status Run(const sql::parser::Statement& statement, const Frame& frame) = 0;
  // Runs a SELECT (its INTO already taken off) and returns its rows.
  virtual common::Result<std::vector<std::vector<sql::expr::Value>>> Select(
      const sql::parser::SelectStatement& select, const Frame& frame) = 0;
  virtual common::Result<sql::expr::Value> Evaluate(const sql::parser::Expr& expr,
                                                    const Frame& frame) = 0;
  // SET @name = value.
  virtual common::Status SetUserVariable(std::string_view name, const sql::expr::Value& value) = 0;
  // kQueryInterrupted when the session asked the running statement to
  // stop (KILL QUERY, KILL, a client gone), OK otherwise. Cheap; called
  // before each step.
  virtual common::Status CheckInterrupt() = 0;
};

// Runs the steps of `program` over `frame` (parameters already bound), in
// order. A failing step ends the run with its error, and an interrupt
// (BodyHost::CheckInterrupt) ends it before the next step. For a function the
// result is the value of its RETURN as its return type holds it; a
// function that ends without RETURN fails with kNoReturn. A procedure
// yields nullopt.
common::Result<std::optional<sql::expr::Value>> RunBody(const routines::StoredRoutine& routine,
                                                        const BodyProgram& program, Frame& frame,
                                                        BodyHost& host);

}  // namespace brenvik::sql::executor::interpreter
