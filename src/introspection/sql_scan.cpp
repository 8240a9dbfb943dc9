#include "introspection/sql_scan.h"

#include <algorithm>

#include "common/ascii.h"
#include "common/server_version.h"

namespace brenvik::introspection {
namespace {

// End of a quoted element opened at `begin` by `quote`.
Piece ScanQuoted(std::string_view text, size_t begin, PieceKind kind) {
  char quote = text[begin];
  bool backslash_escapes = kind == PieceKind::kString;
  for (size_t i = begin + 1; i < text.size(); ++i) {
    char c = text[i];
    if (backslash_escapes && c == '\\') {
      // When the backslash is the last byte, this steps past the end and the literal comes back as
      // unterminated.
      ++i;  // the escaped byte, whatever it is
      continue;
    }
    if (c != quote) continue;
    // In 'it''s' the quotes at offsets 3 and 4 are skipped as a pair and the one at 6 closes, so
    // the piece ends at 7.
    if (i + 1 < text.size() && text[i + 1] == quote) {
      ++i;  // a doubled quote stands for itself
      continue;
    }
    return Piece{kind, begin, i + 1, true};
  }
  return Piece{kind, begin, text.size(), false};
}

Piece ScanToLineEnd(std::string_view text, size_t begin) {
  size_t nl = text.find('\n', begin);
  return Piece{PieceKind::kComment, begin, nl == std::string_view::npos ? text.size() : nl + 1};
}

// "--" begins a comment only when a blank or control character (or the end
// of the text) follows it.
bool DashDashComment(std::string_view text, size_t pos) {
  if (pos + 1 >= text.size() || text[pos + 1] != '-') return false;
  if (pos + 2 >= text.size()) return true;
  // Where char is signed, a byte of 0x80 or more would compare below the blank without this cast.
  auto next = static_cast<unsigned char>(text[pos + 2]);
  return next <= ' ';
}

Piece ScanSlashStar(std::string_view text, size_t begin) {
  common::ExecutableComment exec = common::ReadExecutableComment(text.substr(begin));
  if (exec.marker > 0 && exec.runs) {
    return Piece{PieceKind::kCommentMarker, begin, begin + exec.marker};
  }
  // A plain comment, or an executable one for a later version, which is a
  // comment here as it is to the servers of that version's predecessors.
  size_t close = text.find("*/", begin + 2);
  return Piece{PieceKind::kComment, begin,
               close == std::string_view::npos ? text.size() : close + 2};
}

}  // namespace

Piece SqlWalker::Peek() const {
  size_t p = pos_;
  char c = text_[p];
  switch (c) {
    case '\'':
    case '"':
      return ScanQuoted(text_, p, PieceKind::kString);
    case '`':
      return ScanQuoted(text_, p, PieceKind::kQuotedName);
    case '#':
      return ScanToLineEnd(text_, p);
    case '-':
      if (DashDashComment(text_, p)) return ScanToLineEnd(text_, p);
      break;
    case '/':
      if (p + 1 < text_.size() && text_[p + 1] == '*') return ScanSlashStar(text_, p);
      break;
    case '*':
      if (in_exec_comment_ && p + 1 < text_.size() && text_[p + 1] == '/') {
        return Piece{PieceKind::kCommentMarker, p, p + 2};
      }
      break;
    default:
      break;
  }
  return Piece{PieceKind::kCode, p, p + 1};
}

void SqlWalker::Skip(const Piece& piece) {
  // An opening marker begins with a slash and a closing one with a star; other pieces leave the
  // flag alone.
  if (piece.kind == PieceKind::kCommentMarker) in_exec_comment_ = text_[piece.begin] == '/';
  pos_ = piece.end;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view TrimSpace(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && IsSpace(s[b])) ++b;
  size_t e = s.size();
  while (e > b && IsSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (common::ToUpperAscii(s[i]) != common::ToUpperAscii(prefix[i])) return false;
  }
  return true;
}


namespace {

// MaskForRouting up to `code_limit` bytes of code.
std::string MaskUpTo(std::string_view statement, size_t code_limit) {
  std::string out;
  out.reserve(std::min(statement.size(), code_limit));
  SqlWalker walker(statement);
  size_t code = 0;
  while (!walker.AtEnd() && code < code_limit) {
    Piece piece = walker.Peek();
    if (piece.kind == PieceKind::kCode) {
      out.push_back(common::ToUpperAscii(statement[piece.begin]));
      // White space and blanked pieces do not count towards the limit, so the copy can grow longer
      // than `code_limit`.
      if (!IsSpace(out.back())) ++code;
    } else {
      // One blank per byte keeps neighbouring words apart: SELECT'a'FROM becomes SELECT, three
      // blanks and FROM.
      out.append(piece.end - piece.begin, ' ');
    }
    walker.Skip(piece);
  }
  size_t lead = 0;
  while (lead < out.size() && IsSpace(out[lead])) ++lead;
  out.erase(0, lead);
  return out;
}

}  // namespace

std::string MaskForRouting(std::string_view statement) {
  return MaskUpTo(statement, statement.size());
}

std::string MaskHeadForRouting(std::string_view statement) {
  return MaskUpTo(statement, kRoutingHead);
}

uint32_t CountPlaceholders(std::string_view statement) {
  uint32_t count = 0;
  SqlWalker walker(statement);
  while (!walker.AtEnd()) {
    Piece piece = walker.Peek();
    // SELECT '?', ? counts 1, since the quoted mark lies inside a kString piece.
    if (piece.kind == PieceKind::kCode && statement[piece.begin] == '?') ++count;
    walker.Skip(piece);
  }
  return count;
}

}  // namespace brenvik::introspection
