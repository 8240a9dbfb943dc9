/*
 * Converts a table's index contents to one checksummed byte string and back. EncodeIndexFile
 * writes integers low byte first and puts a count or length before everything of variable size;
 * DecodeIndexFile reads the same fields in the same order through Reader, so a change to one must
 * be made in the other. The decoder checks the CRC before it interprets a field, and the magic and
 * version before the rest. After that it still checks counts, ordering and offsets, and the first
 * failure returns a kCorruption error instead of partial contents.
 */
#include "storage/memory/index_file.h"

#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "storage/memory/table_records.h"

namespace brenvik::storage::memory {
namespace {

using common::Error;
using common::ErrorKind;
using common::Result;

// magic, version, data length, digest, auto-increment, rows, sections
constexpr size_t kHeaderSize = 4 + 4 + 8 + 4 + 8 + 8 + 4;
constexpr size_t kTrailerSize = 4;

void PutU32(std::string* out, uint32_t v) {
  char b[4];
  // Shifting by 8 * i puts the lowest byte first whatever the host's byte order: 0x01020304
  // becomes 04 03 02 01.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (8 * i));
  out->append(b, 4);
}

void PutU64(std::string* out, uint64_t v) {
  char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(v >> (8 * i));
  out->append(b, 8);
}

void PutText(std::string* out, std::string_view text) {
  PutU32(out, static_cast<uint32_t>(text.size()));
  out->append(text);
}

common::Unexpected Bad(std::string what) {
  return Error(ErrorKind::kCorruption, fmt::format("index file: {}", what));
}

// Reads little-endian fields off the front of the bytes, refusing to run
// past their end.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  bool U32(uint32_t* v) {
    // The subtraction cannot wrap, because at_ only advances after a check that the bytes are
    // there and so never exceeds the size.
    if (bytes_.size() - at_ < 4) return false;
    uint32_t x = 0;
    for (int i = 0; i < 4; ++i) x |= static_cast<uint32_t>(static_cast<uint8_t>(bytes_[at_ + i])) << (8 * i);
    *v = x;
    at_ += 4;
    return true;
  }
  bool U64(uint64_t* v) {
    if (bytes_.size() - at_ < 8) return false;
    uint64_t x = 0;
    for (int i = 0; i < 8; ++i) x |= static_cast<uint64_t>(static_cast<uint8_t>(bytes_[at_ + i])) << (8 * i);
    *v = x;
    at_ += 8;
    return true;
  }
  bool Text(std::string* text) {
    uint32_t n = 0;
    // When the length reads but the text does not fit, at_ has already moved past the four length
    // bytes; callers give up on false rather than retry.
    if (!U32(&n) || bytes_.size() - at_ < n) return false;
    text->assign(bytes_.data() + at_, n);
    at_ += n;
    return true;
  }
  // Whether `count` items of at least `each` bytes can still follow: a
  // count read from a damaged file must not size an allocation.
  bool Room(uint64_t count, uint64_t each) const {
    // Dividing what is left, rather than multiplying count by each, keeps a huge count from
    // overflowing into a small product that would pass.
    return count <= (bytes_.size() - at_) / each;
  }
  bool done() const { return at_ == bytes_.size(); }
  size_t at() const { return at_; }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
};

}  // namespace

bool IndexFilesIgnored() {
  // Evaluated on the first call and kept for the life of the process, so changing the variable
  // later has no effect.
  static const bool ignored = [] {
    const char* v = std::getenv("BRENVIK_TEST_IGNORE_INDEX_FILES");
    return v != nullptr && std::string_view(v) == "1";
  }();
  return ignored;
}

std::string EncodeIndexFile(const IndexFileContents& c) {
  // This adds up to the exact output size, so the reserve covers all appends: 16 bytes per row or
  // journaled pair, and 8 for the journaled count. In a section, 8 is two text lengths and 16 is
  // two counts; an entry's 12 is its key length plus its id.
  size_t size = kHeaderSize + kTrailerSize + c.rows.size() * 16 + 8 + c.journaled.size() * 16;
  for (const IndexFileSection& s : c.indexes) {
    size += 8 + s.name.size() + s.definition.size() + 16 + s.left_out.size() * 8;
    for (const auto& [key, id] : s.entries) size += 12 + key.size();
  }
  std::string out;
  out.reserve(size);
  out.append(kIndexFileMagic);
  PutU32(&out, kIndexFileVersion);
  PutU64(&out, c.data_length);
  PutU32(&out, c.data_digest);
  PutU64(&out, static_cast<uint64_t>(c.next_auto_inc));
  PutU64(&out, c.rows.size());
  PutU32(&out, static_cast<uint32_t>(c.indexes.size()));
  for (const auto& [id, offset] : c.rows) {
    PutU64(&out, id);
    PutU64(&out, static_cast<uint64_t>(offset));
  }
  for (const IndexFileSection& s : c.indexes) {
    PutText(&out, s.name);
    PutText(&out, s.definition);
    PutU64(&out, s.left_out.size());
    for (uint64_t id : s.left_out) PutU64(&out, id);
    PutU64(&out, s.entries.size());
    for (const auto& [key, id] : s.entries) {
      PutText(&out, key);
      PutU64(&out, id);
    }
  }
  PutU64(&out, c.journaled.size());
  for (const auto& [txn, append] : c.journaled) {
    PutU64(&out, txn);
    PutU64(&out, append);
  }
  // The checksum is computed as an argument, before PutU32 appends to the string, so it covers
  // everything but itself.
  PutU32(&out, Crc32(out));
  return out;
}

