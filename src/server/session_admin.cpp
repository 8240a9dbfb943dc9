// KILL and the transaction statements of the session.
#include <fmt/format.h>

#include <cctype>
#include <charconv>

#include "auth/default_auth_manager.h"
#include "auth/privilege.h"
#include "server/process_list.h"
#include "server/session.h"
#include "introspection/sql_tokens.h"

namespace brenvik::server {

using common::Error;
using common::ErrorKind;
using common::Status;
using introspection::DropTrailingSemicolons;
using introspection::SqlToken;
using introspection::TokenizeStatement;
using introspection::TokenKind;

namespace {

using Tokens = std::vector<SqlToken>;

// An index at or past the end is allowed and reports the end of input, so callers can pass i or i
// + 1 without a bounds check of their own.
Status Unexpected(const Tokens& t, size_t i) {
  if (i >= t.size()) return Status(ErrorKind::kParse, "Parse error: unexpected end of input");
  return Status(ErrorKind::kParse, fmt::format("Parse error: unexpected '{}'", t[i].text));
}

// The whole token has to be digits that fit 64 bits. "12" gives 12, while "12a" is refused because
// from_chars stops before the end of the text, and a larger number is refused through ec.
std::optional<uint64_t> ReadId(const SqlToken& t) {
  if (t.kind != TokenKind::kWord) return std::nullopt;
  uint64_t id = 0;
  auto [end, ec] = std::from_chars(t.text.data(), t.text.data() + t.text.size(), id);
  if (ec != std::errc() || end != t.text.data() + t.text.size()) return std::nullopt;
  return id;
}

// Without an account manager nobody counts as having SUPER, so a KILL then reaches only sessions
// of the same user name.
bool HasSuper(const protocol::Account& account) {
  auto accounts = auth::DefaultAuthManager();
  return accounts.has_value() &&
         (*accounts)->CheckPrivilege(account.user, account.host, "", "", auth::kPrivilegeSuper);
}

// Reads the savepoint name at t[i], which must end the statement.
common::Result<std::string> ReadSavepointName(const Tokens& t, size_t i) {
  if (i >= t.size() || !t[i].IsIdentifier()) return Error(Unexpected(t, i));
  if (i + 1 != t.size()) return Error(Unexpected(t, i + 1));
  return t[i].text;
}

// Skips an optional keyword at t[i].
void SkipWord(const Tokens& t, size_t& i, std::string_view word) {
  if (i < t.size() && t[i].IsKeyword(word)) ++i;
}

}  // namespace

// Accepts KILL [QUERY | CONNECTION] id. The whole statement is parsed before the process list is
// consulted, and an unknown id is reported before ownership is checked.
common::Result<Answer> Session::HandleKill(std::string_view statement) {
  ASSIGN_OR_RETURN(Tokens t, TokenizeStatement(statement));
  DropTrailingSemicolons(t);
  size_t i = 1;  // past KILL
  if (t.empty() || !t[0].IsKeyword("KILL")) return Error(Unexpected(t, 0));
  bool query_only = i < t.size() && t[i].IsKeyword("QUERY");
  // With neither keyword i stays at 1, so in KILL 7 the id is read from t[1], and in KILL QUERY 7
  // from t[2].
  if (query_only || (i < t.size() && t[i].IsKeyword("CONNECTION"))) ++i;
  std::optional<uint64_t> id = i < t.size() ? ReadId(t[i]) : std::nullopt;
  if (!id) return Error(Unexpected(t, i));
  if (i + 1 != t.size()) return Error(Unexpected(t, i + 1));

  std::optional<ProcessInfo> target = DefaultProcessList().GetProcess(*id);
  if (!target || target->control == nullptr) {
    return Error(ErrorKind::kNoSuchThread, fmt::format("Unknown thread id: {}", *id));
  }
  // Ownership is decided by user name alone. The privilege lookup runs only when the names differ.
  if (target->user != account_.user && !HasSuper(account_)) {
    return Error(ErrorKind::kNotThreadOwner, fmt::format("You are not owner of thread {}", *id));
  }
  if (query_only) {
    // KILL QUERY of the session's own statement: the KILL itself is what
    // is interrupted, as MySQL answers it.
    if (*id == conn_id_) return Error(platform::Interrupt::Interrupted());
    target->control->KillQuery();
  } else {
    // Unlike KILL QUERY, this branch has no special case for the session's own id: it marks and
    // closes its own connection and still returns the OK answer.
    DefaultProcessList().MarkKilled(*id);
    target->control->KillConnection();
  }
  return OkAnswer{};
}

// Each branch checks its statement through to the last token before it calls RunTransaction, so a
// malformed statement returns a parse error and leaves the transaction state as it was.
common::Result<Answer> Session::HandleTransaction(std::string_view statement) {
  ASSIGN_OR_RETURN(Tokens t, TokenizeStatement(statement));
  DropTrailingSemicolons(t);
  if (t.empty()) return Error(Unexpected(t, 0));
  size_t i = 1;
  const SqlToken& verb = t[0];
  if (verb.IsKeyword("BEGIN")) {
    SkipWord(t, i, "WORK");
    if (i != t.size()) return Error(Unexpected(t, i));
    return RunTransaction(TxnOp::kBegin, "");
  }
  if (verb.IsKeyword("START")) {
    if (i >= t.size() || !t[i].IsKeyword("TRANSACTION")) return Error(Unexpected(t, i));
    // READ ONLY refuses writes; READ WRITE and WITH CONSISTENT SNAPSHOT
    // change nothing (every read sees committed rows).
    bool read_only = false;
    // Modifiers are taken one token at a time, except READ, which is consumed with the word after
    // it. In START TRANSACTION WITH CONSISTENT SNAPSHOT, READ ONLY the loop accepts t[2] to t[5],
    // then READ at t[6] sets read_only and steps over t[7]. A READ without ONLY or WRITE falls
    // through to the check below and is refused.
    for (++i; i < t.size(); ++i) {
      if (t[i].IsKeyword("READ") && i + 1 < t.size() &&
          (t[i + 1].IsKeyword("ONLY") || t[i + 1].IsKeyword("WRITE"))) {
        read_only = t[i + 1].IsKeyword("ONLY");
        ++i;
        continue;
      }
      bool known = t[i].IsKeyword("WITH") || t[i].IsKeyword("CONSISTENT") ||
                   t[i].IsKeyword("SNAPSHOT") || t[i].IsSymbol(',');
      if (!known) return Error(Unexpected(t, i));
    }
    return RunTransaction(read_only ? TxnOp::kBeginReadOnly : TxnOp::kBegin, "");
  }
  if (verb.IsKeyword("COMMIT")) {
    SkipWord(t, i, "WORK");
    if (i != t.size()) return Error(Unexpected(t, i));
    return RunTransaction(TxnOp::kCommit, "");
  }
  if (verb.IsKeyword("ROLLBACK")) {
    SkipWord(t, i, "WORK");
    // Nothing after ROLLBACK [WORK] means the whole transaction; anything more has to be TO and a
    // savepoint name.
    if (i == t.size()) return RunTransaction(TxnOp::kRollback, "");
    if (!t[i].IsKeyword("TO")) return Error(Unexpected(t, i));
    ++i;
    SkipWord(t, i, "SAVEPOINT");
    ASSIGN_OR_RETURN(std::string name, ReadSavepointName(t, i));
    return RunTransaction(TxnOp::kRollbackTo, name);
  }
  if (verb.IsKeyword("SAVEPOINT")) {
    ASSIGN_OR_RETURN(std::string name, ReadSavepointName(t, 1));
    return RunTransaction(TxnOp::kSavepoint, name);
  }
  if (verb.IsKeyword("RELEASE")) {
    // SAVEPOINT is required here, whereas ROLLBACK TO may leave it out.
    if (i >= t.size() || !t[i].IsKeyword("SAVEPOINT")) return Error(Unexpected(t, i));
    ASSIGN_OR_RETURN(std::string name, ReadSavepointName(t, i + 1));
    return RunTransaction(TxnOp::kRelease, name);
  }
  return Error(Unexpected(t, 0));
}

// An empty optional means the text is not a SET TRANSACTION statement, which includes text that
// does not tokenize, and leaves the answer to the caller. Once TRANSACTION has been seen, the
// result is an answer or an error.
std::optional<common::Result<Answer>> Session::HandleSetTransaction(std::string_view statement) {
  common::Result<Tokens> tokens = TokenizeStatement(statement);
  if (!tokens.has_value()) return std::nullopt;
  Tokens& t = *tokens;
  DropTrailingSemicolons(t);
  size_t i = 1;  // past SET
  if (i < t.size() &&
      (t[i].IsKeyword("GLOBAL") || t[i].IsKeyword("SESSION") || t[i].IsKeyword("LOCAL"))) {
    ++i;
  }
  if (i >= t.size() || !t[i].IsKeyword("TRANSACTION")) return std::nullopt;
  auto unsupported = [](std::string_view what) -> common::Result<Answer> {
    return Error(ErrorKind::kUnsupported,
                 fmt::format("This version doesn't yet support '{}'", what));
  };
  for (++i; i < t.size(); ++i) {
    if (t[i].IsSymbol(',')) continue;
    if (t[i].IsKeyword("ISOLATION")) {
      if (i + 2 >= t.size() || !t[i + 1].IsKeyword("LEVEL")) return Error(Unexpected(t, i + 1));
      const SqlToken& first = t[i + 2];
      std::string level = first.text;
      i += 2;
      // READ and REPEATABLE begin two-word levels, so the next token is joined on. For SET
      // TRANSACTION ISOLATION LEVEL READ COMMITTED, i goes from 2 to 4 and then to 5, level
      // becomes "READ COMMITTED", and the loop's own step ends the scan.
      if ((first.IsKeyword("READ") || first.IsKeyword("REPEATABLE")) && i + 1 < t.size()) {
        level += " " + t[i + 1].text;
        ++i;
      }
      // The comparisons below are against upper-case names. The cast to unsigned char is needed
      // because toupper is undefined for negative values.
      for (char& c : level) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // READ COMMITTED is accepted without storing anything. The other standard levels are refused
      // as unsupported, so a client is not told it has an isolation it lacks, and other words are
      // parse errors.
      if (level == "READ COMMITTED") continue;
      if (level == "READ UNCOMMITTED" || level == "REPEATABLE READ" || level == "SERIALIZABLE") {
        return unsupported("transaction isolation level " + level);
      }
      return Error(Unexpected(t, i));
    }
    if (t[i].IsKeyword("READ") && i + 1 < t.size() && t[i + 1].IsKeyword("WRITE")) {
      ++i;
      continue;
    }
    if (t[i].IsKeyword("READ") && i + 1 < t.size() && t[i + 1].IsKeyword("ONLY")) {
      return unsupported("SET TRANSACTION READ ONLY");
    }
    return Error(Unexpected(t, i));
  }
  return common::Result<Answer>(OkAnswer{});
}

// Shared last step for statements matched from their text and for those Execute gets from the
// parser. The savepoint name is read only by the three savepoint operations; the others pass an
// empty one. An executor error is returned at once in place of the OK answer.
common::Result<Answer> Session::RunTransaction(TxnOp op, std::string_view savepoint) {
  switch (op) {
    case TxnOp::kBegin:
      RETURN_IF_ERROR(exec_->BeginTransaction());
      break;
    case TxnOp::kBeginReadOnly:
      RETURN_IF_ERROR(exec_->BeginTransaction(/*read_only=*/true));
      break;
    case TxnOp::kCommit:
      RETURN_IF_ERROR(exec_->CommitTransaction());
      break;
    case TxnOp::kRollback:
      RETURN_IF_ERROR(exec_->RollbackTransaction());
      break;
    case TxnOp::kRollbackTo:
      RETURN_IF_ERROR(exec_->RollbackToSavepoint(savepoint));
      break;
    case TxnOp::kSavepoint:
      // With autocommit off the savepoint belongs to the transaction that
      // the first statement opens.
      if (!autocommit_ && !exec_->InTransaction()) RETURN_IF_ERROR(exec_->BeginTransaction());
      RETURN_IF_ERROR(exec_->Savepoint(savepoint));
      break;
    case TxnOp::kRelease:
      RETURN_IF_ERROR(exec_->ReleaseSavepoint(savepoint));
      break;
  }
  return OkAnswer{};
}

}  // namespace brenvik::server
