#pragma once

// Helpers shared by the parser tests.

#include <gtest/gtest.h>

#include <string>

#include "sql/parser/parser.h"

namespace brenvik::sql::parser {

// Parses `sql`, failing the test (and returning nullptr) on an error.
inline StatementPtr MustParse(const std::string& sql) {
  auto r = ParseSQL(sql);
  EXPECT_TRUE(r.has_value()) << sql << ": " << (r.has_value() ? "" : r.error().message());
  return r.has_value() ? std::move(*r) : nullptr;
}

// The parse error's message, or "no error: <rendering>".
inline std::string ErrorOf(const std::string& sql) {
  auto stmt = ParseSQL(sql);
  if (stmt.has_value()) return "no error: " + (*stmt)->String();
  EXPECT_EQ(stmt.error().kind(), common::ErrorKind::kParse);
  return stmt.error().message();
}

}  // namespace brenvik::sql::parser
