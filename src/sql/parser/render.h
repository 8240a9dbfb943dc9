#pragma once

#include <string>
#include <string_view>

#include "sql/parser/ast_node.h"

namespace brenvik::sql::parser {

class ColumnRef;

// The shared writers behind every node's rendering. Each appends to `out`.

// Rewrites column references while a statement renders on this thread
// (ScopedColumnRefWriter): how a statement run by a routine is written to
// the binary log with the routine's variables as their values.
class ColumnRefWriter {
 public:
  virtual ~ColumnRefWriter() = default;
  // Appends the replacement of `ref` to `out` and returns true, or returns
  // false (appending nothing) to render it as written.
  virtual bool Write(const ColumnRef& ref, std::string& out) const = 0;
};

// Installs `writer` for the renderings run on this thread while it lives;
// the previous one comes back after. `writer` must outlive the scope.
class ScopedColumnRefWriter {
 public:
  explicit ScopedColumnRefWriter(const ColumnRefWriter* writer);
  ~ScopedColumnRefWriter();
  ScopedColumnRefWriter(const ScopedColumnRefWriter&) = delete;
  ScopedColumnRefWriter& operator=(const ScopedColumnRefWriter&) = delete;

 private:
  const ColumnRefWriter* previous_;
};

// The writer installed on this thread, or null.
const ColumnRefWriter* CurrentColumnRefWriter();

// While it lives, renderings on this thread write every name back-quoted
// (WriteIdentifier) and every function name bare (WriteFunctionName): the
// text the statement filter screens, where what a name holds is data, as
// a literal's contents are, and a call still reads as a call; string
// literals are written empty. Such a text is for screening only; it need
// not read back as the statement.
class ScopedScreeningRender {
 public:
  ScopedScreeningRender();
  ~ScopedScreeningRender();
  ScopedScreeningRender(const ScopedScreeningRender&) = delete;
  ScopedScreeningRender& operator=(const ScopedScreeningRender&) = delete;

 private:
  bool previous_;
};

// Writes `value` as a single-quoted string literal: a single quote is
// doubled, a backslash doubled and a NUL byte written as backslash and 0, so
// the lexer reads back exactly `value`.
void WriteStringLiteral(std::string& out, std::string_view value);

// True when `name` may be written bare: [A-Za-z_$][A-Za-z0-9_$]*, not a
// keyword (in any letter case), not all digits.
bool IsPlainName(std::string_view name);

// Writes a name bare when IsPlainName, else back-quoted with back quotes
// doubled (backslashes stay as they are).
void WriteIdentifier(std::string& out, std::string_view name);
// Writes a name back-quoted always, back quotes doubled.
void WriteQuotedIdentifier(std::string& out, std::string_view name);

// Writes a function's name: bare when it is a plain word that the parser
// reads as a call name when "(" follows (LEFT, REPLACE, COUNT), else as
// WriteIdentifier.
void WriteFunctionName(std::string& out, std::string_view name);

// Writes a routine's name that may carry a database ("p" or "db.p"): an
// unqualified one as WriteIdentifier, a qualified one as `db`.`p`, both
// parts back-quoted, as the log and SHOW write it.
void WriteRoutineName(std::string& out, std::string_view name);

// Writes a name that may carry a database ("t" or "db.t", see ast_ddl.h):
// split at its first "." and each part written as WriteIdentifier.
void WriteJoinedName(std::string& out, std::string_view name);

// Writes the parts of a qualified name joined by ".", each as
// WriteIdentifier; a first part that is a variable (@x, @@version) is
// written bare.
template <typename Parts>
void WriteQualifiedName(std::string& out, const Parts& parts);
void WriteNamePart(std::string& out, std::string_view part, bool first);

// Writes `items` joined by ", ", each through `write(out, item)`.
template <typename List, typename Fn>
void JoinList(std::string& out, const List& items, Fn write) {
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    write(out, item);
  }
}

// Binding rank of an expression node for the precedence table: 1 OR, 2 AND,
// 3 NOT, 4 comparisons and predicates (IS, IN, BETWEEN, LIKE), 5 + and -,
// 6 * / %, 7 unary minus, 8 everything else.
int Rank(const Expr& e);

// Writes `e`, in parentheses when its rank is below `min_rank`.
void WriteOperand(std::string& out, const Expr& e, int min_rank);

template <typename Parts>
void WriteQualifiedName(std::string& out, const Parts& parts) {
  bool first = true;
  for (const auto& part : parts) {
    if (!first) out.push_back('.');
    WriteNamePart(out, part, first);
    first = false;
  }
}

}  // namespace brenvik::sql::parser
