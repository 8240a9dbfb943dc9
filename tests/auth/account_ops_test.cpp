// The account statements' registry operations: all-or-nothing changes,
// their errors, the stored password form, and failed writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "auth/auth_manager.h"
#include "client_scramble.h"
#include "platform/fs.h"

namespace brenvik::auth {
namespace {

using common::ErrorKind;
using testing::Challenge;
using testing::ClientScramble;

// Makes an account with fresh password forms. If making them fails, the failure is recorded and
// empty forms are used, so the calling test runs on and reports its own errors too.
AccountPassword WithPassword(std::string user, std::string_view password, std::string host = "%") {
  auto forms = MakePasswordForms(password, {});
  EXPECT_TRUE(forms.has_value());
  return {{std::move(user), std::move(host)}, forms.value_or(PasswordForms{})};
}

// Gives each test a fresh directory with an opened registry in am_, and removes the directory
// afterwards. Tests change accounts through am_, and open a second registry on the same directory
// to see what was stored.
class AccountOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/brenvik-acct-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    dir_ = root_ + "/auth";
    am_ = Open();
    ASSERT_NE(am_, nullptr);
  }
  void TearDown() override { (void)platform::RemoveAll(root_); }

  // Also called while am_ is still open: the new registry reads users.json, so it shows the stored
  // state and not am_'s memory.
  std::unique_ptr<AuthManager> Open() {
    auto am = AuthManager::Open(dir_, "rootpw");
    // The text after << is evaluated only when the check fails, so error() is not asked of a good
    // result.
    EXPECT_TRUE(am.has_value()) << am.error().ToString();
    return am ? std::move(*am) : nullptr;
  }
  // An unreadable file gives an empty text, which then differs from a stored text it is compared
  // with.
  std::string FileText() const { return platform::ReadFile(dir_ + "/users.json").value_or(""); }
  // Makes every later write of the accounts file fail.
  void BreakWrites() const { ASSERT_TRUE(platform::MakeDirs(dir_ + "/users.json.tmp").ok()); }

  // Logs in as a client would: the password itself is not sent, only its scramble with the
  // challenge. The same challenge must go to both calls, or the right password would be refused.
  static bool LogsIn(const AuthManager& am, std::string_view user, std::string_view password,
                     std::string_view host = "10.0.0.5") {
    std::string challenge = Challenge();
    return am.Authenticate(user, host, challenge, ClientScramble(password, challenge)).has_value();
  }
  // For accounts that do not exist yet, since the final false makes an existing one an error. A
  // failed ASSERT leaves just this helper, not the test that called it.
  void Create(std::vector<AccountPassword> accounts) {
    auto made = am_->CreateUsers(accounts, 0, false);
    ASSERT_TRUE(made.has_value()) << made.error().ToString();
  }

  std::string root_;
  std::string dir_;
  std::unique_ptr<AuthManager> am_;
};

// One bad account refuses the whole statement, wherever it stands in the list; IF NOT EXISTS turns
// the refusal into a skip.
TEST_F(AccountOpsTest, CreateUsersIsAllOrNothing) {
  Create({WithPassword("a", "pa")});
  // Compared byte for byte after the failure, so even a rewrite that changed one timestamp would
  // show.
  const std::string before = FileText();
  // The second account exists: the first and third are not created.
  auto failed = am_->CreateUsers(
      std::vector{WithPassword("b", "pb"), WithPassword("a", "x"), WithPassword("c", "pc", "h")}, 0,
      false);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), ErrorKind::kAccountOperationFailed);
  // The message names the account that failed, not "b" and "c", which were held back because of
  // it.
  EXPECT_EQ(failed.error().message(), "Operation CREATE USER failed for 'a'@'%'");
  EXPECT_FALSE(am_->FindUser("b", "%").has_value());
  EXPECT_FALSE(am_->FindUser("c", "h").has_value());
  EXPECT_TRUE(LogsIn(*am_, "a", "pa"));
  EXPECT_EQ(FileText(), before);

  // The same account twice in one statement fails too; both named.
  auto twice = am_->CreateUsers(
      std::vector{WithPassword("d", "1"), WithPassword("d", "2"), WithPassword("a", "3")}, 0,
      false);
  ASSERT_FALSE(twice.has_value());
  // "d" is listed once although it was given twice, and "a" is there because it already exists.
  // The names are joined by a comma without a space.
  EXPECT_EQ(twice.error().message(), "Operation CREATE USER failed for 'd'@'%','a'@'%'");
  EXPECT_FALSE(am_->FindUser("d", "%").has_value());

  // IF NOT EXISTS skips the existing account (its password unchanged).
  auto skipped =
      am_->CreateUsers(std::vector{WithPassword("b", "pb"), WithPassword("a", "x")}, 0, true);
  ASSERT_TRUE(skipped.has_value());
  // One created, "b"; the skipped "a" does not count.
  EXPECT_EQ(*skipped, 1u);
  EXPECT_TRUE(LogsIn(*am_, "b", "pb"));
  EXPECT_TRUE(LogsIn(*am_, "a", "pa"));
  EXPECT_FALSE(LogsIn(*am_, "a", "x"));

  // A new account holds nothing; one without a password has the empty one.
  ASSERT_TRUE(am_->CreateUsers(std::vector{AccountPassword{{"e", "%"}, std::nullopt}}, 0, false)
                  .has_value());
  // "b" was created with a mask of 0 above, so even a plain SELECT is refused.
  EXPECT_FALSE(am_->CheckPrivilege("b", "h", "db", "t", kPrivilegeSelect));
  EXPECT_TRUE(LogsIn(*am_, "e", ""));
  // An "@" in a user name would make the user@host key ambiguous.
  EXPECT_EQ(am_->CreateUsers(std::vector{WithPassword("x@y", "p")}, 0, false).error().kind(),
            ErrorKind::kInvalidArgument);
}

