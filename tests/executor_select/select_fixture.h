#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "metadata/catalog.h"
#include "persistence/temp_dir.h"
#include "sql/executor/query/select.h"
#include "sql/parser/parser.h"

namespace brenvik::sql::executor {

// A catalog in a fresh directory with database "shop" and helpers to make
// tables, insert rows and run a SELECT.
class SelectFixture : public ::testing::Test {
 protected:
  using Row = storage::memory::Row;
  using StoredValue = storage::persistence::Value;

  // Building a catalog writes and syncs its system tables, so one catalog
  // serves the whole suite; each test makes tables of its own names.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    metadata::CatalogOptions options;
    options.data_dir = dir_->path() + "/data";
    catalog_ = new std::shared_ptr<metadata::Catalog>(metadata::NewCatalog(options));
    ASSERT_TRUE((*catalog_)->CreateDatabase("shop").has_value());
  }
  static void TearDownTestSuite() {
    delete catalog_;
    delete dir_;
  }

  void SetUp() override {
    ctx_.catalog = catalog_->get();
    ctx_.database = "shop";
    ctx_.eval.database = "shop";
  }

  static storage::memory::Column Col(std::string name, std::string type, bool pk = false) {
    storage::memory::Column c;
    c.name = std::move(name);
    c.type = std::move(type);
    c.primary_key = pk;
    return c;
  }

  void MakeTable(const std::string& name, std::vector<storage::memory::Column> columns,
                 const std::vector<Row>& rows) {
    if ((*catalog_)->GetTable("shop", name).has_value()) return;  // made by an earlier test
    ASSERT_TRUE((*catalog_)->CreateTable("shop", name, std::move(columns)).ok());
    auto table = (*catalog_)->GetTable("shop", name);
    ASSERT_TRUE(table.has_value());
    if (!rows.empty()) {
      auto ids = (*table)->BatchInsert(rows, nullptr);
      ASSERT_TRUE(ids.has_value()) << ids.error().ToString();
    }
  }

  // The items table: id INT PRIMARY KEY, name TEXT, price DOUBLE, qty INT.
  void MakeItems() {
    MakeTable(
        "items",
        {Col("id", "INT", true), Col("name", "TEXT"), Col("price", "DOUBLE"), Col("qty", "INT")},
        {
            {{"id", int64_t{1}},
             {"name", std::string("apple")},
             {"price", 0.5},
             {"qty", int64_t{10}}},
            {{"id", int64_t{2}},
             {"name", std::string("pear")},
             {"price", 1.25},
             {"qty", int64_t{3}}},
            {{"id", int64_t{3}},
             {"name", std::string("Plum")},
             {"price", 2.0},
             {"qty", int64_t{3}}},
            {{"id", int64_t{4}}, {"price", 1500000.0}, {"qty", int64_t{0}}},  // name NULL
            {{"id", int64_t{5}}, {"name", std::string("fig")}, {"price", 0.1}, {"qty", int64_t{7}}},
        });
  }

  common::Result<ResultSet> Run(const std::string& sql) {
    auto parsed = parser::ParseSQL(sql);
    if (!parsed.has_value()) return common::Error(parsed.error());
    statement_ = std::move(*parsed);
    const auto* select = statement_->As<parser::SelectStatement>();
    if (select == nullptr) return common::Error(common::ErrorKind::kInternal, "not a SELECT");
    return query::ExecuteSelect(*select, ctx_);
  }

  // The rows as lines of tab-separated cells ("NULL" for NULL).
  static std::vector<std::string> Lines(const ResultSet& rs) {
    std::vector<std::string> lines;
    for (const auto& row : rs.rows) {
      std::string line;
      for (size_t i = 0; i < row.size(); ++i) {
        if (i > 0) line += '\t';
        line += row[i].is_null ? "NULL" : row[i].data;
      }
      lines.push_back(line);
    }
    return lines;
  }

  static std::vector<std::string> Names(const ResultSet& rs) {
    std::vector<std::string> names;
    for (const auto& c : rs.columns) names.push_back(c.name);
    return names;
  }

  // Runs `sql`, expecting success; returns its lines.
  std::vector<std::string> Query(const std::string& sql) {
    auto rs = Run(sql);
    EXPECT_TRUE(rs.has_value()) << sql << ": " << rs.error().ToString();
    if (!rs.has_value()) return {};
    return Lines(*rs);
  }

  // Runs `sql`, expecting failure; returns the failure's kind.
  common::ErrorKind Fails(const std::string& sql) {
    auto rs = Run(sql);
    EXPECT_FALSE(rs.has_value()) << sql;
    return rs.has_value() ? common::ErrorKind::kInternal : rs.error().kind();
  }

  static inline TempDir* dir_ = nullptr;
  static inline std::shared_ptr<metadata::Catalog>* catalog_ = nullptr;
  StatementContext ctx_;
  parser::StatementPtr statement_;
};

}  // namespace brenvik::sql::executor