Result<IndexFileContents> DecodeIndexFile(std::string_view bytes) {
  // Guarantees that the body length below does not underflow and that the trailer, magic and
  // version can be read without checking the results.
  if (bytes.size() < kHeaderSize + kTrailerSize) {
    return Bad(fmt::format("{} bytes, shorter than its header", bytes.size()));
  }
  const std::string_view body = bytes.substr(0, bytes.size() - kTrailerSize);
  uint32_t stored_crc = 0;
  {
    Reader trailer(bytes.substr(body.size()));
    (void)trailer.U32(&stored_crc);
  }
  if (Crc32(body) != stored_crc) return Bad("checksum mismatch");
  if (body.substr(0, kIndexFileMagic.size()) != kIndexFileMagic) return Bad("not an index file");
  Reader r(body.substr(kIndexFileMagic.size()));
  uint32_t version = 0;
  (void)r.U32(&version);
  if (version != kIndexFileVersion) return Bad(fmt::format("version {} is not known", version));
  IndexFileContents c;
  uint64_t auto_inc = 0;
  uint64_t rows = 0;
  uint32_t sections = 0;
  if (!r.U64(&c.data_length) || !r.U32(&c.data_digest) || !r.U64(&auto_inc) || !r.U64(&rows) ||
      !r.U32(&sections)) {
    return Bad("cut header");
  }
  c.next_auto_inc = static_cast<int64_t>(auto_inc);
  // Each row is exactly 16 bytes, so this one check bounds the reserve and lets the loop ignore
  // the results of its reads.
  if (!r.Room(rows, 16)) return Bad(fmt::format("{} rows do not fit the file", rows));
  c.rows.reserve(rows);
  for (uint64_t i = 0; i < rows; ++i) {
    uint64_t id = 0;
    uint64_t offset = 0;
    (void)r.U64(&id);
    (void)r.U64(&offset);
    // Ids must rise strictly; a repeated id is rejected too.
    if (!c.rows.empty() && c.rows.back().first >= id) {
      return Bad(fmt::format("row {} out of order", id));
    }
    // Compared while still unsigned. With a data_length of 0 no row is acceptable.
    if (offset >= c.data_length) {
      return Bad(fmt::format("row {} at offset {} past the covered length", id, offset));
    }
    c.rows.emplace_back(id, static_cast<int64_t>(offset));
  }
  // The smallest section takes 24 bytes: two empty texts at 4 each and two zero counts at 8 each.
  if (!r.Room(sections, 24)) return Bad(fmt::format("{} indexes do not fit the file", sections));
  c.indexes.resize(sections);
  for (IndexFileSection& s : c.indexes) {
    uint64_t n = 0;
    if (!r.Text(&s.name) || !r.Text(&s.definition) || !r.U64(&n) || !r.Room(n, 8)) {
      return Bad(fmt::format("cut index section at byte {}", r.at()));
    }
    s.left_out.resize(n);
    for (uint64_t& id : s.left_out) (void)r.U64(&id);
    // An entry takes at least 12 bytes, reached with an empty key. Keys vary in length, so unlike
    // the rows above, each entry's reads are still checked in the loop.
    if (!r.U64(&n) || !r.Room(n, 12)) {
      return Bad(fmt::format("cut entries of index {}", s.name));
    }
    s.entries.reserve(n);
    for (uint64_t i = 0; i < n; ++i) {
      std::string key;
      uint64_t id = 0;
      if (!r.Text(&key) || !r.U64(&id)) return Bad(fmt::format("cut entries of index {}", s.name));
      // The tree is built from them as they stand, which needs key order.
      if (!s.entries.empty() && key < s.entries.back().first) {
        return Bad(fmt::format("entries of index {} out of order", s.name));
      }
      s.entries.emplace_back(std::move(key), id);
    }
  }
  uint64_t journaled = 0;
  if (!r.U64(&journaled) || !r.Room(journaled, 16)) return Bad("cut journaled batches");
  c.journaled.resize(journaled);
  for (auto& [txn, append] : c.journaled) {
    (void)r.U64(&txn);
    (void)r.U64(&append);
  }
  // A matching checksum does not show that the counts account for every byte, so leftovers are
  // refused here.
  if (!r.done()) return Bad("bytes after the journaled batches");
  return c;
}

}  // namespace brenvik::storage::memory
