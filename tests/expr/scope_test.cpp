// Column resolution, rows by position and from row maps, placeholders,
// user variables, stored cells of every kind, and concurrent evaluation.

#include "sql/expr/scope.h"

#include <gtest/gtest.h>

#include <thread>

#include "expr/expr_test_util.h"

namespace brenvik::sql::expr {
namespace {

using storage::persistence::Bytes;
using StoredValue = storage::persistence::Value;
using testing::EvalOver;

// Tests how names in an expression find their cell in a row, and how values from outside the row
// reach it. The fixture supplies one aliased source, a matching row and a context; its Eval helper
// compiles and runs an expression against them. Tests that need another layout build their own
// Scope and row, whose cells must follow the order in which the columns were added. Others change
// the shared context before calling Eval, or reuse one compiled expression over several rows or
// threads.
class ScopeTest : public ::testing::Test {
 protected:
  ScopeTest() {
    scope_.AddSource("shop", "items", "i", {"id", "Name", "price"});
    // One cell per column, in the order given to AddSource. The std::monostate cell is a stored
    // NULL, so price reads as NULL.
    row_ = {int64_t{5}, std::string("pen"), std::monostate()};
  }
  // Reads ctx_ at the time of the call, so a test can set parameters or variables first and change
  // them between calls.
  std::string Eval(const std::string& expr, std::string_view clause = "field list") {
    return EvalOver(expr, scope_, RowView(std::span<const StoredValue>(row_)), ctx_, clause);
  }

  Scope scope_;
  std::vector<StoredValue> row_;
  EvalContext ctx_;
};

// Case is ignored for the column, alias and database parts, while an error repeats the name as the
// query spelled it.
TEST_F(ScopeTest, NamesResolveWithoutRegardToCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"id", "int:5"},
      {"ID", "int:5"},
      {"name", "str:pen"},
      {"NAME", "str:pen"},
      {"i.id", "int:5"},
      {"I.Id", "int:5"},
      {"SHOP.i.id", "int:5"},
      // The alias hides the table's name.
      {"items.id", "error unknown column: Unknown column 'items.id' in 'field list'"},
      {"ITEMS.Id", "error unknown column: Unknown column 'ITEMS.Id' in 'field list'"},
      {"shop.items.id", "error unknown column: Unknown column 'shop.items.id' in 'field list'"},
      {"price", "NULL"},
      {"price IS NULL", "bool:1"},
      {"id + 1 > 5", "bool:1"},
  };
  for (const auto& [expr, want] : cases) {
    SCOPED_TRACE(expr);
    EXPECT_EQ(Eval(expr), want);
  }
}

// The clause argument does not affect the lookup in these cases; it is the place named in the
// message.
TEST_F(ScopeTest, UnknownColumnsAreErrorsNeverNull) {
  EXPECT_EQ(Eval("nope"), "error unknown column: Unknown column 'nope' in 'field list'");
  EXPECT_EQ(Eval("other.id", "where clause"),
            "error unknown column: Unknown column 'other.id' in 'where clause'");
  EXPECT_EQ(Eval("db2.items.id"),
            "error unknown column: Unknown column 'db2.items.id' in 'field list'");
  EXPECT_EQ(Eval("id = 1 OR nope = 2"),
            "error unknown column: Unknown column 'nope' in 'field list'");
  // No row at all: every name is unknown.
  EXPECT_EQ(testing::EvalNoRow("abc"),
            "error unknown column: Unknown column 'abc' in 'field list'");
}

TEST_F(ScopeTest, SeveralSources) {
  Scope two;
  EXPECT_EQ(two.AddSource("d", "a", "", {"id", "x"}), 0u);
  // AddSource returns the position of the source's first column in the joined row. The first
  // source fills cells 0 and 1, so this one starts at 2 and bb.id reads cell 2.
  EXPECT_EQ(two.AddSource("d", "b", "bb", {"id", "y"}), 2u);
  std::vector<StoredValue> row = {int64_t{1}, int64_t{10}, int64_t{2}, int64_t{20}};
  RowView view{std::span<const StoredValue>(row)};
  EXPECT_EQ(EvalOver("a.id", two, view, ctx_), "int:1");
  EXPECT_EQ(EvalOver("bb.id", two, view, ctx_), "int:2");
  EXPECT_EQ(EvalOver("x + y", two, view, ctx_), "int:30");
  // Both sources have an id, so the bare name is refused instead of resolving to the first one.
  EXPECT_EQ(EvalOver("id", two, view, ctx_, "where clause"),
            "error ambiguous column: Column 'id' in where clause is ambiguous");
}

