/*
 * Checks the server's greeting slice by slice and feeds hand-built client responses to the parser.
 * Response writes the fields that come first in each reply, and each test appends the part whose
 * layout depends on the capability flags. Input that is cut short or promises too much must come
 * back as a kMalformedPacket error.
 */
#include "protocol/handshake.h"

#include <gtest/gtest.h>

#include "protocol/packet.h"

namespace brenvik::protocol {
namespace {

TEST(HandshakeTest, GreetingLayout) {
  auto greeting = NewHandshakeV10(1);
  ASSERT_TRUE(greeting.has_value());
  std::string p = greeting->ToPayload();
  // 59 is the sum of the slices checked below: 1 + 14 + 4 + 8 + 9 + 23.
  ASSERT_EQ(p.size(), 59u);
  EXPECT_EQ(p[0], 10);
  EXPECT_EQ(p.substr(1, 14), std::string("5.7.0-brenvik\0", 14));
  EXPECT_EQ(p.substr(15, 4), std::string("\x01\0\0\0", 4));
  EXPECT_EQ(p.substr(19, 8), greeting->auth_plugin_data.substr(0, 8));
  // Capabilities 0x0080A79F (CLIENT_SESSION_TRACK offered), collation 46
  // (utf8mb4_bin), status 2.
  EXPECT_EQ(p.substr(27, 9), std::string("\0\x9F\xA7\x2E\x02\0\x80\0\x15", 9));
  EXPECT_EQ(p.substr(36, 23), std::string(23, '\0'));
  EXPECT_EQ(greeting->auth_plugin_data.substr(8), std::string(12, '\0'));
  // Two greetings draw different challenges.
  EXPECT_NE(NewHandshakeV10(2)->auth_plugin_data, greeting->auth_plugin_data);
}

// The fixed part takes 4 + 4 + 1 + 23 = 32 bytes, then comes the user name with its NUL. auth_part
// goes in as given and is not matched to the flags, so a test can build a reply that contradicts
// them.
std::string Response(uint32_t flags, std::string_view user, std::string_view auth_part) {
  std::string out;
  AppendUint32(out, flags);
  AppendUint32(out, 1 << 24);
  AppendUint8(out, 33);
  out.append(23, '\0');
  AppendStringNull(out, user);
  out.append(auth_part);
  return out;
}

TEST(HandshakeTest, ParsesSecureConnectionWithDatabase) {
  std::string auth(20, 'x');
  std::string part;
  AppendUint8(part, 20);
  part += auth;
  AppendStringNull(part, "shop");
  auto r = ParseHandshakeResponse41(
      Response(kClientProtocol41 | kClientSecureConnection | kClientConnectWithDB, "root", part));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->username, "root");
  EXPECT_EQ(r->auth_response, auth);
  EXPECT_EQ(r->database, "shop");
}

TEST(HandshakeTest, ParsesLenencAuthAndPluginName) {
  std::string part;
  AppendStringLengthEncoded(part, "abc");
  AppendStringNull(part, "mysql_native_password");
  // kClientConnectWithDB is not set, so the plugin name follows the auth bytes directly, with no
  // database between them.
  auto r = ParseHandshakeResponse41(Response(
      kClientProtocol41 | kClientPluginAuthLenencClientData | kClientPluginAuth, "u", part));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->auth_response, "abc");
  EXPECT_EQ(r->auth_plugin_name, "mysql_native_password");
}

TEST(HandshakeTest, RejectsMalformedResponses) {
  std::string long_auth;
  AppendUint8(long_auth, 200);
  long_auth += "short";
  // With an empty user and no auth part the payload ends in the user name's NUL, so pop_back
  // removes exactly that byte.
  std::string no_nul = Response(kClientProtocol41, "", "");
  no_nul.pop_back();  // drop the user name's NUL
  no_nul += "user";
  std::string lenenc_past_end;
  AppendLengthEncodedInt(lenenc_past_end, 1000);
  // The first case, at 20 bytes, is shorter than the 32 fixed ones; the long ones promise 200 or
  // 1000 bytes that are not there.
  const std::string cases[] = {
      std::string(20, '\0'),
      Response(kClientSecureConnection, "root", long_auth),
      no_nul,
      Response(kClientPluginAuthLenencClientData, "root", lenenc_past_end),
      Response(kClientSecureConnection, "root", ""),  // length byte missing
  };
  for (const std::string& payload : cases) {
    auto r = ParseHandshakeResponse41(payload);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), common::ErrorKind::kMalformedPacket);
  }
}

}  // namespace
}  // namespace brenvik::protocol
