/*
 * Runs SQL text through Lexer and checks the tokens NextToken returns, then checks the single-word
 * lookups from keywords.h. The table tests go through Lex, which flattens a whole text into
 * strings; the tests of errors, offsets and spelling call NextToken themselves, because those
 * strings don't carry such fields. Token types appear in the rows as bare numbers: 1 ends the
 * text, 3 is a name, 4 a string, 5 a number and 6 a keyword.
 */
#include "sql/parser/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/parser/keywords.h"

namespace brenvik::sql::parser {
namespace {

// "type:literal" per token up to and including EOF.
std::vector<std::string> Lex(std::string_view sql) {
  Lexer lexer(sql);
  std::vector<std::string> out;
  // The bound turns a lexer that never reaches the end into a failed comparison instead of a hang.
  // A row can hold at most 100 tokens, the end token included.
  for (int i = 0; i < 100; ++i) {
    Token t = lexer.NextToken();
    out.push_back(std::to_string(static_cast<int>(t.type)) + ":" + std::string(t.literal));
    if (t.type == TokenType::kEOF) break;
  }
  return out;
}

struct LexCase {
  std::string sql;
  std::vector<std::string> tokens;
};

TEST(LexerTest, TokensOfTypicalText) {
  // The longest operator wins: a<=>b gives one <=> (37), not <= (25) and > (24). Two dashes start
  // a comment before a space or at the end of the text, so --e is two minus tokens and a name,
  // while a-- is just a. In strings \n is decoded but \% keeps its backslash; back-quoted names
  // decode neither.
  const std::vector<LexCase> cases = {
      {"", {"1:"}},
      {" \t\r\n ", {"1:"}},
      {"a<>b", {"3:a", "22:<>", "3:b"}},
      {"a<=>b <= >= != < > = ! && || & | ^ << >> := :",
       {"3:a", "37:<=>", "3:b", "25:<=", "26:>=", "22:!=", "23:<", "24:>", "21:=", "29:!", "27:&&", "28:||",
        "30:&", "31:|", "32:^", "33:<<", "34:>>", "38::=", "35::"}},
      {"'it''s' 'a\\nb' '50\\%' \"d\\\"q\"", {"4:it's", "4:a\nb", "4:50\\%", "4:d\"q"}},
      {"`select` select Status call count", {"3:select", "6:SELECT", "6:STATUS", "3:call", "3:count"}},
      {"`a``b` `c\\n`", {"3:a`b", "3:c\\n"}},
      {"@x @@version $d _e caf\xc3\xa9", {"3:@x", "3:@@version", "3:$d", "3:_e", "3:caf\xc3\xa9"}},
      {"12 1.5 .5 3e5 1.2E-3 1e+2 1. 0x1F X'4142' x''", {"5:12", "5:1.5", "5:.5", "5:3e5",
        "5:1.2E-3", "5:1e+2", "5:1.", "5:0x1F", "5:0x4142", "4:"}},
      {"a # comment\nb -- comment\nc /* block */ d --e", {"3:a", "3:b", "3:c", "3:d", "18:-", "18:-", "3:e"}},
      {"a--", {"3:a"}},
      {"/*!40101 SET */ x /*!SELECT*/", {"6:SET", "3:x", "6:SELECT"}},
      // Executable comments for a later version than the announced 5.7.0,
      // and MariaDB's own, are comments.
      {"/*!50700 a */ /*!50701 b */ /*!80000 c */ /*M!100616 d */ e", {"3:a", "3:e"}},
      {"t.c db.t.c", {"3:t", "15:.", "3:c", "3:db", "15:.", "3:t", "15:.", "3:c"}},
      {"(),;[]{}*+-/%?", {"9:(", "10:)", "7:,", "8:;", "11:[", "12:]", "13:{", "14:}", "16:*", "17:+",
        "18:-", "19:/", "20:%", "36:?"}},
  };
  for (const LexCase& c : cases) {
    SCOPED_TRACE(c.sql);
    std::vector<std::string> want = c.tokens;
    // back() needs a nonempty list, so a row without tokens must spell out "1:" itself, as the
    // first two do.
    if (want.back() != "1:") want.push_back("1:");
    EXPECT_EQ(Lex(c.sql), want);
  }
}

// A word that begins with digits is a name unless it is a literal, and a
// literal never runs into a following word (no constant plus an alias).
TEST(LexerTest, WordsThatBeginWithDigits) {
  // An exponent needs its digits directly after it: 1e+5 is one number, but 1e + 5 is the name 1e,
  // a plus and 5. Bit literals become hex padded on the left to whole bytes, so ten ones give
  // 0x03ff.
  const std::vector<LexCase> cases = {
      {"9a 123abc 1_0 2$", {"3:9a", "3:123abc", "3:1_0", "3:2$"}},
      {"1e 3e 1ea 1e + 5", {"3:1e", "3:3e", "3:1ea", "3:1e", "17:+", "5:5"}},
      {"1e5 1E5 1e+5 1e-5 12.e5", {"5:1e5", "5:1E5", "5:1e+5", "5:1e-5", "5:12.e5"}},
      {"0x 0xZZ 0x4G 0XaB 0x41", {"3:0x", "3:0xZZ", "3:0x4G", "3:0XaB", "5:0x41"}},
      {"0b 0b12 0B101 0b101 0b0 0b1111111111", {"3:0b", "3:0b12", "3:0B101", "5:0x05", "5:0x00",
                                                "5:0x03ff"}},
      {"b'101' B'11111111' b'100000000' b''", {"5:0x05", "5:0xff", "5:0x0100", "4:"}},
      {"t.9a `t`.1e t .5", {"3:t", "15:.", "3:9a", "3:t", "15:.", "3:1e", "3:t", "5:.5"}},
      {"9a.b", {"3:9a", "15:.", "3:b"}},
  };
  for (const LexCase& c : cases) {
    SCOPED_TRACE(c.sql);
    std::vector<std::string> want = c.tokens;
    want.push_back("1:");
    EXPECT_EQ(Lex(c.sql), want);
  }
}

TEST(LexerTest, MalformedInputBecomesErrorTokens) {
  struct ErrCase {
    std::string sql;
    LexError error;
  };
  // 1ea is a name, yet 1e5x is an error: a decimal point or a complete exponent has already made
  // the word a number. X'ABC' fails for its odd count of digits. The NUL row passes a length
  // because a plain "\0" would convert to an empty string.
  const std::vector<ErrCase> cases = {
      {"'abc", LexError::kUnterminatedString},
      {"\"abc\\", LexError::kUnterminatedString},
      {"`abc", LexError::kUnterminatedName},
      {"/* abc", LexError::kUnterminatedComment},
      {"1.2.3", LexError::kMalformedNumber},
      {"X'ABC'", LexError::kMalformedNumber},
      {"X'4G'", LexError::kMalformedNumber},
      {"1.5a", LexError::kMalformedNumber},
      {"1e5x", LexError::kMalformedNumber},
      {"1e5e", LexError::kMalformedNumber},
      {".5a", LexError::kMalformedNumber},
      {"b'102'", LexError::kMalformedNumber},
      {std::string("\0", 1), LexError::kBadCharacter},
      {"~", LexError::kBadCharacter},
      {"\f", LexError::kBadCharacter},
  };
  for (const ErrCase& c : cases) {
    SCOPED_TRACE(c.sql);
    Lexer lexer(c.sql);
    Token t = lexer.NextToken();
    EXPECT_EQ(t.type, TokenType::kError);
    EXPECT_EQ(t.error, c.error);
  }
}

// The code of an executable comment is read as SQL, but the comment must
// still be closed: the end of the text inside one is an error.
TEST(LexerTest, UnclosedExecutableCommentIsAnError) {
  for (const std::string sql : {"SELECT 1 /*! x", "/*!40101 SET", "SELECT /*! 1 */ /*! 2"}) {
    SCOPED_TRACE(sql);
    Lexer lexer(sql);
    Token t = lexer.NextToken();
    while (t.type != TokenType::kError && t.type != TokenType::kEOF) t = lexer.NextToken();
    EXPECT_EQ(t.type, TokenType::kError);
    EXPECT_EQ(t.error, LexError::kUnterminatedComment);
  }
}

TEST(LexerTest, TokensKeepSpellingAndOffsets) {
  Lexer lexer("select  `My Col`, status");
  Token kw = lexer.NextToken();
  EXPECT_EQ(kw.literal, "SELECT");
  EXPECT_EQ(kw.Spelling(), "select");
  EXPECT_EQ(kw.begin, 0u);
  EXPECT_EQ(kw.end, 6u);
  Token name = lexer.NextToken();
  EXPECT_TRUE(name.back_quoted);
  EXPECT_EQ(name.literal, "My Col");
  EXPECT_EQ(name.source, "`My Col`");
  // Offsets count bytes from 0 and end is exclusive: six letters and two spaces put the opening
  // quote at 8, and the eight bytes of the quoted name end at 16.
  EXPECT_EQ(name.begin, 8u);
  EXPECT_EQ(name.end, 16u);
  lexer.NextToken();
  Token status = lexer.NextToken();
  EXPECT_EQ(status.type, TokenType::kKeyword);
  EXPECT_EQ(status.Spelling(), "status");
  EXPECT_EQ(lexer.NextToken().type, TokenType::kEOF);
  // The end token repeats, so a caller may go on asking after the end.
  EXPECT_EQ(lexer.NextToken().type, TokenType::kEOF);
}

TEST(LexerTest, ErrorTokenNamesTheByteAsLatin1) {
  // C3 A9 (UTF-8 for an accented e) is all identifier bytes; a lone 0xA9
  // inside a word is too, while a NUL outside quotes is an error token and
  // lexing goes on after it.
  Lexer lexer(std::string_view("a\0b", 3));
  EXPECT_EQ(lexer.NextToken().literal, "a");
  Token err = lexer.NextToken();
  EXPECT_EQ(err.type, TokenType::kError);
  EXPECT_EQ(err.literal, std::string_view("\0", 1));
  EXPECT_EQ(lexer.NextToken().literal, "b");
}

// The lookups ignore case. The sets differ: status is a keyword to the lexer but not reserved, and
// CALL is no keyword at all, which is why call lexes as type 3.
TEST(KeywordsTest, TableHoldsReservedAndNonReservedWords) {
  EXPECT_TRUE(IsKeyword("select"));
  EXPECT_TRUE(IsKeyword("Sql_Buffer_Result"));
  EXPECT_FALSE(IsKeyword("ASC"));
  EXPECT_FALSE(IsKeyword("OFFSET"));
  EXPECT_FALSE(IsKeyword("CALL"));
  EXPECT_TRUE(IsReservedWord("from"));
  EXPECT_FALSE(IsReservedWord("status"));
  EXPECT_TRUE(IsCallableName("LEFT"));
  EXPECT_TRUE(IsCallableName("COUNT"));
  EXPECT_FALSE(IsCallableName("FROM"));
}

}  // namespace
}  // namespace brenvik::sql::parser
