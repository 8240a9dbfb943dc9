/*
 * Turns values into SQL text for the binary log. VariableReads collects the first value read of
 * each user variable, under a mutex since several threads may record, and Assignments renders them
 * as SET statements. LocalValueWriter replaces references to a routine's variables by literals
 * while a statement is rendered. Both rely on SqlLiteral for text that reads back as the same
 * value.
 */
#include "sql/executor/log_events.h"

#include <fmt/format.h>

#include <cmath>

#include "common/ascii.h"
#include "sql/parser/ast_expr.h"

namespace brenvik::sql::executor {
namespace {

// Bytes from 0x80 up count as word bytes, so names with non-ASCII UTF-8 letters stay unquoted. The
// cast is needed because char may be signed, and such bytes would then compare as negative.
bool IsWordByte(char c) {
  auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || u >= 0x80;
}

// Two digits per byte, high half first, so the byte 10 becomes "0A" and the leading zero is kept.
void AppendHex(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "X'";
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
  out.push_back('\'');
}

// @name, or @`name` when the name holds bytes a bare variable cannot.
void AppendUserVariable(std::string& out, std::string_view name) {
  out.push_back('@');
  // An empty name counts as not plain and is written as a quoted empty name.
  bool plain = !name.empty();
  for (char c : name) plain = plain && IsWordByte(c);
  if (plain) {
    out += name;
    return;
  }
  out.push_back('`');
  for (char c : name) {
    // A backtick inside the name is doubled so that it does not end the quoting: a`b is written as
    // @`a`b` with the inner backtick twice.
    if (c == '`') out.push_back('`');
    out.push_back(c);
  }
  out.push_back('`');
}

}  // namespace

std::string SqlLiteral(const expr::Value& v) {
  std::string out;
  switch (v.type()) {
    case expr::ValueType::kNull:
      return "NULL";
    case expr::ValueType::kInt:
    case expr::ValueType::kUint:
    case expr::ValueType::kBool:
    case expr::ValueType::kDecimal:  // a literal with a point reads back exact
      v.AppendText(out);
      break;
    case expr::ValueType::kFloat:
      // Infinities and NaN have no numeric literal, so their text goes out quoted.
      if (!std::isfinite(v.float_value())) {
        parser::WriteStringLiteral(out, v.ToText());
        return out;
      }
      v.AppendText(out);
      // A whole float keeps its kind: 5e0 reads back as a float, 5 would not.
      if (out.find_first_of(".e") == std::string::npos) out += "e0";
      break;
    case expr::ValueType::kString:
      if (v.is_hex()) {
        AppendHex(out, v.string_value());
      } else {
        parser::WriteStringLiteral(out, v.string_value());
      }
      return out;
  }
  // A negative number goes in parentheses, so "a - v" never becomes the
  // comment "a --5" wherever it lands.
  if (!out.empty() && out[0] == '-') return "(" + out + ")";
  return out;
}

// Names that differ only in ASCII case share one entry, while the spelling of the first read is
// the one written out. The key is built before the lock is taken, which keeps the locked part
// short.
void VariableReads::Record(std::string_view name, const std::optional<expr::Value>& value) {
  std::string key = common::ToLowerAscii(name);
  std::lock_guard<std::mutex> lock(mu_);
  for (const Read& r : reads_) {
    if (r.key == key) return;
  }
  reads_.push_back({std::move(key), std::string(name), value.value_or(expr::Value())});
}

void VariableReads::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  reads_.clear();
}

std::vector<binlog::LogEntry> VariableReads::Assignments() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<binlog::LogEntry> out;
  out.reserve(reads_.size());
  for (const Read& r : reads_) {
    std::string text = "SET ";
    AppendUserVariable(text, r.name);
    text += " = ";
    text += SqlLiteral(r.value);
    out.push_back({std::string(), std::move(text)});
  }
  return out;
}

// Returning false leaves `out` untouched. Qualified names and names starting with '@' cannot mean
// a routine's variable, so they are refused before the lookup.
bool LocalValueWriter::Write(const parser::ColumnRef& ref, std::string& out) const {
  if (!ref.table.empty() || ref.parts.size() > 1 || ref.name.starts_with("@")) return false;
  const expr::Value* value = locals_.Find(ref.name);
  if (value == nullptr) return false;
  out += SqlLiteral(*value);
  return true;
}

}  // namespace brenvik::sql::executor
