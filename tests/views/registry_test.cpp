// The view registry over a scratch data directory: a view is filed only
// once its file is written, replaced views keep their creation time and
// readers keep the snapshot they hold, files are read back by a new
// registry, and a dropped database takes its views and files along.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "views/view_file.h"
#include "views/view_registry.h"

namespace brenvik::views {
namespace {

namespace fs = std::filesystem;

class ViewRegistryTest : public ::testing::Test {
 protected:
  ViewRegistryTest() {
    char tmpl[] = "/tmp/brenvik-views-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  ~ViewRegistryTest() override { fs::remove_all(dir_); }

  static View Make(std::string db, std::string name, std::string definition) {
    View v;
    v.database = std::move(db);
    v.name = std::move(name);
    v.definition = std::move(definition);
    v.definer_user = "root";
    v.definer_host = "%";
    v.created = v.updated = "2026-01-02T03:04:05Z";
    return v;
  }

  std::string dir_;
};

TEST_F(ViewRegistryTest, FilesViewsOnlyOnceWrittenAndReadsThemBack) {
  ViewRegistry registry(dir_);
  View v = Make("Shop", "Recent", "SELECT id FROM orders WHERE id < 5 AND note = '<&>'");
  v.columns = {"k"};
  v.security_type = "INVOKER";
  v.check_option = "CASCADED";

  // A write that fails (its temporary file is a directory) files nothing.
  fs::create_directories(dir_ + "/shop/views/recent.json.tmp");
  EXPECT_FALSE(registry.Create(v, false).ok());
  EXPECT_EQ(registry.Get("shop", "recent"), nullptr);
  fs::remove_all(dir_ + "/shop/views/recent.json.tmp");

  ASSERT_TRUE(registry.Create(v, false).ok());
  ASSERT_NE(registry.Get("SHOP", "RECENT"), nullptr);  // names in any letter case
  EXPECT_TRUE(fs::exists(dir_ + "/shop/views/recent.json"));
  common::Status again = registry.Create(v, false);
  EXPECT_EQ(again.kind(), common::ErrorKind::kTableExists);

  // A fresh registry reads every field back; stray files are not views.
  std::ofstream(dir_ + "/shop/views/junk.json") << "{ not json";
  std::ofstream(dir_ + "/shop/views/other.JSON") << EncodeViewFile(Make("shop", "other", "SELECT 1"));
  ViewRegistry reloaded(dir_);
  reloaded.LoadDatabase("shop");
  ViewRegistry::Ptr back = reloaded.Get("shop", "recent");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->name, "Recent");
  EXPECT_EQ(back->definition, v.definition);
  EXPECT_EQ(back->columns, v.columns);
  EXPECT_EQ(back->security_type, "INVOKER");
  EXPECT_EQ(back->check_option, "CASCADED");
  EXPECT_EQ(back->Definer(), "root@%");
  EXPECT_EQ(reloaded.List("shop").size(), 1u);
}

TEST_F(ViewRegistryTest, ReplaceAndAlterKeepCreationTimeAndOldSnapshots) {
  ViewRegistry registry(dir_);
  ASSERT_TRUE(registry.Create(Make("shop", "v", "SELECT 1"), false).ok());
  ViewRegistry::Ptr before = registry.Get("shop", "v");

  View replaced = Make("shop", "v", "SELECT 2");
  replaced.created = "2030-01-01T00:00:00Z";
  ASSERT_TRUE(registry.Create(replaced, true).ok());
  ViewRegistry::Ptr after = registry.Get("shop", "v");
  EXPECT_EQ(after->definition, "SELECT 2");
  EXPECT_EQ(after->created, before->created);
  EXPECT_EQ(before->definition, "SELECT 1");  // a reader's snapshot never changes

  ASSERT_TRUE(registry.Alter(Make("shop", "v", "SELECT 3")).ok());
  EXPECT_EQ(registry.Get("shop", "v")->definition, "SELECT 3");
  EXPECT_EQ(registry.Alter(Make("shop", "none", "SELECT 1")).kind(),
            common::ErrorKind::kUnknownTable);
}

TEST_F(ViewRegistryTest, DropAndClearDatabaseRemoveFiles) {
  ViewRegistry registry(dir_);
  ASSERT_TRUE(registry.Create(Make("shop", "a", "SELECT 1"), false).ok());
  ASSERT_TRUE(registry.Create(Make("shop", "b", "SELECT 1"), false).ok());
  ASSERT_TRUE(registry.Create(Make("shops", "c", "SELECT 1"), false).ok());

  auto dropped = registry.Drop("shop", "A");
  ASSERT_TRUE(dropped.has_value());
  EXPECT_TRUE(*dropped);
  dropped = registry.Drop("shop", "a");
  ASSERT_TRUE(dropped.has_value());
  EXPECT_FALSE(*dropped);
  EXPECT_FALSE(fs::exists(dir_ + "/shop/views/a.json"));

  registry.ClearDatabase("shop");
  EXPECT_TRUE(registry.List("shop").empty());
  EXPECT_FALSE(fs::exists(dir_ + "/shop/views/b.json"));
  // A database whose name starts the same is another database.
  EXPECT_NE(registry.Get("shops", "c"), nullptr);

  // Names that cannot be file names are refused, never written elsewhere.
  EXPECT_FALSE(registry.Create(Make("shop", "../x", "SELECT 1"), false).ok());
  EXPECT_FALSE(fs::exists(dir_ + "/shop/x.json"));
}

TEST(ViewFileTest, DecodingRefusesWhatIsNoView) {
  EXPECT_FALSE(DecodeViewFile("[]").has_value());
  EXPECT_FALSE(DecodeViewFile(R"({"Name": "v"})").has_value());  // no definition
  EXPECT_FALSE(DecodeViewFile(R"({"Name": "v", "Definition": 3})").has_value());
  EXPECT_FALSE(
      DecodeViewFile(R"({"Name": "v", "Definition": "SELECT 1", "Columns": [1]})").has_value());
  auto v = DecodeViewFile(R"({"Name": "v", "Definition": "SELECT 1", "Extra": 1})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->security_type, "DEFINER");  // absent keys keep their defaults
  EXPECT_EQ(v->check_option, "NONE");
}

}  // namespace
}  // namespace brenvik::views
