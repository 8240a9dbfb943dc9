/*
 * Tests a registry that seeds a root account, checks logins by challenge and response, and answers
 * questions about privileges. A test opens it, changes accounts, and then looks at the registry,
 * at the text of users.json, or at a second registry opened on the same directory. The reopening
 * tells a stored change from one held in memory alone. Some tests edit or damage the file between
 * two opens, or make the write or the random source fail, and check what is left of the accounts.
 */
#include "auth/auth_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "auth/user_manager.h"
#include "client_scramble.h"
#include "platform/fs.h"

namespace brenvik::auth {
namespace {

using common::ErrorKind;
using testing::Challenge;
using testing::ClientScramble;

// Unlike a fixture that opens the registry itself, this one leaves it to the test, so a test can
// choose the root password and hooks or prepare the file first.
class AuthManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/brenvik-auth-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // Two levels below the directory made above, neither of which exists yet, so the first open
    // has to create them.
    dir_ = root_ + "/data/auth";
  }
  void TearDown() override { (void)platform::RemoveAll(root_); }

  std::unique_ptr<AuthManager> Open(AuthHooks hooks = {}) {
    auto am = AuthManager::Open(dir_, "rootpw", std::move(hooks));
    EXPECT_TRUE(am.has_value()) << am.error().ToString();
    return am ? std::move(*am) : nullptr;
  }
  std::string FileText() const { return platform::ReadFile(dir_ + "/users.json").value_or(""); }
  // Replaces the whole file. The directory must exist, so a test opens a registry once before
  // calling this. The temporary stream closes at the end of the statement, so the text is on file
  // before the next open reads it.
  void WriteFileText(const std::string& text) const {
    std::ofstream(dir_ + "/users.json", std::ios::trunc | std::ios::binary) << text;
  }

  // Takes the host before the password. One challenge goes to both the scramble and the check, as
  // they match for the same challenge only.
  static bool LogsIn(const AuthManager& am, std::string_view user, std::string_view host,
                     std::string_view password) {
    std::string challenge = Challenge();
    return am.Authenticate(user, host, challenge, ClientScramble(password, challenge)).has_value();
  }

  std::string root_;
  std::string dir_;
};

