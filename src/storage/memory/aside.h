#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace brenvik::storage::memory {

// The directory below the data directory that holds the files statements
// set aside until their binary-log write decides their fate
// (docs/formats/table-files.md, "Set aside").
inline constexpr std::string_view kAsideDirName = "#aside";

// Where the binary log stood before a statement's append, and what its
// event there reads: the statement's text as a query event, written after
// a USE of `database` (empty: no current database, any context).
struct AsideMark {
  uint64_t log_file = 0;
  int64_t log_offset = 0;
  std::string database;
  std::string text;
};

// What a statement that destroys files (DROP TABLE, DROP DATABASE,
// TRUNCATE) keeps until its binary-log write is known: "not in the log"
// means "not done". The statement moves the files it destroys into the
// unit (a rename each, never a copy), then the executor marks the unit
// with the log's position and appends; a written statement has the unit
// finished (the files go), a failed one has it put back (the files return
// to their places, then the statement's in-memory steps are undone).
//
// The unit's directory, <data_dir>/#aside/<id>, is made at the first move
// with a record saying where each file came from; the record is rewritten
// (crash-safely) before every change of it, so a start can settle a unit a
// crash left (SettleAsideUnits). Not thread-safe: one statement owns it.
class AsideUnit {
 public:
  explicit AsideUnit(std::string data_dir);
  AsideUnit(const AsideUnit&) = delete;
  AsideUnit& operator=(const AsideUnit&) = delete;
  // A unit neither finished nor put back is put back.
  ~AsideUnit();

  // Moves the files or directories `paths` (below the data directory)
  // into the unit, those that exist; one record write and one directory
  // sync for all. On failure the ones moved are moved back and the error
  // returned.
  [[nodiscard]] common::Status MoveAside(const std::vector<std::string>& paths);
  // Names paths the statement makes in place of ones it set aside (the
  // new files of a truncated table): a put back removes them first.
  [[nodiscard]] common::Status NoteMade(const std::vector<std::string>& paths);
  // Steps run by PutBack after the files are back (newest first), and by
  // Finish after they are gone (in order).
  void OnPutBack(std::function<void()> step);
  void OnFinish(std::function<void()> step);

  // Whether anything was set aside (or a step registered).
  bool empty() const { return moves_.empty() && made_.empty() && put_back_.empty() &&
                              finish_.empty(); }

  // Where the mark comes from: asked when the record is first written,
  // so that the usual statement needs no second write of it before its
  // append (a position taken earlier only makes a start look further).
  void SetMarkSource(std::function<AsideMark()> source) { mark_source_ = std::move(source); }
  // Records where the log stands before the statement's append (written
  // again only when it differs from what the record holds: a statement
  // that is logged in another form, as a partial DROP). Without a mark a
  // start puts the unit back; with one it looks for the event.
  [[nodiscard]] common::Status Mark(AsideMark mark);
  // The log holds the statement: the set-aside files go.
  void Finish();
  // The log lacks it: the made paths go, the set-aside files come back,
  // then the put-back steps run. The first failure is returned (after
  // trying every file).
  common::Status PutBack();

  const std::string& directory() const { return dir_; }

 private:
  common::Status WriteRecord() const;
  common::Status EnsureDirectory();

  std::string data_dir_;
  std::string dir_;  // empty until the first move
  std::optional<AsideMark> mark_;
  std::function<AsideMark()> mark_source_;
  std::vector<std::string> moves_;  // relative to data_dir_; the k-th is file "<k>" in dir_
  std::vector<std::string> made_;   // relative to data_dir_
  std::vector<std::function<void()>> put_back_;
  std::vector<std::function<void()>> finish_;
  bool settled_ = false;
};

// The contents of a unit's record file (docs/formats/table-files.md).
struct AsideRecord {
  std::optional<AsideMark> mark;
  std::vector<std::string> moves;  // relative to the data directory
  std::vector<std::string> made;
};
std::string EncodeAsideRecord(const AsideRecord& record);
std::optional<AsideRecord> DecodeAsideRecord(std::string_view text);

// Whether the binary log holds a marked unit's statement; an error when
// that cannot be told (the log does not read).
using AsideLogCheck = std::function<common::Result<bool>(const AsideMark&)>;

// Start-up, before any table is opened: settles every unit a crash left
// below `data_dir`. A unit whose record is missing or unmarked, or whose
// statement `in_log` does not find, is put back (its made paths removed,
// its files moved back); one whose statement is in the log is finished
// (its files removed). A unit `in_log` cannot judge is left for the next
// start, and so is its database's directory as it is. Problems are
// logged; the first is returned.
common::Status SettleAsideUnits(const std::string& data_dir, const AsideLogCheck& in_log);

// The paths of every file table `table` of `db` can have below
// `data_dir` (its data, log, index and schema files, and their temporary
// forms), whether or not they exist.
common::Result<std::vector<std::string>> TableFilePaths(const std::string& data_dir,
                                                        std::string_view db,
                                                        std::string_view table);

}  // namespace brenvik::storage::memory
