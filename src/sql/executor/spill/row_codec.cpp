/*
 * Turns stored values, expression values and result cells into bytes and back. The writer appends
 * to one caller-owned string; the reader consumes a view from its front. Nothing in the bytes says
 * which family of value comes next, so reads must be called in the order of the writes. Lists are
 * a count followed by their elements. The first failed read clears ok_, which Take checks, so
 * every read after it fails too.
 */
#include "sql/executor/spill/row_codec.h"

#include <cstring>
#include <type_traits>
#include <variant>

namespace brenvik::sql::executor::spill {

namespace pv = storage::persistence;

namespace {

// Copies the value's memory as it stands, in the machine's own byte order and without a width, so
// the reader must take back a type of the same size.
template <typename T>
void PutFixed(std::string& out, T v) {
  char bits[sizeof(T)];
  std::memcpy(bits, &v, sizeof(T));
  out.append(bits, sizeof(T));
}

// A record's element counts are never near this; more means damage.
constexpr uint64_t kMaxCount = uint64_t{1} << 32;

}  // namespace

void RecordWriter::U64(uint64_t v) { PutFixed(out_, v); }

// Seven bits go out per byte, lowest first, with the high bit set while more follow: 300 becomes
// 0xAC 0x02.
void RecordWriter::Length(uint64_t n) {
  while (n >= 0x80) {
    out_.push_back(static_cast<char>((n & 0x7F) | 0x80));
    n >>= 7;
  }
  out_.push_back(static_cast<char>(n));
}

void RecordWriter::Bytes(std::string_view s) {
  Length(s.size());
  out_.append(s);
}

void RecordWriter::Stored(const pv::Value& v) {
  // The tag is the alternative's position in the variant; ReadAlternative picks the type back by
  // the same position.
  out_.push_back(static_cast<char>(v.index()));
  std::visit(
      [this](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
        } else if constexpr (std::is_same_v<T, std::string>) {
          Bytes(x);
        } else if constexpr (std::is_same_v<T, pv::Bytes>) {
          Bytes(x.data);
        } else if constexpr (std::is_same_v<T, pv::DecimalCell>) {
          Bytes(x.text);
        } else {
          // Any alternative not named above lands here and is copied bit by bit, so it must be
          // trivially copyable and own no memory.
          PutFixed(out_, x);
        }
      },
      v);
}

void RecordWriter::Stored(const std::vector<pv::Value>& row) {
  Length(row.size());
  for (const pv::Value& v : row) Stored(v);
}

void RecordWriter::Expr(const expr::Value& v) {
  const expr::ValueType type = v.type();
  out_.push_back(static_cast<char>(type));
  switch (type) {
    case expr::ValueType::kNull:
      return;
    case expr::ValueType::kInt:
    case expr::ValueType::kUint:
    case expr::ValueType::kBool:
      // The reader takes all three back as an int64_t; the tag alone tells them apart.
      PutFixed(out_, v.int_value());
      return;
    case expr::ValueType::kFloat:
      PutFixed(out_, v.float_value());
      out_.push_back(static_cast<char>(v.scale()));
      return;
    case expr::ValueType::kString:
      out_.push_back(v.is_hex() ? '\1' : '\0');
      Bytes(v.string_value());
      return;
    case expr::ValueType::kDecimal:
      out_.push_back(static_cast<char>(v.scale()));
      Bytes(v.string_value());
      return;
  }
}

void RecordWriter::Expr(const std::vector<expr::Value>& values) {
  Length(values.size());
  for (const expr::Value& v : values) Expr(v);
}

void RecordWriter::Cell(const Value& cell) {
  // The kind takes the low seven bits and null the high one, so a null of kind 2 is the single
  // byte 0x82.
  out_.push_back(static_cast<char>(static_cast<uint8_t>(cell.kind) | (cell.is_null ? 0x80 : 0)));
  if (!cell.is_null) Bytes(cell.data);
}

void RecordWriter::Cells(const Row& row) {
  Length(row.size());
  for (const Value& c : row) Cell(c);
}

// On a short record nothing is consumed and the target stays as it was.
bool RecordReader::Take(void* bits, size_t n) {
  if (!ok_ || in_.size() < n) return ok_ = false;
  std::memcpy(bits, in_.data(), n);
  in_.remove_prefix(n);
  return true;
}

bool RecordReader::U64(uint64_t& v) { return Take(&v, sizeof v); }

