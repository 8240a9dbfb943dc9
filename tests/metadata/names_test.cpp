/*
 * Checks the name rules for databases and tables: which names are refused and with which error
 * kind and text, which databases are reserved, and how trash names stay apart from real ones.
 */
#include <gtest/gtest.h>

#include "metadata/names.h"

namespace brenvik::metadata {
namespace {

using common::ErrorKind;

TEST(NamesTest, RefusesNamesThatCannotBeDirectories) {
  // The length is passed because construction from a plain C string would stop at the zero byte
  // and leave just "a".
  const std::string nul("a\0b", 3);
  for (const std::string& bad :
       {std::string(), std::string("."), std::string(".."), std::string("/"),
        std::string("a/b"), std::string("..\\x"), nul, std::string("a\nb"),
        std::string("a\x7f"), std::string(65, 'x'), std::string("#trash#shop")}) {
    common::Status db = CheckDatabaseName(bad);
    ASSERT_FALSE(db.ok()) << bad;
    EXPECT_EQ(db.kind(), ErrorKind::kWrongDatabaseName);
    EXPECT_TRUE(db.message().starts_with("Incorrect database name '")) << db.message();
    // The trash prefix is checked for database names only; nothing is asserted here about a table
    // with such a name.
    if (bad.starts_with("#trash#")) continue;
    common::Status table = CheckTableName(bad);
    ASSERT_FALSE(table.ok()) << bad;
    EXPECT_EQ(table.kind(), ErrorKind::kWrongTableName);
    EXPECT_TRUE(table.message().starts_with("Incorrect table name '"));
  }
  // Control bytes never reach the message raw.
  EXPECT_EQ(CheckDatabaseName("a\nb").message(), "Incorrect database name 'a\\x0ab'");
}

TEST(NamesTest, AcceptsOrdinaryNames) {
  for (std::string_view good : {"shop", "Sales", "a.b", "my-db", "x y", "ü"}) {
    EXPECT_TRUE(CheckDatabaseName(good).ok()) << good;
    EXPECT_TRUE(CheckTableName(good).ok()) << good;
  }
  // 64 characters is the accepted edge; the 65 in the refused list is one past it.
  EXPECT_TRUE(CheckDatabaseName(std::string(64, 'x')).ok());
}

TEST(NamesTest, ReservedNamesInAnyCase) {
  for (std::string_view name : {"information_schema", "INFORMATION_SCHEMA", "mysql", "MySQL",
                                "auth", "Auth"}) {
    EXPECT_TRUE(IsReservedDatabase(name)) << name;
  }
  // The match is on the whole name, so a longer name that starts with a reserved one is free.
  EXPECT_FALSE(IsReservedDatabase("authx"));
  common::Status st = DatabaseAccessDenied("mysql", "bob", "%");
  EXPECT_EQ(st.kind(), ErrorKind::kDbAccessDenied);
  EXPECT_EQ(st.message(), "Access denied for user 'bob'@'%' to database 'mysql'");
}

TEST(NamesTest, TrashNamesAreFreshAndNeverDatabaseNames) {
  const std::string a = TrashName("shop");
  // Two calls with the same input must differ, so dropping a database of one name twice gives two
  // trash names.
  EXPECT_NE(a, TrashName("shop"));
  EXPECT_TRUE(a.starts_with(kTrashPrefix));
  // The name check refuses what TrashName makes, so no accepted database name can equal a trash
  // name.
  EXPECT_FALSE(CheckDatabaseName(a).ok());
}

}  // namespace
}  // namespace brenvik::metadata
