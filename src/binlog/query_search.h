#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/status.h"

namespace brenvik::binlog {

// Whether the binary log in `dir` holds a query event whose text is `text`
// at or after byte `offset` of file number `file`, or in a later file,
// written while the replay's database (the last USE event of the same
// file) is `database`; with `database` empty any database will do. What a
// start asks of a statement that had set its files aside before its
// append (storage/memory/aside.h). Reads only the headers of the other
// events; stops at a file's torn or zero end. Fails only when a file
// cannot be read.
common::Result<bool> HoldsQueryFrom(const std::string& dir, uint64_t file, uint64_t offset,
                                    std::string_view database, std::string_view text);

}  // namespace brenvik::binlog
