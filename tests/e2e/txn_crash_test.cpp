// Crash tests for explicit transactions: the server is killed (SIGKILL)
// with transactions open. After the restart none of their changes are
// visible, every committed change is, and the tables take writes again.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "e2e/e2e_test_util.h"
#include "storage/txn/undo_journal.h"

namespace brenvik::e2e {
namespace {

// These must match the server's stderr word for word. The number counts transactions, not
// statements or rows.
constexpr const char* kRolledBackOne = "Rolled back 1 uncommitted transaction(s) left by a crash";
constexpr const char* kRolledBackTwo = "Rolled back 2 uncommitted transaction(s) left by a crash";

// Tables t and u both start with four committed rows, k running from 1 to 4. k has a unique index
// apart from the primary key, so a rollback has to put right the index as well as the rows.
class TxnCrashTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so this one has to
    // check for a server before using it.
    if (server_ == nullptr) return;
    // Opened without a default database, because j does not exist yet.
    Connection c = Open("");
    ASSERT_OK(c.Execute("CREATE DATABASE j"));
    for (const char* t : {"t", "u"}) {
      ASSERT_OK(c.Execute(fmt::format(
          "CREATE TABLE j.{} (id INT PRIMARY KEY AUTO_INCREMENT, k INT UNIQUE, s VARCHAR(20))",
          t)));
      ASSERT_OK(c.Execute(fmt::format(
          "INSERT INTO j.{} (k, s) VALUES (1, 'one'), (2, 'two'), (3, 'three'), (4, 'four')", t)));
    }
  }
  // Each call gives a session of its own, so two connections can hold two transactions at once. A
  // crash ends them, which is why the tests open a new one afterwards.
  Connection Open(const std::string& db = "j") {
    auto c = server_->Connect("root", "vemq", db);
    EXPECT_OK(c);
    return std::move(*c);
  }
  // The order by id makes two results comparable with ==. The table is qualified with j, so the
  // session's default database does not matter. A failed query is recorded and gives an empty
  // list, since ASSERT_OK cannot be used in a function that returns a value.
  std::vector<Row> Rows(Connection& c, const std::string& table) {
    auto r = c.Query("SELECT id, k, s FROM j." + table + " ORDER BY id");
    EXPECT_OK(r);
    return r.has_value() ? r->rows : std::vector<Row>{};
  }
  // SIGKILL gives the server no chance to finish or roll back anything. Restart on a running
  // server would send SIGTERM first and so test an orderly shutdown.
  void CrashAndRestart() {
    ASSERT_OK(server_->Kill());
    ASSERT_OK(server_->Launch());
  }
  std::string JournalPath() const { return server_->data_dir() + "/undo.journal"; }
  // The transactions a start would roll back from the journal as it is
  // now (read from a copy, so the server's file is left alone).
  size_t OpenInJournal() const {
    // Lies in the server's temporary directory and goes away with it; overwriting lets one test
    // take several copies.
    const std::string copy = server_->directory() + "/journal.copy";
    std::filesystem::copy_file(JournalPath(), copy,
                               std::filesystem::copy_options::overwrite_existing);
    auto journal = storage::txn::UndoJournal::Open(copy);
    EXPECT_TRUE(journal.has_value());
    // SIZE_MAX matches no count a test expects, so a journal that cannot be opened fails the
    // comparison too.
    return journal.has_value() ? (*journal)->TakeUnfinished().transactions : SIZE_MAX;
  }
};

