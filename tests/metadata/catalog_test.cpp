/*
 * Exercises the catalog's interface for databases and tables: creation, lookup, refusal of names,
 * dropping, and all of these under concurrent use. Names match in any letter case, directories use
 * the lower-case form, and SCHEMATA keeps the spelling of creation. Refusals are checked by error
 * kind, whereas dropping something that does not exist is a plain false. The threaded tests
 * coordinate through atomic flags, so that a drop is known to overlap a running writer or
 * definition.
 */
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "metadata/catalog_testing.h"
#include "metadata/system_tables.h"

namespace brenvik::metadata {
namespace {

using common::ErrorKind;

using CatalogTest = CatalogFixture;

// Takes a copy to sort, for lists whose order the tests do not rely on.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::ranges::sort(v);
  return v;
}

TEST_F(CatalogTest, FreshDataDirectoryHoldsTheSystemDatabases) {
  EXPECT_EQ(Sorted(catalog_->ListDatabases()),
            (std::vector<std::string>{"information_schema", "mysql"}));
  EXPECT_EQ(SchemaNames(), (std::vector<std::string>{"information_schema", "mysql"}));
  EXPECT_EQ(catalog_->ListTables("information_schema").size(), 48u);
  EXPECT_NE(catalog_->GetDatabase("MYSQL"), nullptr);
  // mysql lives in memory only.
  EXPECT_FALSE(platform::Exists(DataPath("mysql")));
  auto schemata = catalog_->GetTable("information_schema", "schemata");
  ASSERT_TRUE(schemata.has_value());
  // Found through lower-case names, and its columns must be exactly those that SchemataColumns
  // defines.
  EXPECT_EQ((*schemata)->GetColumns(), SchemataColumns());
}

TEST_F(CatalogTest, DatabaseNamesIgnoreLetterCase) {
  auto sales = catalog_->CreateDatabase("Sales");
  ASSERT_TRUE(sales.has_value()) << sales.error().ToString();
  for (std::string_view name : {"sales", "SALES", "Sales"}) {
    // Compares with the value CreateDatabase returned, so every spelling must lead to the same
    // Storage and not to a second one opened on the same directory.
    EXPECT_EQ(catalog_->GetDatabase(name), *sales) << name;
  }
  // One normalised directory; the row keeps the case of creation.
  EXPECT_TRUE(platform::Exists(DataPath("sales")));
  EXPECT_FALSE(platform::Exists(DataPath("Sales")));
  EXPECT_EQ(RowsWhere("SCHEMATA", "SCHEMA_NAME", "Sales").size(), 1u);
  EXPECT_EQ(catalog_->DatabaseName("SALES"), "Sales");

  auto again = catalog_->CreateDatabase("SALES");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), ErrorKind::kDatabaseExists);
  auto existing = catalog_->GetOrCreateDatabase("SALES");
  ASSERT_TRUE(existing.has_value());
  // GetOrCreateDatabase must hand back the existing Storage, and the lists below show that it
  // added neither a row nor a database.
  EXPECT_EQ(*existing, *sales);
  EXPECT_EQ(SchemaNames(), (std::vector<std::string>{"Sales", "information_schema", "mysql"}));
  EXPECT_EQ(Sorted(catalog_->ListDatabases()),
            (std::vector<std::string>{"information_schema", "mysql", "sales"}));

  Reopen();
  EXPECT_NE(catalog_->GetDatabase("sAlEs"), nullptr);
  EXPECT_EQ(catalog_->DatabaseName("sales"), "Sales");
  EXPECT_EQ(SchemaNames(), (std::vector<std::string>{"Sales", "information_schema", "mysql"}));
}

