/*
 * Answers whether a word is a keyword and how it may be used, from one table shared by all
 * lookups. The words are listed with a one-character flag, turned once into sorted entries, and
 * then found by binary search on an upper-case copy of the word asked for. FindKeyword does the
 * search, and the reserved and callable tests interpret its result, treating a missing entry in
 * opposite ways. Nothing writes to the table after it is built, so lookups need no lock.
 */
#include "sql/parser/keywords.h"

#include "common/ascii.h"

#include <algorithm>
#include <array>
#include <vector>

namespace brenvik::sql::parser {
namespace {

// Flags per word: R = reserved, C = reserved but callable as a function.
struct Entry {
  std::string_view word;
  // Any flag but a space makes the word reserved, and 'C' makes it callable as well.
  char flags;  // ' ', 'R' or 'C'
};

// The array takes its size from this list, so adding or removing a word means changing the
// assertion below it too. The order of entries is free, because Table sorts its own copy. Words
// must be written in upper case, since FindKeyword compares them with upper-case text and would
// miss any other spelling.
constexpr std::array kWords = {
    Entry{"ADD", 'R'},        Entry{"AFTER", ' '},        Entry{"ALL", 'R'},
    Entry{"ALTER", 'R'},      Entry{"ANALYZE", 'R'},      Entry{"AND", 'R'},
    Entry{"AS", 'R'},         Entry{"AUTO_INCREMENT", ' '}, Entry{"BEFORE", ' '},
    Entry{"BEGIN", ' '},      Entry{"BETWEEN", 'R'},      Entry{"BIGINT", 'R'},
    Entry{"BINARY", 'R'},     Entry{"BINLOG", ' '},       Entry{"BIT", ' '},
    Entry{"BLOB", 'R'},       Entry{"BOOL", ' '},         Entry{"BOOLEAN", ' '},
    Entry{"BY", 'R'},         Entry{"CACHE", ' '},        Entry{"CASCADE", 'R'},
    Entry{"CASE", 'R'},       Entry{"CHANGE", 'R'},       Entry{"CHAR", 'C'},
    Entry{"CHARACTER", 'R'},  Entry{"CHARSET", ' '},      Entry{"CHECK", 'R'},
    Entry{"CHECKSUM", ' '},   Entry{"COLLATE", 'R'},      Entry{"COLLATION", ' '},
    Entry{"COLUMN", 'R'},     Entry{"COLUMNS", ' '},      Entry{"COMMENT", ' '},
    Entry{"COMMIT", ' '},     Entry{"CONSTRAINT", 'R'},   Entry{"CREATE", 'R'},
    Entry{"CROSS", 'R'},      Entry{"DATA", ' '},         Entry{"DATABASE", 'C'},
    Entry{"DATE", ' '},       Entry{"DATETIME", ' '},     Entry{"DEALLOCATE", ' '},
    Entry{"DECIMAL", 'R'},    Entry{"DEFAULT", 'R'},      Entry{"DELETE", 'R'},
    Entry{"DESC", 'R'},       Entry{"DESCRIBE", 'R'},     Entry{"DISTINCT", 'R'},
    Entry{"DO", ' '},         Entry{"DOUBLE", 'R'},       Entry{"DROP", 'R'},
    Entry{"DUPLICATE", ' '},  Entry{"ELSE", 'R'},         Entry{"END", 'R'},
    Entry{"ENGINE", ' '},     Entry{"ENUM", ' '},         Entry{"ERRORS", ' '},
    Entry{"EVENT", ' '},      Entry{"EXECUTE", ' '},      Entry{"EXISTS", 'R'},
    Entry{"EXPLAIN", 'R'},    Entry{"FALSE", 'R'},        Entry{"FIELDS", ' '},
    Entry{"FIRST", ' '},      Entry{"FLOAT", 'R'},        Entry{"FLUSH", ' '},
    Entry{"FOR", 'R'},        Entry{"FOREIGN", 'R'},      Entry{"FROM", 'R'},
    Entry{"FULLTEXT", 'R'},   Entry{"FUNCTION", ' '},     Entry{"GEOMETRY", ' '},
    Entry{"GLOBAL", ' '},     Entry{"GRANT", 'R'},        Entry{"GROUP", 'R'},
    Entry{"HANDLER", ' '},    Entry{"HAVING", 'R'},       Entry{"HELP", ' '},
    Entry{"IDENTIFIED", ' '}, Entry{"IF", 'C'},           Entry{"IGNORE", 'R'},
    Entry{"IN", 'R'},         Entry{"INDEX", 'R'},        Entry{"INFILE", 'R'},
    Entry{"INNER", 'R'},      Entry{"INSERT", 'C'},       Entry{"INSTALL", ' '},
    Entry{"INT", 'R'},        Entry{"INTEGER", 'R'},      Entry{"INTO", 'R'},
    Entry{"IS", 'R'},         Entry{"JOIN", 'R'},         Entry{"JSON", ' '},
    Entry{"KEY", 'R'},        Entry{"KEYS", 'R'},         Entry{"KILL", 'R'},
    Entry{"LATERAL", 'R'},    Entry{"LEFT", 'C'},         Entry{"LIKE", 'R'},
    Entry{"LIMIT", 'R'},      Entry{"LINESTRING", ' '},   Entry{"LOAD", 'R'},
    Entry{"LOCAL", ' '},      Entry{"LOCK", 'R'},         Entry{"LOGS", ' '},
    Entry{"LONGBLOB", 'R'},   Entry{"LONGTEXT", 'R'},     Entry{"MASTER", ' '},
    Entry{"MEDIUMBLOB", 'R'}, Entry{"MEDIUMINT", 'R'},    Entry{"MEDIUMTEXT", 'R'},
    Entry{"MODIFY", ' '},     Entry{"NATURAL", 'R'},      Entry{"NEW", ' '},
    Entry{"NOT", 'R'},        Entry{"NULL", 'R'},         Entry{"OLD", ' '},
    Entry{"ON", 'R'},         Entry{"OPTIMIZE", 'R'},     Entry{"OR", 'R'},
    Entry{"ORDER", 'R'},      Entry{"OUTER", 'R'},        Entry{"PASSWORD", ' '},
    Entry{"PLUGIN", ' '},     Entry{"POINT", ' '},        Entry{"POLYGON", ' '},
    Entry{"PREPARE", ' '},    Entry{"PRIMARY", 'R'},      Entry{"PRIVILEGES", ' '},
    Entry{"PROCEDURE", 'R'},  Entry{"PROCESSLIST", ' '},  Entry{"PURGE", 'R'},
    Entry{"RECURSIVE", 'R'},  Entry{"REFERENCES", 'R'},   Entry{"RELEASE", 'R'},
    Entry{"RENAME", 'R'},     Entry{"REPAIR", ' '},       Entry{"REPLACE", 'C'},
    Entry{"RESET", ' '},      Entry{"REVOKE", 'R'},       Entry{"RIGHT", 'C'},
    Entry{"ROLLBACK", ' '},   Entry{"SAVEPOINT", ' '},    Entry{"SCHEMA", 'C'},
    Entry{"SELECT", 'R'},     Entry{"SERVER", ' '},       Entry{"SESSION", ' '},
    Entry{"SET", 'R'},        Entry{"SHOW", 'R'},         Entry{"SIGNED", ' '},
    Entry{"SLAVE", ' '},      Entry{"SMALLINT", 'R'},     Entry{"SPATIAL", 'R'},
    Entry{"SQL_BUFFER_RESULT", 'R'}, Entry{"START", ' '}, Entry{"STATUS", ' '},
    Entry{"STOP", ' '},       Entry{"STRAIGHT_JOIN", 'R'}, Entry{"TABLE", 'R'},
    Entry{"TABLES", ' '},     Entry{"TABLESPACE", ' '},   Entry{"TEXT", ' '},
    Entry{"THEN", 'R'},       Entry{"TIME", ' '},         Entry{"TIMESTAMP", ' '},
    Entry{"TINYBLOB", 'R'},   Entry{"TINYINT", 'R'},      Entry{"TINYTEXT", 'R'},
    Entry{"TO", 'R'},         Entry{"TRANSACTION", ' '},  Entry{"TRIGGER", 'R'},
    Entry{"TRUE", 'R'},       Entry{"TRUNCATE", ' '},     Entry{"UNINSTALL", ' '},
    Entry{"UNION", 'R'},      Entry{"UNIQUE", 'R'},       Entry{"UNLOCK", 'R'},
    Entry{"UNSIGNED", 'R'},   Entry{"UPDATE", 'R'},       Entry{"USE", 'R'},
    Entry{"USER", ' '},       Entry{"USING", 'R'},        Entry{"VALUES", 'R'},
    Entry{"VARBINARY", 'R'},  Entry{"VARCHAR", 'R'},      Entry{"VARIABLES", ' '},
    Entry{"VIEW", ' '},       Entry{"WARNINGS", ' '},     Entry{"WHEN", 'R'},
    Entry{"WHERE", 'R'},      Entry{"WITH", 'R'},         Entry{"YEAR", ' '},
    Entry{"ZEROFILL", 'R'},
};
static_assert(kWords.size() == 193, "the keyword table holds 193 words");

// Also the size of the stack buffer in FindKeyword. A longer word added to the table needs a
// larger value here, or the length test would reject it before the search.
constexpr size_t kMaxKeywordLength = 17;  // SQL_BUFFER_RESULT

// Changes ASCII letters only, whatever the locale. Bytes of a multi-byte character pass unchanged
// and so match no table word.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Built once during process initialisation; read-only afterwards.
const std::vector<KeywordInfo>& Table() {
  // A function-local static is initialised once even if several threads arrive together, and it
  // also serves a caller that runs before the other statics of this file are set up.
  static const std::vector<KeywordInfo> table = [] {
    std::vector<KeywordInfo> t;
    t.reserve(kWords.size());
    for (const Entry& e : kWords) {
      // LEFT, flagged 'C', becomes reserved and callable; DATE, flagged with a space, becomes
      // neither.
      t.push_back(KeywordInfo{e.word, e.flags != ' ', e.flags == 'C'});
    }
    // The binary search in FindKeyword relies on this byte-value order, so the two comparisons
    // have to agree.
    std::sort(t.begin(), t.end(),
              [](const KeywordInfo& a, const KeywordInfo& b) { return a.word < b.word; });
    return t;
  }();
  return table;
}

// Forces the build during static initialisation instead of at the first lookup. The comma
// expression drops the returned reference and yields true.
[[maybe_unused]] const bool kTableBuiltAtStart = (Table(), true);

}  // namespace

const KeywordInfo* FindKeyword(std::string_view word) {
  // The length test also guards buf: without it a word of 18 bytes would be written past the end.
  if (word.empty() || word.size() > kMaxKeywordLength) return nullptr;
  char buf[kMaxKeywordLength];
  for (size_t i = 0; i < word.size(); ++i) buf[i] = Upper(word[i]);
  std::string_view upper(buf, word.size());
  const auto& table = Table();
  auto it = std::lower_bound(table.begin(), table.end(), upper,
                             [](const KeywordInfo& k, std::string_view w) { return k.word < w; });
  // The search gives the first entry not less than the word, which can be a different one: "lef"
  // lands on LEFT and has to be turned away here.
  if (it == table.end() || it->word != upper) return nullptr;
  // Points into the shared table and not into buf, so the result outlives this call.
  return &*it;
}

bool IsReservedWord(std::string_view word) {
  const KeywordInfo* k = FindKeyword(word);
  return k != nullptr && k->reserved;
}

bool IsCallableName(std::string_view word) {
  const KeywordInfo* k = FindKeyword(word);
  // A word that is not in the table passes, as do DATE (not reserved) and LEFT (callable), while
  // SELECT fails all three tests.
  return k == nullptr || !k->reserved || k->callable;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  // The namespace prefix is needed: without it the call would pick this very function and recurse
  // without end.
  return common::EqualsIgnoreCase(a, b);
}

}  // namespace brenvik::sql::parser