// One transaction changes the table in many ways: inserts of one and several rows, an update of an
// indexed column, deletes, a partial rollback and a REPLACE. After the crash the table must equal
// before, as if none had run.
TEST_F(TxnCrashTest, AnOpenTransactionsChangesAreGoneAfterACrash) {
  Connection c = Open();
  const std::vector<Row> before = Rows(c, "t");
  ASSERT_OK(c.Execute("BEGIN"));
  ASSERT_OK(c.Execute("INSERT INTO t (k, s) VALUES (10, 'ten')"));
  ASSERT_OK(c.Execute("INSERT INTO t (k, s) VALUES (11, 'a'), (12, 'b'), (13, 'c')"));
  // Moves the keys 1, 2 and 3 to 101, 102 and 103, so recovery has to restore index entries as
  // well as text.
  ASSERT_OK(c.Execute("UPDATE t SET s = 'changed', k = k + 100 WHERE k <= 3"));
  ASSERT_OK(c.Execute("DELETE FROM t WHERE k = 4"));
  ASSERT_OK(c.Execute("SAVEPOINT sp"));
  ASSERT_OK(c.Execute("UPDATE t SET s = 'in savepoint' WHERE k = 10"));
  ASSERT_OK(c.Execute("INSERT INTO t (k, s) VALUES (14, 'taken back')"));
  // Takes back the update of k = 10 and the insert of k = 14 while the server runs, so the crash
  // meets a transaction that is already partly undone.
  ASSERT_OK(c.Execute("ROLLBACK TO SAVEPOINT sp"));
  ASSERT_OK(c.Execute("DELETE FROM t WHERE k IN (11, 12)"));
  // The row with id 2 has k = 102 by now. REPLACE deletes it and inserts a new one, so this single
  // statement leaves two changes to undo.
  ASSERT_OK(c.Execute("REPLACE INTO t (id, k, s) VALUES (2, 2, 'replaced')"));
  // Without a visible change here, finding the old rows after the crash would prove nothing.
  ASSERT_NE(Rows(c, "t"), before);

  CrashAndRestart();
  Connection again = Open();
  EXPECT_EQ(Rows(again, "t"), before);
  EXPECT_NE(server_->Stderr().find(kRolledBackOne), std::string::npos) << server_->StderrTail();
  // The unique index forgot the taken-back keys and kept the restored ones.
  ASSERT_OK(again.Execute("INSERT INTO t (k, s) VALUES (10, 'ten again')"));
  // 1062 is the duplicate key error. The transaction had deleted k = 4, so the clash shows that
  // its index entry came back.
  EXPECT_TRUE(FailsWith(again.Execute("INSERT INTO t (k, s) VALUES (4, 'dup')"), 1062));
  // The journal was emptied: a second restart finds nothing to take back.
  const size_t log_size = server_->Stderr().size();
  ASSERT_OK(server_->Restart());
  Connection third = Open();
  // The extra row is 'ten again', committed on its own after the crash.
  EXPECT_EQ(Rows(third, "t").size(), before.size() + 1);
  // Stderr covers all launches and the first recovery did print a rollback, so the search starts
  // at the size taken before the second restart.
  EXPECT_EQ(server_->Stderr().find("Rolled back", log_size), std::string::npos);
}

TEST_F(TxnCrashTest, CommittedTransactionsSurviveAKillRightAfterCommit) {
  Connection c = Open();
  ASSERT_OK(c.Execute("BEGIN"));
  ASSERT_OK(c.Execute("INSERT INTO t (k, s) VALUES (10, 'ten'), (11, 'eleven')"));
  ASSERT_OK(c.Execute("UPDATE t SET s = 'new' WHERE k = 1"));
  ASSERT_OK(c.Execute("DELETE FROM t WHERE k = 2"));
  ASSERT_OK(c.Execute("COMMIT"));
  // The same through autocommit=0, ended by COMMIT.
  ASSERT_OK(c.Execute("SET autocommit = 0"));
  // No BEGIN is needed: with autocommit off, the update itself opens the transaction.
  ASSERT_OK(c.Execute("UPDATE t SET s = 'off' WHERE k = 3"));
  ASSERT_OK(c.Execute("COMMIT"));
  const std::vector<Row> committed = Rows(c, "t");
  // Read while the server still runs: once COMMIT has returned, the journal must hold nothing that
  // a start would take back.
  EXPECT_EQ(OpenInJournal(), 0u);

  CrashAndRestart();
  Connection again = Open();
  EXPECT_EQ(Rows(again, "t"), committed);
  // Searches the output of both launches, as neither had a transaction to roll back.
  EXPECT_EQ(server_->Stderr().find("Rolled back"), std::string::npos);
}

TEST_F(TxnCrashTest, AutocommitChangesOfOtherSessionsSurviveTheRollback) {
  Connection tx = Open();
  Connection other = Open();
  // The statements of the two sessions alternate from here on, so changes to undo lie between
  // changes to keep. Putting back an earlier state of the whole table would lose the other
  // session's rows.
  ASSERT_OK(tx.Execute("BEGIN"));
  ASSERT_OK(tx.Execute("INSERT INTO t (k, s) VALUES (10, 'uncommitted')"));
  ASSERT_OK(other.Execute("INSERT INTO t (k, s) VALUES (20, 'autocommit')"));
  ASSERT_OK(tx.Execute("UPDATE t SET s = 'uncommitted' WHERE k = 1"));
  ASSERT_OK(other.Execute("UPDATE t SET s = 'autocommit' WHERE k = 2"));
  ASSERT_OK(other.Execute("DELETE FROM u WHERE k = 3"));
  ASSERT_OK(tx.Execute("DELETE FROM t WHERE k = 4"));
  ASSERT_OK(other.Execute("INSERT INTO t (k, s) VALUES (21, 'autocommit'), (22, 'autocommit')"));

  CrashAndRestart();
  Connection again = Open();
  // id is left out, because the ids of the autocommit rows depend on the uncommitted insert that
  // came before them.
  auto r = again.Query("SELECT k, s FROM t ORDER BY k");
  ASSERT_OK(r);
  // From tx, row 10 is gone, 1 reads 'one' again and 4 is back; from the other session, the update
  // of 2 and the rows 20 to 22 remain.
  const std::vector<Row> expected = {
      {"1", "one"},         {"2", "autocommit"},  {"3", "three"},      {"4", "four"},
      {"20", "autocommit"}, {"21", "autocommit"}, {"22", "autocommit"}};
  EXPECT_EQ(r->rows, expected);
  auto u = again.Query("SELECT k FROM u ORDER BY k");
  ASSERT_OK(u);
  EXPECT_EQ(u->rows, (std::vector<Row>{{"1"}, {"2"}, {"4"}}));
}