TEST_F(CatalogTest, RefusedDatabaseNamesTouchNoDirectory) {
  // Taken before any attempt and compared at the end, so a refused name that left a directory
  // behind would show.
  auto before = platform::ListDir(options_.data_dir);
  // The kind applies to create and drop alike unless create_kind is set. For "MySQL", creating
  // answers kDatabaseExists and dropping answers kDbAccessDenied.
  struct Case {
    std::string name;
    ErrorKind kind;
    // What CREATE answers, when it differs: mysql is there already.
    std::optional<ErrorKind> create_kind = std::nullopt;
  };
  for (const Case& c : {Case{"..", ErrorKind::kWrongDatabaseName},
                        Case{"a/b", ErrorKind::kWrongDatabaseName},
                        Case{std::string(65, 'n'), ErrorKind::kWrongDatabaseName},
                        Case{"information_schema", ErrorKind::kDbAccessDenied},
                        Case{"MySQL", ErrorKind::kDbAccessDenied, ErrorKind::kDatabaseExists},
                        Case{"auth", ErrorKind::kDbAccessDenied}}) {
    auto created = catalog_->CreateDatabase(c.name, {"bob", "localhost"});
    ASSERT_FALSE(created.has_value()) << c.name;
    EXPECT_EQ(created.error().kind(), c.create_kind.value_or(c.kind)) << c.name;
    auto got = catalog_->GetOrCreateDatabase(c.name);
    // Only names without a database behind them must fail here. The databases information_schema
    // and mysql exist, so the result for them is left unchecked.
    if (c.kind == ErrorKind::kWrongDatabaseName || c.name == "auth") {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().kind(), c.kind);
    }
    auto dropped = catalog_->DropDatabase(c.name);
    ASSERT_FALSE(dropped.has_value()) << c.name;
    EXPECT_EQ(dropped.error().kind(), c.kind) << c.name;
  }
  EXPECT_EQ(Ok(platform::ListDir(options_.data_dir)), Ok(std::move(before)));
  EXPECT_NE(catalog_->GetDatabase("mysql"), nullptr);
}

