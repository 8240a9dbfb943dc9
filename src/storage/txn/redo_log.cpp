/*
 * Collects row changes as little-endian bytes while they are applied, frames them into one
 * checksummed payload, and parses such a payload back. AddAppend encodes at once into a single
 * buffer and names tables by their position in a list; Encode puts that list and the change count
 * before the buffer and a CRC-32 after it. DecodeRedo reads the same layout, so the two must
 * change together. A per-thread pointer, set for a scope by RedoCapture, tells which log is
 * active.
 */
#include "storage/txn/redo_log.h"

#include <zlib.h>

#include <fmt/format.h>

namespace brenvik::storage::txn {
namespace {

using common::Error;
using common::ErrorKind;

// These values are part of the payload, so changing one makes DecodeRedo refuse or misread
// payloads already written.
constexpr uint8_t kOpWrite = 1;
constexpr uint8_t kOpDelete = 3;

void PutLe(std::string* out, uint64_t v, int bytes) {
  // Lowest byte first: 0x0102 in 2 bytes becomes 02 01. Higher bits that do not fit are dropped
  // silently.
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void PutText(std::string* out, std::string_view text) {
  PutLe(out, text.size(), 4);
  out->append(text);
}

uint32_t Crc(std::string_view bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Reads little-endian fields off the front of a payload.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  bool Le(uint64_t* v, int n) {
    // On a short read neither the value nor the position changes.
    if (bytes_.size() < static_cast<size_t>(n)) return false;
    *v = 0;
    // Goes from the last byte to the first, so 02 01 yields 0x01 and then 0x0102.
    for (int i = n; i-- > 0;) *v = *v << 8 | static_cast<uint8_t>(bytes_[static_cast<size_t>(i)]);
    bytes_.remove_prefix(static_cast<size_t>(n));
    return true;
  }
  bool Text(std::string* out) {
    uint64_t n = 0;
    // The length is checked against what is left before anything is copied, so a damaged one
    // cannot cause a large allocation.
    if (!Le(&n, 4) || bytes_.size() < n) return false;
    out->assign(bytes_.substr(0, n));
    bytes_.remove_prefix(n);
    return true;
  }
  bool empty() const { return bytes_.empty(); }

 private:
  std::string_view bytes_;
};

thread_local RedoLog* current_redo = nullptr;

}  // namespace

void RedoLog::AddAppend(std::string_view db, std::string_view table, uint64_t at, uint64_t end,
                        std::span<const Op> ops) {
  platform::MutexLock lock(mu_);
  if (abandoned_) return;
  size_t index = 0;
  // The position found is written into each change, so entries must keep their order while the log
  // is in use.
  while (index < tables_.size() && (tables_[index].db != db || tables_[index].table != table)) {
    ++index;
  }
  if (index == tables_.size()) tables_.push_back({std::string(db), std::string(table)});
  // Overwritten by each append, so only the table's last one remains.
  tables_[index].last_at = at;
  tables_[index].last_end = end;
  for (const Op& op : ops) {
    PutLe(&changes_, index, 4);
    changes_.push_back(static_cast<char>(op.write ? kOpWrite : kOpDelete));
    PutLe(&changes_, op.row_id, 8);
    if (op.write) PutText(&changes_, op.payload);
    ++change_count_;
  }
  // Tested after encoding, so the buffer may pass the limit by one append before it is dropped.
  if (changes_.size() > kMaxRedoBytes) {
    abandoned_ = true;
    // Swapping with an empty string gives the memory back, which clear() need not do.
    std::string().swap(changes_);
    tables_.clear();
  }
}

void RedoLog::Abandon() {
  platform::MutexLock lock(mu_);
  abandoned_ = true;
  std::string().swap(changes_);
  tables_.clear();
}

bool RedoLog::complete() const {
  platform::MutexLock lock(mu_);
  return !abandoned_ && change_count_ > 0;
}

std::string RedoLog::Encode() const {
  platform::MutexLock lock(mu_);
  std::string out;
  // The 12 bytes are the table count, the change count and the checksum; 64 per table is only an
  // estimate.
  out.reserve(changes_.size() + 64 * tables_.size() + 12);
  PutLe(&out, tables_.size(), 4);
  for (const TableEntry& t : tables_) {
    PutText(&out, t.db);
    PutText(&out, t.table);
    PutLe(&out, t.last_at, 8);
    PutLe(&out, t.last_end, 8);
  }
  PutLe(&out, change_count_, 4);
  out += changes_;
  // The checksum is computed before PutLe appends, so it covers everything but itself.
  PutLe(&out, Crc(out), 4);
  return out;
}

common::Result<RedoRecord> DecodeRedo(std::string_view payload) {
  auto bad = [](std::string_view why) {
    return Error(ErrorKind::kCorruption, fmt::format("rows event is damaged: {}", why));
  };
  // 12 bytes is a payload with no tables and no changes. The test also keeps size() - 4 from
  // wrapping around.
  if (payload.size() < 12) return bad("too short");
  const std::string_view body = payload.substr(0, payload.size() - 4);
  uint64_t crc = 0;
  Reader tail(payload.substr(payload.size() - 4));
  (void)tail.Le(&crc, 4);
  if (Crc(body) != crc) return bad("its checksum does not match");
  Reader in(body);
  RedoRecord out;
  uint64_t tables = 0;
  if (!in.Le(&tables, 4)) return bad("cut short");
  // The count is not used to reserve memory. Each table takes at least 24 bytes, so an excessive
  // count soon fails a read.
  for (uint64_t i = 0; i < tables; ++i) {
    RedoRecord::Table t;
    if (!in.Text(&t.db) || !in.Text(&t.table) || !in.Le(&t.last_at, 8) || !in.Le(&t.last_end, 8)) {
      return bad("cut short in its tables");
    }
    out.tables.push_back(std::move(t));
  }
  uint64_t changes = 0;
  if (!in.Le(&changes, 4)) return bad("cut short");
  for (uint64_t i = 0; i < changes; ++i) {
    RedoRecord::Change c;
    uint64_t table = 0, op = 0;
    if (!in.Le(&table, 4) || !in.Le(&op, 1) || !in.Le(&c.row_id, 8)) return bad("cut short");
    // Checked here so that users of the record can index tables directly.
    if (table >= out.tables.size()) return bad("a change names no listed table");
    if (op != kOpWrite && op != kOpDelete) return bad("unknown operation");
    c.table = static_cast<uint32_t>(table);
    c.write = op == kOpWrite;
    if (c.write && !in.Text(&c.payload)) return bad("cut short in a row image");
    out.changes.push_back(std::move(c));
  }
  if (!in.empty()) return bad("bytes left over");
  return out;
}

RedoLog* CurrentRedo() { return current_redo; }

// The previous pointer is saved before it is replaced, so captures nest: an inner scope given null
// pauses recording, and its end restores the outer log. Both ends must run on the same thread.
RedoCapture::RedoCapture(RedoLog* log) : saved_(current_redo) { current_redo = log; }

RedoCapture::~RedoCapture() { current_redo = saved_; }

}  // namespace brenvik::storage::txn
