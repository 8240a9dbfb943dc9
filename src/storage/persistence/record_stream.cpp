/*
 * Encodes and decodes self-describing record streams. On the writing side values go into a
 * separate body buffer while the kind table grows, and Finish puts the header in front once both
 * are complete. On the reading side Open consumes the header and fills the type and kind tables,
 * after which FieldMap and Any interpret the value by looking things up in them. Dynamic values
 * depend on both sides agreeing on one payload encoding for each kind. Failures found here are
 * reported through the CBOR reader's Fail.
 */
#include "storage/persistence/record_stream.h"

#include <fmt/format.h>

#include "storage/persistence/record_format.h"

namespace brenvik::storage::persistence {
namespace {

using common::Error;
using common::Result;
using common::Status;

// Reads an unsigned integer that must fit T. The range is tested before the cast because narrowing
// would wrap: 300 read as a uint8 would become 44.
template <typename T>
Result<Value> CheckedUint(CborReader& r, std::string_view what) {
  ASSIGN_OR_RETURN(uint64_t v, r.Uint());
  if (v > std::numeric_limits<T>::max()) return Error(r.Fail(fmt::format("{} out of range", what)));
  return Value(static_cast<T>(v));
}

template <typename T>
Result<Value> CheckedInt(CborReader& r, std::string_view what) {
  ASSIGN_OR_RETURN(int64_t v, r.Int());
  // Both ends are tested, so an int8 accepts -128 to 127; for int64_t the test can't fail, as v
  // already has that type.
  if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
    return Error(r.Fail(fmt::format("{} out of range", what)));
  }
  return Value(static_cast<T>(v));
}

// Whether `s` is a DecimalCell's canonical text of at most 65 digits and
// 30 decimals, so a damaged file never hands on a cell the evaluator
// cannot read.
bool IsCanonicalDecimal(std::string_view s) {
  size_t i = s.starts_with('-') ? 1 : 0;
  const size_t whole = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  const size_t int_digits = i - whole;
  // At least one integer digit is needed, and a leading zero may only stand alone: "0.5" passes,
  // ".5" and "007" do not.
  if (int_digits == 0 || (int_digits > 1 && s[whole] == '0')) return false;
  size_t decimals = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++decimals;
    if (decimals == 0) return false;
  }
  // Stopping short of the end means a foreign character, as in "1e5". The integer zero counts
  // towards the 65 digits, so "0.05" has three.
  if (i != s.size() || decimals > 30 || int_digits + decimals > 65) return false;
  // whole is 1 only after a minus sign; if nothing but zeros and the point follows, as in "-0.00",
  // the text is a negative zero and is refused.
  if (whole == 1 && s.find_first_not_of("0.", 1) == std::string_view::npos) return false;
  return true;
}

// Reads the payload as the C++ type that belongs to kind, so the resulting Value has that same
// kind. Text and bytes are copied out of the input, and the Value doesn't depend on its lifetime.
Result<Value> ReadPayload(CborReader& r, ValueKind kind) {
  switch (kind) {
    case ValueKind::kNull:
      RETURN_IF_ERROR(r.Null());
      return Value();
    case ValueKind::kBool: {
      ASSIGN_OR_RETURN(bool b, r.Bool());
      return Value(b);
    }
    case ValueKind::kInt8: return CheckedInt<int8_t>(r, "int8");
    case ValueKind::kInt16: return CheckedInt<int16_t>(r, "int16");
    case ValueKind::kInt32: return CheckedInt<int32_t>(r, "int32");
    case ValueKind::kInt64: return CheckedInt<int64_t>(r, "int64");
    case ValueKind::kUint8: return CheckedUint<uint8_t>(r, "uint8");
    case ValueKind::kUint16: return CheckedUint<uint16_t>(r, "uint16");
    case ValueKind::kUint32: return CheckedUint<uint32_t>(r, "uint32");
    case ValueKind::kUint64: return CheckedUint<uint64_t>(r, "uint64");
    case ValueKind::kFloat32: {
      ASSIGN_OR_RETURN(float f, r.Float32());
      return Value(f);
    }
    case ValueKind::kFloat64: {
      ASSIGN_OR_RETURN(double d, r.Float64());
      return Value(d);
    }
    case ValueKind::kText: {
      ASSIGN_OR_RETURN(std::string_view s, r.Text());
      return Value(std::string(s));
    }
    case ValueKind::kBytes: {
      ASSIGN_OR_RETURN(std::string_view s, r.Bytes());
      return Value(Bytes{std::string(s)});
    }
    case ValueKind::kDecimal: {
      ASSIGN_OR_RETURN(std::string_view s, r.Text());
      if (!IsCanonicalDecimal(s)) return Error(r.Fail("not a decimal number"));
      return Value(DecimalCell{std::string(s)});
    }
  }
  return Error(r.Fail("unknown value kind"));
}

