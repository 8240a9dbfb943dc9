// The one table of built-in functions, used by every position an expression
// stands in (WHERE, select list, VALUES, SET, routine bodies).

#include <fmt/format.h>

#include <array>

#include "sql/expr/functions_impl.h"

namespace brenvik::sql::expr::internal {
namespace {

using Kind = Function::Kind;

// An argument check for the table below. The name is raised to upper case for the message only, so
// a call written lower() with two arguments reports "LOWER expects 1 argument".
common::Status ExactlyOne(std::string_view name, size_t args) {
  if (args == 1) return common::Status::OK();
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return common::Status(common::ErrorKind::kWrongFunctionArgs,
                        fmt::format("{} expects 1 argument", upper));
}

// LAST_INSERT_ID(expr), which sets the value, is not available.
common::Status NoArguments(std::string_view name, size_t args) {
  // Refuses an argument as an unsupported feature, not as a wrong argument count.
  if (args == 0) return common::Status::OK();
  return common::Status(common::ErrorKind::kNotSupportedYet,
                        fmt::format("{} with an argument", name));
}

// Each row gives the name, the kind, an optional argument check and the body. A null check means
// that the table sets no limit, so the body must cope with missing or extra arguments itself.
// Names must be written in upper case, because the lookup folds only the caller's spelling.
// Aliases such as NOW and LOCALTIME are separate rows sharing one body.
constexpr std::array kFunctions = {
    Function{"NOW", Kind::kSession, nullptr, Now},
    Function{"LOCALTIME", Kind::kSession, nullptr, Now},
    Function{"LOCALTIMESTAMP", Kind::kSession, nullptr, Now},
    Function{"CURRENT_TIMESTAMP", Kind::kSession, nullptr, Now},
    Function{"CURDATE", Kind::kSession, nullptr, CurrentDate},
    Function{"CURRENT_DATE", Kind::kSession, nullptr, CurrentDate},
    Function{"CURTIME", Kind::kSession, nullptr, CurrentTime},
    Function{"CURRENT_TIME", Kind::kSession, nullptr, CurrentTime},
    Function{"DATABASE", Kind::kSession, nullptr, Database},
    Function{"SCHEMA", Kind::kSession, nullptr, Database},
    Function{"VERSION", Kind::kPure, nullptr, Version},
    Function{"USER", Kind::kSession, nullptr, CurrentUser},
    Function{"SESSION_USER", Kind::kSession, nullptr, CurrentUser},
    Function{"SYSTEM_USER", Kind::kSession, nullptr, CurrentUser},
    Function{"CURRENT_USER", Kind::kSession, nullptr, CurrentAccount},
    Function{"LAST_INSERT_ID", Kind::kSession, NoArguments, LastInsertId},
    Function{"MD5", Kind::kPure, nullptr, Md5},
    Function{"SHA1", Kind::kPure, nullptr, Sha1},
    Function{"BASE64", Kind::kPure, nullptr, ToBase64},
    Function{"FROM_BASE64", Kind::kPure, nullptr, FromBase64},
    // They read the session's default key when theirs is empty.
    Function{"AES_ENCRYPT", Kind::kSession, nullptr, AesEncrypt},
    Function{"AES_DECRYPT", Kind::kSession, nullptr, AesDecrypt},
    Function{"LOWER", Kind::kPure, ExactlyOne, Lower},
    Function{"UPPER", Kind::kPure, ExactlyOne, Upper},
    Function{"CONCAT", Kind::kPure, nullptr, Concat},
    Function{"COUNT", Kind::kAggregate, nullptr, NotAScalar},
    Function{"SUM", Kind::kAggregate, nullptr, NotAScalar},
    Function{"AVG", Kind::kAggregate, nullptr, NotAScalar},
    Function{"MIN", Kind::kAggregate, nullptr, NotAScalar},
    Function{"MAX", Kind::kAggregate, nullptr, NotAScalar},
    Function{"GROUP_CONCAT", Kind::kAggregate, nullptr, NotAScalar},
};

// Folds only ASCII letters of `name`, whatever the locale: "Md5" matches "MD5". The length test
// comes first and keeps upper[i] in range.
bool EqualsUpper(std::string_view upper, std::string_view name) {
  if (upper.size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

}  // namespace

// Scans in table order, so the first of two equal names would win. The pointer refers to the
// static table and stays valid for the whole run; null means that the name is not built in.
const Function* FindFunction(std::string_view name) {
  for (const Function& fn : kFunctions) {
    if (EqualsUpper(fn.name, name)) return &fn;
  }
  return nullptr;
}

// Call invokes a function's body without testing it for null, so the aggregate rows need a real
// body, and this one answers with an error.
FunctionResult NotAScalar(Args, Frame&) {
  return common::Error(common::ErrorKind::kInvalidGroupFunction, "Invalid use of group function");
}

}  // namespace brenvik::sql::expr::internal
