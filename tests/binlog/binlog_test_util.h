#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "binlog/binlog_format.h"
#include "platform/fs.h"

namespace brenvik::binlog::testing {

// A fresh directory below the temporary directory, removed afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/brenvik-binlog-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { (void)platform::RemoveAll(dir_); }

  std::string Path(std::string_view name) const { return platform::JoinPath(dir_, name); }

  std::string dir_;
};

struct DecodedEvent {
  EventHeader header;
  std::string payload;
};

// Every whole event of `bytes`; `*rest` gets the number of bytes after the
// last whole event (0 for a clean file). Zero bytes from an event boundary
// to the end are the zeros a log file keeps ahead of its end, not events.
inline std::vector<DecodedEvent> DecodeEvents(std::string_view bytes, size_t* rest = nullptr) {
  std::vector<DecodedEvent> events;
  size_t off = 0;
  while (bytes.size() - off >= kEventHeaderSize) {
    if (bytes.find_first_not_of('\0', off) == std::string_view::npos) {
      bytes = bytes.substr(0, off);
      break;
    }
    EventHeader h = DecodeEventHeader(bytes.substr(off));
    if (bytes.size() - off - kEventHeaderSize < h.payload_length) break;
    events.push_back({h, std::string(bytes.substr(off + kEventHeaderSize, h.payload_length))});
    off += kEventHeaderSize + h.payload_length;
  }
  if (rest != nullptr) *rest = bytes.size() - off;
  return events;
}

// The events of the log file at `path`, expecting no bytes after the last one.
inline std::vector<DecodedEvent> ReadEvents(const std::string& path) {
  auto bytes = platform::ReadFile(path);
  EXPECT_TRUE(bytes.has_value()) << path;
  if (!bytes.has_value()) return {};
  size_t rest = 0;
  std::vector<DecodedEvent> events = DecodeEvents(*bytes, &rest);
  EXPECT_EQ(rest, 0u) << path << " ends in a partial event";
  return events;
}

inline uint32_t TypeOf(BinlogEventType type) { return static_cast<uint32_t>(type); }

}  // namespace brenvik::binlog::testing