TEST_F(ScopeTest, ColumnsReadAndRowMaps) {
  testing::Parsed p("price * 2 + id");
  auto compiled = CompileExpr(*p.get(), scope_);
  ASSERT_TRUE(compiled.has_value());
  // Positions come in ascending order, not in order of use: price is mentioned first but listed
  // after id. Name is not read, so position 1 is absent.
  EXPECT_EQ(compiled->columns(), (std::vector<uint32_t>{0, 2}));
  EXPECT_FALSE(compiled->is_constant());

  MapRowBinder binder(scope_, compiled->columns());
  storage::persistence::RowMap row = {{"id", int64_t{3}}, {"price", double{1.25}}};
  // 1.25 * 2 + 3 gives 5.5.
  EXPECT_EQ(testing::Show(compiled->Eval(binder.Bind(row), ctx_)), "float:5.5");
  // A key missing from the map reads as NULL, which then makes the whole sum NULL.
  row.erase("price");
  EXPECT_EQ(testing::Show(compiled->Eval(binder.Bind(row), ctx_)), "NULL");

  // A view with pointers, and one shorter than the scope: missing is NULL.
  StoredValue id = int64_t{9};
  std::vector<const StoredValue*> cells = {&id, nullptr};
  EXPECT_EQ(EvalOver("id", scope_, RowView(std::span<const StoredValue* const>(cells)), ctx_),
            "int:9");
  // Covers both kinds of missing cell: Name has a null pointer, and price lies past the end of the
  // two-cell view.
  EXPECT_EQ(EvalOver("Name IS NULL AND price IS NULL", scope_,
                     RowView(std::span<const StoredValue* const>(cells)), ctx_),
            "bool:1");
}

TEST_F(ScopeTest, ConstantsFoldAtCompileTime) {
  // None of these needs a row, a session or a parameter, so the compiler can already replace them
  // with their value.
  for (const char* expr : {"1 + 2 * 3", "UPPER('a') = 'A'", "'x' LIKE 'x%'", "NULL IS NULL"}) {
    testing::Parsed p(expr);
    auto compiled = CompileExpr(*p.get(), scope_);
    ASSERT_TRUE(compiled.has_value());
    EXPECT_TRUE(compiled->is_constant()) << expr;
  }
  // Session-dependent calls and failing constants are left to evaluation.
  for (const char* expr : {"DATABASE()", "NOW()", "1 / 0", "?"}) {
    testing::Parsed p(expr);
    auto compiled = CompileExpr(*p.get(), scope_);
    // Compiling 1 / 0 has to succeed: its error belongs to evaluation, where a short circuit may
    // still skip it.
    ASSERT_TRUE(compiled.has_value());
    EXPECT_FALSE(compiled->is_constant()) << expr;
  }
}

// Stored types collapse into fewer evaluator types: the narrow integers become int, and an
// unsigned value too large for int stays uint. Adding 1 to 4000000000 shows that the arithmetic is
// not done in a signed 32-bit type.
TEST_F(ScopeTest, StoredCellsOfEveryKind) {
  Scope s;
  s.AddSource("d", "t", "", {"i8", "u16", "u32", "u64", "f32", "f64", "b", "bytes", "txt", "nil"});
  std::vector<StoredValue> row = {int8_t{-8},
                                  uint16_t{65535},
                                  uint32_t{4000000000u},
                                  uint64_t{18446744073709551615u},
                                  float{0.1f},
                                  double{2.5},
                                  true,
                                  Bytes{"hi"},
                                  std::string("t"),
                                  std::monostate()};
  RowView view{std::span<const StoredValue>(row)};
  // The f32 rows require the float to be read by its short decimal text. Widening 0.1f directly to
  // a double gives about 0.100000001, which would neither show as 0.1 nor equal it.
  const std::pair<const char*, const char*> cases[] = {
      {"i8", "int:-8"},
      {"u16", "int:65535"},
      {"u32 + 1", "int:4000000001"},
      {"u64", "uint:18446744073709551615"},
      {"f32", "float:0.1"},
      {"f32 = 0.1", "bool:1"},
      {"f64", "float:2.5"},
      {"b", "bool:1"},
      {"b + 1", "int:2"},
      {"bytes", "str:hi"},
      {"bytes = 'hi'", "bool:1"},
      {"txt", "str:t"},
      {"nil", "NULL"},
  };
  for (const auto& [expr, want] : cases) {
    SCOPED_TRACE(expr);
    EXPECT_EQ(EvalOver(expr, s, view, ctx_), want);
  }
}

