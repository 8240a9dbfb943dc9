// The routine, trigger and event registries over a scratch data directory:
// an object is filed only once its file is written, a replacement whose
// file cannot be written keeps the old object, and files come back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "auth/time_text.h"
#include "events/event_registry.h"
#include "routines/routine_registry.h"
#include "routines/trigger_registry.h"
#include "sql/executor/interpreter/body.h"

namespace brenvik::routines {
namespace {

namespace fs = std::filesystem;
using sql::executor::interpreter::BodyStep;
using sql::executor::interpreter::CompileBody;

// Each test gets its own data directory. A test that wants to see what reached the disk opens a
// second registry on the same directory and calls LoadDatabase, as a restarted server would; the
// two registries have only the files in common.
class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest() {
    // An array rather than a pointer to a literal, because mkdtemp writes the final name into it.
    char tmpl[] = "/tmp/brenvik-registry-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  ~RegistryTest() override { fs::remove_all(dir_); }

  // Makes the temporary file of `rel` a directory: the next write fails.
  void BlockWrite(const std::string& rel) { fs::create_directories(dir_ + "/" + rel + ".tmp"); }

  std::string dir_;
};

// The database is spelled "Shop" while the tests look under "shop", on disk and in Get, so each
// use also checks that case is folded. The body may assign to `a` because it is declared here as a
// parameter.
StoredRoutine Procedure(std::string name, std::string body) {
  StoredRoutine r;
  r.name = std::move(name);
  r.db_name = "Shop";
  r.body = std::move(body);
  r.params = {{"a", ParamMode::kInOut, "INT"}};
  r.definer = "root@localhost";
  return r;
}

TEST_F(RegistryTest, RoutineIsFiledOnlyOnceItsFileIsWritten) {
  RoutineRegistry registry(dir_);
  BlockWrite("shop/functions/p.proc.dat");
  EXPECT_FALSE(registry.Create(Procedure("p", "SET a = 1")).ok());
  EXPECT_EQ(registry.Get("shop", "p", RoutineKind::kProcedure), nullptr);
  // Removing the blocking directory lets the next Create write its file.
  fs::remove_all(dir_ + "/shop/functions/p.proc.dat.tmp");

  // Filed as "P" and then offered as "p": names that differ only in case are one routine, so the
  // second Create is a duplicate.
  ASSERT_TRUE(registry.Create(Procedure("P", "SET a = 1")).ok());
  EXPECT_EQ(registry.Create(Procedure("p", "SET a = 2")).kind(), common::ErrorKind::kRoutineExists);
  // A failed replacement keeps the routine that was there.
  BlockWrite("shop/functions/p.proc.dat");
  // The block stays in place for the rest of the test, so the reload below also has to cope with a
  // leftover .tmp entry beside the real file.
  EXPECT_FALSE(registry.Create(Procedure("p", "SET a = 3"), /*replace=*/true).ok());
  EXPECT_EQ(registry.Get("SHOP", "p", RoutineKind::kProcedure)->body, "SET a = 1");

  RoutineRegistry reloaded(dir_);
  reloaded.LoadDatabase("shop");
  RoutineRegistry::Ptr back = reloaded.Get("shop", "p", RoutineKind::kProcedure);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->body, "SET a = 1");
  EXPECT_EQ(back->params[0].mode, ParamMode::kInOut);
  EXPECT_EQ(back->definer, "root@localhost");
  // The kind is part of the lookup: a procedure is not found when a function of that name is asked
  // for.
  EXPECT_EQ(reloaded.Get("shop", "p", RoutineKind::kFunction), nullptr);

