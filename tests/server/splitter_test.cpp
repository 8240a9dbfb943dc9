// The statement splitter, the routing mask and the statement tokenizer:
// they share one scanner, so a literal, name or comment is one thing to all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "introspection/sql_scan.h"
#include "introspection/sql_tokens.h"
#include "server/statement_splitter.h"
#include "sql/parser/parser.h"

namespace brenvik::server {
namespace {

using ::testing::ElementsAreArray;
using introspection::CountPlaceholders;
using introspection::MaskForRouting;
using introspection::SqlToken;
using introspection::TokenizeStatement;
using introspection::TokenKind;
using introspection::TrimSpace;

std::vector<std::string> Split(std::string_view query, std::string_view delimiter = ";") {
  std::vector<std::string> out;
  for (std::string_view s : SplitStatements(query, delimiter)) out.emplace_back(s);
  return out;
}

struct SplitCase {
  std::string query;
  // May be longer than one character, as in $$ or GO, and is matched with its case. An empty
  // delimiter turns splitting off, and the query comes back as one statement.
  std::string delimiter;
  // Pieces come back trimmed and without the delimiter, and blank ones are left out: the four
  // semicolons in the row with doubled ones cut it into five pieces, of which only SELECT 1 holds
  // text.
  std::vector<std::string> statements;
};

TEST(SplitStatementsTest, SplitsAtTheDelimiterOutsideLiteralsNamesAndComments) {
  // Backslashes are doubled for C++, so the literal written with four of them holds two in SQL: an
  // escaped backslash, after which the quote closes the literal and the next semicolon splits. In
  // the row with a single escaped quote the literal goes on. A scanner that looked back just one
  // character would confuse the two.
  const std::vector<SplitCase> cases = {
      {"SELECT 1; SELECT 2", ";", {"SELECT 1", "SELECT 2"}},
      {"SELECT 'a;b'; SELECT 2", ";", {"SELECT 'a;b'", "SELECT 2"}},
      {"SELECT \"a;b\"; SELECT 2", ";", {"SELECT \"a;b\"", "SELECT 2"}},
      {"SELECT 'it\\'s; fine'; SELECT 2", ";", {"SELECT 'it\\'s; fine'", "SELECT 2"}},
      {"SELECT 'it''s; fine'; SELECT 2", ";", {"SELECT 'it''s; fine'", "SELECT 2"}},
      {"SELECT 'a\\\\'; SELECT 2", ";", {"SELECT 'a\\\\'", "SELECT 2"}},
      {"SELECT `a;b` FROM t; SELECT 2", ";", {"SELECT `a;b` FROM t", "SELECT 2"}},
      {"SELECT 1 -- not; here\n; SELECT 2", ";", {"SELECT 1 -- not; here", "SELECT 2"}},
      {"SELECT 1 # not; here\n; SELECT 2", ";", {"SELECT 1 # not; here", "SELECT 2"}},
      {"SELECT /* a;b */ 1; SELECT 2", ";", {"SELECT /* a;b */ 1", "SELECT 2"}},
      // "--" without a blank after it is two minus signs, not a comment.
      {"SELECT 1--1; SELECT 2", ";", {"SELECT 1--1", "SELECT 2"}},
      // The code inside an executable comment is split like any code.
      {"/*!40101 SET a=1 */; SELECT 2", ";", {"/*!40101 SET a=1 */", "SELECT 2"}},
      // One for a later version is a comment: its ";" splits nothing.
      {"/*!80000 SET a=1; SET b=2 */ SELECT 2", ";", {"/*!80000 SET a=1; SET b=2 */ SELECT 2"}},
      {"  ;; SELECT 1 ;;  ", ";", {"SELECT 1"}},
      {" \n\t ", ";", {}},
      {"SELECT 1$$SELECT 2$$", "$$", {"SELECT 1", "SELECT 2"}},
      {"SELECT 1; SELECT 2", "$$", {"SELECT 1; SELECT 2"}},
      // Letter case of the delimiter matters.
      {"SELECT 1 go SELECT 2 GO SELECT 3", "GO", {"SELECT 1 go SELECT 2", "SELECT 3"}},
      {"SELECT 1; SELECT 2", "", {"SELECT 1; SELECT 2"}},
      // An unterminated literal runs to the end and swallows the delimiter.
      {"SELECT 'a; SELECT 2", ";", {"SELECT 'a; SELECT 2"}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_THAT(Split(c.query, c.delimiter), ElementsAreArray(c.statements)) << c.query;
  }
}

// Three outcomes must be kept apart: a delimiter, an empty string for the command with nothing
// after its blank, and nullopt for text that is not the command at all.
TEST(DelimiterCommandTest, RecognisesOnlyTheWordWithABlankAndKeepsTheRestAsWritten) {
  EXPECT_EQ(ParseDelimiterCommand("DELIMITER $$"), "$$");
  EXPECT_EQ(ParseDelimiterCommand("delimiter //"), "//");
  EXPECT_EQ(ParseDelimiterCommand("DELIMITER   Go  "), "Go");
  EXPECT_EQ(ParseDelimiterCommand("DELIMITER "), "");
  EXPECT_EQ(ParseDelimiterCommand("DELIMITER"), std::nullopt);
  EXPECT_EQ(ParseDelimiterCommand("DELIMITERX $$"), std::nullopt);
  EXPECT_EQ(ParseDelimiterCommand("SELECT 1"), std::nullopt);
}

// A routine's CREATE is collected over several commands only while its
// body is still open; a whole statement never is.
TEST(RoutineCollectionTest, OnlyAnOpenBodyIsCollected) {
  using sql::parser::EndsInsideCompoundBody;
  // A block stays open until its own END. In BEGIN IF 1 THEN SELECT 1; END IF two things are
  // opened and END IF closes only the IF, so the body is still open. An END inside a literal or
  // comment closes nothing, and the name begin_t opens nothing.
  const struct {
    std::string_view text;
    bool open;
  } cases[] = {
      {"CREATE PROCEDURE p() BEGIN", true},
      {"create function f() returns int begin", true},
      {"CREATE PROCEDURE p() BEGIN SELECT 1", true},
      {"CREATE PROCEDURE p() BEGIN SELECT 1;\nSELECT 2", true},
      {"CREATE PROCEDURE p() BEGIN IF 1 THEN SELECT 1; END IF", true},
      {"CREATE TRIGGER t BEFORE INSERT ON x FOR EACH ROW BEGIN SET @a = 1", true},
      {"CREATE PROCEDURE p() BEGIN SELECT 1; END", false},
      {"create procedure p() begin select 1; end;", false},
      {"CREATE PROCEDURE p() lbl: BEGIN SELECT 1; END lbl", false},
      {"CREATE PROCEDURE p() SELECT 'BEGIN'", false},
      {"CREATE PROCEDURE p() BEGIN SELECT 'END'", true},
      {"CREATE PROCEDURE p() BEGIN SELECT 1; /* END */", true},
      {"CREATE PROCEDURE p() SELECT 1", false},
      {"SELECT 1", false},
      {"CREATE TABLE begin_t (a INT)", false},
  };
  // The text goes in unmasked, so the function has to tell literals and comments from code itself.
  for (const auto& c : cases) EXPECT_EQ(EndsInsideCompoundBody(c.text), c.open) << c.text;
}

TEST(IsCreateObjectTest, KeepsRoutineTriggerViewAndEventDefinitionsWhole) {
  // The head of the text decides: this view counts although a second statement follows the
  // semicolon.
  EXPECT_TRUE(IsCreateObject(MaskForRouting("CREATE VIEW v AS SELECT 1; DROP TABLE t")));
  EXPECT_TRUE(IsCreateObject(MaskForRouting("create or replace trigger t before insert on x")));
  EXPECT_TRUE(
      IsCreateObject(MaskForRouting("/* c */ CREATE EVENT e ON SCHEDULE EVERY 1 DAY DO x")));
  // The DEFINER clause a dump writes before the word.
  for (const char* q : {"CREATE DEFINER=`root`@`localhost` PROCEDURE p() BEGIN SELECT 1; END",
                        "CREATE OR REPLACE DEFINER = 'u'@'%' FUNCTION f() RETURNS INT RETURN 1",
                        "CREATE DEFINER=root@localhost TRIGGER t BEFORE INSERT ON x FOR EACH ROW "
                        "BEGIN SET @a = 1; END",
                        "/*!50106 CREATE*/ /*!50117 DEFINER=`root`@`%`*/ /*!50106 EVENT e ON "
                        "SCHEDULE EVERY 1 DAY DO BEGIN SELECT 1; END */",
                        "CREATE DEFINER=CURRENT_USER() PROCEDURE p() BEGIN END"}) {
    // Masking leaves the accounts in different shapes: quoted parts become blanks around the @,
    // root@localhost stays as words, and CURRENT_USER() keeps its parentheses. The row built from
    // executable comments must still read as CREATE, DEFINER, EVENT across their borders.
    EXPECT_TRUE(IsCreateObject(MaskForRouting(q))) << q;
  }
  EXPECT_FALSE(IsCreateObject(MaskForRouting("CREATE TABLE t (a int); INSERT INTO t VALUES (1)")));
  EXPECT_FALSE(IsCreateObject(MaskForRouting("SELECT 'CREATE VIEW v'; SELECT 2")));
}

TEST(MaskForRoutingTest, BlanksLiteralsNamesAndCommentsAndUpperCasesTheRest) {
  // Fourteen blanks are the twelve characters of create table plus its two quotes.
  EXPECT_EQ(MaskForRouting("select * from t where note = 'create table'"),
            "SELECT * FROM T WHERE NOTE = " + std::string(14, ' '));
  // Leading comments leave no blanks, so a position in the mask is not a position in the
  // statement. The quoted name becomes eight blanks between the two spaces around it, ten
  // together.
  EXPECT_EQ(MaskForRouting("-- a comment\n/* and */ create table `select` (a int)"),
            "CREATE TABLE          (A INT)");
  // The opening of the executable comment drops out at the front, while the space and the two
  // closing characters stay behind as three blanks.
  EXPECT_EQ(MaskForRouting("/*!40101 set names utf8 */"), "SET NAMES UTF8   ");
  EXPECT_EQ(TrimSpace(MaskForRouting("/*!80000 set names utf8 */")), "");
  EXPECT_EQ(TrimSpace(MaskForRouting("/*M!100616 SET @a=@@note_verbosity */")), "");
  EXPECT_EQ(MaskForRouting("HELP 'x'"), "HELP    ");
  EXPECT_EQ(TrimSpace(MaskForRouting("'only a string'")), "");
}

TEST(CountPlaceholdersTest, CountsOnlyPlaceholdersInCode) {
  EXPECT_EQ(CountPlaceholders("SELECT c FROM t WHERE id = ?"), 1u);
  // Of five question marks two are code; the others sit in a string, a quoted name and a comment.
  EXPECT_EQ(CountPlaceholders("INSERT INTO t VALUES (?, ?, '?', `?`) -- ?"), 2u);
  EXPECT_EQ(CountPlaceholders("SELECT 1"), 0u);
}

TEST(TokenizeStatementTest, ReadsWordsNamesStringsVariablesAndSymbols) {
  // Text arrives decoded: a doubled backtick or quote becomes one, and the backslash with n
  // becomes a newline. The comment yields no token, and @@session.x stays in one piece.
  auto tokens = TokenizeStatement("SELECT @@session.x, `a``b` /* c */ 'it''s\\n' AS y;");
  ASSERT_TRUE(tokens.has_value());
  std::vector<std::pair<TokenKind, std::string>> got;
  for (const SqlToken& t : *tokens) got.emplace_back(t.kind, t.text);
  std::vector<std::pair<TokenKind, std::string>> want = {
      {TokenKind::kWord, "SELECT"},   {TokenKind::kVariable, "@@session.x"},
      {TokenKind::kSymbol, ","},      {TokenKind::kName, "a`b"},
      {TokenKind::kString, "it's\n"}, {TokenKind::kWord, "AS"},
      {TokenKind::kWord, "y"},        {TokenKind::kSymbol, ";"},
  };
  EXPECT_EQ(got, want);

  // An open quote is an error here, whereas SplitStatements takes an unterminated literal to the
  // end of the text and returns it.
  EXPECT_EQ(TokenizeStatement("SELECT 'open").error().kind(), common::ErrorKind::kParse);
  EXPECT_EQ(TokenizeStatement("USE `open").error().kind(), common::ErrorKind::kParse);
}

}  // namespace
}  // namespace brenvik::server