// Covers the list form, which may leave a password out, and SetPassword, which takes one account
// and ready-made forms.
TEST_F(AccountOpsTest, AlterUsersAndSetPassword) {
  Create({WithPassword("a", "pa"), WithPassword("b", "pb")});
  // "a" comes first and is valid, so its old password must still work after "zz" has failed the
  // statement.
  auto unknown =
      am_->AlterUsers(std::vector{WithPassword("a", "new"), WithPassword("zz", "q")}, false);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind(), ErrorKind::kAccountOperationFailed);
  EXPECT_EQ(unknown.error().message(), "Operation ALTER USER failed for 'zz'@'%'");
  EXPECT_TRUE(LogsIn(*am_, "a", "pa"));

  // IF EXISTS skips the unknown one; an account without a new password
  // keeps its own.
  auto changed = am_->AlterUsers(std::vector{WithPassword("a", "new"), WithPassword("zz", "q"),
                                             AccountPassword{{"b", "%"}, std::nullopt}},
                                 true);
  ASSERT_TRUE(changed.has_value());
  // Only "a" counts: "zz" was skipped, and "b" was named without a new password.
  EXPECT_EQ(*changed, 1u);
  EXPECT_TRUE(LogsIn(*am_, "a", "new"));
  EXPECT_FALSE(LogsIn(*am_, "a", "pa"));
  EXPECT_TRUE(LogsIn(*am_, "b", "pb"));
  EXPECT_FALSE(am_->FindUser("zz", "%").has_value());

  auto forms = MakePasswordForms("third", {});
  ASSERT_TRUE(forms.has_value());
  ASSERT_TRUE(am_->SetPassword({"b", "%"}, *forms).ok());
  EXPECT_TRUE(LogsIn(*am_, "b", "third"));
  // The account must match exactly. "b" exists at "%" alone, and unlike a login, the change does
  // not fall back from "localhost" to it.
  EXPECT_EQ(am_->SetPassword({"b", "localhost"}, *forms).kind(), ErrorKind::kNoMatchingAccount);
  // The temporary registry lives until the end of the whole expression, so the reference stays
  // valid during the login. It shows that the new password reached the file.
  EXPECT_TRUE(LogsIn(Open().operator*(), "b", "third"));
}

// A grant to a list is refused as a whole when one of its accounts is unknown, and it does not
// create that account.
TEST_F(AccountOpsTest, GrantNamesOnlyKnownAccounts) {
  Create({WithPassword("a", "pa")});
  std::vector<AccountName> both = {{"a", "%"}, {"ghost", "%"}};
  EXPECT_EQ(am_->GrantPrivileges(both, kLevelDatabase, "shop", "", kPrivilegeSelect).kind(),
            ErrorKind::kNoMatchingAccount);
  // "a" stood before the unknown name and still received nothing.
  EXPECT_FALSE(am_->CheckPrivilege("a", "h", "shop", "", kPrivilegeSelect));
  ASSERT_TRUE(am_->GrantPrivileges(std::vector<AccountName>{{"a", "%"}}, kLevelTable, "shop", "t",
                                   kPrivilegeSelect | kPrivilegeInsert)
                  .ok());
  // Granted on shop.t and asked for SHOP.T: names compare without letter case. Host "h" has no
  // account of its own and is served by "a" at "%".
  EXPECT_TRUE(am_->CheckPrivilege("a", "h", "SHOP", "T", kPrivilegeInsert));
  // A grant on one table says nothing about its neighbour "u".
  EXPECT_FALSE(am_->CheckPrivilege("a", "h", "shop", "u", kPrivilegeSelect));
}

