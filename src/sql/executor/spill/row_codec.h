#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sql/executor/result.h"
#include "sql/expr/value.h"
#include "storage/persistence/value.h"

// The compact form the operators' records take in temporary files: stored
// cells, evaluated values and result cells, each read back as exactly the
// value written (kind, bits, scale). A tag byte and then fixed-width numbers
// or a length (LEB128) and bytes. Only this process reads what it wrote,
// but a short or damaged record still fails the read, never overruns.
namespace brenvik::sql::executor::spill {

class RecordWriter {
 public:
  explicit RecordWriter(std::string& out) : out_(out) {}
  void U64(uint64_t v);
  void Length(uint64_t n);
  void Bytes(std::string_view s);
  void Stored(const storage::persistence::Value& v);
  void Stored(const std::vector<storage::persistence::Value>& row);
  void Expr(const expr::Value& v);
  void Expr(const std::vector<expr::Value>& values);
  void Cell(const Value& cell);
  void Cells(const Row& row);

 private:
  std::string& out_;
};

// Reads what a RecordWriter wrote, in the same order. Each read returns
// false once the record was short or damaged (and every later read too).
class RecordReader {
 public:
  explicit RecordReader(std::string_view in) : in_(in) {}
  bool U64(uint64_t& v);
  bool Length(uint64_t& n);
  bool Bytes(std::string& s);
  bool Stored(storage::persistence::Value& v);
  bool Stored(std::vector<storage::persistence::Value>& row);
  bool Expr(expr::Value& v);
  bool Expr(std::vector<expr::Value>& values);
  bool Cell(Value& cell);
  bool Cells(Row& row);
  // True when every byte was read and none was missing.
  bool Done() const { return ok_ && in_.empty(); }
  // The bytes not read yet.
  size_t left() const { return in_.size(); }

 private:
  bool Take(void* bits, size_t n);
  std::string_view in_;
  bool ok_ = true;
};

}  // namespace brenvik::sql::executor::spill
