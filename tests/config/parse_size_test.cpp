#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "config/config.h"

namespace brenvik::config {
namespace {

struct SizeCase {
  std::string text;
  int64_t bytes;
};

TEST(ParseSizeTest, AcceptedSizes) {
  const SizeCase cases[] = {
      {"2G", 2147483648},      {"128M", 134217728},   {"1.5K", 1536},
      {"512", 512},            {"  64k  ", 65536},    {"1m", 1048576},
      {"1g", 1073741824},      {"1.9", 1},            {"-1.5K", -1536},
      {"+3K", 3072},           {"2e3", 2000},         {"1E1M", 10485760},
      {".5K", 512},            {"8589934591G", 9223372035781033984},
  };
  for (const SizeCase& c : cases) {
    auto got = ParseSize(c.text);
    ASSERT_TRUE(got.has_value()) << '"' << c.text << "\": " << got.error().ToString();
    EXPECT_EQ(*got, c.bytes) << '"' << c.text << '"';
  }
}

TEST(ParseSizeTest, RefusedSizes) {
  // No number, or more than a number and one of the units K, M and G: an
  // empty value is no size (not "no bound"), "1GB" not one byte.
  const std::string no_number[] = {"K",   "abc", "k",    "G",    "-",   ".",  "x12",
                                   "e5",  "",    "1GB",  "12abc", "7x", "0x10", "64 K",
                                   "1KB", "2T",  "1 GiB", "5MM"};
  for (const std::string& text : no_number) {
    auto got = ParseSize(text);
    ASSERT_FALSE(got.has_value()) << '"' << text << '"';
    EXPECT_EQ(got.error().kind(), common::ErrorKind::kInvalidArgument);
    EXPECT_EQ(got.error().message(), "invalid size format: " + text);
  }
  // Not finite or not representable: refused rather than converted.
  const std::string out_of_range[] = {"1e400",   "9223372036854775808", "8589934592G",
                                      "-1e300G", "1e19",                "-9.3e18"};
  for (const std::string& text : out_of_range) {
    auto got = ParseSize(text);
    ASSERT_FALSE(got.has_value()) << '"' << text << '"';
    EXPECT_EQ(got.error().message(), "size out of range: " + text);
  }
  // "inf" and "nan" are not decimal numbers.
  for (const std::string text : {"inf", "nan", "infinity", "INFG"}) {
    EXPECT_FALSE(ParseSize(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace brenvik::config