bool RecordReader::Length(uint64_t& n) {
  n = 0;
  // Shifts 0 to 63 allow ten bytes, enough for 64 bits; a tenth byte that still announces another
  // fails the read.
  for (int shift = 0; shift <= 63; shift += 7) {
    uint8_t byte = 0;
    if (!Take(&byte, 1)) return false;
    n |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return ok_ = false;
}

bool RecordReader::Bytes(std::string& s) {
  uint64_t n = 0;
  // Checked before the copy, so a damaged length can neither read past the record nor ask for a
  // huge string.
  if (!Length(n) || n > in_.size()) return ok_ = false;
  s.assign(in_.data(), static_cast<size_t>(n));
  in_.remove_prefix(static_cast<size_t>(n));
  return true;
}

namespace {

// Turns the run-time index into a compile-time type by trying I = 0, 1, 2 and so on; an index past
// the last alternative ends in the false branch.
template <size_t I>
bool ReadAlternative(RecordReader& r, size_t index, pv::Value& v,
                     bool (*fixed)(RecordReader&, void*, size_t)) {
  if constexpr (I < std::variant_size_v<pv::Value>) {
    if (index != I) return ReadAlternative<I + 1>(r, index, v, fixed);
    using T = std::variant_alternative_t<I, pv::Value>;
    if constexpr (std::is_same_v<T, std::monostate>) {
      v = std::monostate{};
      return true;
    } else if constexpr (std::is_same_v<T, std::string>) {
      std::string s;
      if (!r.Bytes(s)) return false;
      v = std::move(s);
      return true;
    } else if constexpr (std::is_same_v<T, pv::Bytes>) {
      pv::Bytes b;
      if (!r.Bytes(b.data)) return false;
      v = std::move(b);
      return true;
    } else if constexpr (std::is_same_v<T, pv::DecimalCell>) {
      pv::DecimalCell d;
      if (!r.Bytes(d.text)) return false;
      v = std::move(d);
      return true;
    } else {
      T x{};
      if (!fixed(r, &x, sizeof x)) return false;
      v = x;
      return true;
    }
  } else {
    return false;
  }
}

}  // namespace

bool RecordReader::Stored(pv::Value& v) {
  uint8_t index = 0;
  if (!Take(&index, 1)) return false;
  // Take is private, but a lambda written inside a member may call it; the plus below makes it the
  // plain function pointer ReadAlternative expects.
  auto fixed = [](RecordReader& r, void* bits, size_t n) { return r.Take(bits, n); };
  // An unknown index fails without Take noticing, so ok_ is cleared here.
  if (!ReadAlternative<0>(*this, index, v, +fixed)) return ok_ = false;
  return true;
}

bool RecordReader::Stored(std::vector<pv::Value>& row) {
  uint64_t n = 0;
  // Each element takes at least its tag byte, so a count above the bytes left is damage, caught
  // before resize allocates for it.
  if (!Length(n) || n > kMaxCount || n > in_.size()) return ok_ = false;
  row.resize(static_cast<size_t>(n));
  for (pv::Value& v : row) {
    if (!Stored(v)) return false;
  }
  return true;
}

bool RecordReader::Expr(expr::Value& v) {
  uint8_t type = 0;
  if (!Take(&type, 1)) return false;
  switch (static_cast<expr::ValueType>(type)) {
    case expr::ValueType::kNull:
      v = expr::Value();
      return true;
    case expr::ValueType::kInt:
    case expr::ValueType::kUint:
    case expr::ValueType::kBool: {
      int64_t i = 0;
      if (!Take(&i, sizeof i)) return false;
      const auto t = static_cast<expr::ValueType>(type);
      // A kUint with all bits set is read as -1 and cast back to 18446744073709551615.
      v = t == expr::ValueType::kBool  ? expr::Value::Bool(i != 0)
          : t == expr::ValueType::kInt ? expr::Value::Int(i)
                                       : expr::Value::Uint(static_cast<uint64_t>(i));
      return true;
    }
    case expr::ValueType::kFloat: {
      double d = 0;
      int8_t scale = -1;
      if (!Take(&d, sizeof d) || !Take(&scale, 1)) return false;
      // A negative scale marks a float without one.
      v = scale < 0 ? expr::Value::Float(d) : expr::Value::Scaled(d, scale);
      return true;
    }
    case expr::ValueType::kString: {
      uint8_t hex = 0;
      std::string s;
      if (!Take(&hex, 1) || !Bytes(s)) return false;
      v = hex != 0 ? expr::Value::HexString(std::move(s)) : expr::Value::String(std::move(s));
      return true;
    }
    case expr::ValueType::kDecimal: {
      int8_t scale = 0;
      std::string s;
      if (!Take(&scale, 1) || !Bytes(s)) return false;
      v = expr::Value::Decimal(std::move(s), scale);
      return true;
    }
  }
  // Reached when the tag matches no case.
  return ok_ = false;
}

bool RecordReader::Expr(std::vector<expr::Value>& values) {
  uint64_t n = 0;
  if (!Length(n) || n > kMaxCount || n > in_.size()) return ok_ = false;
  values.resize(static_cast<size_t>(n));
  for (expr::Value& v : values) {
    if (!Expr(v)) return false;
  }
  return true;
}

bool RecordReader::Cell(Value& cell) {
  uint8_t tag = 0;
  if (!Take(&tag, 1)) return false;
  // Tested before the cast; a kind placed after kDecimal would be refused until this bound moves.
  if ((tag & 0x7F) > static_cast<uint8_t>(CellKind::kDecimal)) return ok_ = false;
  cell.kind = static_cast<CellKind>(tag & 0x7F);
  cell.is_null = (tag & 0x80) != 0;
  if (cell.is_null) {
    // The record holds no text for a null, so whatever data the cell had when written is replaced
    // by this.
    cell.data = "NULL";
    return true;
  }
  return Bytes(cell.data);
}

bool RecordReader::Cells(Row& row) {
  uint64_t n = 0;
  if (!Length(n) || n > kMaxCount || n > in_.size()) return ok_ = false;
  row.resize(static_cast<size_t>(n));
  for (Value& c : row) {
    if (!Cell(c)) return false;
  }
  return true;
}

}  // namespace brenvik::sql::executor::spill
