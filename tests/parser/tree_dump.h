#pragma once

// A structural dump of a syntax tree for tests: every field of every node,
// in a fully parenthesised form, so two trees compare equal exactly when
// their dumps do.

#include <string>

#include "sql/parser/ast.h"

namespace brenvik::sql::parser::testing {

std::string Dump(const Expr& e);
std::string Dump(const Statement& s);

}  // namespace brenvik::sql::parser::testing
