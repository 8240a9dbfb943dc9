#include "server/prepared_protocol.h"

#include <fmt/format.h>

#include <bit>
#include <cstring>

#include "protocol/packet.h"

namespace brenvik::server {

using common::Error;
using common::ErrorKind;
using common::Status;
using sql::executor::ParamValue;

namespace {

// Protocol type codes the client library sends for parameters.
enum : uint8_t {
  kDecimal = 0,
  kTiny = 1,
  kShort = 2,
  kLong = 3,
  kFloat = 4,
  kDouble = 5,
  kNull = 6,
  kTimestamp = 7,
  kLongLong = 8,
  kInt24 = 9,
  kDate = 10,
  kTime = 11,
  kDateTime = 12,
  kYear = 13,
  kVarchar = 15,
  kBit = 16,
  kJson = 245,
  kNewDecimal = 246,
  kEnum = 247,
  kSet = 248,
  kTinyBlob = 249,
  kMediumBlob = 250,
  kLongBlob = 251,
  kBlob = 252,
  kVarString = 253,
  kString = 254,
  kGeometry = 255,
};

constexpr std::string_view kBadArguments = "Incorrect arguments to mysqld_stmt_execute";

Status BadArguments() { return Status(ErrorKind::kWrongParamCount, std::string(kBadArguments)); }

// Re-kinds a reader failure (kMalformedPacket) as the execute error.
template <typename T>
common::Result<T> Checked(common::Result<T> r) {
  if (!r.has_value()) return Error(BadArguments());
  return r;
}

ParamValue::Type TextTypeOf(uint8_t type) {
  switch (type) {
    case kDecimal:
    case kNewDecimal:
      return ParamValue::Type::kDecimal;
    case kTinyBlob:
    case kMediumBlob:
    case kLongBlob:
    case kBlob:
    case kGeometry:
    case kBit:
      return ParamValue::Type::kBytes;
    default:
      return ParamValue::Type::kString;
  }
}

bool IsTextType(uint8_t type) {
  switch (type) {
    case kDecimal:
    case kNewDecimal:
    case kVarchar:
    case kBit:
    case kJson:
    case kEnum:
    case kSet:
    case kTinyBlob:
    case kMediumBlob:
    case kLongBlob:
    case kBlob:
    case kVarString:
    case kString:
    case kGeometry:
      return true;
    default:
      return false;
  }
}

common::Result<ParamValue> ReadInteger(protocol::PayloadReader& in, uint8_t type,
                                       bool is_unsigned) {
  uint64_t raw = 0;
  int width = 0;
  switch (type) {
    case kTiny: {
      ASSIGN_OR_RETURN(uint8_t v, Checked(in.ReadUint8()));
      raw = v;
      width = 8;
      break;
    }
    case kShort:
    case kYear: {
      ASSIGN_OR_RETURN(uint16_t v, Checked(in.ReadUint16()));
      raw = v;
      width = 16;
      break;
    }
    case kLong:
    case kInt24: {
      ASSIGN_OR_RETURN(uint32_t v, Checked(in.ReadUint32()));
      raw = v;
      width = 32;
      break;
    }
    default: {
      ASSIGN_OR_RETURN(uint64_t v, Checked(in.ReadUint64()));
      raw = v;
      width = 64;
      break;
    }
  }
  ParamValue p;
  if (is_unsigned) {
    p.type = ParamValue::Type::kUInt;
    p.uint_value = raw;
    return p;
  }
  p.type = ParamValue::Type::kInt;
  // Sign-extend from the value's width.
  int shift = 64 - width;
  p.int_value = static_cast<int64_t>(raw << shift) >> shift;
  return p;
}

common::Result<ParamValue> ReadDateTime(protocol::PayloadReader& in, uint8_t type) {
  ASSIGN_OR_RETURN(uint8_t length, Checked(in.ReadUint8()));
  if (length != 0 && length != 4 && length != 7 && length != 11) return Error(BadArguments());
  uint16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint32_t micro = 0;
  if (length >= 4) {
    ASSIGN_OR_RETURN(year, Checked(in.ReadUint16()));
    ASSIGN_OR_RETURN(month, Checked(in.ReadUint8()));
    ASSIGN_OR_RETURN(day, Checked(in.ReadUint8()));
  }
  if (length >= 7) {
    ASSIGN_OR_RETURN(hour, Checked(in.ReadUint8()));
    ASSIGN_OR_RETURN(minute, Checked(in.ReadUint8()));
    ASSIGN_OR_RETURN(second, Checked(in.ReadUint8()));
  }
  if (length == 11) {
    ASSIGN_OR_RETURN(micro, Checked(in.ReadUint32()));
  }
  ParamValue p;
  p.text = fmt::format("{:04}-{:02}-{:02}", year, month, day);
  if (type == kDate) {
    p.type = ParamValue::Type::kDate;
    return p;
  }
  p.type = ParamValue::Type::kDateTime;
  p.text += fmt::format(" {:02}:{:02}:{:02}", hour, minute, second);
  if (length == 11) p.text += fmt::format(".{:06}", micro);
  return p;
}

common::Result<ParamValue> ReadTime(protocol::PayloadReader& in) {
  ASSIGN_OR_RETURN(uint8_t length, Checked(in.ReadUint8()));
  if (length != 0 && length != 8 && length != 12) return Error(BadArguments());
  uint8_t negative = 0, hour = 0, minute = 0, second = 0;
  uint32_t days = 0, micro = 0;
  if (length >= 8) {
    ASSIGN_OR_RETURN(negative, Checked(in.ReadUint8()));
    ASSIGN_OR_RETURN(days, Checked(in.ReadUint32()));
    ASSIGN_OR_RETURN(hour, Checked(in.ReadUint8()));
    ASSIGN_OR_RETURN(minute, Checked(in.ReadUint8()));
    ASSIGN_OR_RETURN(second, Checked(in.ReadUint8()));
  }
  if (length == 12) {
    ASSIGN_OR_RETURN(micro, Checked(in.ReadUint32()));
  }
  ParamValue p;
  p.type = ParamValue::Type::kTime;
  uint64_t hours = static_cast<uint64_t>(days) * 24 + hour;
  p.text = fmt::format("{}{:02}:{:02}:{:02}", negative ? "-" : "", hours, minute, second);
  if (length == 12) p.text += fmt::format(".{:06}", micro);
  return p;
}

common::Result<ParamValue> ReadValue(protocol::PayloadReader& in, uint16_t full_type) {
  auto type = static_cast<uint8_t>(full_type & 0xFF);
  bool is_unsigned = (full_type & kParamUnsignedFlag) != 0;
  switch (type) {
    case kNull:
      return ParamValue{};
    case kTiny:
    case kShort:
    case kYear:
    case kLong:
    case kInt24:
    case kLongLong:
      return ReadInteger(in, type, is_unsigned);
    case kFloat: {
      ASSIGN_OR_RETURN(uint32_t bits, Checked(in.ReadUint32()));
      ParamValue p;
      p.type = ParamValue::Type::kDouble;
      p.double_value = std::bit_cast<float>(bits);
      return p;
    }
    case kDouble: {
      ASSIGN_OR_RETURN(uint64_t bits, Checked(in.ReadUint64()));
      ParamValue p;
      p.type = ParamValue::Type::kDouble;
      p.double_value = std::bit_cast<double>(bits);
      return p;
    }
    case kDate:
    case kDateTime:
    case kTimestamp:
      return ReadDateTime(in, type);
    case kTime:
      return ReadTime(in);
    default:
      break;
  }
  if (!IsTextType(type)) return Error(BadArguments());
  ASSIGN_OR_RETURN(std::string_view bytes, Checked(in.ReadStringLengthEncoded()));
  ParamValue p;
  p.type = TextTypeOf(type);
  p.text.assign(bytes);
  return p;
}

bool KnownType(uint16_t full_type) {
  auto type = static_cast<uint8_t>(full_type & 0xFF);
  switch (type) {
    case kNull:
    case kTiny:
    case kShort:
    case kYear:
    case kLong:
    case kInt24:
    case kLongLong:
    case kFloat:
    case kDouble:
    case kDate:
    case kDateTime:
    case kTimestamp:
    case kTime:
      return true;
    default:
      return IsTextType(type);
  }
}

}  // namespace

common::Result<uint32_t> ReadStatementId(std::string_view payload) {
  protocol::PayloadReader in(payload);
  return Checked(in.ReadUint32());
}

common::Result<ExecuteRequest> DecodeExecute(std::string_view payload, uint32_t param_count,
                                             const std::vector<uint16_t>& previous_types,
                                             const std::map<uint16_t, std::string>& long_data) {
  protocol::PayloadReader in(payload);
  ExecuteRequest req;
  ASSIGN_OR_RETURN(req.statement_id, Checked(in.ReadUint32()));
  ASSIGN_OR_RETURN(req.flags, Checked(in.ReadUint8()));
  ASSIGN_OR_RETURN(uint32_t iterations, Checked(in.ReadUint32()));
  (void)iterations;  // always 1 for this command
  if (param_count == 0) return req;

  ASSIGN_OR_RETURN(std::string_view null_bitmap, Checked(in.ReadBytes((param_count + 7) / 8)));
  ASSIGN_OR_RETURN(uint8_t new_params_bound, Checked(in.ReadUint8()));
  if (new_params_bound == 1) {
    req.types.reserve(param_count);
    for (uint32_t i = 0; i < param_count; ++i) {
      ASSIGN_OR_RETURN(uint16_t type, Checked(in.ReadUint16()));
      if (!KnownType(type)) return Error(BadArguments());
      req.types.push_back(type);
    }
  } else if (new_params_bound == 0 && previous_types.size() == param_count) {
    req.types = previous_types;
  } else {
    return Error(BadArguments());
  }

  req.params.reserve(param_count);
  for (uint32_t i = 0; i < param_count; ++i) {
    bool is_null = (static_cast<uint8_t>(null_bitmap[i / 8]) >> (i % 8)) & 1;
    auto long_value = long_data.find(static_cast<uint16_t>(i));
    if (is_null) {
      req.params.emplace_back();
    } else if (long_value != long_data.end()) {
      ParamValue p;
      p.type = TextTypeOf(static_cast<uint8_t>(req.types[i] & 0xFF));
      p.text = long_value->second;
      req.params.push_back(std::move(p));
    } else {
      ASSIGN_OR_RETURN(ParamValue p, ReadValue(in, req.types[i]));
      req.params.push_back(std::move(p));
    }
  }
  return req;
}

common::Result<LongDataChunk> DecodeSendLongData(std::string_view payload) {
  protocol::PayloadReader in(payload);
  LongDataChunk chunk;
  ASSIGN_OR_RETURN(chunk.statement_id, Checked(in.ReadUint32()));
  ASSIGN_OR_RETURN(chunk.param_index, Checked(in.ReadUint16()));
  chunk.data = in.ReadRest();
  return chunk;
}

std::string BuildBinaryRow(const sql::executor::Row& row) {
  std::string out;
  out.push_back('\0');
  size_t bitmap_at = out.size();
  out.append((row.size() + 7 + 2) / 8, '\0');
  for (size_t i = 0; i < row.size(); ++i) {
    if (row[i].is_null) {
      size_t bit = i + 2;
      out[bitmap_at + bit / 8] = static_cast<char>(out[bitmap_at + bit / 8] | (1 << (bit % 8)));
      continue;
    }
    protocol::AppendStringLengthEncoded(out, row[i].data);
  }
  return out;
}

}  // namespace brenvik::server