// The first open creates root from the given password. A later open finds the file and ignores the
// password it is given.
TEST_F(AuthManagerTest, FirstOpenSeedsRootAndSecondAddsNothing) {
  auto am = Open();
  ASSERT_NE(am, nullptr);
  auto root = am->FindUser("root", "%");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->privileges, kPrivilegeAll);
  EXPECT_EQ(root->db_privileges, DbPrivileges{});
  EXPECT_TRUE(LogsIn(*am, "root", "127.0.0.1", "rootpw"));
  // The built-in password does not work beside a configured one.
  EXPECT_FALSE(LogsIn(*am, "root", "127.0.0.1", "vemq"));

  struct stat st{};
  ASSERT_EQ(::stat((dir_ + "/users.json").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: the owner may read and write,
  // others nothing.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string first = FileText();
  EXPECT_NE(first.find("\"root@%\""), std::string::npos);
  EXPECT_EQ(first.find("rootpw"), std::string::npos);  // never in clear

  // Closes the first registry, so the second can take its accounts only from the file.
  am.reset();
  auto again = AuthManager::Open(dir_, "other");
  ASSERT_TRUE(again.has_value());
  // Opening with "other" neither changed the file nor the password: "rootpw" still logs in below.
  EXPECT_EQ(FileText(), first);
  EXPECT_TRUE(LogsIn(**again, "root", "h", "rootpw"));
}

// The built-in root password is good from loopback addresses only, until a
// password of the account's own replaces it; the fact survives a reopen.
TEST_F(AuthManagerTest, BuiltInRootPasswordIsGoodFromLoopbackOnly) {
  // The addresses probe the edges of the loopback test: a far address inside 127.x.x.x, the first
  // one after that range, IPv4 addresses written as IPv6, the name "localhost", which is not an
  // address, and a valid address with a letter behind it.
  struct Peer {
    std::string_view host;
    bool loopback;
  } peers[] = {
      {"127.0.0.1", true},  {"127.200.3.4", true},       {"::1", true},
      {"::ffff:127.0.0.1", true}, {"10.0.0.1", false},   {"128.0.0.1", false},
      {"::ffff:10.0.0.1", false}, {"fe80::1", false},    {"::", false},
      {"", false},          {"localhost", false},        {"127.0.0.1x", false},
  };
  auto check = [&](const AuthManager& am, std::string_view password, bool only_loopback) {
    for (const Peer& p : peers) {
      EXPECT_EQ(LogsIn(am, "root", p.host, password), p.loopback || !only_loopback)
          << "from '" << p.host << "'";
      EXPECT_FALSE(LogsIn(am, "root", p.host, "wrong")) << p.host;
    }
  };
  {
    // Seeding root with this text is what marks the account as having the built-in password.
    auto am = AuthManager::Open(dir_, "vemq");
    ASSERT_TRUE(am.has_value());
    EXPECT_TRUE((*am)->FindUser("root", "%")->built_in_password);
    ASSERT_EQ((*am)->BuiltInPasswordAccounts().size(), 1u);
    check(**am, "vemq", /*only_loopback=*/true);
  }
  {
    auto am = AuthManager::Open(dir_, "ignored");  // the file decides now
    ASSERT_TRUE(am.has_value());
    // The mark came from the file, since this open was given another password.
    check(**am, "vemq", /*only_loopback=*/true);
    // A rename keeps the password and so the restriction.
    ASSERT_TRUE((*am)->RenameUser({"root", "%"}, {"admin", "%"}).ok());
    EXPECT_FALSE(LogsIn(**am, "admin", "10.0.0.1", "vemq"));
    EXPECT_TRUE(LogsIn(**am, "admin", "127.0.0.1", "vemq"));
    ASSERT_TRUE((*am)->RenameUser({"admin", "%"}, {"root", "%"}).ok());
  }
  // Each way of setting a password lifts it, but not setting the built-in
  // password again: that is no password of the account's own.
  using Change = std::function<common::Status(AuthManager&, std::string_view)>;
  // The three calls that set a password, behind one signature, so the loop below can put each
  // through the same steps.
  const Change changes[] = {
      [](AuthManager& am, std::string_view pw) {
        auto forms = MakePasswordForms(pw, {});
        if (!forms) return common::Status(forms.error());
        auto n = am.AlterUsers(std::vector{AccountPassword{{"root", "%"}, *forms}}, false);
        return n ? common::Status::OK() : common::Status(n.error());
      },
      [](AuthManager& am, std::string_view pw) {
        auto forms = MakePasswordForms(pw, {});
        if (!forms) return common::Status(forms.error());
        return am.SetPassword({"root", "%"}, *forms);
      },
      [](AuthManager& am, std::string_view pw) { return am.ChangePassword("root", "%", pw); },
  };
  // The restriction does not return once lifted, so each way needs a fresh registry to start from.
  for (const Change& change : changes) {
    (void)platform::RemoveAll(root_);
    auto am = AuthManager::Open(dir_, "vemq");
    ASSERT_TRUE(am.has_value());
    // Setting the built-in text again succeeds but changes nothing about the restriction.
    ASSERT_TRUE(change(**am, "vemq").ok());
    check(**am, "vemq", /*only_loopback=*/true);
    EXPECT_EQ((*am)->BuiltInPasswordAccounts().size(), 1u);
    // A different password lifts the restriction at once, without a reopen, and takes the account
    // off the list.
    ASSERT_TRUE(change(**am, "mine").ok());
    check(**am, "mine", /*only_loopback=*/false);
    EXPECT_TRUE((*am)->BuiltInPasswordAccounts().empty());
    // Once it has a password of its own, the built-in text is just a
    // password like any other.
    ASSERT_TRUE(change(**am, "vemq").ok());
    check(**am, "vemq", /*only_loopback=*/false);
    am->reset();
    // The open is given the built-in text once more, and the restriction stays off because the
    // file has it lifted.
    auto reopened = AuthManager::Open(dir_, "vemq");
    ASSERT_TRUE(reopened.has_value());
    check(**reopened, "vemq", /*only_loopback=*/false);
  }
  // A password of the configuration's own is good from everywhere.
  (void)platform::RemoveAll(root_);
  auto own = Open();
  EXPECT_FALSE(own->FindUser("root", "%")->built_in_password);
  check(*own, "rootpw", /*only_loopback=*/false);
}

// One user name may have several accounts, told apart by host and each with its own password.
TEST_F(AuthManagerTest, AccountsByUserAndHost) {
  auto am = Open();
  ASSERT_TRUE(am->CreateUser("bob", "pw-any", "%", 0).ok());
  ASSERT_TRUE(am->CreateUser("bob", "pw-local", "localhost", 0).ok());
  // Read after both creations, so the refused duplicate must leave the file exactly as it was.
  const std::string before = FileText();
  auto dup = am->CreateUser("bob", "x", "localhost", 0);
  EXPECT_EQ(dup.kind(), ErrorKind::kAlreadyExists);
  EXPECT_EQ(dup.message(), "user bob@localhost already exists");
  EXPECT_EQ(FileText(), before);

  EXPECT_TRUE(LogsIn(*am, "bob", "localhost", "pw-local"));   // exact key first
  // Once bob@localhost is found it alone decides: its failure is not followed by a try with bob@%.
  EXPECT_FALSE(LogsIn(*am, "bob", "localhost", "pw-any"));
  EXPECT_TRUE(LogsIn(*am, "bob", "10.0.0.5", "pw-any"));      // then user@%
  EXPECT_FALSE(LogsIn(*am, "carol", "localhost", "pw-any"));

  // An empty response is reported as "using password: NO". The message shows the client's host,
  // not the "%" of the account that was tried.
  auto refused = am->Authenticate("bob", "10.0.0.5", Challenge(), "");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::kAccessDenied);
  EXPECT_EQ(refused.error().message(),
            "Access denied for user 'bob'@'10.0.0.5' (using password: NO)");
}

