#include "security/statement_filter.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <array>
#include <cassert>
#include <memory>

namespace brenvik::security {
namespace {

// What a statement does, never the data it carries: a literal of any
// length (a BINARY(16) key, a dump's --hex-blob values) is masked before
// these run, and no pattern looks at literals.
constexpr std::array<const char*, 9> kPatterns = {
    R"((?i)\bUNION\b(?:\s+ALL\s+)?\bSELECT\b.*\bFROM\b.*\bFROM\b)",
    R"((?i)\bOR\b\s+['"]?\d+['"]?\s*=\s*['"]?\d+['"]?)",
    R"((?i)\bAND\b\s+['"]?\d+['"]?\s*=\s*['"]?\d+['"]?)",
    R"((?i)\bSLEEP\s*\(\s*\d+\s*\))",
    R"((?i)\bBENCHMARK\s*\(\s*\d+\s*,)",
    R"((?i)\b(EXTRACTVALUE|UPDATEXML)\s*\()",
    R"((?i)(?:CHAR\s*\(\s*\d+\s*\),?\s*){5,})",
    R"((?i)\b(LOAD_FILE|INTO\s+OUTFILE|INTO\s+DUMPFILE)\s*\()",
    R"((?i)\b(xp_|sp_)\w+\s*\()",
};

// All patterns in one set, so a statement's text is scanned once rather
// than once per pattern; each alone too, for a text the set's automaton
// runs out of memory on (the set then answers no match, which must never
// let a statement through unscreened).
struct CompiledPatterns {
  RE2::Set set{RE2::DefaultOptions, RE2::UNANCHORED};
  std::array<std::unique_ptr<RE2>, kPatterns.size()> each;
  CompiledPatterns() {
    for (size_t i = 0; i < kPatterns.size(); ++i) {
      [[maybe_unused]] const int added = set.Add(kPatterns[i], nullptr);
      assert(added >= 0);
      each[i] = std::make_unique<RE2>(kPatterns[i]);
    }
    [[maybe_unused]] const bool compiled = set.Compile();
    assert(compiled);
  }
};

const CompiledPatterns& Patterns() {
  static const CompiledPatterns patterns;
  return patterns;
}

// Index just past the quoted literal that starts at `i` (text[i] is the
// quote), blanking its contents in `out`. A doubled quote or a backslash
// escape stays inside the literal.
size_t MaskQuoted(std::string_view text, size_t i, std::string& out) {
  const char quote = text[i];
  out.push_back(quote);
  size_t j = i + 1;
  while (j < text.size()) {
    char c = text[j];
    if (c == '\\' && j + 1 < text.size()) {
      out.append("  ");
      j += 2;
      continue;
    }
    if (c == quote) {
      if (j + 1 < text.size() && text[j + 1] == quote) {
        out.append("  ");
        j += 2;
        continue;
      }
      out.push_back(quote);
      return j + 1;
    }
    out.push_back(c == '\n' ? '\n' : ' ');
    ++j;
  }
  return j;
}

bool IsWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// Index just past the 0x... or 0b... literal that starts at `i`, its
// digits blanked in `out`; `i` itself when none starts there (a word such
// as 0xyz or a0x1 is no literal).
size_t MaskNumberLiteral(std::string_view text, size_t i, std::string& out) {
  if (i + 2 >= text.size() || text[i] != '0' || (i > 0 && IsWordByte(text[i - 1]))) return i;
  const char kind = text[i + 1];
  auto digit = [kind](char c) {
    if (kind == 'b') return c == '0' || c == '1';
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  if (kind != 'x' && kind != 'b') return i;
  size_t j = i + 2;
  while (j < text.size() && digit(text[j])) ++j;
  if (j == i + 2 || (j < text.size() && IsWordByte(text[j]))) return i;
  out.append(text.substr(i, 2));
  out.append(j - i - 2, ' ');
  return j;
}

// Index just past the back-quoted name that starts at `i`, its contents
// blanked in `out` (the quotes kept).
size_t MaskBackQuoted(std::string_view text, size_t i, std::string& out) {
  size_t j = i + 1;
  while (j < text.size()) {
    if (text[j] == '`') {
      if (j + 1 < text.size() && text[j + 1] == '`') {
        j += 2;
        continue;
      }
      ++j;
      break;
    }
    ++j;
  }
  out.push_back('`');
  if (j - i > 2) out.append(j - i - 2, ' ');
  if (j - i >= 2) out.push_back('`');
  return j;
}

}  // namespace

std::string MaskLiteralsAndComments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\'' || c == '"') {
      i = MaskQuoted(text, i, out);
    } else if (c == '`') {
      i = MaskBackQuoted(text, i, out);
    } else if (size_t past = MaskNumberLiteral(text, i, out); past != i) {
      i = past;
    } else if (c == '#' || (c == '-' && text.substr(i, 2) == "--" &&
                            (i + 2 >= text.size() || text[i + 2] == ' ' ||
                             text[i + 2] == '\t' || text[i + 2] == '\n'))) {
      size_t end = text.find('\n', i);
      if (end == std::string_view::npos) end = text.size();
      out.append(end - i, ' ');
      i = end;
    } else if (c == '/' && text.substr(i, 2) == "/*") {
      size_t end = text.find("*/", i + 2);
      end = end == std::string_view::npos ? text.size() : end + 2;
      out.append(end - i, ' ');
      i = end;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

bool CheckForSQLInjection(std::string_view text) {
  if (text.empty()) return false;
  const std::string masked = MaskLiteralsAndComments(text);
  const CompiledPatterns& patterns = Patterns();
  RE2::Set::ErrorInfo error{};
  if (patterns.set.Match(masked, nullptr, &error)) return true;
  if (error.kind == RE2::Set::kNoError) return false;
  for (const auto& re : patterns.each) {
    if (RE2::PartialMatch(masked, *re)) return true;
  }
  return false;
}

}  // namespace brenvik::security
