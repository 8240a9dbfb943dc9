#pragma once

// Internal to the evaluator: the compiled form of an expression, a tree of
// nodes that evaluation walks once per row.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/status.h"
#include "sql/expr/datum.h"
#include "sql/expr/eval_context.h"
#include "sql/expr/in_set.h"
#include "sql/expr/like_pattern.h"
#include "sql/expr/numeric.h"
#include "sql/expr/row_view.h"
#include "sql/expr/temporal_compare.h"
#include "sql/expr/value.h"
#include "sql/parser/ast_expr.h"

namespace brenvik::sql::expr::internal {

// The state of one evaluation: the row, the session and the texts computed
// on the way.
struct Frame {
  RowView row;
  const EvalContext& ctx;
  Arena arena;
};

// One built-in function of the function table.
struct Function {
  enum class Kind : uint8_t {
    kPure,       // depends on its arguments alone: folded when they are constant
    kSession,    // reads the session or the clock
    kAggregate,  // computed by grouping; refused in a plain expression
  };
  std::string_view name;  // upper case
  Kind kind;
  // Checks the argument count at compile time; null when any count is taken.
  common::Status (*check)(std::string_view name_as_written, size_t args);
  // Computes the result from the evaluated arguments.
  common::Result<Datum> (*eval)(std::span<const Datum> args, Frame& frame);
};

enum class Op : uint8_t {
  kConst,
  kColumn,
  kParam,
  kUserVar,
  kLocalVar,  // a routine's parameter or local variable, by `text`
  kNegate,
  kNot,
  kAnd,
  kOr,
  kCompare,
  kArith,
  kLike,
  kIs,
  kInList,
  kBetween,
  kCall,
  kStoredCall,
  kSystemVar,  // @@name: `text` the name, `negated` the GLOBAL scope
};

struct Node {
  explicit Node(Op o) : op(o) {}
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // Makes this a constant node holding `v` (children dropped).
  void SetConstant(Value v);

  Op op;
  parser::BinaryOp binary_op = parser::BinaryOp::kEquals;  // kCompare, kArith
  parser::IsValue is_value = parser::IsValue::kNull;       // kIs
  bool negated = false;                                    // NOT LIKE, IS NOT, NOT IN, NOT BETWEEN
  uint32_t pos = 0;      // kColumn: row position; kParam: placeholder index
  int8_t scale = -1;     // kColumn: the DECIMAL column's scale, or -1
  // The temporal type of the node's values (a DATE column, NOW()), or
  // kKey for a constant a comparison already turned into its key.
  TemporalKind temporal = TemporalKind::kNone;
  // kCompare, kInList, kBetween: how the operands are read.
  TemporalCompare compare_as = TemporalCompare::kNone;
  Value constant;        // kConst
  Datum constant_datum;  // kConst: a view of `constant`
  // kArith, kNegate: the rendering for messages; kUserVar: the name without
  // "@"; kStoredCall: the name as written; kLike: the escape character.
  std::string text;
  const Function* function = nullptr;  // kCall
  std::unique_ptr<LikePattern> like;   // kLike with a constant pattern
  std::unique_ptr<InSet> in_set;       // kInList whose items are all constant
  std::vector<std::unique_ptr<Node>> kids;
};

// Evaluates `n` over the frame's row.
common::Result<Datum> EvalNode(const Node& n, Frame& f);
// The truth of `n` (AND, OR and NOT short-circuit without building datums).
common::Result<Truth> EvalTruth(const Node& n, Frame& f);

// The built-in function named `name` (any letter case), or nullptr.
const Function* FindFunction(std::string_view name);

// The text of a non-null argument: a text as it is, anything else in its
// text form (kept in the frame's arena).
std::string_view ArgText(const Datum& d, Frame& f);

}  // namespace brenvik::sql::expr::internal
