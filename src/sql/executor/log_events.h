#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binlog/binlog_manager.h"
#include "sql/expr/eval_context.h"
#include "sql/expr/value.h"
#include "sql/parser/render.h"

namespace brenvik::sql::executor {

// `v` as an SQL literal that reads back as the same value: NULL, an
// integer, a float in its shortest exact form (a text for infinities and
// NaN), a quoted and escaped text, X'..' for the bytes of a hexadecimal
// literal, 1 or 0 for a boolean.
std::string SqlLiteral(const expr::Value& v);

// The user variables one logged statement read, with the value each had
// when the statement first read it, in the order of those first reads. The
// binary log writes them as SET @name = <value> events before the
// statement, so a replay reads the same values.
//
// Thread-safe: the row workers of a large UPDATE read variables too.
class VariableReads {
 public:
  // Records the first read of @`name`; later reads of it change nothing.
  // `value` nullopt: the variable is not set (it reads as NULL).
  void Record(std::string_view name, const std::optional<expr::Value>& value);
  void Clear();
  // The SET events, one per variable, in order of first read.
  std::vector<binlog::LogEntry> Assignments() const;

 private:
  struct Read {
    std::string key;   // lower-cased name
    std::string name;  // as first read
    expr::Value value;
  };
  mutable std::mutex mu_;
  std::vector<Read> reads_;  // guarded by mu_
};

// Writes each column reference that names a variable of `locals` (an
// unqualified name, as the evaluator resolves a routine's variables before
// columns) as the SQL literal of its value.
class LocalValueWriter final : public parser::ColumnRefWriter {
 public:
  explicit LocalValueWriter(const expr::LocalVariables& locals) : locals_(locals) {}
  bool Write(const parser::ColumnRef& ref, std::string& out) const override;

 private:
  const expr::LocalVariables& locals_;
};

}  // namespace brenvik::sql::executor