// Accounts are keyed by user@host, so an "@" in the user name could make one account pass for
// another.
TEST_F(AuthManagerTest, AtSignInUserNamesIsRefused) {
  auto am = Open();
  // An "@" in the host is accepted. This account has the key "a@b@%" and all privileges, so a
  // mix-up in either check below would show.
  ASSERT_TRUE(am->CreateUser("a", "pw", "b@%", kPrivilegeAll).ok());
  EXPECT_EQ(am->CreateUser("a@b", "pw", "%", 0).kind(), ErrorKind::kInvalidArgument);
  // "a@b" + "@%" is the key of user "a" at host "b@%": no login through it.
  EXPECT_FALSE(LogsIn(*am, "a@b", "10.0.0.1", "pw"));
  // The privilege check builds a key as well and must refuse the same confusion, not leave it to
  // the login.
  EXPECT_FALSE(am->CheckPrivilege("a@b", "10.0.0.1", "", "", kPrivilegeSelect));
  EXPECT_TRUE(LogsIn(*am, "a", "b@%", "pw"));
}

// An account with an empty password is open to a client that sends nothing, and to no other
// response.
TEST_F(AuthManagerTest, EmptyPasswordAcceptsOnlyEmptyResponse) {
  auto am = Open();
  ASSERT_TRUE(am->CreateUser("guest", "", "%", 0).ok());
  EXPECT_TRUE(am->Authenticate("guest", "h", Challenge(), "").has_value());
  EXPECT_FALSE(LogsIn(*am, "guest", "h", "x"));
  // Twenty zero bytes are not the same as no bytes, so they must not pass for the empty response.
  EXPECT_FALSE(am->Authenticate("guest", "h", Challenge(), std::string(20, '\0')).has_value());
  // The other direction: an empty response does not open an account that has a password.
  EXPECT_FALSE(am->Authenticate("root", "h", Challenge(), "").has_value());
}

// Checks that a new password replaces the old one and how the stored hash is laid out.
TEST_F(AuthManagerTest, ChangePassword) {
  auto am = Open();
  ASSERT_TRUE(am->CreateUser("bob", "old", "%", 0).ok());
  ASSERT_TRUE(am->ChangePassword("bob", "%", "new").ok());
  std::string first = am->FindUser("bob", "%")->password_hash;
  ASSERT_TRUE(am->ChangePassword("bob", "%", "new").ok());
  std::string second = am->FindUser("bob", "%")->password_hash;
  // The same password set twice gives two different hashes, because each change draws a new salt.
  EXPECT_NE(first, second);
  EXPECT_EQ(first.size(), 97u);
  // The salt fills positions 0 to 31 and the colon ends it; the rest of the 97 characters follows.
  EXPECT_EQ(second[32], ':');
  EXPECT_TRUE(LogsIn(*am, "bob", "h", "new"));
  EXPECT_FALSE(LogsIn(*am, "bob", "h", "old"));

  // "bob" exists at "%" only. A change needs the exact account and does not fall back as a login
  // does.
  auto missing = am->ChangePassword("bob", "localhost", "x");
  EXPECT_EQ(missing.kind(), ErrorKind::kNotFound);
  EXPECT_EQ(missing.message(), "user bob@localhost does not exist");
  EXPECT_EQ(am->GrantPrivilege("nobody", "%", kLevelGlobal, "", "", "", 1).kind(),
            ErrorKind::kNotFound);
  EXPECT_EQ(am->RevokePrivilege("nobody", "%", kLevelGlobal, "", "", "", 1).kind(),
            ErrorKind::kNotFound);
}

