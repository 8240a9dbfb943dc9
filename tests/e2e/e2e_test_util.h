#pragma once

// GoogleTest helpers for end-to-end tests: assertions over Status, Result
// and client results, and a fixture that runs one server per test.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/status.h"
#include "e2e/connection.h"
#include "e2e/test_server.h"

namespace brenvik::e2e {

// Appends `item` to `out`, after `sep` unless `out` is still empty.
inline void AppendJoined(std::string& out, char sep, std::string_view item) {
  if (!out.empty()) out += sep;
  out += item;
}

// The rows `sql` answers, each as "a,b,..." ("NULL" for NULL), joined by
// "|"; "ERROR " and the error's text when the query fails.
inline std::string RowsText(Connection& c, std::string_view sql) {
  auto r = c.Query(sql);
  if (!r.has_value()) return "ERROR " + r.error().ToString();
  std::string out;
  for (const Row& row : r->rows) {
    std::string line;
    for (const auto& cell : row) AppendJoined(line, ',', cell.value_or("NULL"));
    AppendJoined(out, '|', line);
  }
  return out;
}

// What `sql` answers, compactly: "E<number>" for an error, else the rows
// of every result as "a,b|c,d" ("NULL" for NULL; only each row's first
// cell when `first_column`), or "OK" for statements without rows.
inline std::string CompactAnswer(Connection& c, std::string_view sql, bool first_column = false) {
  auto all = c.QueryAll(sql);
  if (!all.has_value()) return "E" + std::to_string(all.error().number);
  std::string out;
  for (const StatementResult& r : *all) {
    if (r.columns.empty()) continue;
    for (const Row& row : r.rows) {
      std::string line;
      for (const auto& cell : row) {
        AppendJoined(line, ',', cell.value_or("NULL"));
        if (first_column) break;
      }
      AppendJoined(out, '|', line);
    }
  }
  return out.empty() && !all->empty() && all->back().columns.empty() ? "OK" : out;
}

// A prepared-statement binding of `buffer` as `type` (parameters and
// result columns alike).
inline MYSQL_BIND Bind(enum_field_types type, void* buffer, unsigned long length = 0,
                       bool is_unsigned = false) {
  MYSQL_BIND b;
  std::memset(&b, 0, sizeof b);
  b.buffer_type = type;
  b.buffer = buffer;
  b.buffer_length = length;
  b.is_unsigned = is_unsigned;
  return b;
}

inline ::testing::AssertionResult IsOk(const common::Status& status) {
  if (status.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << status.ToString();
}

template <typename T>
::testing::AssertionResult IsOk(const common::Result<T>& result) {
  if (result.has_value()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << result.error().ToString();
}

template <typename T>
::testing::AssertionResult IsOk(const ClientResult<T>& result) {
  if (result.has_value()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << result.error().ToString();
}

inline ::testing::AssertionResult IsOk(const ClientStatus& result) {
  if (result.has_value()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << result.error().ToString();
}

// Whether a client call (ClientResult or ClientStatus) failed with MySQL
// error `number`.
template <typename R>
::testing::AssertionResult FailsWith(const R& result, unsigned number) {
  if (result.has_value())
    return ::testing::AssertionFailure() << "succeeded, expected error " << number;
  if (result.error().number == number) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "expected error " << number << ", got " << result.error().ToString();
}

// A test with one server, started before the test and stopped after it;
// the stop must end the process with status 0 (which, in sanitizer builds,
// also means no leak was reported). A failed test keeps the server's
// directory and prints its path. Override Options() to configure it.
class ServerTest : public ::testing::Test {
 protected:
  virtual ServerOptions Options() { return {}; }

  void SetUp() override {
    auto started = TestServer::Start(Options());
    ASSERT_TRUE(IsOk(started));
    server_ = std::move(*started);
  }

  void TearDown() override {
    if (server_ == nullptr) return;
    if (server_->running()) {
      auto code = server_->Stop();
      EXPECT_TRUE(IsOk(code));
      if (code) {
        EXPECT_EQ(*code, 0) << "server's stderr:\n" << server_->StderrTail();
      }
    }
    if (HasFailure()) server_->KeepDirectory(true);
    server_.reset();
  }

  std::unique_ptr<TestServer> server_;
};

}  // namespace brenvik::e2e

#define E2E_CONCAT_INNER_(a, b) a##b
#define E2E_CONCAT_(a, b) E2E_CONCAT_INNER_(a, b)

// Asserts that a Status, Result<T> or client result succeeded, printing the
// failure otherwise.
#define ASSERT_OK(expr) ASSERT_TRUE(::brenvik::e2e::IsOk(expr))
#define EXPECT_OK(expr) EXPECT_TRUE(::brenvik::e2e::IsOk(expr))

// `ASSERT_OK_AND_ASSIGN(auto conn, server_->Connect());`
#define ASSERT_OK_AND_ASSIGN(lhs, expr) \
  ASSERT_OK_AND_ASSIGN_IMPL_(E2E_CONCAT_(e2e_result_, __LINE__), lhs, expr)
#define ASSERT_OK_AND_ASSIGN_IMPL_(tmp, lhs, expr) \
  auto tmp = (expr);                               \
  ASSERT_OK(tmp);                                  \
  lhs = std::move(*tmp)
