#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::introspection {

enum class ShortcutKind : uint8_t {
  kSystemVariables,  // SELECT @@a [[AS] x], @@b ...
  kDatabase,         // SELECT DATABASE() or SELECT SCHEMA()
  kVersion,          // SELECT VERSION()
};

struct ShortcutItem {
  // kSystemVariables: the variable's name as written, without "@@" and
  // without a GLOBAL., SESSION. or LOCAL. scope ("version_comment").
  std::string name;
  std::string alias;  // empty when none was written
  bool global = false;  // written @@GLOBAL.name
};

// A select that the session answers itself, without the parser.
struct ShortcutSelect {
  ShortcutKind kind = ShortcutKind::kSystemVariables;
  std::vector<ShortcutItem> items;  // kDatabase and kVersion: exactly one
  std::optional<uint64_t> limit;    // LIMIT n when written
};

// Recognises the exact short-cut forms: SELECT DATABASE(), SELECT SCHEMA(),
// SELECT VERSION(), or a select list made only of @@variables, each item
// with an optional alias ([AS] name, a quoted name or a string), the whole
// with an optional LIMIT n and trailing ";". Letter case does not matter;
// comments and white space may stand anywhere. Returns nullopt for every
// other statement, which then goes to the parser and the executor.
std::optional<ShortcutSelect> MatchShortcutSelect(std::string_view statement);

}  // namespace brenvik::introspection
