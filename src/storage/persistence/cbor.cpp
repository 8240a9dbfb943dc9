/*
 * Turns numbers, strings and container heads into CBOR bytes and back. On the writing side Head
 * encodes each integer, length and count, and the payload follows it. On the reading side a single
 * position moves forward through the input: ReadHead splits the first byte and fetches the
 * argument, and the typed reads check the major type and the space left before they take the
 * payload. Strings come back as views into the input, so the input must outlive them as well as
 * the reader.
 */
#include "storage/persistence/cbor.h"

#include <bit>
#include <cstring>

#include <fmt/format.h>

namespace brenvik::storage::persistence {
namespace {

using common::Error;
using common::ErrorKind;
using common::Result;
using common::Status;

// Bounds the recursion of SkipDepth, so deeply nested input ends in an error instead of exhausting
// the stack. The outermost item has depth 0 and depth 64 is still accepted.
constexpr int kMaxSkipDepth = 64;

// Writes the low `width` bytes of `v`, highest first: 0x1234 with width 2 gives 0x12, 0x34.
void PutBigEndian(std::string* out, uint64_t v, size_t width) {
  for (size_t i = width; i-- > 0;) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

// The top three bits of the first byte hold the major type and the low five hold the argument
// itself or, as 24 to 27, announce 1, 2, 4 or 8 further bytes. Major 3 with length 500 becomes
// 0x79 0x01 0xf4.
void CborWriter::Head(uint8_t major, uint64_t arg) {
  const auto lead = static_cast<uint8_t>(major << 5);
  if (arg < 24) {
    out_->push_back(static_cast<char>(lead | arg));
  } else if (arg <= 0xff) {
    out_->push_back(static_cast<char>(lead | 24));
    PutBigEndian(out_, arg, 1);
  } else if (arg <= 0xffff) {
    out_->push_back(static_cast<char>(lead | 25));
    PutBigEndian(out_, arg, 2);
  } else if (arg <= 0xffffffff) {
    out_->push_back(static_cast<char>(lead | 26));
    PutBigEndian(out_, arg, 4);
  } else {
    out_->push_back(static_cast<char>(lead | 27));
    PutBigEndian(out_, arg, 8);
  }
}

// The sign selects the major type: -500 is written as major 1 with argument 499.
void CborWriter::Int(int64_t v) {
  if (v >= 0) {
    Head(0, static_cast<uint64_t>(v));
  } else {
    // CBOR stores -1 - n for negative n; this form never overflows.
    Head(1, ~static_cast<uint64_t>(v));
  }
}

void CborWriter::Bytes(std::string_view b) {
  Head(2, b.size());
  out_->append(b);
}

void CborWriter::Text(std::string_view t) {
  Head(3, t.size());
  out_->append(t);
}

void CborWriter::Float32(float f) {
  // 0xfa is major 7 with info 26. The float's bit pattern follows unchanged, so negative zero
  // keeps its sign.
  out_->push_back(static_cast<char>(0xfa));
  PutBigEndian(out_, std::bit_cast<uint32_t>(f), 4);
}

void CborWriter::Float64(double d) {
  out_->push_back(static_cast<char>(0xfb));
  PutBigEndian(out_, std::bit_cast<uint64_t>(d), 8);
}

// Reports the position as it stands now, so a caller that wants the start of an item named has to
// rewind first.
Status CborReader::Fail(std::string_view what) const {
  return Status(ErrorKind::kCorruption, fmt::format("record stream: {} at byte {}", what, pos_));
}

Result<uint64_t> CborReader::ReadBigEndian(size_t width) {
  // Comparing with the bytes left avoids a sum that could wrap; this relies on `pos_` never
  // passing the end of the input.
  if (in_.size() - pos_ < width) return Error(Fail("truncated number"));
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v = (v << 8) | static_cast<uint8_t>(in_[pos_ + i]);
  pos_ += width;
  return v;
}

Result<CborReader::Head> CborReader::ReadHead() {
  if (AtEnd()) return Error(Fail("unexpected end"));
  const auto lead = static_cast<uint8_t>(in_[pos_]);
  Head head{static_cast<uint8_t>(lead >> 5), static_cast<uint8_t>(lead & 0x1f), 0};
  ++pos_;
  // `arg` stays 0 here and the position is just past the first byte, so any float payload is still
  // unread.
  if (head.major == 7) return head;  // simple values and floats: caller reads the rest
  if (head.info < 24) {
    head.arg = head.info;
  } else if (head.info <= 27) {
    // Info 24, 25, 26 and 27 shift to widths 1, 2, 4 and 8. Values 28 to 31, the indefinite-length
    // marker among them, are refused below.
    ASSIGN_OR_RETURN(head.arg, ReadBigEndian(size_t{1} << (head.info - 24)));
  } else {
    return Error(Fail("unsupported item head"));
  }
  return head;
}

Result<CborReader::Head> CborReader::ReadHeadOf(uint8_t major, std::string_view what) {
  const size_t start = pos_;
  ASSIGN_OR_RETURN(Head head, ReadHead());
  if (head.major != major) {
    // Rewinding makes the error name the item's first byte and leaves the item unread.
    pos_ = start;
    return Error(Fail(fmt::format("expected {}", what)));
  }
  return head;
}

Result<uint64_t> CborReader::Uint() {
  ASSIGN_OR_RETURN(Head head, ReadHeadOf(0, "unsigned integer"));
  return head.arg;
}

Result<int64_t> CborReader::Int() {
  const size_t start = pos_;
  ASSIGN_OR_RETURN(Head head, ReadHead());
  // The limit serves both signs: with the argument at INT64_MAX, -1 - n is exactly INT64_MIN, so
  // neither result below overflows.
  if ((head.major != 0 && head.major != 1) || head.arg > uint64_t{INT64_MAX}) {
    pos_ = start;
    return Error(Fail("expected signed 64-bit integer"));
  }
  const auto n = static_cast<int64_t>(head.arg);
  return head.major == 0 ? n : -1 - n;
}

Result<std::string_view> CborReader::ReadString(uint8_t major, std::string_view what) {
  ASSIGN_OR_RETURN(Head head, ReadHeadOf(major, what));
  // The length comes from the input and may be close to 2^64, so it is compared with the bytes
  // left rather than added to `pos_`.
  if (head.arg > in_.size() - pos_) return Error(Fail(fmt::format("{} runs past the end", what)));
  std::string_view s = in_.substr(pos_, head.arg);
  pos_ += head.arg;
  return s;
}

Result<std::string_view> CborReader::Bytes() { return ReadString(2, "byte string"); }
Result<std::string_view> CborReader::Text() { return ReadString(3, "text string"); }

Result<uint64_t> CborReader::ArrayHeader() {
  ASSIGN_OR_RETURN(Head head, ReadHeadOf(4, "array"));
  // An element takes at least one byte, so a larger count cannot be met. Callers can therefore
  // size containers by the count without exceeding the input length.
  if (head.arg > in_.size() - pos_) return Error(Fail("array count exceeds the input"));
  return head.arg;
}

Result<uint64_t> CborReader::MapHeader() {
  ASSIGN_OR_RETURN(Head head, ReadHeadOf(5, "map"));
  // A pair takes at least two bytes, so 5 bytes left allow 2 pairs. Halving the space avoids
  // doubling a count that might overflow.
  if (head.arg > (in_.size() - pos_) / 2) return Error(Fail("map count exceeds the input"));
  return head.arg;
}

Result<bool> CborReader::Bool() {
  if (!AtEnd()) {
    const auto b = static_cast<uint8_t>(in_[pos_]);
    if (b == 0xf4 || b == 0xf5) {
      ++pos_;
      return b == 0xf5;
    }
  }
  return Error(Fail("expected boolean"));
}

Status CborReader::Null() {
  // The position does not move when another item is found, so the caller can still read it as a
  // different type.
  if (AtEnd() || static_cast<uint8_t>(in_[pos_]) != 0xf6) return Fail("expected null");
  ++pos_;
  return Status::OK();
}

Result<float> CborReader::Float32() {
  if (AtEnd() || static_cast<uint8_t>(in_[pos_]) != 0xfa) return Error(Fail("expected float32"));
  ++pos_;
  ASSIGN_OR_RETURN(uint64_t bits, ReadBigEndian(4));
  return std::bit_cast<float>(static_cast<uint32_t>(bits));
}

Result<double> CborReader::Float64() {
  if (AtEnd() || static_cast<uint8_t>(in_[pos_]) != 0xfb) return Error(Fail("expected float64"));
  ++pos_;
  ASSIGN_OR_RETURN(uint64_t bits, ReadBigEndian(8));
  return std::bit_cast<double>(bits);
}

Status CborReader::Skip() { return SkipDepth(0); }

// Consumes one item by reading its head and then passing over its payload, or recursing into its
// children with the depth raised by one.
Status CborReader::SkipDepth(int depth) {
  if (depth > kMaxSkipDepth) return Fail("items nested too deeply");
  ASSIGN_OR_RETURN(Head head, ReadHead());
  switch (head.major) {
    case 0:
    case 1:
      return Status::OK();
    case 2:
    case 3:
      if (head.arg > in_.size() - pos_) return Fail("string runs past the end");
      pos_ += head.arg;
      return Status::OK();
    case 4:
    case 5: {
      // A map of 3 pairs has 6 items to skip. The doubling can wrap only for counts that the next
      // line rejects before `items` is used.
      const uint64_t items = head.major == 4 ? head.arg : head.arg * 2;
      if (head.arg > in_.size() - pos_) return Fail("count exceeds the input");
      for (uint64_t i = 0; i < items; ++i) RETURN_IF_ERROR(SkipDepth(depth + 1));
      return Status::OK();
    }
    case 7:
      if (head.info >= 20 && head.info <= 22) return Status::OK();  // false, true, null
      // ReadHead consumed only the first byte of a float, so its 4 or 8 payload bytes are stepped
      // over here.
      if (head.info == 26) return ReadBigEndian(4).has_value() ? Status::OK() : Fail("truncated float");
      if (head.info == 27) return ReadBigEndian(8).has_value() ? Status::OK() : Fail("truncated float");
      return Fail("unsupported simple value");
    default:
      // Only major 6, CBOR's tags, gets here.
      return Fail("unsupported item");
  }
}

}  // namespace brenvik::storage::persistence