// Checks ignore letter case, so a revoke has to reach each spelling a grant was filed under, or a
// right would outlive its revocation.
TEST_F(AccountOpsTest, RevokeClearsWhatTheCheckCombines) {
  Create({WithPassword("a", "pa")});
  std::vector<AccountName> a = {{"a", "%"}};
  // Grants filed under two spellings of one database both count.
  ASSERT_TRUE(am_->GrantPrivileges(a, kLevelDatabase, "Sales", "", kPrivilegeSelect).ok());
  ASSERT_TRUE(am_->GrantPrivileges(a, kLevelDatabase, "sales", "", kPrivilegeInsert).ok());
  // A third spelling, with both rights in the mask. Had it cleared just "Sales" or just "sales",
  // one of the two checks below would still pass.
  ASSERT_TRUE(
      am_->RevokePrivileges(a, kLevelDatabase, "SALES", "", kPrivilegeSelect | kPrivilegeInsert)
          .ok());
  EXPECT_FALSE(am_->CheckPrivilege("a", "h", "sales", "", kPrivilegeSelect));
  EXPECT_FALSE(am_->CheckPrivilege("a", "h", "sales", "", kPrivilegeInsert));
  // The emptied entries are gone, so revoking again finds no grant.
  EXPECT_EQ(am_->FindUser("a", "%")->db_privileges, DbPrivileges{});
  auto again = am_->RevokePrivileges(a, kLevelDatabase, "sales", "", kPrivilegeSelect);
  EXPECT_EQ(again.kind(), ErrorKind::kNoSuchGrant);
  EXPECT_EQ(again.message(), "There is no such grant defined for user 'a' on host '%'");

  // A partial revoke keeps the rest of the entry.
  ASSERT_TRUE(
      am_->GrantPrivileges(a, kLevelTable, "shop", "T1", kPrivilegeSelect | kPrivilegeUpdate).ok());
  // The entry holds SELECT and UPDATE; taking UPDATE away must leave SELECT, although the spelling
  // differs from the grant's.
  ASSERT_TRUE(am_->RevokePrivileges(a, kLevelTable, "SHOP", "t1", kPrivilegeUpdate).ok());
  EXPECT_TRUE(am_->CheckPrivilege("a", "h", "shop", "t1", kPrivilegeSelect));
  EXPECT_FALSE(am_->CheckPrivilege("a", "h", "shop", "t1", kPrivilegeUpdate));
  // A missing table grant has its own error kind, and its message also names the table.
  auto table = am_->RevokePrivileges(a, kLevelTable, "shop", "t2", kPrivilegeSelect);
  EXPECT_EQ(table.kind(), ErrorKind::kNoSuchTableGrant);
  EXPECT_EQ(table.message(),
            "There is no such grant defined for user 'a' on host '%' on table 't2'");

  // The global level always has an entry; an unknown account never does.
  EXPECT_TRUE(am_->RevokePrivileges(a, kLevelGlobal, "", "", kPrivilegeSuper).ok());
  // "a" does hold SELECT on this table, so the refusal is due to "ghost", and the last check shows
  // that "a" lost nothing.
  std::vector<AccountName> with_ghost = {{"a", "%"}, {"ghost", "%"}};
  EXPECT_EQ(am_->RevokePrivileges(with_ghost, kLevelTable, "shop", "T1", kPrivilegeSelect).kind(),
            ErrorKind::kNoSuchGrant);
  EXPECT_TRUE(am_->CheckPrivilege("a", "h", "shop", "t1", kPrivilegeSelect));
}

