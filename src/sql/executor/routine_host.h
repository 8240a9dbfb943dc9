#pragma once

#include <span>
#include <string_view>

#include "sql/executor/executor.h"
#include "sql/executor/interpreter/interpreter.h"
#include "sql/expr/eval_context.h"
#include "storage/memory/column.h"

namespace brenvik::sql::executor {

// The stored functions that expressions evaluated on `executor` call: found
// in the routine registry, run by the executor's interpreter. Calls from a
// task other than the executor's own (row workers) are refused. Owned by
// its executor.
class RoutineCalls final : public expr::StoredFunctions {
 public:
  explicit RoutineCalls(Executor& executor) : executor_(executor) {}
  bool Exists(std::string_view db, std::string_view name) const override;
  common::Result<expr::Value> Call(std::string_view db, std::string_view name,
                                   std::span<const expr::Value> args) override;
  std::optional<std::string> ReturnType(std::string_view db, std::string_view name) const override;

 private:
  Executor& executor_;
};

// Runs the statements of a routine body on the executor (BodyHost): each
// through Execute, with the body's variables visible to its expressions.
class BodyRunner final : public interpreter::BodyHost {
 public:
  explicit BodyRunner(Executor& executor) : executor_(executor) {}
  common::Status Run(const parser::Statement& statement, const interpreter::Frame& frame) override;
  common::Result<std::vector<std::vector<expr::Value>>> Select(
      const parser::SelectStatement& select, const interpreter::Frame& frame) override;
  common::Result<expr::Value> Evaluate(const parser::Expr& expr,
                                       const interpreter::Frame& frame) override;
  common::Status SetUserVariable(std::string_view name, const expr::Value& value) override;
  common::Status CheckInterrupt() override;

 private:
  Executor& executor_;
};

// The column rules (CheckColumnValue) applied to the types routines
// declare: what their variables, parameters and results hold.
const interpreter::TypeRules& ColumnTypeRules();

// The column a routine's type text ("VARCHAR(20)", "DECIMAL(8,2)", "INT
// UNSIGNED", "char") describes, named `name`; a CHAR without a length holds
// one character.
storage::memory::Column ColumnOfType(std::string_view type, std::string_view name);

}  // namespace brenvik::sql::executor
