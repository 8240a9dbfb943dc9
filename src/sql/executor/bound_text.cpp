#include "sql/executor/bound_text.h"

#include <fmt/format.h>

#include <cmath>
#include <iterator>

#include "sql/executor/log_events.h"
#include "sql/parser/ast_node.h"
#include "sql/parser/render.h"

namespace brenvik::sql::executor {
namespace {

void AppendLiteral(std::string& out, const ParamValue& v) {
  using T = ParamValue::Type;
  switch (v.type) {
    case T::kNull:
      out += "NULL";
      return;
    // Formatted in place: no text of its own for each value.
    case T::kInt:
      fmt::format_to(std::back_inserter(out), "{}", v.int_value);
      return;
    case T::kUInt:
      fmt::format_to(std::back_inserter(out), "{}", v.uint_value);
      return;
    case T::kDouble:
      if (std::isfinite(v.double_value)) {
        fmt::format_to(std::back_inserter(out), "{}", v.double_value);
      } else {
        parser::WriteStringLiteral(out, fmt::format("{}", v.double_value));
      }
      return;
    case T::kBytes: {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "X'";
      for (unsigned char c : v.text) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
      }
      out.push_back('\'');
      return;
    }
    default:
      // Decimals, texts and temporal values go in quoted: the text came
      // from the client and is never written bare.
      parser::WriteStringLiteral(out, v.text);
      return;
  }
}

// The end of the quoted piece that starts at `begin` (one past its closing
// quote, or the end of the text). A backslash escapes the next byte in a
// string literal; a doubled quote stands for itself.
size_t QuotedEnd(std::string_view text, size_t begin) {
  const char quote = text[begin];
  size_t i = begin + 1;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\\' && quote != '`') {
      i += 2;
      continue;
    }
    if (c == quote) {
      if (i + 1 < text.size() && text[i + 1] == quote) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return text.size();
}

}  // namespace

std::string SubstituteParams(std::string_view rendered, std::span<const ParamValue> params) {
  std::string out;
  out.reserve(rendered.size());
  size_t next = 0;
  size_t i = 0;
  while (i < rendered.size()) {
    char c = rendered[i];
    if (c == '\'' || c == '"' || c == '`') {
      size_t end = QuotedEnd(rendered, i);
      out.append(rendered.substr(i, end - i));
      i = end;
      continue;
    }
    if (c == '?' && next < params.size()) {
      AppendLiteral(out, params[next++]);
    } else {
      out.push_back(c);
    }
    ++i;
  }
  return out;
}

std::string BinlogText(const StatementContext& ctx) {
  if (ctx.binlog_text.has_value()) return *ctx.binlog_text;
  if (ctx.eval.locals != nullptr && ctx.statement != nullptr) {
    // A statement a routine runs: its parameters and locals as values.
    LocalValueWriter writer(*ctx.eval.locals);
    parser::ScopedColumnRefWriter scope(&writer);
    std::string text = ctx.statement->String();
    if (ctx.params.empty()) return text;
    return SubstituteParams(text, ctx.params);
  }
  std::string rendered;
  std::string_view text = ctx.statement_text;
  if (text.empty() && ctx.statement != nullptr) text = rendered = ctx.statement->String();
  if (ctx.params.empty()) return std::string(text);
  return SubstituteParams(text, ctx.params);
}

}  // namespace brenvik::sql::executor
