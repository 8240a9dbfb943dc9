/*
 * Checks the JSON text that holds the user accounts and the time stamps inside it. FormatTime and
 * ParseTime are tested on their own first, then EncodeUsers is compared byte for byte with a
 * written-out document and DecodeUsers must read the same accounts back. The refusal and
 * older-file tests start from freshly encoded text and change one piece of it, so their search
 * strings depend on the exact spacing and key order of the layout.
 */
#include "auth/users_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "auth/password.h"
#include "auth/time_text.h"

namespace brenvik::auth {
namespace {

using namespace std::chrono;

// Both parts count in UTC, so the result does not depend on the local time zone.
TimePoint At(sys_days day, nanoseconds since_midnight) { return TimePoint(day + since_midnight); }

TEST(TimeTextTest, FormatAndParse) {
  // 120000000 nanoseconds are 0.12 seconds; the text drops the trailing zeros and ends in .12.
  const TimePoint t = At(2024y / 3 / 9, hours(13) + minutes(5) + seconds(7) + nanoseconds(120000000));
  struct Case {
    TimePoint when;
    seconds offset;
    const char* text;
  } cases[] = {
      {t, seconds(0), "2024-03-09T13:05:07.12Z"},
      {t, hours(5) + minutes(30), "2024-03-09T18:35:07.12+05:30"},
      {t, -hours(8), "2024-03-09T05:05:07.12-08:00"},
      {At(2024y / 1 / 1, minutes(30)), -hours(1), "2023-12-31T23:30:00-01:00"},
      {At(2024y / 1 / 1, nanoseconds(1)), seconds(0), "2024-01-01T00:00:00.000000001Z"},
      {TimePoint{}, seconds(0), "1970-01-01T00:00:00Z"},
  };
  // The offset changes the text but not the instant: 13:05:07 UTC at +05:30 is written 18:35:07,
  // and parsing takes the offset off again. With -01:00, half past midnight on 1 January falls in
  // the previous year.
  for (const Case& c : cases) {
    EXPECT_EQ(FormatTime(c.when, c.offset), c.text);
    EXPECT_EQ(ParseTime(c.text), c.when) << c.text;
  }
}

TEST(TimeTextTest, ParseRefusesMalformed) {
  // Most of these break the form or a field's range, such as 30 February or a tenth fraction
  // digit. Years 1 and 9999 are well formed, but a 64-bit count of nanoseconds from 1970 reaches
  // only from about 1677 to 2262.
  for (const char* text :
       {"", "2024-03-09", "2024-03-09T13:05:07", "2024-03-09 13:05:07Z", "2024-13-09T13:05:07Z",
        "2024-02-30T13:05:07Z", "2024-03-09T24:00:00Z", "2024-03-09T13:60:00Z",
        "2024-03-09T13:05:60Z", "2024-03-09T13:05:07.Z", "2024-03-09T13:05:07.1234567891Z",
        "2024-03-09T13:05:07+0530", "2024-03-09T13:05:07Zjunk", "0001-01-01T00:00:00Z",
        "9999-12-31T23:59:59Z", "2024-03-09T13:05:07+24:00"}) {
    EXPECT_FALSE(ParseTime(text).has_value()) << text;
  }
}

class UsersFileTest : public ::testing::Test {
 protected:
  // The expected stamps end in Z, so the zone is pinned to UTC before each test; tzset makes the C
  // library take up the new TZ value.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }

  // An account that reaches the special cases of the layout: characters written as escapes, map
  // keys given out of order, an empty inner map beside a null one, and a stamp with a fraction of
  // a second.
  static User Sample() {
    User u;
    u.username = "a<b>&c";
    u.password_hash = std::string(32, '1') + ":" + std::string(64, '2');
    u.native_password_hash = "24e8bc4fafebcae1168ab413a8a43fab4e033c96";
    u.host = "%";
    u.privileges = 3;
    u.db_privileges = DbPrivileges{{"zeta", 1}, {"Alpha", 2}};
    u.tb_privileges = TablePrivileges{{"sales", {{"t", 4}}}, {"empty", {}}};
    u.col_privileges = std::nullopt;
    u.created_at = At(2024y / 3 / 9, hours(1));
    u.updated_at = At(2024y / 3 / 9, hours(1) + nanoseconds(500));
    return u;
  }
};

TEST_F(UsersFileTest, EncodesTheDocumentedLayout) {
  User u = Sample();
  u.built_in_password = true;
  User line_sep;
  // These bytes are U+2028 and U+2029 in UTF-8, which the encoder must write as escapes. The y is
  // no hex digit, so it ends the escape before it.
  line_sep.username = "x\xE2\x80\xA8y\xE2\x80\xA9";
  line_sep.host = "h";
  UserMap users{{AccountKey(u.username, u.host), u}, {AccountKey(line_sep.username, "h"), line_sep}};
  const std::string expected =
      "{\n"
      "  \"a\\u003cb\\u003e\\u0026c@%\": {\n"
      "    \"Username\": \"a\\u003cb\\u003e\\u0026c\",\n"
      "    \"PasswordHash\": \"11111111111111111111111111111111:"
      "2222222222222222222222222222222222222222222222222222222222222222\",\n"
      "    \"NativePasswordHash\": \"24e8bc4fafebcae1168ab413a8a43fab4e033c96\",\n"
      "    \"Host\": \"%\",\n"
      "    \"Privileges\": 3,\n"
      "    \"DBPrivileges\": {\n"
      "      \"Alpha\": 2,\n"
      "      \"zeta\": 1\n"
      "    },\n"
      "    \"TBPrivileges\": {\n"
      "      \"empty\": {},\n"
      "      \"sales\": {\n"
      "        \"t\": 4\n"
      "      }\n"
      "    },\n"
      "    \"ColPrivileges\": null,\n"
      "    \"CreatedAt\": \"2024-03-09T01:00:00Z\",\n"
      "    \"UpdatedAt\": \"2024-03-09T01:00:00.0000005Z\",\n"
      "    \"BuiltInPassword\": true,\n"
      "    \"PrivilegeFormat\": 2\n"
      "  },\n"
      "  \"x\\u2028y\\u2029@h\": {\n"
      "    \"Username\": \"x\\u2028y\\u2029\",\n"
      "    \"PasswordHash\": \"\",\n"
      "    \"NativePasswordHash\": \"\",\n"
      "    \"Host\": \"h\",\n"
      "    \"Privileges\": 0,\n"
      "    \"DBPrivileges\": null,\n"
      "    \"TBPrivileges\": null,\n"
      "    \"ColPrivileges\": null,\n"
      "    \"CreatedAt\": \"1970-01-01T00:00:00Z\",\n"
      "    \"UpdatedAt\": \"1970-01-01T00:00:00Z\",\n"
      "    \"BuiltInPassword\": false,\n"
      "    \"PrivilegeFormat\": 2\n"
      "  }\n"
      "}\n";
  EXPECT_EQ(EncodeUsers(users), expected);
  auto back = DecodeUsers(expected);
  ASSERT_TRUE(back.has_value()) << back.error().ToString();
  // Equality also covers the difference between a null map and an empty one, and the undoing of
  // the escapes.
  EXPECT_EQ(*back, users);
  EXPECT_EQ(EncodeUsers({}), "{}\n");
}

TEST_F(UsersFileTest, InvalidUtf8IsReplaced) {
  User u;
  // The byte FF never occurs in valid UTF-8. It comes out as U+FFFD, the three bytes EF BF BD, and
  // the @% in the search shows that the account key gets the same treatment.
  u.username = "bad\xFF";
  u.host = "%";
  std::string text = EncodeUsers({{AccountKey(u.username, u.host), u}});
  EXPECT_NE(text.find("bad\xEF\xBF\xBD@%"), std::string::npos) << text;
}

TEST_F(UsersFileTest, RefusesWhatItCannotDecode) {
  const std::string good = EncodeUsers({{"a<b>&c@%", Sample()}});
  // Works on a fresh copy of the good text, so changes never add up, and replaces only the first
  // match. The check on the position catches a search string that no longer fits the layout.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  // 4294967296 is 2^32, one more than 32 bits can hold. A changed host or a shortened verifier is
  // still valid JSON, but the host no longer agrees with the account key and the verifier has lost
  // its form. ColPrivileges may be null but not absent.
  const std::string bad[] = {
      "",
      "null",
      "[]",
      good.substr(0, good.size() / 2),
      "{\"a@%\": 5}",
      with("\"Privileges\": 3", "\"Privileges\": -3"),
      with("\"Privileges\": 3", "\"Privileges\": 4294967296"),
      with("\"Privileges\": 3", "\"Privileges\": 3.5"),
      with("\"Privileges\": 3,\n", ""),
      with("\"Alpha\": 2", "\"Alpha\": \"2\""),
      with("\"ColPrivileges\": null", "\"ColPrivileges\": 7"),
      with("\"ColPrivileges\": null,\n", ""),
      with("2024-03-09T01:00:00Z", "yesterday"),
      with("24e8bc4fafebcae1168ab413a8a43fab4e033c96", "2470"),
      with("\"Host\": \"%\"", "\"Host\": \"localhost\""),
      with("\"Username\": \"a\\u003cb\\u003e\\u0026c\"", "\"Username\": 1"),
      with("\"BuiltInPassword\": false", "\"BuiltInPassword\": 1"),
      with("\"BuiltInPassword\": false", "\"BuiltInPassword\": \"false\""),
      // A privilege format this build does not know is never guessed at.
      with("\"PrivilegeFormat\": 2", "\"PrivilegeFormat\": 3"),
      with("\"PrivilegeFormat\": 2", "\"PrivilegeFormat\": \"2\""),
  };
  // If the unchanged text were refused too, the cases below would prove nothing.
  EXPECT_TRUE(DecodeUsers(good).has_value());
  for (const std::string& text : bad) {
    auto got = DecodeUsers(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error().kind(), common::ErrorKind::kCorruption) << text;
  }
  // A user name with "@" cannot be told from another account's key.
  User at = Sample();
  // The key becomes a@b@%, which could also mean user a at host b@%. Encoding still writes it; the
  // refusal comes when it is read.
  at.username = "a@b";
  auto got = DecodeUsers(EncodeUsers({{AccountKey("a@b", "%"), at}}));
  EXPECT_FALSE(got.has_value());
}

// Files written before BuiltInPassword existed still load: only an account
// named root whose verifier is the built-in password's reads as holding it.
TEST_F(UsersFileTest, FileWithoutBuiltInPasswordReadsItFromRootsVerifier) {
  const std::string built_in = NativePasswordVerifier("vemq");
  // The first case meets both conditions; the other two each miss one, the verifier or the name.
  struct Case {
    std::string user;
    std::string verifier;
    bool built_in;
  } cases[] = {
      {"root", built_in, true},
      {"root", NativePasswordVerifier("other"), false},
      {"bob", built_in, false},
  };
  for (const Case& c : cases) {
    User u = Sample();
    u.username = c.user;
    u.native_password_hash = c.verifier;
    const std::string written_false = EncodeUsers({{AccountKey(c.user, "%"), u}});
    std::string text = written_false;
    // Starts at the comma that ends the line before, so the comma after false is left to separate
    // the remaining keys and the text stays valid JSON.
    const std::string key = ",\n    \"BuiltInPassword\": false";
    size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos) << text;
    text.erase(at, key.size());
    auto got = DecodeUsers(text, built_in);
    ASSERT_TRUE(got.has_value()) << got.error().ToString() << "\n" << text;
    EXPECT_EQ(got->begin()->second.built_in_password, c.built_in) << c.user;
    // Once the key is written, it alone decides.
    auto written = DecodeUsers(EncodeUsers(*got), built_in);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, *got);
    // Here the key is present and says false, so even root with the built-in verifier must read as
    // false.
    auto said_false = DecodeUsers(written_false, built_in);
    ASSERT_TRUE(said_false.has_value());
    EXPECT_FALSE(said_false->begin()->second.built_in_password);
  }
}

}  // namespace
}  // namespace brenvik::auth
