// The logged text of a statement run with bound values: each placeholder
// outside quotes becomes its value's literal, and texts stay inert.
#include "sql/executor/bound_text.h"

#include <gtest/gtest.h>

namespace brenvik::sql::executor {
namespace {

ParamValue Text(std::string s, ParamValue::Type type = ParamValue::Type::kString) {
  ParamValue v;
  v.type = type;
  v.text = std::move(s);
  return v;
}

ParamValue Int(int64_t i) {
  ParamValue v;
  v.type = ParamValue::Type::kInt;
  v.int_value = i;
  return v;
}

TEST(SubstituteParamsTest, ReplacesPlaceholdersOutsideQuotes) {
  ParamValue null_value;
  ParamValue uint_value;
  uint_value.type = ParamValue::Type::kUInt;
  uint_value.uint_value = 18446744073709551615u;
  ParamValue double_value;
  double_value.type = ParamValue::Type::kDouble;
  double_value.double_value = 1.5;
  struct Case {
    const char* rendered;
    std::vector<ParamValue> params;
    const char* logged;
  };
  const Case cases[] = {
      {"INSERT INTO t VALUES (?, ?)", {Int(-7), null_value}, "INSERT INTO t VALUES (-7, NULL)"},
      {"SELECT ?, ?", {uint_value, double_value}, "SELECT 18446744073709551615, 1.5"},
      // Quotes and backslashes of a text are escaped; a "?" in it stays.
      {"SELECT ?", {Text("a'b\\ ? c")}, "SELECT 'a''b\\\\ ? c'"},
      // A "?" inside a literal or a quoted name is no placeholder.
      {"SELECT '?', `q?`, ?, 'it''s ?', 'x\\'?'", {Int(1)},
       "SELECT '?', `q?`, 1, 'it''s ?', 'x\\'?'"},
      {"SELECT ?", {Text("12.50", ParamValue::Type::kDecimal)}, "SELECT '12.50'"},
      {"SELECT ?", {Text(std::string("\x00\xff", 2), ParamValue::Type::kBytes)},
       "SELECT X'00FF'"},
      // More placeholders than values: the rest stay.
      {"SELECT ?, ?", {Int(1)}, "SELECT 1, ?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rendered);
    EXPECT_EQ(SubstituteParams(c.rendered, c.params), c.logged);
  }
}

}  // namespace
}  // namespace brenvik::sql::executor
