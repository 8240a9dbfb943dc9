/*
 * Turns names, string literals, function names and operands back into SQL text, appended to the
 * caller's string. Most name writers end in WriteIdentifier, which chooses between bare and
 * back-quoted. Two thread-local settings steer a rendering: the screening flag, which the writers
 * here read themselves, and the column reference writer, which is only kept here and handed out by
 * CurrentColumnRefWriter. Scope objects set both and put the earlier value back, so scopes must
 * end in reverse order, on the thread that began them.
 */
#include "sql/parser/render.h"

#include "sql/parser/ast_expr.h"
#include "sql/parser/keywords.h"

namespace brenvik::sql::parser {
namespace {

thread_local const ColumnRefWriter* current_column_ref_writer = nullptr;
thread_local bool screening_render = false;

bool IsPlainStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}
bool IsPlainByte(char c) { return IsPlainStart(c) || (c >= '0' && c <= '9'); }

// Leaves keywords to the callers: IsPlainName refuses them, while WriteFunctionName still accepts
// those that are callable.
bool HasPlainShape(std::string_view name) {
  if (name.empty() || !IsPlainStart(name[0])) return false;
  for (char c : name) {
    if (!IsPlainByte(c)) return false;
  }
  return true;
}

// @x, @@version: re-lexes as one word when every byte after the at signs is
// a word byte.
bool IsVariableName(std::string_view name) {
  size_t i = 0;
  while (i < name.size() && i < 2 && name[i] == '@') ++i;
  // "x" stops with i at 0, and "@" or "@@" with i at the end: neither is a variable.
  if (i == 0 || i == name.size()) return false;
  for (; i < name.size(); ++i) {
    char c = name[i];
    // Without the cast, a byte such as 0xC3 would be negative where char is signed, and so be
    // refused.
    if (!IsPlainByte(c) && c != '@' && static_cast<unsigned char>(c) < 0x80) return false;
  }
  return true;
}

}  // namespace

void WriteStringLiteral(std::string& out, std::string_view value) {
  // The screened text never looks inside literals: leaving their contents
  // out keeps it short (a bulk INSERT's values are most of its bytes).
  if (screening_render) {
    out += "''";
    return;
  }
  out.push_back('\'');
  // Runs without a character to escape go in whole: a bulk INSERT renders
  // megabytes of them.
  const char* run = value.data();
  const char* const end = value.data() + value.size();
  for (const char* p = run; p != end; ++p) {
    const char c = *p;
    if (c != '\'' && c != '\\' && c != '\0') continue;
    // For a'b this writes a, then the doubled quote, and the next run starts at b, which the
    // append after the loop writes.
    out.append(run, p);
    out += c == '\'' ? "''" : c == '\\' ? "\\\\" : "\\0";
    run = p + 1;
  }
  out.append(run, end);
  out.push_back('\'');
}

bool IsPlainName(std::string_view name) { return HasPlainShape(name) && !IsKeyword(name); }

void WriteIdentifier(std::string& out, std::string_view name) {
  if (IsPlainName(name) && !screening_render) {
    out += name;
    return;
  }
  WriteQuotedIdentifier(out, name);
}

void WriteQuotedIdentifier(std::string& out, std::string_view name) {
  out.push_back('`');
  for (char c : name) {
    if (c == '`') out.push_back('`');
    out.push_back(c);
  }
  out.push_back('`');
}

void WriteJoinedName(std::string& out, std::string_view name) {
  size_t dot = name.find('.');
  if (dot == std::string_view::npos) {
    WriteIdentifier(out, name);
    return;
  }
  WriteIdentifier(out, name.substr(0, dot));
  out.push_back('.');
  // Only the first dot splits: "a.b.c" gives a.`b.c`, since a dot is no plain byte.
  WriteIdentifier(out, name.substr(dot + 1));
}

void WriteRoutineName(std::string& out, std::string_view name) {
  size_t dot = name.find('.');
  if (dot == std::string_view::npos) {
    WriteIdentifier(out, name);
    return;
  }
  WriteQuotedIdentifier(out, name.substr(0, dot));
  out.push_back('.');
  WriteQuotedIdentifier(out, name.substr(dot + 1));
}

void WriteFunctionName(std::string& out, std::string_view name) {
  // A stored function of another database: a word such as LEFT after the
  // dot reads as that database's function only when quoted.
  if (!screening_render && name.find('.') != std::string_view::npos) {
    WriteRoutineName(out, name);
    return;
  }
  // Screening writes the name unchanged, dots included, which is why the qualified branch above
  // steps aside for it.
  if (screening_render || (HasPlainShape(name) && IsCallableName(name))) {
    out += name;
    return;
  }
  WriteIdentifier(out, name);
}

void WriteNamePart(std::string& out, std::string_view part, bool first) {
  if (first && IsVariableName(part)) {
    out += part;
    return;
  }
  WriteIdentifier(out, part);
}

int Rank(const Expr& e) {
  switch (e.kind()) {
    case ExprKind::kBinary:
      switch (static_cast<const BinaryExpr&>(e).op) {
        case BinaryOp::kOr: return 1;
        case BinaryOp::kAnd: return 2;
        case BinaryOp::kPlus:
        case BinaryOp::kMinus: return 5;
        case BinaryOp::kMultiply:
        case BinaryOp::kDivide:
        case BinaryOp::kModulo: return 6;
        // Comparisons land here, and so does any operator not listed above.
        default: return 4;
      }
    case ExprKind::kUnary:
      return static_cast<const UnaryExpr&>(e).op == UnaryOp::kNot ? 3 : 7;
    case ExprKind::kIn:
    case ExprKind::kInList:
    case ExprKind::kBetween:
    case ExprKind::kIs: return 4;
    default: return 8;
  }
}

void WriteOperand(std::string& out, const Expr& e, int min_rank) {
  // Equal ranks get no parentheses. To keep a - (b - c), the right operand needs min_rank 6, as
  // its own rank is 5.
  if (Rank(e) < min_rank) {
    out.push_back('(');
    e.Render(out);
    out.push_back(')');
    return;
  }
  e.Render(out);
}

}  // namespace brenvik::sql::parser

namespace brenvik::sql::parser {

ScopedColumnRefWriter::ScopedColumnRefWriter(const ColumnRefWriter* writer)
    : previous_(current_column_ref_writer) {
  // A null writer hides the outer one until this scope ends.
  current_column_ref_writer = writer;
}

ScopedColumnRefWriter::~ScopedColumnRefWriter() { current_column_ref_writer = previous_; }

const ColumnRefWriter* CurrentColumnRefWriter() { return current_column_ref_writer; }

// Saving the old flag keeps screening on when an inner scope ends inside an outer one.
ScopedScreeningRender::ScopedScreeningRender() : previous_(screening_render) {
  screening_render = true;
}
ScopedScreeningRender::~ScopedScreeningRender() { screening_render = previous_; }

}  // namespace brenvik::sql::parser
