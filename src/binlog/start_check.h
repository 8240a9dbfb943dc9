#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"

// The binary log's newest file checked at start, before the log is opened
// (which cuts a torn tail off it): damage in it is reported, never taken for
// a torn end and cut, which would serve a shorter history than the tables
// hold (docs/formats/binlog.md, "Start-up check of the newest file").
namespace brenvik::binlog {

// The file beside the log's files that records the last checkpoint: a place
// in the log (a file number and an offset in it) up to which the log was on
// disk when the checkpoint was taken. Not a log file name (never listed,
// purged or replayed).
inline constexpr std::string_view kCheckpointRecordName = "brenvik.checkpoint";

struct CheckpointRecord {
  uint64_t file = 0;
  uint64_t offset = 0;
  bool operator==(const CheckpointRecord&) const = default;
};

// "BVCK", the file number and the offset (u64 little-endian each) and the
// CRC-32 of those 20 bytes: 24 bytes.
std::string EncodeCheckpointRecord(const CheckpointRecord& record);
// nullopt when `bytes` is not such a record.
std::optional<CheckpointRecord> DecodeCheckpointRecord(std::string_view bytes);

// Writes the record in `dir`: replaced atomically and synced when `sync`,
// else overwritten in place without a sync (a crash part way leaves no
// record, which only skips the check once).
common::Status WriteCheckpointRecord(const std::string& dir, const CheckpointRecord& record,
                                     bool sync);

// Checks the newest log file of `dir` (none there: nothing to check, unless
// the record names one). Fails with kCorruption, naming the file and the
// byte, when
//  - an xid event does not read (its payload is not 8 bytes), or a rows
//    event fails its CRC, and a later transaction follows it (one in the
//    last transaction is the append a crash stopped, cut as before);
//  - the events stop reading (a header of no known type, a length running
//    past the end of the file) while whole events follow further on: not
//    the torn end a crash leaves;
//  - the file is shorter than the offset the checkpoint record names in
//    it, or a transaction before that offset is not whole, or the record
//    names a file that is gone while no later one exists.
common::Status CheckNewestFile(const std::string& dir);

}  // namespace brenvik::binlog