// Follows the pattern of the other list operations: an unknown account fails the statement, and
// with IF EXISTS it is skipped.
TEST_F(AccountOpsTest, DropUsers) {
  Create({WithPassword("a", "pa"), WithPassword("b", "pb")});
  std::vector<AccountName> a_and_ghost = {{"a", "%"}, {"ghost", "%"}};
  auto failed = am_->DropUsers(a_and_ghost, false);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), ErrorKind::kAccountOperationFailed);
  EXPECT_EQ(failed.error().message(), "Operation DROP USER failed for 'ghost'@'%'");
  EXPECT_TRUE(LogsIn(*am_, "a", "pa"));

  auto dropped = am_->DropUsers(a_and_ghost, true);
  ASSERT_TRUE(dropped.has_value());
  EXPECT_EQ(*dropped, 1u);
  EXPECT_FALSE(LogsIn(*am_, "a", "pa"));
  // A mask of 0 asks for no right, so this refusal cannot come from a lacking privilege: the
  // account itself is gone.
  EXPECT_FALSE(am_->CheckPrivilege("a", "h", "", "", 0));
  // The drop must be in the file too, and "b" must have survived the rewrite.
  auto reopened = Open();
  EXPECT_FALSE(reopened->FindUser("a", "%").has_value());
  EXPECT_TRUE(LogsIn(*reopened, "b", "pb"));
}

// A rename moves the account to a new key with its hash, creation time and grants unchanged.
TEST_F(AccountOpsTest, RenameUserKeepsPasswordAndPrivileges) {
  Create({WithPassword("a", "pa"), WithPassword("b", "pb")});
  ASSERT_TRUE(am_->GrantPrivileges(std::vector<AccountName>{{"a", "%"}}, kLevelDatabase, "shop", "",
                                   kPrivilegeSelect)
                  .ok());
  const User before = *am_->FindUser("a", "%");
  // Three refusals: the new name is taken, the old one does not exist, and a rename to itself,
  // whose target exists as well. Each error names the old account.
  for (auto [from, to] : {std::pair<AccountName, AccountName>{{"a", "%"}, {"b", "%"}},
                          {{"ghost", "%"}, {"c", "%"}},
                          {{"a", "%"}, {"a", "%"}}}) {
    auto st = am_->RenameUser(from, to);
    EXPECT_EQ(st.kind(), ErrorKind::kAccountOperationFailed) << from.user << " -> " << to.user;
    EXPECT_EQ(st.message(), "Operation RENAME USER failed for '" + from.user + "'@'%'");
  }
  ASSERT_TRUE(am_->RenameUser({"a", "%"}, {"c", "localhost"}).ok());
  EXPECT_FALSE(am_->FindUser("a", "%").has_value());
  EXPECT_FALSE(LogsIn(*am_, "a", "pa"));
  EXPECT_TRUE(LogsIn(*am_, "c", "pa", "localhost"));
  EXPECT_FALSE(LogsIn(*am_, "c", "pa", "10.0.0.5"));  // the host moved with the name
  EXPECT_TRUE(am_->CheckPrivilege("c", "localhost", "shop", "", kPrivilegeSelect));
  auto reopened = Open();
  const User after = *reopened->FindUser("c", "localhost");
  // An equal hash means it was carried over. Hashing the same password again would use a new salt
  // and give another text.
  EXPECT_EQ(after.password_hash, before.password_hash);
  EXPECT_EQ(after.created_at, before.created_at);
  EXPECT_EQ(after.db_privileges, before.db_privileges);
}

// Tells which account a login from a given host would use: the exact host first, then "%", and
// nothing for an unknown user.
TEST_F(AccountOpsTest, ResolveAccountFindsTheLoginsAccount) {
  Create({WithPassword("a", "pa"), WithPassword("a", "pl", "localhost")});
  EXPECT_EQ(am_->ResolveAccount("a", "localhost"), (AccountName{"a", "localhost"}));
  EXPECT_EQ(am_->ResolveAccount("a", "10.1.1.1"), (AccountName{"a", "%"}));
  EXPECT_EQ(am_->ResolveAccount("nobody", "localhost"), std::nullopt);
}

