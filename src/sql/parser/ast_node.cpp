/*
 * Turns statement kinds into names and any tree node into a string. Names come from the same macro
 * list as the enum, and the String methods share one helper that fills a fresh buffer through the
 * node's virtual Render.
 */
#include "sql/parser/ast_node.h"

#include <array>

namespace brenvik::sql::parser {
namespace {

constexpr std::array kStatementNames = {
#define BRENVIK_KIND_NAME_(name) std::string_view(#name "Statement"),
    BRENVIK_STATEMENT_KINDS(BRENVIK_KIND_NAME_)
#undef BRENVIK_KIND_NAME_
};

template <typename Node>
std::string RenderToString(const Node& n) {
  std::string out;
  n.Render(out);
  return out;
}

}  // namespace

std::string_view StatementKindName(StatementKind kind) {
  // The table would give "DropViewStatementASTStatement" for this kind, since the macro appends
  // "Statement".
  if (kind == StatementKind::kDropViewStatementAST) return "DropViewStatementAST";
  return kStatementNames[static_cast<size_t>(kind)];
}

std::string Statement::String() const { return RenderToString(*this); }
std::string Expr::String() const { return RenderToString(*this); }
std::string SelectExpr::String() const { return RenderToString(*this); }
std::string TableExpr::String() const { return RenderToString(*this); }

}  // namespace brenvik::sql::parser