TEST_F(CatalogTest, TableStatementsCheckNamesAndDatabases) {
  ASSERT_TRUE(catalog_->CreateDatabase("shop").has_value());
  struct Case {
    std::string db;
    std::string table;
    ErrorKind kind;
  };
  // Create and drop must give the same kind for each case. For the system databases the refusal
  // comes whether or not the table exists: TABLES does, and still the answer is not kTableExists.
  for (const Case& c : {Case{"shop", "../x", ErrorKind::kWrongTableName},
                        Case{"shop", "", ErrorKind::kWrongTableName},
                        Case{"nope", "t", ErrorKind::kUnknownDatabase},
                        Case{"mysql", "t", ErrorKind::kDbAccessDenied},
                        Case{"information_schema", "TABLES", ErrorKind::kDbAccessDenied}}) {
    common::Status st = catalog_->CreateTable(c.db, c.table, ThreeColumns());
    ASSERT_FALSE(st.ok()) << c.db << "." << c.table;
    EXPECT_EQ(st.kind(), c.kind) << c.db << "." << c.table;
    auto dropped = catalog_->DropTable(c.db, c.table);
    ASSERT_FALSE(dropped.has_value());
    EXPECT_EQ(dropped.error().kind(), c.kind);
  }
  ASSERT_TRUE(catalog_->CreateTable("shop", "Orders", ThreeColumns()).ok());
  common::Status twice = catalog_->CreateTable("SHOP", "orders", ThreeColumns());
  EXPECT_EQ(twice.kind(), ErrorKind::kTableExists);
  auto missing = catalog_->GetTable("shop", "nothing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), ErrorKind::kUnknownTable);
  // A missing table is a successful call that returns false, which callers can tell from a
  // refusal; dropping an existing one returns true.
  EXPECT_EQ(Ok(catalog_->DropTable("shop", "nothing")), false);
  EXPECT_EQ(Ok(catalog_->DropTable("Shop", "ORDERS")), true);
  EXPECT_FALSE(catalog_->GetTable("shop", "orders").has_value());
}

// A task that looked a table up before DROP DATABASE keeps its pointer; a
// writer running during the drop is acknowledged only for rows written
// before the table was marked dropped, and gets "doesn't exist" (1146)
// from then on, never an OK for a row written into the trash.
TEST_F(CatalogTest, DropDatabaseFailsEveryLaterWriteOfATaskHoldingItsTable) {
  ASSERT_TRUE(catalog_->CreateDatabase("busy").has_value());
  ASSERT_TRUE(catalog_->CreateTable("busy", "t", ThreeColumns()).ok());
  // This shared pointer keeps the Table alive after the catalog has let go of it, as for a task in
  // the middle of a statement.
  std::shared_ptr<Table> held = Ok(catalog_->GetTable("busy", "t"));
  ASSERT_NE(held, nullptr);
  std::atomic<bool> dropped{false};
  std::atomic<int> acked_after_drop{0};
  std::atomic<int> refused{0};
  std::thread writer([&] {
    // Keeps inserting until the first refusal, so the thread ends only if the drop really reaches
    // the held table.
    for (int i = 0; refused.load() == 0; ++i) {
      storage::memory::Row row{{"name", Value(std::string("w"))}, {"qty", Value(int64_t{i})}};
      // Read before the insert on purpose. If it is true, the drop had finished before the insert
      // began and success is wrong; read afterwards, it could also blame a row accepted while the
      // drop was still running.
      const bool drop_done = dropped.load();
      auto inserted = held->Insert(row, nullptr);
      if (inserted.has_value()) {
        if (drop_done) acked_after_drop.fetch_add(1);
        continue;
      }
      EXPECT_EQ(inserted.error().kind(), ErrorKind::kUnknownTable) << inserted.error().ToString();
      EXPECT_EQ(inserted.error().message(), "Table 'busy.t' doesn't exist");
      refused.fetch_add(1);
    }
  });
  // Let the writer get going, then drop under it.
  while (Ok(held->RowCount()) < 20) std::this_thread::yield();
  // At least 20 rows have been accepted by now, so the drop meets a writer that is already busy.
  EXPECT_EQ(Ok(catalog_->DropDatabase("busy")), true);
  dropped.store(true);
  writer.join();
  EXPECT_EQ(acked_after_drop.load(), 0);
  // The writer leaves its loop after one refusal, so exactly 1 is expected.
  EXPECT_EQ(refused.load(), 1);
  EXPECT_TRUE(held->dropped());
  // Reading and updating through the held pointer must fail as well, not just inserting.
  EXPECT_FALSE(held->Scan().has_value());
  storage::memory::Row update{{"qty", Value(int64_t{0})}};
  EXPECT_EQ(held->Update(1, update, nullptr).error().kind(), ErrorKind::kUnknownTable);
  EXPECT_FALSE(platform::Exists(DataPath("busy")));
}

TEST_F(CatalogTest, ADefinitionAndDropDatabaseHappenInOneOrder) {
  ASSERT_TRUE(catalog_->CreateDatabase("shop").has_value());
  bool ran = false;
  EXPECT_TRUE(catalog_->DefineInDatabase("SHOP", [&] {
    ran = true;
    return common::Status::OK();
  }).ok());
  EXPECT_TRUE(ran);
  // An error from the callback must reach the caller unchanged, so that a failed definition is not
  // mistaken for a missing database.
  common::Status refused = catalog_->DefineInDatabase(
      "shop", [] { return common::Status(ErrorKind::kExecute, "refused"); });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.kind(), ErrorKind::kExecute);

  // A drop waits for a definition under way, which still sees its
  // database and directory.
  std::atomic<bool> defining{false}, release{false}, dropped{false};
  // The callback raises defining and then holds its place until release is set. The dropper starts
  // only after that, so the drop is certain to arrive during a definition.
  std::thread definer([&] {
    EXPECT_TRUE(catalog_->DefineInDatabase("shop", [&] {
      defining = true;
      while (!release) std::this_thread::yield();
      EXPECT_FALSE(dropped);
      EXPECT_TRUE(platform::Exists(DataPath("shop")));
      return common::Status::OK();
    }).ok());
  });
  while (!defining) std::this_thread::yield();
  std::thread dropper([&] {
    EXPECT_EQ(Ok(catalog_->DropDatabase("shop")), true);
    dropped = true;
  });
  // Gives the dropper time to enter DropDatabase. A drop that did not wait would very likely have
  // set dropped by the end of the pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(dropped);
  // Must be set before the joins: the definer spins until it sees the flag, and the dropper waits
  // for the definer.
  release = true;
  definer.join();
  dropper.join();
  EXPECT_TRUE(dropped);
  EXPECT_FALSE(platform::Exists(DataPath("shop")));

  // After the drop a definition runs nothing.
  ran = false;
  // The dropped database is now unknown, and the system databases refuse definitions. In each case
  // the callback must not run, which the flag checks once after the loop.
  for (const auto& [db, kind] : {std::pair{"shop", ErrorKind::kUnknownDatabase},
                                 std::pair{"mysql", ErrorKind::kDbAccessDenied},
                                 std::pair{"information_schema", ErrorKind::kDbAccessDenied}}) {
    common::Status st = catalog_->DefineInDatabase(db, [&] {
      ran = true;
      return common::Status::OK();
    });
    ASSERT_FALSE(st.ok()) << db;
    EXPECT_EQ(st.kind(), kind) << db;
  }
  EXPECT_FALSE(ran);
}

