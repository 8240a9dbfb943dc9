/*
 * Gives catalog tests one fixture: every test starts with a catalog over its own temporary
 * directory and can drop and rebuild it over the same files to see what was persisted. Tests read
 * state back through the information_schema tables instead of catalog internals. One recording
 * hook object is shared by the fixture and the catalog options, so its lists show the calls
 * received since the latest reopen.
 */
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "metadata/catalog.h"
#include "metadata/names.h"
#include "persistence/temp_dir.h"
#include "platform/fs.h"

namespace brenvik::metadata {

using storage::memory::Value;

// The value of a result that must have one (a test failure otherwise).
template <class T>
T Ok(common::Result<T> r) {
  // The message is streamed only when the check fails, so error() is not called on a result that
  // holds a value.
  EXPECT_TRUE(r.has_value()) << r.error().ToString();
  // EXPECT does not stop the test, so a failed result yields T{} rather than being dereferenced; T
  // must be default-constructible.
  return r.has_value() ? std::move(*r) : T{};
}

// Records the hooks' calls.
class RecordingHooks : public StoredObjectHooks {
 public:
  void LoadDatabase(std::string_view db) override { loaded.emplace_back(db); }
  void ClearDatabase(std::string_view db) override { cleared.emplace_back(db); }
  std::vector<std::string> loaded;
  std::vector<std::string> cleared;
};

// A catalog over a fresh data directory, reopened at will.
class CatalogFixture : public ::testing::Test {
 protected:
  CatalogFixture() {
    options_.data_dir = platform::JoinPath(dir_.path(), "data");
    options_.hooks = {hooks_};
    Reopen();
  }

  void Reopen() {
    // The old catalog is let go first, so the fixture never holds two over one directory. The
    // record is then emptied in place, because the options point at the same object, and before
    // the build, so calls made while loading are kept.
    catalog_.reset();
    *hooks_ = RecordingHooks();
    catalog_ = NewCatalog(options_);
  }

  std::string DataPath(std::string_view rel) const {
    return platform::JoinPath(options_.data_dir, rel);
  }

  static Column Col(std::string name, std::string type, bool not_null = false, bool pk = false,
                    bool auto_inc = false) {
    Column c;
    c.name = std::move(name);
    c.type = std::move(type);
    c.not_null = not_null;
    c.primary_key = pk;
    c.auto_increment = auto_inc;
    return c;
  }

  static std::vector<Column> ThreeColumns() {
    Column name = Col("name", "VARCHAR");
    name.default_value = Value(std::string("none"));
    return {Col("id", "INT", true, true, true), name, Col("qty", "INT")};
  }

  // The rows of information_schema.<table>, in row-id order.
  std::vector<storage::memory::Row> Rows(std::string_view table) const {
    std::vector<storage::memory::Row> out;
    auto t = catalog_->GetTable("information_schema", table);
    EXPECT_TRUE(t.has_value()) << table;
    if (!t.has_value()) return out;
    auto rows = (*t)->ScanWithIDs();
    EXPECT_TRUE(rows.has_value());
    // Sorting by row id makes the result independent of the order in which the scan returns rows.
    std::ranges::sort(*rows, {}, &storage::memory::RowWithID::row_id);
    for (auto& r : *rows) out.push_back(std::move(r.row));
    return out;
  }

  // The rows of `table` whose `key` holds `value` exactly.
  std::vector<storage::memory::Row> RowsWhere(std::string_view table, std::string_view key,
                                              std::string_view value) const {
    std::vector<storage::memory::Row> out;
    for (auto& r : Rows(table)) {
      auto it = r.find(key);
      // A row without the key is skipped, and the comparison is with a string value.
      if (it != r.end() && it->second == Value(std::string(value))) out.push_back(r);
    }
    return out;
  }

  std::vector<std::string> SchemaNames() const {
    std::vector<std::string> names;
    for (auto& r : Rows("SCHEMATA")) names.push_back(std::get<std::string>(r.at("SCHEMA_NAME")));
    std::ranges::sort(names);
    return names;
  }

  // Declared first and so destroyed last: the fixture gives up its catalog before the directory
  // object goes away.
  TempDir dir_;
  std::shared_ptr<RecordingHooks> hooks_ = std::make_shared<RecordingHooks>();
  CatalogOptions options_;
  std::shared_ptr<Catalog> catalog_;
};

}  // namespace brenvik::metadata
