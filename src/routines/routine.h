#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Stored procedures, stored functions and triggers as their registries keep
// them. Records are immutable once filed: a change files a new copy.
namespace brenvik::routines {

enum class RoutineKind : int64_t { kProcedure = 0, kFunction = 1, kUdf = 2 };
enum class ParamMode : int64_t { kIn = 0, kOut = 1, kInOut = 2 };

struct RoutineParam {
  std::string name;
  ParamMode mode = ParamMode::kIn;
  std::string data_type;  // as the parser writes it ("INT", "VARCHAR(20)")
};

struct StoredRoutine {
  std::string name;     // letter case of its creation
  std::string db_name;  // the database it belongs to, as named at creation
  RoutineKind kind = RoutineKind::kProcedure;
  std::vector<RoutineParam> params;
  std::string return_type;  // functions only
  std::string body;         // the body's source text (BEGIN ... END or one statement)
  bool deterministic = false;
  std::string sql_data_access;  // "READS SQL DATA" ... or empty
  std::string comment;
  std::string definer;  // "user@host" of the creating account
};

// "PROCEDURE" or "FUNCTION" (a UDF reads as FUNCTION): the word of
// messages ("PROCEDURE shop.p does not exist") and of SHOW answers.
std::string_view KindWord(RoutineKind kind);

enum class TriggerTiming : int64_t { kBefore = 0, kAfter = 1 };
enum class TriggerEvent : int64_t { kInsert = 0, kUpdate = 1, kDelete = 2 };

struct Trigger {
  std::string name;
  std::string db_name;
  std::string table_name;
  TriggerTiming timing = TriggerTiming::kBefore;
  TriggerEvent event = TriggerEvent::kInsert;
  std::string body;  // the statement after FOR EACH ROW, as written
  bool enabled = true;
  std::string comment;
  std::string definer;  // "user@host"
};

std::string_view TimingWord(TriggerTiming timing);  // "BEFORE", "AFTER"
std::string_view EventWord(TriggerEvent event);     // "INSERT", "UPDATE", "DELETE"

// The CREATE statements that make the object again ("CREATE
// DEFINER=`u`@`h` PROCEDURE `p`(IN `a` INT) ... BEGIN ... END"): what SHOW
// CREATE shows and a dump writes.
std::string CreateStatementOf(const StoredRoutine& routine);
std::string CreateStatementOf(const Trigger& trigger);

// "DEFINER=`user`@`host` " of a "user@host" definer (a CREATE statement
// shows it after CREATE); empty for an empty one.
std::string DefinerClause(std::string_view definer);

// `name` between back quotes, inner back quotes doubled.
std::string QuoteIdentifier(std::string_view name);

}  // namespace brenvik::routines