// Works on the stored masks directly, where a grant adds bits and a revoke clears them, and shows
// which map entries each call leaves behind.
TEST_F(AuthManagerTest, GrantAndRevokeMasks) {
  auto am = Open();
  ASSERT_TRUE(am->CreateUser("u", "pw", "%", 0).ok());
  const Privilege si = kPrivilegeSelect | kPrivilegeInsert;
  ASSERT_TRUE(am->GrantPrivilege("u", "%", kLevelDatabase, "sales", "", "", si).ok());
  // SELECT is 1 and INSERT is 2, so the mask is 3; revoking INSERT below leaves 3 - 2 = 1.
  EXPECT_EQ(am->FindUser("u", "%")->db_privileges->at("sales"), 3u);
  ASSERT_TRUE(am->RevokePrivilege("u", "%", kLevelDatabase, "sales", "", "", kPrivilegeInsert).ok());
  EXPECT_EQ(am->FindUser("u", "%")->db_privileges->at("sales"), 1u);
  // Revoking what was never granted succeeds here and leaves an entry with mask 0. Code that reads
  // these maps must not take an entry's presence for a right.
  ASSERT_TRUE(am->RevokePrivilege("u", "%", kLevelDatabase, "never", "", "", si).ok());
  EXPECT_EQ(am->FindUser("u", "%")->db_privileges->at("never"), 0u);

  ASSERT_TRUE(am->GrantPrivilege("u", "%", kLevelColumn, "d", "t", "c", kPrivilegeUpdate).ok());
  User u = *am->FindUser("u", "%");
  EXPECT_EQ(u.col_privileges->at("d").at("t").at("c"), kPrivilegeUpdate);
  EXPECT_TRUE(u.tb_privileges->at("d").empty());  // made on the way
  // Table revoke where the database has a table map, and where it has none.
  ASSERT_TRUE(am->RevokePrivilege("u", "%", kLevelTable, "d", "x", "", 1).ok());
  ASSERT_TRUE(am->RevokePrivilege("u", "%", kLevelTable, "nodb", "x", "", 1).ok());
  u = *am->FindUser("u", "%");
  EXPECT_EQ(u.tb_privileges->at("d").at("x"), 0u);
  EXPECT_FALSE(u.tb_privileges->contains("nodb"));

  User before = *am->FindUser("u", "%");
  // 7 is not one of the levels. The call still succeeds and touches only the update time.
  ASSERT_TRUE(am->GrantPrivilege("u", "%", 7, "d", "t", "c", kPrivilegeAll).ok());
  User after = *am->FindUser("u", "%");
  // Levelled out so that the comparison covers the other fields and fails if a mask changed.
  after.updated_at = before.updated_at;
  EXPECT_EQ(after, before);
}

// A map in the file can be null as well as empty, and the two must stay distinct through a change
// and a rewrite.
TEST_F(AuthManagerTest, RevokeOnNullMapLeavesAccountUnchanged) {
  {
    auto am = Open();
    ASSERT_TRUE(am->CreateUser("u", "pw", "%", 1).ok());
  }
  std::string text = FileText();
  // The inner search finds u's entry first, so the outer one hits the map that follows it and not
  // root's.
  size_t at = text.find("\"DBPrivileges\": {}", text.find("\"u@%\""));
  ASSERT_NE(at, std::string::npos);
  // 18 is the length of the text searched for above.
  WriteFileText(text.replace(at, 18, "\"DBPrivileges\": null"));
  auto am = Open();
  // With an empty map this revoke would add "sales" with mask 0; with null there is nothing to add
  // to.
  ASSERT_TRUE(am->RevokePrivilege("u", "%", kLevelDatabase, "sales", "", "", 1).ok());
  EXPECT_FALSE(am->FindUser("u", "%")->db_privileges.has_value());
  EXPECT_NE(FileText().find("\"DBPrivileges\": null"), std::string::npos);
}

