// CREATE USER, ALTER USER, DROP USER's account list, RENAME USER,
// SET PASSWORD, GRANT and REVOKE.

#include <fmt/format.h>

#include <array>

#include "sql/parser/keywords.h"
#include "sql/parser/parser_internal.h"

namespace brenvik::sql::parser {

// Entered with USER as the current token, CREATE being already consumed. The password may be
// missing or empty here, hence kOptional.
Result<StatementPtr> Parser::ParseCreateUser() {
  Next();  // USER
  auto node = std::make_unique<CreateUserStatement>();
  if (CurKw("IF")) {
    Next();
    // Both words are checked by looking ahead before either is consumed, so the error is raised
    // while NOT is still the current token.
    if (!CurKw("NOT") || !IsKw(1, "EXISTS")) return FailExpected("expected NOT EXISTS after IF");
    Skip(2);
    node->if_not_exists = true;
  }
  RETURN_IF_ERROR(ParseUserSpecs(node->users, PasswordUse::kOptional));
  return StatementPtr(std::move(node));
}

// Shares the account list with CREATE USER but passes kNonEmpty, which makes ParseUserSpecs refuse
// an empty plain password.
Result<StatementPtr> Parser::ParseAlterUser() {
  Next();  // USER
  auto node = std::make_unique<AlterUserStatement>();
  ASSIGN_OR_RETURN(node->if_exists, ParseIfExists());
  RETURN_IF_ERROR(ParseUserSpecs(node->users, PasswordUse::kNonEmpty));
  return StatementPtr(std::move(node));
}

// Reads "account [IDENTIFIED BY [PASSWORD] 'text']" separated by commas and appends to `users`. A
// comma always demands another account, so a trailing one is an error. Under kNone the word
// IDENTIFIED is not consumed and is left for the caller to deal with. After an error `users` may
// hold the entries read so far; the callers here drop their node in that case.
Status Parser::ParseUserSpecs(std::vector<UserSpec>& users, PasswordUse passwords) {
  for (;;) {
    ASSIGN_OR_RETURN(Account a, ParseAccount());
    UserSpec spec{std::move(a.user), std::move(a.host), ""};
    if (passwords != PasswordUse::kNone && CurKw("IDENTIFIED")) {
      Next();
      // The plugin form gets its own message; otherwise it would fail with the misleading
      // "expected BY after IDENTIFIED".
      if (CurKw("WITH")) return UnsupportedForm("IDENTIFIED WITH");
      if (!CurKw("BY")) return FailExpected("expected BY after IDENTIFIED");
      Next();
      if (CurKw("PASSWORD")) {
        // The stored form, as the binary log writes account statements.
        Next();
        ASSIGN_OR_RETURN(spec.password, ParseStringValue(
                                            "expected password hash string after PASSWORD"));
        // Tells later stages that the string is already a hash. Without the flag it would be taken
        // for a plain password.
        spec.password_is_hash = true;
      } else {
        ASSIGN_OR_RETURN(spec.password,
                         ParseStringValue("expected password string after IDENTIFIED BY"));
      }
      // At CREATE USER an empty password is the same as none; at ALTER USER
      // it would read as none and leave the password unchanged.
      if (spec.password.empty() && !spec.password_is_hash &&
          passwords == PasswordUse::kNonEmpty) {
        return UnsupportedForm("ALTER USER ... IDENTIFIED BY ''");
      }
    }
    users.push_back(std::move(spec));
    if (!CurIs(TokenType::kComma)) return Status::OK();
    Next();
  }
}

// Reached from ParseRename, with USER as the current token. One pair of accounts is accepted.
Result<StatementPtr> Parser::ParseRenameUser() {
  Next();  // USER
  auto node = std::make_unique<RenameUserStatement>();
  ASSIGN_OR_RETURN(Account from, ParseAccount());
  if (!CurKw("TO")) return FailExpected("expected TO after the account");
  Next();
  ASSIGN_OR_RETURN(Account to, ParseAccount());
  // Checked here so that a second pair is named as unsupported instead of being reported as an
  // unexpected comma after the statement.
  if (CurIs(TokenType::kComma)) return UnsupportedForm("RENAME USER of several accounts");
  node->old_user = std::move(from.user);
  node->old_host = std::move(from.host);
  node->new_user = std::move(to.user);
  node->new_host = std::move(to.host);
  return StatementPtr(std::move(node));
}

Result<StatementPtr> Parser::ParseSetPassword() {
  Next();  // PASSWORD
  auto node = std::make_unique<SetPasswordStatement>();
  if (CurKw("FOR")) {
    Next();
    ASSIGN_OR_RETURN(Account a, ParseAccount());
    node->user = std::move(a.user);
    node->host = std::move(a.host);
    // Without FOR the user stays empty, so an empty name after FOR could not be told from a
    // statement that names nobody; it is refused.
    if (node->user.empty()) return Fail("expected user name after FOR");
  }
  if (!CurIs(TokenType::kEquals)) return FailExpected("expected = after SET PASSWORD");
  Next();
  // The function forms are caught before a string is demanded, so they are reported as unsupported
  // rather than as a missing password string.
  if (CurKw("PASSWORD") || CurWord("OLD_PASSWORD")) {
    return UnsupportedForm("SET PASSWORD = PASSWORD(...)");
  }
  ASSIGN_OR_RETURN(node->password, ParseStringValue("expected password string after ="));
  return StatementPtr(std::move(node));
}

// Parses GRANT and REVOKE with one body: privileges, ON and a level, then TO or FROM and the
// accounts. `grant` chooses the preposition and must agree with Node, as it does in the calls from
// ParseStatement. The parts that exist for one statement alone sit behind `if constexpr`, so the
// other node type needs no matching field.
template <typename Node>
Result<StatementPtr> Parser::ParseGrantLike(bool grant) {
  Next();  // GRANT or REVOKE
  auto node = std::make_unique<Node>();
  for (;;) {
    ASSIGN_OR_RETURN(PrivilegeType p, ParsePrivilege());
    // Privileges are kept in written order, repeats included; the REVOKE test below relies on that
    // order.
    node->privileges.push_back(p);
    if (!CurIs(TokenType::kComma)) break;
    Next();
  }
  // REVOKE ALL PRIVILEGES, GRANT OPTION FROM u has no ON part. It is recognised by exactly these
  // two privileges in this order followed by FROM. Any other list without ON, such as REVOKE
  // SELECT FROM u, goes on to the "expected ON" error.
  if constexpr (std::is_same_v<Node, RevokeStatement>) {
    if (CurKw("FROM") && node->privileges.size() == 2 &&
        node->privileges[0] == PrivilegeType::kAll &&
        node->privileges[1] == PrivilegeType::kGrantOption) {
      Next();
      node->everything = true;
      RETURN_IF_ERROR(ParseGrantees(node->users));
      return StatementPtr(std::move(node));
    }
  }
  if (!CurKw("ON")) return FailExpected("expected ON after the privilege list");
  Next();
  RETURN_IF_ERROR(ParsePrivilegeLevel(*node));
  if (!CurKw(grant ? "TO" : "FROM")) return FailExpected(grant ? "expected TO" : "expected FROM");
  Next();
  RETURN_IF_ERROR(ParseGrantees(node->users));
  if constexpr (std::is_same_v<Node, GrantStatement>) {
    if (CurKw("WITH")) {
      Next();
      if (!CurKw("GRANT") || !IsWord(1, "OPTION")) {
        return FailExpected("expected GRANT OPTION after WITH");
      }
      Skip(2);
      node->with_grant_option = true;
    }
  }
  return StatementPtr(std::move(node));
}

// The template is defined in this source file but called from ParseStatement in another one, so
// both versions must be instantiated here for the program to link. A further node type needs its
// own line.
template Result<StatementPtr> Parser::ParseGrantLike<GrantStatement>(bool);
template Result<StatementPtr> Parser::ParseGrantLike<RevokeStatement>(bool);

// Scans the table from the top and takes the first row whose words match, then checks that the
// privilege really ends there. Tokens are consumed on success only, so the error messages below
// can still quote them.
Result<PrivilegeType> Parser::ParsePrivilege() {
  struct Word {
    std::string_view first;
    std::string_view second;  // empty for one-word privileges
    PrivilegeType type;
  };
  // Two-word rows must stand before the one-word row with the same first word. If CREATE came
  // first, CREATE VIEW would match it, find VIEW where a comma or ON belongs, and be rejected. The
  // array size has to grow with the table, or a new row does not compile.
  static constexpr std::array<Word, 27> kWords = {{
      {"ALL", "PRIVILEGES", PrivilegeType::kAll},
      {"ALL", "", PrivilegeType::kAll},
      {"SELECT", "", PrivilegeType::kSelect},
      {"INSERT", "", PrivilegeType::kInsert},
      {"UPDATE", "", PrivilegeType::kUpdate},
      {"DELETE", "", PrivilegeType::kDelete},
      {"CREATE", "VIEW", PrivilegeType::kCreateView},
      {"CREATE", "ROUTINE", PrivilegeType::kCreateRoutine},
      {"CREATE", "USER", PrivilegeType::kCreateUser},
      {"CREATE", "", PrivilegeType::kCreate},
      {"DROP", "", PrivilegeType::kDrop},
      {"INDEX", "", PrivilegeType::kIndex},
      {"ALTER", "ROUTINE", PrivilegeType::kAlterRoutine},
      {"ALTER", "", PrivilegeType::kAlter},
      {"REFERENCES", "", PrivilegeType::kReferences},
      {"SHOW", "VIEW", PrivilegeType::kShowView},
      {"EXECUTE", "", PrivilegeType::kExecute},
      {"TRIGGER", "", PrivilegeType::kTrigger},
      {"EVENT", "", PrivilegeType::kEvent},
      {"FILE", "", PrivilegeType::kFile},
      {"PROCESS", "", PrivilegeType::kProcess},
      {"RELOAD", "", PrivilegeType::kReload},
      {"SHUTDOWN", "", PrivilegeType::kShutdown},
      {"SUPER", "", PrivilegeType::kSuper},
      {"LOCK", "TABLES", PrivilegeType::kLockTables},
      {"GRANT", "OPTION", PrivilegeType::kGrantOption},
      {"USAGE", "", PrivilegeType::kUsage},
  }};
  for (const Word& w : kWords) {
    if (!CurAny(w.first) || (!w.second.empty() && !IsAnyWord(1, w.second))) continue;
    int words = w.second.empty() ? 1 : 2;
    // A privilege ends at "," or ON; anything else (CREATE TEMPORARY
    // TABLES, a column list) is a privilege this server does not know.
    if (Is(words, TokenType::kLeftParen)) return UnsupportedForm("column privileges");
    // FROM is let through for REVOKE ALL, GRANT OPTION FROM u, which has no ON. For CREATE
    // TEMPORARY TABLES the CREATE row matches with words = 1, token 1 is TEMPORARY, and the break
    // leads to "unknown privilege: CREATE TEMPORARY".
    if (!Is(words, TokenType::kComma) && !IsKw(words, "ON") && !IsKw(words, "FROM")) break;
    Skip(words);
    return w.type;
  }
  if (CurKw("ON") || CurIs(TokenType::kEOF) || CurIs(TokenType::kComma)) {
    return FailExpected("expected privilege");
  }
  std::string word(cur().source.substr(0, 40));
  if (Is(1, TokenType::kIdentifier) || Is(1, TokenType::kKeyword)) {
    // The second word is added unless it is the ON that ends the list: "foo ON" is reported as
    // foo, "foo bar ON" as foo bar.
    if (!IsKw(1, "ON")) {
      word.push_back(' ');
      word += Tok(1).source.substr(0, 40);
    }
  }
  return Fail(fmt::format("unknown privilege: {}", word));
}

// Fills the level from one of four forms: *.* is global, db.* is a database, db.t is a table, and
// a bare t is a table with database_name left unset. The word TABLE in front is optional and
// leaves no trace in the node.
template <typename Node>
Status Parser::ParsePrivilegeLevel(Node& node) {
  if (CurKw("TABLE")) Next();
  if (CurIs(TokenType::kAsterisk)) {
    // Three tokens are examined before any is consumed. A lone * is refused with a hint instead of
    // being given a meaning.
    if (!Is(1, TokenType::kDot) || !Is(2, TokenType::kAsterisk)) {
      return UnsupportedForm("privilege level * (write db.* or *.*)");
    }
    Skip(3);
    node.object_type = PrivilegeLevel::kGlobal;
    return Status::OK();
  }
  // Tested before a name is read, so that these words are not tried as a database or table name.
  if (CurKw("PROCEDURE") || CurKw("FUNCTION")) return UnsupportedForm("routine privileges");
  ASSIGN_OR_RETURN(std::string first, ParseNamePart("expected database or table name after ON"));
  if (!CurIs(TokenType::kDot)) {
    node.object_type = PrivilegeLevel::kTable;
    node.table_name = std::move(first);
    return Status::OK();
  }
  Next();
  node.database_name = std::move(first);
  if (CurIs(TokenType::kAsterisk)) {
    Next();
    node.object_type = PrivilegeLevel::kDatabase;
    return Status::OK();
  }
  // Reserved words are fine after the dot, so db.select names a table. The second test refuses an
  // empty back-quoted name, which the lexer delivers as an identifier with no text.
  if (!IsNameAfterDot(0) || cur().literal.empty()) {
    return FailExpected("expected table name or * after '.'");
  }
  node.object_type = PrivilegeLevel::kTable;
  node.table_name = std::string(cur().Spelling());
  Next();
  return Status::OK();
}

template Status Parser::ParsePrivilegeLevel<GrantStatement>(GrantStatement&);
template Status Parser::ParsePrivilegeLevel<RevokeStatement>(RevokeStatement&);

Status Parser::ParseGrantees(std::vector<GrantUser>& users) {
  for (;;) {
    ASSIGN_OR_RETURN(Account a, ParseAccount());
    users.push_back(GrantUser{std::move(a.user), std::move(a.host)});
    // Setting a password through GRANT is named as unsupported; otherwise the word would end the
    // list and surface later as an unexpected token.
    if (CurKw("IDENTIFIED")) return UnsupportedForm("GRANT ... IDENTIFIED BY");
    if (!CurIs(TokenType::kComma)) return Status::OK();
    Next();
  }
}

}  // namespace brenvik::sql::parser
