// RENAME TABLE interrupted by a crash at each step: after the restart there
// is exactly one of the two tables, with every row and its keys.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/e2e_test_util.h"
#include "e2e/test_server.h"

namespace brenvik::e2e {
namespace {

constexpr int kRows = 300;

// Sets the crash point for the servers launched while it lives.
class CrashPointEnv {
 public:
  explicit CrashPointEnv(const std::string& step) { setenv("BRENVIK_CRASH_POINT", step.c_str(), 1); }
  ~CrashPointEnv() { unsetenv("BRENVIK_CRASH_POINT"); }
};

std::vector<std::string> Tables(Connection& c) {
  std::vector<std::string> names;
  auto r = c.Query("SHOW TABLES FROM crashdb");
  if (!r.has_value()) return {"error: " + r.error().ToString()};
  for (const Row& row : r->rows) names.push_back(row[0].value_or("NULL"));
  return names;
}

std::vector<std::string> Ids(Connection& c, const std::string& table) {
  std::vector<std::string> ids;
  auto r = c.Query("SELECT id FROM crashdb." + table + " ORDER BY id");
  if (!r.has_value()) return {"error: " + r.error().ToString()};
  for (const Row& row : r->rows) ids.push_back(row[0].value_or("NULL"));
  return ids;
}

class RenameCrashTest : public ServerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RenameCrashTest, OneTableWithEveryRowSurvives) {
  const std::string step = GetParam();
  {
    ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect());
    ASSERT_OK(c.Execute("CREATE DATABASE crashdb"));
    ASSERT_OK(c.Execute("CREATE TABLE crashdb.src (id INT PRIMARY KEY, v VARCHAR(10))"));
    std::string insert = "INSERT INTO crashdb.src VALUES ";
    for (int i = 1; i <= kRows; ++i) {
      insert += (i > 1 ? ", (" : "(") + std::to_string(i) + ", 'v" + std::to_string(i) + "')";
    }
    ASSERT_OK(c.Execute(insert));
    ASSERT_OK(c.Execute("UPDATE crashdb.src SET v = 'changed' WHERE id = 5"));
  }
  ASSERT_OK(server_->Stop());
  {
    CrashPointEnv env(step);  // the launched server inherits it
    ASSERT_OK(server_->Launch());
    ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect());
    auto renamed = c.Execute("RENAME TABLE crashdb.src TO crashdb.Dst");
    ASSERT_FALSE(renamed.has_value()) << "the server should have ended at " << step;
    ASSERT_OK_AND_ASSIGN(int code, server_->WaitForExit(std::chrono::seconds(30)));
    EXPECT_EQ(code, 137);
  }
  ASSERT_OK(server_->Launch());
  ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect());
  std::vector<std::string> tables = Tables(c);
  ASSERT_EQ(tables.size(), 1u) << ::testing::PrintToString(tables);
  // The intent is written before any file moves: once it is there, the
  // rename is carried forward at the next start.
  EXPECT_EQ(tables[0], "dst");  // listed lower-cased
  std::vector<std::string> ids = Ids(c, tables[0]);
  ASSERT_EQ(ids.size(), static_cast<size_t>(kRows)) << ::testing::PrintToString(ids);
  auto v = c.Query("SELECT v FROM crashdb." + tables[0] + " WHERE id = 5");
  ASSERT_OK(v);
  ASSERT_EQ(v->rows.size(), 1u);
  EXPECT_EQ(v->rows[0][0].value_or("NULL"), "changed");
  EXPECT_TRUE(FailsWith(c.Execute("INSERT INTO crashdb." + tables[0] + " VALUES (1, 'dup')"),
                        1062));
  EXPECT_OK(c.Execute("INSERT INTO crashdb." + tables[0] + " VALUES (1000, 'new')"));
  EXPECT_TRUE(FailsWith(c.Execute("SELECT id FROM crashdb.src"), 1146));
  // The old name is free again and starts empty.
  EXPECT_OK(c.Execute("CREATE TABLE crashdb.src (id INT)"));
  EXPECT_EQ(Ids(c, "src").size(), 0u);
  ASSERT_OK(server_->Restart());
  ASSERT_OK_AND_ASSIGN(Connection again, server_->Connect());
  EXPECT_EQ(Ids(again, "dst").size(), static_cast<size_t>(kRows + 1));
}

INSTANTIATE_TEST_SUITE_P(Steps, RenameCrashTest,
                         ::testing::Values("rename-after-intent", "rename-before-schema",
                                           "rename-before-record",
                                           "rename-before-intent-removal"),
                         [](const auto& param_info) {
                           std::string name = param_info.param;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace brenvik::e2e