// Grants sit on four levels across two accounts: a global one for "reader", and table, database
// and column ones for "clerk". The cases ask which questions each answers.
TEST_F(AuthManagerTest, CheckPrivilege) {
  auto am = Open();
  ASSERT_TRUE(am->CreateUser("reader", "pw", "%", kPrivilegeSelect).ok());
  ASSERT_TRUE(am->CreateUser("clerk", "pw", "%", 0).ok());
  ASSERT_TRUE(am->GrantPrivilege("clerk", "%", kLevelTable, "sales", "t", "", kPrivilegeInsert).ok());
  ASSERT_TRUE(am->GrantPrivilege("clerk", "%", kLevelDatabase, "Shop", "", "", kPrivilegeUpdate).ok());
  ASSERT_TRUE(am->GrantPrivilege("clerk", "%", kLevelColumn, "c", "t", "x", kPrivilegeSelect).ok());
  // `mask` may hold several rights, and they must be granted together: SELECT alone does not
  // satisfy SELECT with INSERT. A wider grant covers narrower questions, so shop's UPDATE counts
  // for its tables, but a table grant does not answer for its database.
  struct Case {
    const char* user;
    const char* db;
    const char* table;
    Privilege mask;
    bool granted;
  } cases[] = {
      {"reader", "any", "thing", kPrivilegeSelect, true},
      {"reader", "", "", kPrivilegeSelect, true},
      {"reader", "any", "thing", kPrivilegeSelect | kPrivilegeInsert, false},
      {"clerk", "sales", "t", kPrivilegeInsert, true},
      {"clerk", "SALES", "T", kPrivilegeInsert, true},
      {"clerk", "sales", "u", kPrivilegeInsert, false},
      {"clerk", "", "t", kPrivilegeInsert, false},
      {"clerk", "sales", "", kPrivilegeInsert, false},
      {"clerk", "shop", "any", kPrivilegeUpdate, true},
      {"clerk", "shop", "any", kPrivilegeUpdate | kPrivilegeDelete, false},
      {"clerk", "c", "t", kPrivilegeSelect, false},  // column masks are not consulted
      {"nobody", "sales", "t", kPrivilegeSelect, false},
      {"root", "x", "y", kPrivilegeAll, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(am->CheckPrivilege(c.user, "10.0.0.5", c.db, c.table, c.mask), c.granted)
        << c.user << " " << c.db << "." << c.table << " " << c.mask;
  }
}

// Compares whole accounts before and after a reopen, so a field that is lost or altered in the
// file shows up.
TEST_F(AuthManagerTest, ChangesSurviveReopen) {
  UserMap expected;
  {
    auto am = Open();
    // Works on the same registry, so what it adds is visible through `am` at once.
    UserManager users(*am);
    ASSERT_TRUE(users.AddUser("new", "pw", "%").ok());
    EXPECT_EQ(am->FindUser("new", "%")->privileges, 0u);  // nothing until GRANT
    EXPECT_FALSE(am->CheckPrivilege("new", "h", "db", "t", kPrivilegeSelect));
    ASSERT_TRUE(users.SetPassword("new", "%", "pw2").ok());
    ASSERT_TRUE(am->GrantPrivilege("new", "%", kLevelTable, "Db", "T", "", 5).ok());
    // Copied after the last change; an earlier copy would miss the new hash or the grant.
    for (const char* key : {"root", "new"}) expected[AccountKey(key, "%")] = *am->FindUser(key, "%");
  }
  auto am = Open();
  for (const auto& [key, user] : expected) {
    // Equality covers the hash, the masks and the times, not just the names.
    EXPECT_EQ(am->FindUser(user.username, user.host), user) << key;
  }
  EXPECT_TRUE(LogsIn(*am, "new", "h", "pw2"));
}

// USE and SHOW DATABASES count any grant inside the database.
TEST_F(AuthManagerTest, HoldsAnyPrivilegeIn) {
  auto am = Open();
  ASSERT_TRUE(am->CreateUser("clerk", "pw", "%", 0).ok());
  ASSERT_TRUE(am->GrantPrivilege("clerk", "%", kLevelTable, "sales", "t", "", kPrivilegeInsert).ok());
  ASSERT_TRUE(am->GrantPrivilege("clerk", "%", kLevelDatabase, "Shop", "", "", kPrivilegeUpdate).ok());
  ASSERT_TRUE(am->GrantPrivilege("clerk", "%", kLevelColumn, "c", "t", "x", kPrivilegeSelect).ok());
  ASSERT_TRUE(am->CreateUser("reader", "pw", "%", kPrivilegeSelect).ok());
  EXPECT_TRUE(am->HoldsAnyPrivilegeIn("clerk", "h", "SALES"));
  EXPECT_TRUE(am->HoldsAnyPrivilegeIn("clerk", "h", "shop"));
  // A column grant alone is enough here, although CheckPrivilege does not consult column masks.
  EXPECT_TRUE(am->HoldsAnyPrivilegeIn("clerk", "h", "c"));
  EXPECT_FALSE(am->HoldsAnyPrivilegeIn("clerk", "h", "other"));
  // A global SELECT reaches a database that has no grant of its own.
  EXPECT_TRUE(am->HoldsAnyPrivilegeIn("reader", "h", "other"));
  EXPECT_FALSE(am->HoldsAnyPrivilegeIn("nobody", "h", "sales"));
  // The revoked entry may remain with mask 0, so the answer has to come from the bits and not from
  // the entry.
  ASSERT_TRUE(am->RevokePrivilege("clerk", "%", kLevelTable, "sales", "t", "", kPrivilegeInsert).ok());
  EXPECT_FALSE(am->HoldsAnyPrivilegeIn("clerk", "h", "sales"));
}

// What an account sees of the catalog: a privilege that applies to the
// object. Global administrative privileges show nothing; a database's
// EXECUTE shows the database but none of its tables.
TEST_F(AuthManagerTest, VisibilityFollowsPrivilegesThatApply) {
  // Sets up one account per kind of grant, then asks about database "d", its tables "t" and "u",
  // and an unrelated database.
  auto am = Open();
  struct Account {
    const char* name;
    Level level;
    const char* db;
    const char* table;
    Privilege mask;
  };
  // Some names are in upper case here and lower case in the questions, so visibility must ignore
  // letter case too.
  const Account accounts[] = {
      {"admin", kLevelGlobal, "", "", kPrivilegeProcess | kPrivilegeSuper | kPrivilegeFile |
                                          kPrivilegeReload | kPrivilegeShutdown},
      {"reader", kLevelGlobal, "", "", kPrivilegeSelect},
      {"runner", kLevelDatabase, "d", "", kPrivilegeExecute},
      {"dbuser", kLevelDatabase, "D", "", kPrivilegeInsert},
      {"tabler", kLevelTable, "d", "T", kPrivilegeSelect},
      {"columner", kLevelColumn, "d", "t", kPrivilegeSelect},
  };
  for (const Account& a : accounts) {
    ASSERT_TRUE(am->CreateUser(a.name, "pw", "%", 0).ok());
    // A column name goes with the column level only; the other levels get an empty one.
    ASSERT_TRUE(am->GrantPrivilege(a.name, "%", a.level, a.db, a.table,
                                   a.level == kLevelColumn ? "x" : "", a.mask)
                    .ok());
  }
  struct Case {
    const char* name;
    bool sees_d, sees_t, sees_u, sees_other;
  };
  // The telling rows are "runner", who sees the database but neither table, and "tabler" and
  // "columner", who see "t" and, through it, the database, but not its neighbour "u".
  const Case cases[] = {
      {"admin", false, false, false, false},   {"reader", true, true, true, true},
      {"runner", true, false, false, false},   {"dbuser", true, true, true, false},
      {"tabler", true, true, false, false},    {"columner", true, true, false, false},
      {"nobody", false, false, false, false},
  };
  // "nobody" has no account, and the calls answer false for it instead of failing.
  for (const Case& c : cases) {
    EXPECT_EQ(am->HoldsAnyPrivilegeIn(c.name, "h", "d"), c.sees_d) << c.name;
    EXPECT_EQ(am->MaySeeTable(c.name, "h", "d", "t"), c.sees_t) << c.name;
    EXPECT_EQ(am->MaySeeTable(c.name, "h", "d", "u"), c.sees_u) << c.name;
    EXPECT_EQ(am->HoldsAnyPrivilegeIn(c.name, "h", "other"), c.sees_other) << c.name;
  }
}

// Files written when "every privilege" was 16 bits, or 17 before every
// right had its own bit, still mean every one.
TEST_F(AuthManagerTest, LegacyAllMaskReadsAsEveryPrivilege) {
  { ASSERT_NE(Open(), nullptr); }
  std::string text = FileText();
  // 8388607 is 2^23 - 1, so 23 bits set. The older masks put in its place are 2^17 - 1 = 131071
  // and 2^16 - 1 = 65535.
  size_t at = text.find("\"Privileges\": 8388607");
  ASSERT_NE(at, std::string::npos) << text;
  const std::string format = ",\n    \"PrivilegeFormat\": 2";
  size_t format_at = text.find(format);
  ASSERT_NE(format_at, std::string::npos) << text;
  // Without the format mark the file reads as an old one. The erased text has to lie behind `at`,
  // or that offset would no longer point at the mask.
  text.erase(format_at, format.size());
  for (const char* old_all : {"\"Privileges\": 131071", "\"Privileges\": 65535"}) {
    std::string old_text = text;
    // 21 is the length of the text being replaced, not of the new one. The copy keeps `text`
    // intact for the next round.
    WriteFileText(old_text.replace(at, 21, old_all));
    auto am = Open();
    // Checks one right by itself, then the whole mask, which must have grown to today's value.
    EXPECT_TRUE(am->CheckPrivilege("root", "h", "d", "t", kPrivilegeLockTables)) << old_all;
    EXPECT_EQ(am->FindUser("root", "%")->privileges, kPrivilegeAll) << old_all;
  }
  WriteFileText(text.replace(at, 21, "\"Privileges\": 65535"));
  auto am = Open();
  EXPECT_TRUE(am->CheckPrivilege("root", "h", "d", "t", kPrivilegeLockTables));
  EXPECT_EQ(am->FindUser("root", "%")->privileges, kPrivilegeAll);
}

TEST_F(AuthManagerTest, UndecodableFileStopsOpenAndIsKept) {
  { ASSERT_NE(Open(), nullptr); }
  const std::string good = FileText();
  // An empty file, one with its end cut off, one cut in half, and one whose mask is a word instead
  // of a number.
  const std::string damaged[] = {
      "",
      good.substr(0, good.size() - 3),
      good.substr(0, good.size() / 2),
      std::string(good).replace(good.find("\"Privileges\": 8388607"), 21, "\"Privileges\": \"all\""),
  };
  for (const std::string& text : damaged) {
    WriteFileText(text);
    auto am = AuthManager::Open(dir_, "rootpw");
    // Even an empty file counts as damaged and not as a first start. Seeding over it would lose
    // the accounts for good.
    ASSERT_FALSE(am.has_value()) << text;
    EXPECT_EQ(am.error().kind(), ErrorKind::kCorruption);
    EXPECT_EQ(FileText(), text);  // never re-seeded over
  }
}

TEST_F(AuthManagerTest, LeftoverTemporaryFileIsHarmless) {
  { ASSERT_TRUE(Open()->CreateUser("u", "pw", "%", 0).ok()); }
  // Stands for a write that broke off halfway: the text is not complete JSON. Open must read
  // users.json and pay no attention to this.
  std::ofstream(dir_ + "/users.json.tmp") << "{\"half";
  auto am = Open();
  ASSERT_TRUE(am->FindUser("u", "%").has_value());
  ASSERT_TRUE(am->CreateUser("v", "pw", "%", 0).ok());
  // The next write used the same temporary name and renamed it into place, so nothing is left of
  // the old one.
  EXPECT_FALSE(platform::Exists(dir_ + "/users.json.tmp"));
  EXPECT_TRUE(Open()->FindUser("v", "%").has_value());
}

// New salts come from the random source. When it fails the operation must fail too, and not store
// a password with a weak or missing salt.
TEST_F(AuthManagerTest, RandomFailureFailsTheOperation) {
  // Shared with the hook, because the hooks are copied into two registries and one switch has to
  // reach both copies.
  auto fail = std::make_shared<std::atomic<bool>>(true);
  AuthHooks hooks;
  hooks.random = [fail](std::span<uint8_t> out) {
    if (*fail) return common::Status(ErrorKind::kInternal, "secure random source failed");
    return SecureRandom(out);
  };
  auto seeded = AuthManager::Open(dir_, "rootpw", hooks);
  ASSERT_FALSE(seeded.has_value());
  // A failed seeding leaves no file, so the next open still counts as the first and can create
  // root.
  EXPECT_FALSE(platform::Exists(dir_ + "/users.json"));

  *fail = false;
  auto am = AuthManager::Open(dir_, "rootpw", hooks);
  ASSERT_TRUE(am.has_value());
  ASSERT_TRUE((*am)->CreateUser("u", "pw", "%", 0).ok());
  *fail = true;
  EXPECT_EQ((*am)->CreateUser("v", "pw", "%", 0).kind(), ErrorKind::kInternal);
  EXPECT_FALSE((*am)->FindUser("v", "%").has_value());
  // Fails before the old hash is replaced, as the login with "pw" below shows.
  EXPECT_EQ((*am)->ChangePassword("u", "%", "other").kind(), ErrorKind::kInternal);
  EXPECT_TRUE(LogsIn(**am, "u", "h", "pw"));
}

// Memory may not run ahead of the file: after a failed write the registry answers as before.
TEST_F(AuthManagerTest, WriteFailureLeavesMemoryAsTheFile) {
  auto am = Open();
  ASSERT_TRUE(am->CreateUser("u", "pw", "%", 0).ok());
  const std::string before = FileText();
  // A directory where the temporary file goes makes every write fail.
  ASSERT_TRUE(platform::MakeDirs(dir_ + "/users.json.tmp").ok());
  // Three kinds of change, each valid but for the write: a new account, a password and a global
  // grant.
  EXPECT_FALSE(am->CreateUser("v", "pw", "%", 0).ok());
  EXPECT_FALSE(am->FindUser("v", "%").has_value());
  EXPECT_FALSE(am->ChangePassword("u", "%", "new").ok());
  EXPECT_FALSE(am->GrantPrivilege("u", "%", kLevelGlobal, "", "", "", kPrivilegeAll).ok());
  EXPECT_TRUE(LogsIn(*am, "u", "h", "pw"));
  // "u" was created with no rights, so this would pass only if the failed grant had stayed in
  // memory.
  EXPECT_FALSE(am->CheckPrivilege("u", "h", "", "", kPrivilegeSelect));
  EXPECT_EQ(FileText(), before);
}

// An empty directory name gives a registry without a file. It is seeded and works like the others
// but is gone when closed.
TEST_F(AuthManagerTest, InMemoryRegistryWritesNothing) {
  auto am = AuthManager::Open("", "rootpw");
  ASSERT_TRUE(am.has_value());
  ASSERT_TRUE((*am)->CreateUser("u", "pw", "%", 0).ok());
  EXPECT_EQ((*am)->FilePath(), "");
  EXPECT_TRUE(LogsIn(**am, "root", "h", "rootpw"));
}

// Four threads change their own accounts in one registry, and so in one file, while also logging
// in and checking privileges.
TEST_F(AuthManagerTest, ConcurrentUse) {
  auto am = Open();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is copied, as the loop goes on changing it while the thread runs. `am` is taken by
    // reference, which holds because the threads are joined before it goes away.
    threads.emplace_back([&, t] {
      std::string name = "user" + std::to_string(t);
      EXPECT_TRUE(am->CreateUser(name, "pw", "%", 0).ok());
      for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(am->GrantPrivilege(name, "%", kLevelDatabase, "db" + std::to_string(i), "", "",
                                       kPrivilegeSelect).ok());
        // Reads an account shared by the threads while others are being changed.
        EXPECT_TRUE(LogsIn(*am, "root", "h", "rootpw"));
        // A grant that returned must be visible to the same thread at once, whatever the others
        // write in between.
        EXPECT_TRUE(am->CheckPrivilege(name, "h", "db" + std::to_string(i), "", kPrivilegeSelect));
      }
    });
  }
  for (auto& th : threads) th.join();
  auto reopened = Open();
  for (int t = 0; t < 4; ++t) {
    // Each write stores the accounts of the other threads as well. A write from an outdated copy
    // would drop some of their grants, and one of the counts would fall below 20.
    EXPECT_EQ(reopened->FindUser("user" + std::to_string(t), "%")->db_privileges->size(), 20u);
  }
}

}  // namespace
}  // namespace brenvik::auth