// Counterpart of ReadPayload: each overload must write the form that the matching case reads.
// Strings and decimals are both written as CBOR text, so only the kind index written before the
// payload tells them apart.
struct PayloadWriter {
  CborWriter& w;
  void operator()(std::monostate) const { w.Null(); }
  void operator()(bool b) const { w.Bool(b); }
  void operator()(int8_t v) const { w.Int(v); }
  void operator()(int16_t v) const { w.Int(v); }
  void operator()(int32_t v) const { w.Int(v); }
  void operator()(int64_t v) const { w.Int(v); }
  void operator()(uint8_t v) const { w.Uint(v); }
  void operator()(uint16_t v) const { w.Uint(v); }
  void operator()(uint32_t v) const { w.Uint(v); }
  void operator()(uint64_t v) const { w.Uint(v); }
  void operator()(float v) const { w.Float32(v); }
  void operator()(double v) const { w.Float64(v); }
  void operator()(const std::string& s) const { w.Text(s); }
  void operator()(const Bytes& b) const { w.Bytes(b.data); }
  void operator()(const DecimalCell& d) const { w.Text(d.text); }
};

}  // namespace

void StreamWriter::Any(const Value& value) {
  const ValueKind kind = KindOf(value);
  // A kind gets the next free index on first use and keeps it: writing an int64, a text and
  // another int64 gives indexes 0, 1 and 0, and a table of two names.
  int& index = kind_index_[static_cast<size_t>(kind)];
  if (index < 0) {
    index = static_cast<int>(kinds_used_.size());
    kinds_used_.push_back(kind);
  }
  body_.ArrayHeader(2);
  body_.Uint(static_cast<uint64_t>(index));
  std::visit(PayloadWriter{body_}, value);
}

// Must run after the whole value is written, because the kind table is complete only then. The
// body has to hold exactly one CBOR item, since it becomes the last element of the outer array.
std::string StreamWriter::Finish(std::string_view root_kind) {
  std::string out;
  out.reserve(body_bytes_.size() + 32 + root_kind.size());
  CborWriter w(&out);
  w.ArrayHeader(5);
  w.Uint(kRecordFormatVersion);
  w.Text(root_kind);
  w.ArrayHeader(types_.size());
  for (const TypeSpec* type : types_) {
    w.ArrayHeader(2);
    w.Text(type->name);
    w.ArrayHeader(type->fields.size());
    for (const FieldSpec& field : type->fields) {
      w.ArrayHeader(2);
      w.Text(field.name);
      w.Text(field.kind);
    }
  }
  w.ArrayHeader(kinds_used_.size());
  for (ValueKind kind : kinds_used_) w.Text(KindName(kind));
  // The fifth element announced by ArrayHeader(5): the body is already encoded, so its bytes are
  // appended as they are.
  out.append(body_bytes_);
  return out;
}

Result<StreamReader> StreamReader::Open(std::string_view bytes, std::string_view root_kind) {
  StreamReader reader(bytes);
  RETURN_IF_ERROR(reader.ReadHeader(root_kind));
  return reader;
}

