#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/status.h"

// The byte layer of the record encoding: a subset of CBOR (RFC 8949) with
// definite lengths only. The writer emits the shortest head for every
// number; the reader accepts exactly what the writer emits and checks every
// length against the bytes left, so damaged input fails cleanly.
namespace brenvik::storage::persistence {

// Appends CBOR items to a caller-owned string. Not thread-safe.
class CborWriter {
 public:
  // `out` must outlive the writer.
  explicit CborWriter(std::string* out) : out_(out) {}

  void Uint(uint64_t v) { Head(0, v); }
  void Int(int64_t v);
  void Bytes(std::string_view b);
  void Text(std::string_view t);
  void ArrayHeader(uint64_t count) { Head(4, count); }
  void MapHeader(uint64_t pairs) { Head(5, pairs); }
  void Bool(bool b) { out_->push_back(static_cast<char>(b ? 0xf5 : 0xf4)); }
  void Null() { out_->push_back(static_cast<char>(0xf6)); }
  void Float32(float f);
  void Float64(double d);

 private:
  void Head(uint8_t major, uint64_t arg);
  std::string* out_;
};

// Reads CBOR items from a borrowed byte range. Every failure is kCorruption
// naming the byte position. Not thread-safe.
class CborReader {
 public:
  // `in` must outlive the reader.
  explicit CborReader(std::string_view in) : in_(in) {}

  common::Result<uint64_t> Uint();
  common::Result<int64_t> Int();  // a major-0 or major-1 item within int64
  common::Result<std::string_view> Bytes();
  common::Result<std::string_view> Text();
  // The element count; fails when it could not fit in the bytes left.
  common::Result<uint64_t> ArrayHeader();
  common::Result<uint64_t> MapHeader();
  common::Result<bool> Bool();
  common::Status Null();
  common::Result<float> Float32();
  common::Result<double> Float64();
  // Skips one whole item, nested arrays and maps included (depth-limited).
  common::Status Skip();

  bool AtEnd() const { return pos_ == in_.size(); }
  size_t position() const { return pos_; }
  // An error of kind kCorruption for the current position.
  common::Status Fail(std::string_view what) const;

 private:
  struct Head {
    uint8_t major;
    uint8_t info;
    uint64_t arg;
  };
  common::Result<Head> ReadHead();
  common::Result<Head> ReadHeadOf(uint8_t major, std::string_view what);
  common::Result<std::string_view> ReadString(uint8_t major, std::string_view what);
  common::Result<uint64_t> ReadBigEndian(size_t width);
  common::Status SkipDepth(int depth);

  std::string_view in_;
  size_t pos_ = 0;
};

}  // namespace brenvik::storage::persistence
