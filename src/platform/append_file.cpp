#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace brenvik::platform {
namespace {

using common::ErrorKind;
using common::Status;

Status Errno(std::string_view what, const std::string& path, int err) {
  ErrorKind kind = err == ENOSPC ? ErrorKind::kDiskFull : ErrorKind::kIo;
  return Status(kind, fmt::format("{} {}: {}", what, path, std::strerror(err)));
}

}  // namespace

common::Result<AppendFile> AppendFile::Open(const std::string& path, unsigned mode) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, mode);
  if (fd < 0) return common::Error(Errno("open", path, errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return common::Error(Errno("stat", path, err));
  }
  return AppendFile(fd, path, static_cast<uint64_t>(st.st_size));
}

AppendFile::AppendFile(AppendFile&& other) noexcept
    : fd_(other.fd_),
      path_(std::move(other.path_)),
      size_(other.size_),
      on_disk_(other.on_disk_),
      zero_chunk_(other.zero_chunk_) {
  other.fd_ = -1;
}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    CloseFd();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    size_ = other.size_;
    on_disk_ = other.on_disk_;
    zero_chunk_ = other.zero_chunk_;
    other.fd_ = -1;
  }
  return *this;
}

AppendFile::~AppendFile() { CloseFd(); }

void AppendFile::CloseFd() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status AppendFile::Append(std::string_view data) {
  if (zero_chunk_ > 0) {
    if (size_ + data.size() > on_disk_) {
      // Without room for the zeros (a full disk) the append alone may still
      // fit: it then grows the file as a plain append does.
      (void)ExtendWithZeros(size_ + data.size());
    }
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::pwrite(fd_, data.data() + off, data.size() - off,
                           static_cast<off_t>(size_ + off));
      if (n < 0) {
        if (errno == EINTR) continue;
        int err = errno;
        size_ += off;
        on_disk_ = std::max(on_disk_, size_);
        return Errno("append to", path_, err);
      }
      off += static_cast<size_t>(n);
    }
    size_ += off;
    on_disk_ = std::max(on_disk_, size_);
    return Status::OK();
  }
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd_, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      size_ += off;
      on_disk_ = size_;
      return Errno("append to", path_, err);
    }
    off += static_cast<size_t>(n);
  }
  size_ += off;
  on_disk_ = size_;
  return Status::OK();
}

Status AppendFile::KeepZerosAhead(uint64_t chunk) {
  // Writes go to explicit offsets from now on: O_APPEND would send them to
  // the end of the zeros.
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_APPEND) != 0) {
    return Errno("set the write mode of", path_, errno);
  }
  zero_chunk_ = chunk;
  return Status::OK();
}

Status AppendFile::ExtendWithZeros(uint64_t end) {
  const uint64_t target = (end + zero_chunk_ - 1) / zero_chunk_ * zero_chunk_;
  static const std::string kZeros(64 << 10, '\0');
  uint64_t at = on_disk_;
  while (at < target) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kZeros.size(), target - at));
    ssize_t w = ::pwrite(fd_, kZeros.data(), n, static_cast<off_t>(at));
    if (w < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      // What was written of the zeros stays: it holds nothing but zeros.
      if (at > on_disk_) on_disk_ = at;
      return Errno("extend", path_, err);
    }
    at += static_cast<uint64_t>(w);
  }
  on_disk_ = target;
  // Not synced here: the next Sync writes the zeros and the new length
  // once, and every later one finds them on disk. A sync here would also
  // take the report of a failed write-back away from the owner's syncs.
  return Status::OK();
}

Status AppendFile::TrimZerosAhead() {
  if (on_disk_ == size_) return Status::OK();
  return Truncate(size_);
}

Status AppendFile::Sync() {
  if (::fdatasync(fd_) != 0) return Errno("fsync", path_, errno);
  return Status::OK();
}

Status AppendFile::Truncate(uint64_t size) {
  RETURN_IF_ERROR(TruncateUnsynced(size));
  return Sync();
}

Status AppendFile::TruncateUnsynced(uint64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return Errno("truncate", path_, errno);
  size_ = size;
  on_disk_ = size;
  return Status::OK();
}

void AppendFile::AdviseWillRead(uint64_t offset, uint64_t length) const {
  (void)::posix_fadvise(fd_, static_cast<off_t>(offset), static_cast<off_t>(length),
                        POSIX_FADV_WILLNEED);
}

common::Result<std::string> AppendFile::ReadAt(uint64_t offset, size_t length) const {
  std::string out;
  RETURN_IF_ERROR(ReadAt(offset, length, &out));
  return out;
}

common::Status AppendFile::ReadAt(uint64_t offset, size_t length, std::string* out) const {
  // The zeros kept ahead are not part of the file's bytes.
  if (zero_chunk_ > 0) {
    length = static_cast<size_t>(std::min<uint64_t>(length, size_ > offset ? size_ - offset : 0));
  }
  out->resize(length);
  size_t got = 0;
  while (got < length) {
    ssize_t n = ::pread(fd_, out->data() + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      out->clear();
      return Errno("read", path_, errno);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out->resize(got);
  return common::Status::OK();
}

}  // namespace brenvik::platform
