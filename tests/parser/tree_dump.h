#pragma once

// A structural dump of a syntax tree for tests: every field of every node,
// in a fully parenthesised form, so two trees compare equal exactly when
// their dumps do.

#include <string>

#include "sql/parser/ast.h"

namespace brenvik::sql::parser::testing {

std::string Dump(const Expr& e);
std::string Dump(const Statement& s);
std::string Dump(const TableExpr& t);

// The definition, routine, administrative and account statements
// (tree_dump_ddl.cpp); the kind's name alone for a kind it does not know.
std::string DumpOther(const Statement& s);
std::string DumpSelectStatement(const SelectStatement& s);

}  // namespace brenvik::sql::parser::testing
