/*
 * Checks how text becomes a typed value and how a manager keeps such values in one global scope
 * and in one scope per connection id. The first test feeds literals straight to
 * NewVariableValueFromString; the manager tests mostly use the same function to make the values
 * they store, then read them back through the getters. Each manager test builds its own
 * VariableManager, so no values carry over between tests. Within a test the order of calls
 * matters, since later expectations rest on what earlier steps set, dropped or were refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "stored/variable_manager.h"
#include "stored/variable_value.h"

namespace brenvik::stored {
namespace {

// The order of the rules shows where text could fit two of them: "1" is an integer although it
// might pass for a boolean, while "t" reaches the boolean rule. An integer outside the 64-bit
// range falls through to float, and a float outside its own range falls through to string, so
// 9223372036854775808 is a float and 1e400 stays text.
TEST(VariableValueTest, TypesTextByTheFirstRuleThatApplies) {
  struct Case {
    std::string_view text;
    VariableType type;
    // The text kept beside the typed value: numbers and booleans keep their spelling ("+5",
    // "007"), any case of null becomes "NULL", and strings lose their enclosing quotes. Both
    // layers go from a single-quoted text inside double quotes, but a quote in the middle stays,
    // so 'a'b' gives a'b.
    std::string_view str;
    // Compared only when the expected type is kInt, as the two fields below are only for their own
    // types; a row may leave out those that don't apply.
    int64_t int_value = 0;
    double float_value = 0;
    bool bool_value = false;
  } cases[] = {
      {"", VariableType::kString, ""},
      {"null", VariableType::kNull, "NULL"},
      {"NuLL", VariableType::kNull, "NULL"},
      {"'abc'", VariableType::kString, "abc"},
      {"\"'x'\"", VariableType::kString, "x"},
      {"'42'", VariableType::kString, "42"},  // quoted: never a number
      {"''", VariableType::kString, ""},
      {"'a'b'", VariableType::kString, "a'b"},
      {"42", VariableType::kInt, "42", 42},
      {"-7", VariableType::kInt, "-7", -7},
      {"+5", VariableType::kInt, "+5", 5},
      {"007", VariableType::kInt, "007", 7},
      {"1", VariableType::kInt, "1", 1},
      {"0", VariableType::kInt, "0", 0},
      {"9223372036854775807", VariableType::kInt, "9223372036854775807", INT64_MAX},
      {"-9223372036854775808", VariableType::kInt, "-9223372036854775808", INT64_MIN},
      {"9223372036854775808", VariableType::kFloat, "9223372036854775808", 0, 9223372036854775808.0},
      {"99999999999999999999", VariableType::kFloat, "99999999999999999999", 0, 1e20},
      {"3.5", VariableType::kFloat, "3.5", 0, 3.5},
      {"1e3", VariableType::kFloat, "1e3", 0, 1000},
      {"-2.5E-3", VariableType::kFloat, "-2.5E-3", 0, -0.0025},
      {".5", VariableType::kFloat, ".5", 0, 0.5},
      {"5.", VariableType::kFloat, "5.", 0, 5},
      {"0x1.8p3", VariableType::kFloat, "0x1.8p3", 0, 12},
      {"-0X10P-4", VariableType::kFloat, "-0X10P-4", 0, -1},
      {"Inf", VariableType::kFloat, "Inf", 0, HUGE_VAL},
      {"-infinity", VariableType::kFloat, "-infinity", 0, -HUGE_VAL},
      {"1e-400", VariableType::kFloat, "1e-400", 0, 0},  // rounds to zero, still a float
      {"1e400", VariableType::kString, "1e400"},         // beyond the 64-bit range
      {"0x10", VariableType::kString, "0x10"},           // hexadecimal needs its exponent
      {"1e", VariableType::kString, "1e"},
      {"1_000", VariableType::kString, "1_000"},
      {" 5", VariableType::kString, " 5"},
      {"+-5", VariableType::kString, "+-5"},
      {"TRUE", VariableType::kBool, "TRUE", 0, 0, true},
      {"t", VariableType::kBool, "t", 0, 0, true},
      {"True", VariableType::kBool, "True", 0, 0, true},
      {"F", VariableType::kBool, "F", 0, 0, false},
      {"false", VariableType::kBool, "false", 0, 0, false},
      {"tRUE", VariableType::kString, "tRUE"},
      {"yes", VariableType::kString, "yes"},
      {"ON", VariableType::kString, "ON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    VariableValue v = NewVariableValueFromString(c.text);
    EXPECT_EQ(v.type, c.type);
    EXPECT_EQ(v.str, c.str);
    if (c.type == VariableType::kInt) {
      EXPECT_EQ(v.int_value, c.int_value);
    } else if (c.type == VariableType::kFloat) {
      // Exact equality also covers the infinities, and the hexadecimal rows can be worked by hand:
      // 0x1.8p3 is 1.5 * 8 = 12, and -0X10P-4 is -16 / 16 = -1.
      EXPECT_EQ(v.float_value, c.float_value);
    } else if (c.type == VariableType::kBool) {
      EXPECT_EQ(v.bool_value, c.bool_value);
    }
  }
  // NaN is unequal even to itself, so it can't go through the table's equality check.
  VariableValue nan = NewVariableValueFromString("NaN");
  EXPECT_EQ(nan.type, VariableType::kFloat);
  EXPECT_TRUE(std::isnan(nan.float_value));
  // Negative zero equals zero, so only the sign bit shows that the sign survived the rounding to
  // zero.
  EXPECT_TRUE(std::signbit(NewVariableValueFromString("-1e-400").float_value));
}

TEST(VariableManagerTest, StartsEmpty) {
  VariableManager vars;
  EXPECT_FALSE(vars.GetGlobalVariable("version").has_value());
  EXPECT_FALSE(vars.GetGlobalVariable("sql_mode").has_value());
  // Repeated calls must hand out the same instance, or callers would not see each other's
  // settings.
  EXPECT_EQ(&DefaultVariableManager(), &DefaultVariableManager());
}

TEST(VariableManagerTest, SettersStoreAndRefuseBadArguments) {
  VariableManager vars;
  ASSERT_TRUE(vars.SetGlobalVariable("max_connections", NewVariableValueFromString("500")).ok());
  EXPECT_EQ(vars.GetGlobalVariable("max_connections")->int_value, 500);

  // Two connections setting the same name keep separate values; names keep their case.
  ASSERT_TRUE(vars.SetSessionVariable(1, "MyVar", NewVariableValueFromString("a")).ok());
  ASSERT_TRUE(vars.SetSessionVariable(2, "MyVar", NewVariableValueFromString("b")).ok());
  ASSERT_TRUE(vars.SetSessionVariable(1, "MyVar", NewVariableValueFromString("c")).ok());
  EXPECT_EQ(vars.GetSessionVariable(1, "MyVar")->str, "c");
  EXPECT_EQ(vars.GetSessionVariable(2, "MyVar")->str, "b");
  EXPECT_FALSE(vars.GetSessionVariable(1, "myvar").has_value());
  EXPECT_FALSE(vars.GetGlobalVariable("MyVar").has_value());

  // The row with both arguments bad fixes the order of the checks: the name is refused before the
  // value is looked at.
  struct Case {
    std::string_view name;
    std::optional<VariableValue> value;
    std::string_view message;
  } cases[] = {
      {"", VariableValue{}, "variable name cannot be empty"},
      {"", std::nullopt, "variable name cannot be empty"},
      {"x", std::nullopt, "variable value cannot be nil"},
  };
  for (const Case& c : cases) {
    common::Status global = vars.SetGlobalVariable(c.name, c.value);
    // Connection 3 is used nowhere else in this test, so a session made by a refused call would
    // show in the count below.
    common::Status session = vars.SetSessionVariable(3, c.name, c.value);
    for (const common::Status& st : {global, session}) {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.kind(), common::ErrorKind::kInvalidArgument);
      EXPECT_EQ(st.message(), c.message);
    }
  }
  EXPECT_FALSE(vars.GetSessionVariable(3, "x").has_value());
  EXPECT_EQ(vars.session_count(), 2u);  // failed calls made no map
}

TEST(VariableManagerTest, DropSessionRemovesOnlyThatConnection) {
  VariableManager vars;
  ASSERT_TRUE(vars.SetSessionVariable(1, "a", NewVariableValueFromString("1")).ok());
  ASSERT_TRUE(vars.SetSessionVariable(2, "a", NewVariableValueFromString("2")).ok());
  vars.DropSession(1);
  vars.DropSession(99);  // never set anything
  EXPECT_FALSE(vars.GetSessionVariable(1, "a").has_value());
  EXPECT_EQ(vars.GetSessionVariable(2, "a")->int_value, 2);
  EXPECT_EQ(vars.session_count(), 1u);
  ASSERT_TRUE(vars.SetSessionVariable(1, "a", NewVariableValueFromString("3")).ok());
  EXPECT_EQ(vars.GetSessionVariable(1, "a")->int_value, 3);  // a reused id starts afresh
}

// Readers that cache a value read it again when the version moved: every
// change moves it (a global, a session value, a dropped session) and reads
// and refused changes leave it.
TEST(VariableManagerTest, VersionMovesWithEveryChangeAlone) {
  VariableManager vars;
  const VariableValue one = NewVariableValueFromString("1");
  struct Step {
    const char* what;
    // Returns void because ASSERT_TRUE needs it; a failed assertion leaves only the lambda, and
    // the version check after it still runs.
    std::function<void()> run;
    bool moves;
  } steps[] = {
      {"global", [&] { ASSERT_TRUE(vars.SetGlobalVariable("g", one).ok()); }, true},
      {"same global again", [&] { ASSERT_TRUE(vars.SetGlobalVariable("g", one).ok()); }, true},
      {"session", [&] { ASSERT_TRUE(vars.SetSessionVariable(1, "s", one).ok()); }, true},
      {"drop", [&] { vars.DropSession(1); }, true},
      {"reads", [&] {
         EXPECT_TRUE(vars.GetGlobalVariable("g").has_value());
         EXPECT_FALSE(vars.GetSessionVariable(1, "s").has_value());
       }, false},
      {"refused", [&] {
         EXPECT_FALSE(vars.SetGlobalVariable("", one).ok());
         EXPECT_FALSE(vars.SetSessionVariable(1, "x", std::nullopt).ok());
       }, false},
  };
  // The steps share one manager and must run in this order: "drop" needs the session value set
  // before it, and "reads" expects that value to be gone.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const uint64_t before = vars.version();
    step.run();
    // Only a difference counts, not its size; storing an equal value again must move the version
    // too.
    EXPECT_EQ(vars.version() != before, step.moves);
  }
}

TEST(VariableManagerTest, ConcurrentSessionsKeepTheirOwnValues) {
  VariableManager vars;
  std::vector<std::thread> threads;
  for (uint32_t conn = 1; conn <= 8; ++conn) {
    // The id is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&vars, conn] {
      for (int i = 0; i < 500; ++i) {
        EXPECT_TRUE(
            vars.SetSessionVariable(conn, "n", NewVariableValueFromString(std::to_string(i))).ok());
        // All the threads write this one global name, so they contend on shared state as well as
        // on their own sessions.
        EXPECT_TRUE(vars.SetGlobalVariable("g", NewVariableValueFromString("x")).ok());
      }
      // Even connections drop their own session; odd ones drop id 0, which no thread sets, so
      // drops run beside the writes without touching the values checked below.
      vars.DropSession(conn % 2 == 0 ? conn : 0);
    });
  }
  for (std::thread& t : threads) t.join();
  for (uint32_t conn = 1; conn <= 8; ++conn) {
    auto v = vars.GetSessionVariable(conn, "n");
    if (conn % 2 == 0) {
      EXPECT_FALSE(v.has_value());
    } else {
      ASSERT_TRUE(v.has_value());
      // The last of the 500 writes stores 499, and no other thread's write or drop may have
      // replaced it.
      EXPECT_EQ(v->int_value, 499);
    }
  }
}

}  // namespace
}  // namespace brenvik::stored