TEST_F(CatalogTest, DropDatabaseRemovesItAndLeavesOthers) {
  ASSERT_TRUE(catalog_->CreateDatabase("Sales").has_value());
  ASSERT_TRUE(catalog_->CreateDatabase("keep").has_value());
  ASSERT_TRUE(catalog_->CreateTable("sales", "t1", ThreeColumns()).ok());
  ASSERT_TRUE(catalog_->CreateTable("keep", "t1", ThreeColumns()).ok());
  // A directory of that name outside the data directory is none of the
  // catalog's business.
  const std::string outside = platform::JoinPath(platform::DirName(options_.data_dir), "sales");
  ASSERT_TRUE(platform::MakeDirs(outside).ok());
  // Held across the drop to show that a holder's Storage stays valid while the catalog stops
  // finding it.
  std::shared_ptr<Storage> held = catalog_->GetDatabase("sales");

  EXPECT_EQ(Ok(catalog_->DropDatabase("SALES")), true);
  EXPECT_EQ(catalog_->GetDatabase("sales"), nullptr);
  EXPECT_FALSE(platform::Exists(DataPath("sales")));
  EXPECT_TRUE(platform::Exists(outside));
  // The hook runs once and gets the lower-case name, although the drop was asked for as "SALES".
  EXPECT_EQ(hooks_->cleared, std::vector<std::string>{"sales"});
  EXPECT_EQ(SchemaNames(), (std::vector<std::string>{"information_schema", "keep", "mysql"}));
  EXPECT_TRUE(RowsWhere("TABLES", "TABLE_SCHEMA", "Sales").empty());
  EXPECT_TRUE(RowsWhere("COLUMNS", "TABLE_SCHEMA", "Sales").empty());
  EXPECT_EQ(RowsWhere("TABLES", "TABLE_SCHEMA", "keep").size(), 1u);
  EXPECT_EQ(RowsWhere("COLUMNS", "TABLE_SCHEMA", "keep").size(), 3u);
  EXPECT_TRUE(catalog_->GetTable("keep", "t1").has_value());
  // A holder keeps a usable Storage; the catalog no longer reaches it.
  EXPECT_EQ(held->db_name(), "sales");
  EXPECT_EQ(Ok(catalog_->DropDatabase("sales")), false);
  for (const std::string& name : Ok(platform::ListDir(options_.data_dir))) {
    EXPECT_FALSE(name.starts_with(kTrashPrefix)) << name;
  }

  // Dropped then created again: nothing of the old one comes back.
  ASSERT_TRUE(catalog_->CreateDatabase("sales").has_value());
  // Reopening reads the directory again, so files or rows left from the first sales would come
  // back as tables here.
  Reopen();
  EXPECT_TRUE(catalog_->ListTables("sales").empty());
  EXPECT_EQ(SchemaNames(),
            (std::vector<std::string>{"information_schema", "keep", "mysql", "sales"}));
}

// Three readers look up and list without pause while db1 is created and dropped ten times. Their
// results are discarded because any answer may be right at that moment; what counts is that the
// lookups run safely alongside the changes.
TEST_F(CatalogTest, ConcurrentLookupsWhileDatabasesComeAndGo) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        (void)catalog_->GetDatabase("db1");
        (void)catalog_->ListDatabases();
        (void)catalog_->GetTable("db0", "t");
      }
    });
  }
  // Created while the readers are already running, so their lookups of db0 and t can meet both the
  // missing and the finished table.
  ASSERT_TRUE(catalog_->CreateDatabase("db0").has_value());
  ASSERT_TRUE(catalog_->CreateTable("db0", "t", ThreeColumns()).ok());
  std::thread writer([&] {
    for (int i = 0; i < 10; ++i) {
      // Each round reuses the name at once, so a drop must leave nothing behind that would make
      // the next create fail.
      EXPECT_TRUE(catalog_->CreateDatabase("db1").has_value());
      EXPECT_EQ(Ok(catalog_->DropDatabase("db1")), true);
    }
  });
  writer.join();
  // Set before the joins, because the readers loop until they see it.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(catalog_->GetDatabase("db1"), nullptr);
  EXPECT_EQ(SchemaNames(), (std::vector<std::string>{"db0", "information_schema", "mysql"}));
}

}  // namespace
}  // namespace brenvik::metadata
