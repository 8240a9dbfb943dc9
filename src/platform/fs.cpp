/*
 * Wraps POSIX and std::filesystem calls so that failures come back as a Status naming the path.
 * Replacing a file durably goes through WriteFileAtomic, which writes and syncs a temporary file,
 * then Rename, which moves it into place and syncs the directory. OverwriteFile and
 * RenameWithoutSync do no syncing, so a caller that needs their effect to survive a crash has to
 * sync separately.
 */
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

namespace brenvik::platform {
namespace {

using common::Error;
using common::ErrorKind;
using common::Status;

// Takes the error number as an argument because a later call, such as close, may change errno. A
// missing path gets its own kind, so callers can tell it from other failures.
Status ErrnoStatus(std::string_view what, const std::string& path, int err) {
  ErrorKind kind = err == ENOENT ? ErrorKind::kNotFound
                   : err == ENOSPC ? ErrorKind::kDiskFull
                                   : ErrorKind::kIo;
  return Status(kind, fmt::format("{} {}: {}", what, path, std::strerror(err)));
}

// A write may take fewer bytes than asked: if 4 of 10 go out, the next round sends the remaining 6
// from offset 4.
Status WriteAll(int fd, std::string_view data, const std::string& path) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoStatus("write", path, errno);
    }
    off += static_cast<size_t>(n);
  }
  return Status::OK();
}

}  // namespace

Status MakeDirs(const std::string& path, unsigned mode) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return Status(ErrorKind::kIo, fmt::format("mkdir {}: {}", path, ec.message()));
  ::chmod(path.c_str(), mode);  // best effort: keep an existing dir's mode if we cannot
  return Status::OK();
}

// Creates a real file instead of reading permission bits, so a read-only file system is noticed
// too. The process id keeps processes that check the same directory apart.
Status CheckWritableDir(const std::string& dir) {
  const std::string probe = JoinPath(dir, fmt::format(".write-check-{}", ::getpid()));
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    ::unlink(probe.c_str());  // left by an earlier process of the same id
    fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  }
  if (fd < 0) return ErrnoStatus("cannot write in directory", dir, errno);
  ::close(fd);
  ::unlink(probe.c_str());
  return Status::OK();
}

// Any failure of stat counts as absence, including a symbolic link whose target is gone or a
// parent that may not be searched.
bool Exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

common::Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error(ErrnoStatus("open", path, errno));
  std::string out;
  // Room for the whole file at once: a large file (a table's index file)
  // is not copied again each time the string grows.
  struct stat st;
  // The size only reserves room. Reading goes on until read returns 0, so a file that grows, or
  // one under /proc that reports size 0, is still read to its end.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Error(ErrnoStatus("read", path, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Status SyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ErrnoStatus("open directory", dir, errno);
  // Syncing a file does not make its directory entry durable; a created or renamed name needs this
  // sync of the directory.
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return ErrnoStatus("fsync directory", dir, err);
  return Status::OK();
}

// Readers see either the old contents or the new, since rename swaps the name in one step. The
// temporary file sits beside the target because rename cannot cross file systems. Its name is
// fixed, so writers of the same path must take turns.
Status WriteFileAtomic(const std::string& path, std::string_view contents, unsigned mode) {
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return ErrnoStatus("create", tmp, errno);
  ::fchmod(fd, mode);  // O_CREAT's mode does not apply to an existing tmp file
  Status st = WriteAll(fd, contents, tmp);
  // The contents must reach the disk before the rename; otherwise a crash could leave the final
  // name on a file whose data was never written.
  if (st.ok() && ::fsync(fd) != 0) st = ErrnoStatus("fsync", tmp, errno);
  ::close(fd);
  if (!st.ok()) {
    ::unlink(tmp.c_str());
    return st;
  }
  return Rename(tmp, path);
}

// Rewrites the file in place, without a temporary copy. An error or crash part-way can leave old
// and new bytes mixed, so it suits only contents whose reader can cope with that. When the length
// already matches, the file is not resized.
Status OverwriteFile(const std::string& path, std::string_view contents, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return ErrnoStatus("open", path, errno);
  struct stat st {};
  Status status;
  if (::fstat(fd, &st) != 0) {
    status = ErrnoStatus("stat", path, errno);
  } else if (static_cast<uint64_t>(st.st_size) != contents.size() &&
             ::ftruncate(fd, static_cast<off_t>(contents.size())) != 0) {
    status = ErrnoStatus("truncate", path, errno);
  }
  size_t off = 0;
  while (status.ok() && off < contents.size()) {
    ssize_t n = ::pwrite(fd, contents.data() + off, contents.size() - off, static_cast<off_t>(off));
    if (n < 0) {
      if (errno == EINTR) continue;
      status = ErrnoStatus("write", path, errno);
      break;
    }
    off += static_cast<size_t>(n);
  }
  ::close(fd);
  return status;
}

Status Rename(const std::string& from, const std::string& to) {
  RETURN_IF_ERROR(RenameWithoutSync(from, to));
  // If this sync fails the rename has already happened, so an error here does not mean that `from`
  // still exists.
  return SyncDir(DirName(to));
}

Status RenameWithoutSync(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return ErrnoStatus("rename", from, errno);
  return Status::OK();
}

// A path that does not exist is a success. After an error, part of the tree may already be gone.
Status RemoveAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return Status(ErrorKind::kIo, fmt::format("remove {}: {}", path, ec.message()));
  return Status::OK();
}

// A file that is already gone counts as deleted, so a repeated call succeeds. The message names
// `shown` in place of the real path.
Status RemoveFile(const std::string& path, std::string_view shown) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return Status::OK();
  const int err = errno;
  return Status(ErrorKind::kCantDeleteFile,
                fmt::format("Error on delete of '{}' (Errcode: {} \"{}\")", shown, err,
                            std::strerror(err)));
}

common::Result<std::vector<std::string>> ListDir(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Error(ErrnoStatus("open directory", dir, errno));
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(d);
  // readdir promises no order; sorting gives callers the same sequence each time.
  std::sort(names.begin(), names.end());
  return names;
}

// An absolute `b` replaces `a`: "/data" with "/x" gives "/x", while "/data" or "/data/" with "x"
// gives "/data/x".
std::string JoinPath(std::string_view a, std::string_view b) {
  if (!b.empty() && b.front() == '/') return std::string(b);
  if (a.empty()) return std::string(b);
  std::string out(a);
  if (out.back() != '/') out.push_back('/');
  out.append(b);
  return out;
}

// "db/t" gives "db", "/t" gives "/", and a bare "t" gives ".", so Rename has a directory to sync
// even for a plain file name.
std::string DirName(std::string_view path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

common::Result<std::string> ExecutablePath() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return Error(ErrnoStatus("readlink", "/proc/self/exe", errno));
  // readlink adds no terminating NUL, so the string is built from the returned length.
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace brenvik::platform
