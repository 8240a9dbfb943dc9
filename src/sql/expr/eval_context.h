#pragma once

#include <atomic>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/status.h"
#include "platform/wall_clock.h"
#include "sql/expr/value.h"

namespace brenvik::sql::expr {

// The stored functions an expression may call, supplied by the routine
// registry. Calls reach it only for names that are not built-in functions.
class StoredFunctions {
 public:
  virtual ~StoredFunctions() = default;

  // Whether database `db` holds a stored function `name` (letter case as
  // the registry matches it). A qualified call "d.f()" asks for database d,
  // an unqualified one for the current database.
  virtual bool Exists(std::string_view db, std::string_view name) const = 0;

  // Runs the stored function `name` of `db` with the argument values and
  // returns its value, or its error (returned unchanged to the statement).
  virtual common::Result<Value> Call(std::string_view db, std::string_view name,
                                     std::span<const Value> args) = 0;

  // The type text the RETURNS clause of stored function `name` of `db`
  // declares ("DECIMAL(8,2)"), or nullopt when there is no such function.
  virtual std::optional<std::string> ReturnType(std::string_view db, std::string_view name) const {
    (void)db;
    (void)name;
    return std::nullopt;
  }
};

// The parameters and local variables of the stored routine whose body runs
// the statement. Expressions read them by name (ASCII letter case ignored);
// a name that is one of them means the variable, not a column.
class LocalVariables {
 public:
  virtual ~LocalVariables() = default;
  // The variable's value, or null when there is no such variable. The
  // pointer stays valid while the statement runs.
  virtual const Value* Find(std::string_view name) const = 0;
};

// The database and name a stored-function call names: "d.f" is f of d,
// "f" is f of `current_db`.
std::pair<std::string, std::string> StoredFunctionName(std::string_view call_name,
                                                       std::string_view current_db);

// The setting server.default_cipher_key of the process-wide configuration.
std::string ConfiguredCipherKey();

// What evaluation needs from the session. Built by the executor for each
// statement (or kept by the session and updated between statements) and
// passed by reference to every evaluation; evaluation only reads it, except
// through `stored_functions`. Not thread-safe to change while evaluations
// run; worker tasks may share one that nobody changes.
struct EvalContext {
  // The session's current database, empty when none is chosen.
  std::string database;
  // The session's account, as USER() and CURRENT_USER() show it: user@host.
  std::string user;
  std::string host;
  // The host of the account that accepted the login, as CURRENT_USER()
  // shows it ("%"); empty: `host`.
  std::string account_host;
  // The session's last generated auto-increment value (LAST_INSERT_ID()).
  uint64_t last_insert_id = 0;
  // Set when LAST_INSERT_ID() is read, so the binary log writes the value
  // the statement read; null: not recorded.
  std::atomic<bool>* last_insert_id_read = nullptr;
  // The key AES_ENCRYPT and AES_DECRYPT use when theirs is empty: the
  // configured server.default_cipher_key. When it is empty too, those
  // functions give NULL.
  std::string default_cipher_key = ConfiguredCipherKey();
  // The values bound to the statement's "?" placeholders, by index.
  std::vector<Value> params;
  // The value of user variable @name (name without the "@"), or nullopt
  // when it is not set (it then reads as NULL). Unset: every @name is NULL.
  std::function<std::optional<Value>(std::string_view name)> user_variable;
  // The value of system variable @@name (`global`: @@GLOBAL.name), or its
  // error (kUnknownSystemVariable for a name the server does not know).
  // Unset: every @@name fails as unknown.
  std::function<common::Result<Value>(std::string_view name, bool global)> system_variable;
  // The stored functions; null when routines are not available (a call of an
  // unknown name then fails with "FUNCTION <name> does not exist").
  StoredFunctions* stored_functions = nullptr;
  // The variables of the routine body running the statement; null outside
  // routine bodies.
  const LocalVariables* locals = nullptr;
  // The statement's clock reading for NOW(), CURDATE() and the like; when
  // unset each call reads the wall clock.
  std::optional<platform::WallTime> now;
};

}  // namespace brenvik::sql::expr