// Placeholders are numbered from 1 within each expression, so both calls start again at the first
// parameter. A placeholder without a value is an error, whereas an unset user variable is NULL.
TEST_F(ScopeTest, PlaceholdersAndUserVariables) {
  ctx_.params = {Value::Int(5), Value::String("x")};
  ctx_.user_variable = [](std::string_view name) -> std::optional<Value> {
    if (name == "limit") return Value::Int(10);
    if (name == "who") return Value::String("bob");
    return std::nullopt;
  };
  EXPECT_EQ(Eval("? + id"), "int:10");
  EXPECT_EQ(Eval("CONCAT(?, ?, ?)"),
            "error wrong parameter count: no value is bound to placeholder 3");
  EXPECT_EQ(Eval("@limit - id"), "int:5");
  EXPECT_EQ(Eval("CONCAT(@who, '!')"), "str:bob!");
  EXPECT_EQ(Eval("@unset"), "NULL");
  // An absent callback is treated like an unset variable, so the evaluator must test it before
  // calling.
  ctx_.user_variable = nullptr;
  EXPECT_EQ(Eval("@limit"), "NULL");
}

TEST_F(ScopeTest, BareTimeAndUserWordsAreCallsUnlessTheyNameAColumn) {
  ctx_.user = "ann";
  ctx_.host = "%";
  EXPECT_EQ(Eval("CURRENT_USER"), "str:ann@%");
  Scope s;
  // A column with the same name takes precedence over the bare-word call, so the cell is returned
  // instead of the date.
  s.AddSource("d", "t", "", {"current_date"});
  std::vector<StoredValue> row = {std::string("col")};
  EXPECT_EQ(EvalOver("CURRENT_DATE", s, RowView(std::span<const StoredValue>(row)), ctx_),
            "str:col");
}

// One compiled expression, evaluated by several threads at once.
TEST_F(ScopeTest, ConcurrentEvaluation) {
  testing::Parsed p("CONCAT(UPPER(name), id * 2) LIKE 'PEN%' AND id + 1 > 3");
  auto compiled = CompileExpr(*p.get(), scope_);
  ASSERT_TRUE(compiled.has_value());
  std::vector<std::thread> threads;
  // Atomic because the threads add to it without a lock.
  std::atomic<int> trues{0};
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while threads run. The rest is captured
    // by reference, which holds because the threads are joined before the function ends. The
    // compiled expression and context are shared, but each thread has its own row.
    threads.emplace_back([&, t] {
      std::vector<StoredValue> row = {int64_t{t}, std::string("pen"), std::monostate()};
      for (int i = 0; i < 2000; ++i) {
        auto r = compiled->EvalTruth(RowView(std::span<const StoredValue>(row)), ctx_);
        // Errors are just not counted, so a failure inside a thread shows up as a total that is
        // too low.
        if (r.has_value() && *r == Truth::kTrue) ++trues;
      }
    });
  }
  // Every thread must finish before the total is read. For id 3 the text is "PEN6", which matches
  // 'PEN%', and 3 + 1 > 3 holds.
  for (auto& th : threads) th.join();
  EXPECT_EQ(trues.load(), 2000 * 1);  // only id 3 passes id + 1 > 3
}

}  // namespace
}  // namespace brenvik::sql::expr
