#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

// Thin, testable wrappers over the file-system calls the server makes.
// Every function reports failures as Status values of kind kIo (or
// kNotFound where stated) whose message names the path and errno's text.
namespace brenvik::platform {

// Creates `path` and every missing parent with `mode`. OK if it exists.
common::Status MakeDirs(const std::string& path, unsigned mode = 0755);

// OK when a file can be created in the directory `dir`: creates a probe
// file there and removes it again. kIo naming the directory otherwise (it
// is missing, not a directory, read-only or full).
common::Status CheckWritableDir(const std::string& dir);

// True when `path` names an existing file or directory.
bool Exists(const std::string& path);

// Reads a whole file. kNotFound when it does not exist.
common::Result<std::string> ReadFile(const std::string& path);

// Replaces `path` with `contents` crash-safely: writes "<path>.tmp" with
// `mode`, fsyncs it, renames it over `path` and fsyncs the directory. After
// a crash either the old or the new contents are there, never a mix.
common::Status WriteFileAtomic(const std::string& path, std::string_view contents,
                               unsigned mode = 0644);

// Writes `contents` over `path` in place (created with `mode` when missing),
// without a sync: a file of that length already is only overwritten, so its
// size and blocks stay as they are and nothing but the bytes goes to the
// disk at the next write-back; one of another length is cut to it first.
// For small records whose loss or tearing their reader detects (a
// checksum): after a crash the old, the new or mixed bytes are there.
common::Status OverwriteFile(const std::string& path, std::string_view contents,
                             unsigned mode = 0644);

// fsyncs the directory `dir`, making renames and creations in it durable.
common::Status SyncDir(const std::string& dir);

// Renames `from` to `to` (same file system) and fsyncs `to`'s directory.
common::Status Rename(const std::string& from, const std::string& to);
// Renames `from` to `to` without syncing the directory: for a caller that
// moves several files and syncs their directory once afterwards.
common::Status RenameWithoutSync(const std::string& from, const std::string& to);

// Removes a file or a whole directory tree. OK if it does not exist.
common::Status RemoveAll(const std::string& path);

// Removes the file `path`; OK if it is not there. Fails with
// kCantDeleteFile "Error on delete of '<shown>' (Errcode: <n> "<text>")",
// `shown` being the path as a client may see it (below the data directory).
common::Status RemoveFile(const std::string& path, std::string_view shown);

// Lists the names (not paths) in `dir`, sorted; "." and ".." left out.
common::Result<std::vector<std::string>> ListDir(const std::string& dir);

// `a` joined with `b` by one "/"; `b` unchanged when absolute.
std::string JoinPath(std::string_view a, std::string_view b);

// The directory part of `path` ("." when it has none).
std::string DirName(std::string_view path);

// The absolute path of the running executable (from /proc/self/exe).
common::Result<std::string> ExecutablePath();

}  // namespace brenvik::platform