// Runs each changing operation with the file unwritable and then checks memory and file for
// traces.
TEST_F(AccountOpsTest, FailedWriteChangesNothing) {
  Create({WithPassword("a", "pa"), WithPassword("b", "pb")});
  std::vector<AccountName> a = {{"a", "%"}};
  // The set-up has to come before BreakWrites, as it needs working writes itself.
  ASSERT_TRUE(am_->GrantPrivileges(a, kLevelDatabase, "shop", "", kPrivilegeSelect).ok());
  const std::string before = FileText();
  BreakWrites();
  // Making the forms does not touch the file, so it still succeeds.
  auto forms = MakePasswordForms("new", {});
  ASSERT_TRUE(forms.has_value());
  // With working writes these seven calls are valid: "c" and "d" are free, "a" and "b" exist, and
  // the grant to revoke is there. The write is thus what fails them.
  EXPECT_FALSE(am_->CreateUsers(std::vector{WithPassword("c", "pc")}, 0, false).has_value());
  EXPECT_FALSE(am_->AlterUsers(std::vector{WithPassword("a", "new")}, false).has_value());
  EXPECT_FALSE(am_->SetPassword({"b", "%"}, *forms).ok());
  EXPECT_FALSE(am_->GrantPrivileges(a, kLevelGlobal, "", "", kPrivilegeAll).ok());
  EXPECT_FALSE(am_->RevokePrivileges(a, kLevelDatabase, "shop", "", kPrivilegeSelect).ok());
  EXPECT_FALSE(am_->DropUsers(a, false).has_value());
  EXPECT_FALSE(am_->RenameUser({"b", "%"}, {"d", "%"}).ok());

  EXPECT_FALSE(am_->FindUser("c", "%").has_value());
  EXPECT_FALSE(am_->FindUser("d", "%").has_value());
  // Each check answers for certain calls: "a" logging in for the alter and the drop, "b" for
  // SetPassword and the rename, SELECT on shop for the revoke, SUPER for the global grant.
  EXPECT_TRUE(LogsIn(*am_, "a", "pa"));
  EXPECT_TRUE(LogsIn(*am_, "b", "pb"));
  EXPECT_TRUE(am_->CheckPrivilege("a", "h", "shop", "", kPrivilegeSelect));
  EXPECT_FALSE(am_->CheckPrivilege("a", "h", "", "", kPrivilegeSuper));
  EXPECT_EQ(FileText(), before);
}

// Encodes both forms of a password as one text and decodes it again, for a normal and an empty
// password.
TEST(StoredPasswordTest, RoundTripRestoresTheSameLogin) {
  for (std::string_view password : {"secret", ""}) {
    auto forms = MakePasswordForms(password, {});
    ASSERT_TRUE(forms.has_value());
    std::string text = EncodeStoredPassword(*forms);
    // An empty password gives a text 40 characters shorter, 98 instead of 138.
    EXPECT_EQ(text.size(), password.empty() ? 98u : 138u);
    // Searching for an empty text succeeds at position 0, so the check makes sense for a real
    // password only.
    if (!password.empty()) {
      EXPECT_EQ(text.find(password), std::string::npos);
    }
    auto decoded = DecodeStoredPassword(text);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().ToString();
    EXPECT_EQ(*decoded, *forms);
    // The two decoded forms are tried separately: the salted one against the plain password, the
    // native one against a challenge response.
    EXPECT_TRUE(VerifyPasswordHash(password, decoded->salted));
    std::string challenge = Challenge();
    std::string response = ClientScramble(password, challenge);
    EXPECT_TRUE(CheckNativeResponse(
        decoded->native,
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(challenge.data()),
                                 challenge.size()),
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(response.data()),
                                 response.size())));
  }
}

// Each bad text must be refused with the same kind and message, so the caller is not told which
// part was wrong.
TEST(StoredPasswordTest, MalformedFormsAreRefused) {
  auto forms = MakePasswordForms("secret", {});
  ASSERT_TRUE(forms.has_value());
  const std::string good = EncodeStoredPassword(*forms);
  // Built from a good text where possible, so that one defect is tested at a time. `good` is const
  // and replace edits in place, hence the copies. Index 100 lies past the first 98 characters, so
  // in the native part.
  const std::vector<std::string> bad = {
      "",
      "zz",
      forms->salted,                    // no native part, no separator
      good.substr(0, good.size() - 1),  // verifier one digit short
      good + "0",                       // one digit too many
      forms->salted + ";" + forms->native,
      std::string(good).replace(32, 1, "-"),  // salt separator
      std::string(good).replace(0, 1, "A"),   // upper-case hex
      std::string(good).replace(100, 1, "x"),
      "*" + forms->native,  // another server's native-only form
  };
  for (const std::string& text : bad) {
    auto decoded = DecodeStoredPassword(text);
    ASSERT_FALSE(decoded.has_value()) << text;
    EXPECT_EQ(decoded.error().kind(), ErrorKind::kPasswordHashFormat);
    EXPECT_EQ(decoded.error().message(), "The password hash doesn't have the expected format.");
  }
}

}  // namespace
}  // namespace brenvik::auth