TEST_F(TxnCrashTest, TwoOpenTransactionsOnDifferentTablesBothRollBack) {
  Connection a = Open();
  Connection b = Open();
  const std::vector<Row> t_before = Rows(a, "t");
  const std::vector<Row> u_before = Rows(a, "u");
  ASSERT_OK(a.Execute("START TRANSACTION"));
  // b starts its transaction without BEGIN, so both ways of opening one are covered by the count
  // of two.
  ASSERT_OK(b.Execute("SET autocommit = 0"));
  ASSERT_OK(a.Execute("INSERT INTO t (k, s) VALUES (10, 'a')"));
  ASSERT_OK(b.Execute("UPDATE u SET s = 'b' WHERE k > 1"));
  ASSERT_OK(a.Execute("DELETE FROM t WHERE k = 1"));
  ASSERT_OK(b.Execute("INSERT INTO u (k, s) VALUES (10, 'b')"));
  // A third transaction that committed in between stays.
  Connection c = Open();
  ASSERT_OK(c.Execute("BEGIN"));
  ASSERT_OK(c.Execute("UPDATE t SET s = 'committed' WHERE k = 3"));
  ASSERT_OK(c.Execute("COMMIT"));

  CrashAndRestart();
  Connection again = Open();
  std::vector<Row> t_expected = t_before;
  // Rows are ordered by id, so index 2 is the row with k = 3, and its column 2 is s.
  t_expected[2][2] = "committed";
  EXPECT_EQ(Rows(again, "t"), t_expected);
  EXPECT_EQ(Rows(again, "u"), u_before);
  // Two and not three, because the third transaction had committed before the crash.
  EXPECT_NE(server_->Stderr().find(kRolledBackTwo), std::string::npos) << server_->StderrTail();
}

TEST_F(TxnCrashTest, ARolledBackTransactionStaysRolledBackAndAReadOnlyOneWritesNothing) {
  Connection c = Open();
  const std::vector<Row> before = Rows(c, "t");
  ASSERT_OK(c.Execute("BEGIN"));
  ASSERT_OK(c.Execute("UPDATE t SET s = 'gone'"));
  ASSERT_OK(c.Execute("ROLLBACK"));
  // ROLLBACK has already restored the rows, so a later start must find nothing to undo again.
  EXPECT_EQ(OpenInJournal(), 0u);
  ASSERT_OK(c.Execute("BEGIN"));
  ASSERT_OK(c.Query("SELECT * FROM t"));
  // A transaction is open at this point, but it has changed nothing and so has nothing to undo.
  EXPECT_EQ(OpenInJournal(), 0u);
  ASSERT_OK(c.Execute("INSERT INTO u (k, s) VALUES (50, 'open')"));
  // BEGIN inside a transaction commits it first.
  ASSERT_OK(c.Execute("BEGIN"));
  ASSERT_OK(c.Execute("INSERT INTO u (k, s) VALUES (51, 'open')"));

  CrashAndRestart();
  Connection again = Open();
  EXPECT_EQ(Rows(again, "t"), before);
  auto u = again.Query("SELECT k FROM u WHERE k >= 50");
  ASSERT_OK(u);
  // 50 was committed by the second BEGIN; 51 belonged to the transaction that the crash cut off.
  EXPECT_EQ(u->rows, (std::vector<Row>{{"50"}}));
}

TEST_F(TxnCrashTest, ADamagedJournalRefusesToStart) {
  Connection c = Open();
  ASSERT_OK(c.Execute("BEGIN"));
  ASSERT_OK(c.Execute("INSERT INTO t (k, s) VALUES (10, 'a')"));
  ASSERT_OK(c.Execute("INSERT INTO t (k, s) VALUES (11, 'b')"));
  // Kill without a launch, so that the file can be changed while no server is using it.
  ASSERT_OK(server_->Kill());
  std::string bytes;
  {
    std::ifstream in(JournalPath(), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Makes sure that byte 10 exists and that there is a record to damage.
  ASSERT_GT(bytes.size(), 20u);
  // XOR with a nonzero value changes the byte whatever it held before.
  bytes[10] = static_cast<char>(bytes[10] ^ 0x5a);  // inside the first record
  {
    std::ofstream out(JournalPath(), std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  // The refusal reaches the test as a failed Launch, since the server does not get as far as
  // listening.
  EXPECT_FALSE(IsOk(server_->Launch()));
  // The message gives the start of the damaged record, byte 0, and not the changed byte 10.
  EXPECT_NE(server_->Stderr().find("is damaged at byte 0"), std::string::npos)
      << server_->StderrTail();
  // Nothing was guessed: the journal is still there for the operator.
  EXPECT_EQ(std::filesystem::file_size(JournalPath()), bytes.size());
}

}  // namespace
}  // namespace brenvik::e2e