  // Clearing a database deletes its files as well as the entries in memory.
  reloaded.ClearDatabase("shop");
  EXPECT_TRUE(reloaded.List().empty());
  EXPECT_FALSE(fs::exists(dir_ + "/shop/functions/p.proc.dat"));
}

TEST_F(RegistryTest, ReplacedTriggerWhoseFileFailsKeepsTheOld) {
  TriggerRegistry registry(dir_);
  Trigger t;
  t.name = "Trg";
  t.db_name = "shop";
  t.table_name = "orders";
  t.body = "SET @a = 1";
  ASSERT_TRUE(registry.Create(t, false).ok());
  EXPECT_EQ(registry.Create(t, false).kind(), common::ErrorKind::kTriggerExists);

  // Only the body differs from the filed trigger, so the body alone tells which of the two
  // survived.
  Trigger replacement = t;
  replacement.body = "SET @a = 2";
  BlockWrite("shop/triggers/trg.dat");
  EXPECT_FALSE(registry.Create(replacement, true).ok());
  EXPECT_EQ(registry.Get("shop", "TRG")->body, "SET @a = 1");
  fs::remove_all(dir_ + "/shop/triggers/trg.dat.tmp");

  TriggerRegistry reloaded(dir_);
  reloaded.LoadDatabase("shop");
  ASSERT_NE(reloaded.Get("shop", "trg"), nullptr);
  EXPECT_EQ(reloaded.Get("shop", "trg")->body, "SET @a = 1");
  // Drop tells two things apart: whether the call failed, and whether there was a trigger to
  // remove. Dropping a missing one succeeds with false, as the second call shows.
  auto dropped = reloaded.Drop("shop", "TRG");
  ASSERT_TRUE(dropped.has_value());
  EXPECT_TRUE(*dropped);
  dropped = reloaded.Drop("shop", "trg");
  ASSERT_TRUE(dropped.has_value());
  EXPECT_FALSE(*dropped);
  EXPECT_FALSE(fs::exists(dir_ + "/shop/triggers/trg.dat"));
}

TEST_F(RegistryTest, EventsComeBackFromTheirDatabasesDirectory) {
  {
    events::EventRegistry registry(dir_);
    events::Event e;
    e.name = "Nightly";
    e.database = "shop";
    e.definition = "DELETE FROM t WHERE a < 3 && b > 2";
    e.status = "ENABLED";
    ASSERT_TRUE(registry.Create(e, false).ok());
    EXPECT_EQ(registry.Create(e, false).kind(), common::ErrorKind::kEventExists);
    // Blocked only after Create has written the file, so it is the Alter that fails; the event
    // must then still read ENABLED in memory.
    BlockWrite("shop/events/nightly.json");
    events::EventChange disable;
    disable.status = "DISABLED";
    EXPECT_FALSE(registry.Alter("shop", "nightly", disable).ok());
    EXPECT_EQ(registry.Get("shop", "NIGHTLY")->status, "ENABLED");
    fs::remove_all(dir_ + "/shop/events/nightly.json.tmp");
  }
  fs::create_directories(dir_ + "/shop/events");
  // A file that does not parse is passed over and does not stop the load: the list below holds
  // just the one good event.
  std::ofstream(dir_ + "/shop/events/broken.json") << "{not json";
  events::EventRegistry reloaded(dir_);
  reloaded.LoadDatabase("shop");
  ASSERT_EQ(reloaded.List("shop").size(), 1u);
  EXPECT_EQ(reloaded.Get("shop", "nightly")->definition, "DELETE FROM t WHERE a < 3 && b > 2");
  reloaded.ClearDatabase("shop");
  EXPECT_EQ(reloaded.Get("shop", "nightly"), nullptr);
  EXPECT_FALSE(fs::exists(dir_ + "/shop/events/nightly.json"));
}

// The event file holds the schedule as fields (nested, times as RFC 3339
// texts, absent ones null, markup characters escaped); a file written by an
// earlier build, with the clause as text, still loads, its literals read.
TEST_F(RegistryTest, EventFilesHoldTheScheduleAndOldFilesStillLoad) {
  {
    events::EventRegistry registry(dir_);
    events::Event e;
    e.name = "Every";
    e.database = "shop";
    e.definition = "DELETE FROM t WHERE a < 3 && b > 2";
    e.schedule = {"RECURRING", 2, "HOUR", "2030-01-01T10:00:00Z", std::nullopt};
    e.status = "ENABLED";
    // A fixed stamp in the past makes the one written by Alter below easy to tell from it.
    e.created = e.updated = e.start_time = "2026-01-02T03:04:05Z";
    e.on_completion = "PRESERVE";
    ASSERT_TRUE(registry.Create(e, false).ok());
    // ALTER stamps the change time and keeps the creation time.
    events::EventChange change;
    // Only the comment is set; fields left unset in an EventChange keep their values, as the
    // reloaded schedule below confirms.
    change.comment = "hourly";
    ASSERT_TRUE(registry.Alter("shop", "every", change).ok());
    EXPECT_NE(registry.Get("shop", "every")->updated, "2026-01-02T03:04:05Z");
    EXPECT_EQ(registry.Get("shop", "every")->created, "2026-01-02T03:04:05Z");
  }
  std::ifstream in(dir_ + "/shop/events/every.json");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The pieces are matched as raw text, so key order and indentation inside Schedule count too,
  // not just the values.
  for (const char* piece :
       {"\"Schedule\": {\n    \"Type\": \"RECURRING\",\n    \"Interval\": 2,\n    \"IntervalUnit\": "
        "\"HOUR\",\n    \"Starts\": \"2030-01-01T10:00:00Z\",\n    \"Ends\": null\n  }",
        "\"SecurityType\": \"DEFINER\"", "\"EndTime\": null", "\"LastExecuted\": null",
        "a \\u003c 3 \\u0026\\u0026 b \\u003e 2"}) {
    EXPECT_NE(text.find(piece), std::string::npos) << piece << " in " << text;
  }
  EXPECT_NE(text.back(), '\n');

  std::ofstream(dir_ + "/shop/events/old.json")
      << R"({"Name": "Old", "Database": "shop", "Definition": "DELETE FROM t",)"
      << R"( "Schedule": "EVERY 3 DAY STARTS '2030-05-06 07:08:09'", "Status": "DISABLED",)"
      << R"( "Definer": "root@localhost", "CreateTime": "2026-01-02T03:04:05Z",)"
      << R"( "UpdateTime": "2026-01-02T03:04:05Z", "Comment": "", "OnCompletion": "PRESERVE"})";
  // This file also leaves out the definer, the update time, the comment and the completion rule,
  // and must load all the same.
  std::ofstream(dir_ + "/shop/events/at.json")
      << R"({"Name": "At", "Database": "shop", "Definition": "DELETE FROM t",)"
      << R"( "Schedule": "AT CURRENT_TIMESTAMP + INTERVAL 1 HOUR", "Status": "ENABLED",)"
      << R"( "CreateTime": "2026-01-02T03:04:05Z"})";
  events::EventRegistry reloaded(dir_);
  reloaded.LoadDatabase("shop");
  ASSERT_EQ(reloaded.List("shop").size(), 3u);
  const events::Schedule& every = reloaded.Get("shop", "every")->schedule;
  EXPECT_EQ(every, (events::Schedule{"RECURRING", 2, "HOUR", "2030-01-01T10:00:00Z", std::nullopt}));
  EXPECT_EQ(reloaded.Get("shop", "every")->comment, "hourly");
  events::EventRegistry::Ptr old = reloaded.Get("shop", "old");
  EXPECT_EQ(old->schedule.type, "RECURRING");
  EXPECT_EQ(old->schedule.interval, 3);
  EXPECT_EQ(old->schedule.interval_unit, "DAY");
  ASSERT_TRUE(old->schedule.starts.has_value());
  // The literal from the old clause is compared as it is shown, not as it is stored; rebuilding
  // the clause at the end of the test must give the same text again.
  EXPECT_EQ(events::ShownTime(*old->schedule.starts), "2030-05-06 07:08:09");
  // The old file has no start time of its own, so the creation time is used.
  EXPECT_EQ(old->start_time, old->created);
  // An expression cannot be read without running it: the creation time
  // stands in for it.
  events::EventRegistry::Ptr at = reloaded.Get("shop", "at");
  EXPECT_EQ(at->schedule.type, "ONE TIME");
  EXPECT_EQ(at->schedule.starts, std::optional<std::string>("2026-01-02T03:04:05Z"));
  EXPECT_EQ(events::ScheduleClause(old->schedule), "EVERY 3 DAY STARTS '2030-05-06 07:08:09'");
}

// A schedule has passed once its AT (ONE TIME) or its ENDS (RECURRING) lies
// before now, counted in whole seconds, so one due in this very second is
// still to come. ALTER to a passed schedule is refused for an event not
// preserved and disables a preserved one, on disk too.
TEST_F(RegistryTest, PassedSchedulesAreRefusedOrDisabledByAlter) {
  // The fraction matters: an event due at 12:00:00 lies 0.75 s before this moment, yet has not
  // passed, because both count as second 12:00:00.
  const platform::WallTime now = *auth::ParseTime("2030-06-01T12:00:00.750Z");
  // Offsets are applied before comparing: 13:59:59+02:00 is 11:59:59Z and has passed,
  // 14:00:00+02:00 is 12:00:00Z and has not. A recurring schedule without an end does not pass,
  // however old its start.
  const struct {
    events::Schedule schedule;
    bool passed;
  } cases[] = {
      {{"ONE TIME", 0, "", "2030-06-01T11:59:59Z", std::nullopt}, true},
      {{"ONE TIME", 0, "", "2030-06-01T12:00:00Z", std::nullopt}, false},
      {{"ONE TIME", 0, "", "2030-06-01T13:59:59+02:00", std::nullopt}, true},
      {{"ONE TIME", 0, "", "2030-06-01T14:00:00+02:00", std::nullopt}, false},
      {{"RECURRING", 1, "DAY", "2020-01-01T00:00:00Z", "2030-06-01T11:59:59Z"}, true},
      {{"RECURRING", 1, "DAY", "2020-01-01T00:00:00Z", "2030-06-02T00:00:00Z"}, false},
      {{"RECURRING", 1, "DAY", "2020-01-01T00:00:00Z", std::nullopt}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(events::ScheduleClause(c.schedule));
    EXPECT_EQ(events::ScheduleHasPassed(c.schedule, now), c.passed);
  }

  const events::Schedule future{"ONE TIME", 0, "", "2035-01-01T00:00:00Z", std::nullopt};
  {
    events::EventRegistry registry(dir_);
    events::Event e;
    e.name = "e";
    e.database = "shop";
    e.definition = "SELECT 1";
    e.schedule = future;
    e.status = "ENABLED";
    e.on_completion = "NOT PRESERVE";
    ASSERT_TRUE(registry.Create(e, false).ok());
    // The change carries a comment along with the schedule to show that a refusal applies none of
    // it: both must still have their old values afterwards.
    events::EventChange to_past;
    to_past.schedule = cases[0].schedule;
    to_past.comment = "late";
    // `now` is handed in, so the result does not depend on the machine's clock.
    EXPECT_EQ(registry.Alter("shop", "e", to_past, now).kind(), common::ErrorKind::kEventInThePast);
    EXPECT_EQ(registry.Get("shop", "e")->schedule, future);
    EXPECT_EQ(registry.Get("shop", "e")->comment, "");
    // Preserved by the same change: kept, disabled though ENABLE was asked.
    to_past.on_completion = "PRESERVE";
    // Asking for ENABLED makes the DISABLED read back below Alter's own doing. The stored event is
    // still NOT PRESERVE at this point, so it is the completion rule in the change that decides.
    to_past.status = "ENABLED";
    ASSERT_TRUE(registry.Alter("shop", "e", to_past, now).ok());
  }
  // Reads the event back from its file, which shows that the forced DISABLED was written and not
  // only set in memory.
  events::EventRegistry reloaded(dir_);
  reloaded.LoadDatabase("shop");
  events::EventRegistry::Ptr e = reloaded.Get("shop", "e");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->schedule, cases[0].schedule);
  EXPECT_EQ(e->status, "DISABLED");
  EXPECT_EQ(e->on_completion, "PRESERVE");
  EXPECT_EQ(e->comment, "late");
}

// The body is split at the semicolons outside quotes and comments; forms
// the interpreter does not run are refused by name.
TEST(CompileBodyTest, SplitsMindingQuotesAndRefusesControlFlow) {
  // Five semicolons here must not split: in single quotes, in double quotes, in each kind of
  // comment and in backquotes. Three statements remain; the outer label, BEGIN and END yield no
  // steps.
  StoredRoutine r = Procedure("p", "lbl: BEGIN\n"
                                   "  INSERT INTO t VALUES ('a;b', \"c;d\"); -- x; y\n"
                                   "  /* one; two */ SET a = a + 1;\n"
                                   "  UPDATE `we;ird` SET v = 1;\n"
                                   "END lbl");
  auto program = CompileBody(r);
  ASSERT_TRUE(program.has_value()) << program.error().message();
  ASSERT_EQ(program->steps.size(), 3u);
  EXPECT_EQ(program->steps[0].kind, BodyStep::Kind::kStatement);
  // The comment in front of SET does not hide it: the step is still a kSet and not a plain
  // statement.
  EXPECT_EQ(program->steps[1].kind, BodyStep::Kind::kSet);
  EXPECT_EQ(program->steps[2].kind, BodyStep::Kind::kStatement);

  // `named` is text the error message must contain. The labelled LOOP is reported for its label,
  // although the label on the outermost BEGIN above is accepted. The last case shows that SET is
  // not enough to pass: `a` is a parameter, autocommit is not.
  const struct {
    std::string body;
    std::string named;
  } refused[] = {
      {"BEGIN IF a THEN SET a = 1; END IF; END", "IF"},
      {"BEGIN REPEAT SET a = a + 1; UNTIL a > 3 END REPEAT; END", "REPEAT"},
      {"BEGIN l: LOOP LEAVE l; END LOOP; END", "labels"},
      {"BEGIN CASE a WHEN 1 THEN SET a = 2; END CASE; END", "CASE"},
      {"BEGIN DECLARE c CURSOR FOR SELECT 1; END", "cursors"},
      {"BEGIN DECLARE EXIT HANDLER FOR SQLEXCEPTION SET a = 1; END", "HANDLER"},
      {"BEGIN BEGIN SET a = 1; END; END", "nested BEGIN"},
      {"BEGIN SET autocommit = 0; END", "system variable"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.body);
    auto compiled = CompileBody(Procedure("p", c.body));
    ASSERT_FALSE(compiled.has_value());
    EXPECT_EQ(compiled.error().kind(), common::ErrorKind::kUnsupported);
    EXPECT_NE(compiled.error().message().find(c.named), std::string::npos)
        << compiled.error().message();
  }
}

}  // namespace
}  // namespace brenvik::routines
