#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/status.h"

// A table's index file, <table>.keys beside its data file
// (docs/formats/index-files.md): the entries of every index of the table
// (the primary key's included) as they stood over a set of rows, each row
// named by its id and the data-file offset of the version the entries were
// taken from. Start-up loads it instead of decoding every row; the entries
// of a row whose offset has moved since (updated, deleted, rolled back) are
// dropped and the row read again, so the file never has to be exact, only
// true of the versions it names.
//
// Stateless and thread-safe.
namespace brenvik::storage::memory {

inline constexpr std::string_view kIndexKeysSuffix = ".keys";
inline constexpr std::string_view kIndexFileMagic = "BVIX";
inline constexpr uint32_t kIndexFileVersion = 1;
// The data-file bytes the header's digest covers, ending at the covered
// length.
inline constexpr uint64_t kIndexFileDigestSpan = 4096;

struct IndexFileSection {
  std::string name;
  // What the keys were made by (IndexDefinitionText): a section whose
  // index has since been defined otherwise is no use.
  std::string definition;
  // The rows counted as left out of the index (Index::LeavesOut).
  std::vector<uint64_t> left_out;
  // (key, row id) in the index's order (by key; equal keys in the order
  // the tree keeps them).
  std::vector<std::pair<std::string, uint64_t>> entries;
};

struct IndexFileContents {
  // The data file's length when the rows were noted: every row's record
  // lies before it, and bytes before it never change while the file is not
  // rewritten.
  uint64_t data_length = 0;
  // CRC-32 of the data file's last kIndexFileDigestSpan bytes before
  // data_length (fewer when the file was shorter): a data file rewritten
  // since (compaction, truncation) is told from the one the file covers.
  uint32_t data_digest = 0;
  // The table's auto-increment counter, taken after data_length: past
  // every value the records before data_length hold.
  int64_t next_auto_inc = 1;
  // (row id, data-file offset) of every row covered, ascending by id.
  std::vector<std::pair<uint64_t, int64_t>> rows;
  std::vector<IndexFileSection> indexes;
  // The undo-journal append every journaled batch marker before
  // data_length names (txn, append), in file order: start-up's check of the
  // journal then walks only the data file's bytes after data_length.
  std::vector<std::pair<uint64_t, uint64_t>> journaled;
};

// Whether index files are ignored at open (the indexes then always built
// from the rows): set by the environment variable
// BRENVIK_TEST_IGNORE_INDEX_FILES=1, for tests that compare a start from
// the files with one that rebuilt.
bool IndexFilesIgnored();

// The file's bytes: header, rows, sections, and a trailing CRC-32 of
// everything before it.
std::string EncodeIndexFile(const IndexFileContents& contents);

// Decodes a whole file. kCorruption when the trailer's CRC does not match,
// the magic or version is not this one's, a length runs past the end, rows
// are not in ascending id order, a section's entries are not in key order,
// or bytes are left over: such a file is never trusted.
common::Result<IndexFileContents> DecodeIndexFile(std::string_view bytes);

}  // namespace brenvik::storage::memory