Status StreamReader::ReadHeader(std::string_view root_kind) {
  ASSIGN_OR_RETURN(uint64_t parts, body_.ArrayHeader());
  if (parts != 5) return body_.Fail("not a record stream");
  ASSIGN_OR_RETURN(uint64_t version, body_.Uint());
  // Only an exact match is accepted; a lower version number is refused just like a higher one.
  if (version != kRecordFormatVersion) {
    return body_.Fail(fmt::format("unsupported record format version {}", version));
  }
  ASSIGN_OR_RETURN(std::string_view root, body_.Text());
  if (root != root_kind) {
    return body_.Fail(fmt::format("stream holds {}, expected {}", root, root_kind));
  }
  ASSIGN_OR_RETURN(uint64_t type_count, body_.ArrayHeader());
  for (uint64_t i = 0; i < type_count; ++i) RETURN_IF_ERROR(ReadTypeDescription());
  ASSIGN_OR_RETURN(uint64_t kind_count, body_.ArrayHeader());
  for (uint64_t i = 0; i < kind_count; ++i) {
    ASSIGN_OR_RETURN(std::string_view name, body_.Text());
    std::optional<ValueKind> kind = KindFromName(name);
    if (!kind) return body_.Fail(fmt::format("unknown value kind {}", name));
    // Order matters: the position in kinds_ is the index that dynamic values refer to.
    kinds_.push_back(*kind);
  }
  return Status::OK();
}

Status StreamReader::ReadTypeDescription() {
  ASSIGN_OR_RETURN(uint64_t parts, body_.ArrayHeader());
  if (parts != 2) return body_.Fail("malformed type description");
  StreamType type;
  ASSIGN_OR_RETURN(type.name, body_.Text());
  ASSIGN_OR_RETURN(uint64_t field_count, body_.ArrayHeader());
  for (uint64_t i = 0; i < field_count; ++i) {
    ASSIGN_OR_RETURN(uint64_t pair, body_.ArrayHeader());
    if (pair != 2) return body_.Fail("malformed field description");
    FieldSpec field;
    ASSIGN_OR_RETURN(field.name, body_.Text());
    ASSIGN_OR_RETURN(field.kind, body_.Text());
    type.fields.push_back(field);
  }
  types_.push_back(std::move(type));
  return Status::OK();
}

// Builds the map on first use and caches it in the type's entry. Stream fields a, x, b against
// known fields a, b, c give {0, -1, 1}: x is unknown, and c is absent from the map. The returned
// pointer refers into types_, which grows only while the header is read.
Result<const std::vector<int>*> StreamReader::FieldMap(const TypeSpec& type) {
  for (StreamType& st : types_) {
    if (st.name != type.name) continue;
    if (st.mapped) return &st.map;
    st.map.assign(st.fields.size(), -1);
    for (size_t i = 0; i < st.fields.size(); ++i) {
      for (size_t j = 0; j < type.fields.size(); ++j) {
        if (st.fields[i].name != type.fields[j].name) continue;
        // Kinds are compared as text, so even a change from "int32" to "int64" is refused rather
        // than converted.
        if (st.fields[i].kind != type.fields[j].kind) {
          return Error(body_.Fail(fmt::format("field {}.{} has kind {}, expected {}", type.name,
                                              type.fields[j].name, st.fields[i].kind,
                                              type.fields[j].kind)));
        }
        st.map[i] = static_cast<int>(j);
      }
    }
    // Set only once every field has matched; after a kind mismatch the next call builds the map
    // afresh.
    st.mapped = true;
    return &st.map;
  }
  return Error(body_.Fail(fmt::format("record type {} is not described", type.name)));
}

Result<Value> StreamReader::Any() {
  ASSIGN_OR_RETURN(uint64_t parts, body_.ArrayHeader());
  if (parts != 2) return Error(body_.Fail("malformed dynamic value"));
  ASSIGN_OR_RETURN(uint64_t index, body_.Uint());
  // Keeps the lookup below in bounds; with an empty kind table every index is refused.
  if (index >= kinds_.size()) return Error(body_.Fail("dynamic value names no kind"));
  return ReadPayload(body_, kinds_[index]);
}

// Meaningful only after the value has been read, as Open leaves the reader positioned in front of
// it.
Status StreamReader::Finish() const {
  if (!body_.AtEnd()) return body_.Fail("trailing bytes after the value");
  return Status::OK();
}

}  // namespace brenvik::storage::persistence
