#include "server/client_text.h"

#include <gtest/gtest.h>

#include <string>

namespace brenvik::server {
namespace {

using common::ClientCharset;

TEST(ClientTextTest, Latin1StatementsBecomeUtf8ButBinaryLiteralsKeepTheirBytes) {
  struct Case {
    std::string sent;
    std::string utf8;
  } cases[] = {
      {"INSERT INTO t VALUES ('caf\xE9')", "INSERT INTO t VALUES ('caf\xC3\xA9')"},
      {"SELECT `\xE9` FROM t", "SELECT `\xC3\xA9` FROM t"},
      // _binary: the bytes, escapes read, as a hexadecimal literal.
      {"INSERT INTO t VALUES (_binary'\xE9\\\\\\'z')", "INSERT INTO t VALUES (_binary X'E95C277A')"},
      {"SELECT _BINARY '\xFF', 'x'", "SELECT _BINARY  X'FF', 'x'"},
      // A literal declared UTF-8 stays; one declared latin1 is converted.
      {"SELECT _utf8mb4'\xC3\xA9', _latin1'\xE9'", "SELECT _utf8mb4'\xC3\xA9', _latin1'\xC3\xA9'"},
      // Quotes inside names, other literals and comments open no literal.
      {"SELECT 'it''s \xE9', \"a\\\"\xE9\" -- _binary'\xE9\n", 
       "SELECT 'it''s \xC3\xA9', \"a\\\"\xC3\xA9\" -- _binary'\xC3\xA9\n"},
      {"SELECT `_binary` '\xE9'", "SELECT `_binary` '\xC3\xA9'"},
      {"SELECT _binary''", "SELECT _binary''"},
  };
  for (const Case& c : cases) EXPECT_EQ(StatementToUtf8(ClientCharset::kLatin1, c.sent), c.utf8);
  // A client of UTF-8 or bytes is taken as it is.
  for (ClientCharset cs : {ClientCharset::kUtf8mb4, ClientCharset::kUtf8mb3,
                           ClientCharset::kBinary}) {
    EXPECT_EQ(StatementToUtf8(cs, "SELECT '\xE9', _binary'\xE9'"), "SELECT '\xE9', _binary'\xE9'");
  }
}

}  // namespace
}  // namespace brenvik::server
