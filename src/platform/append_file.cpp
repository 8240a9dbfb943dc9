#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    : fd_(other.fd_), path_(std::move(other.path_)), size_(other.size_) {
  other.fd_ = -1;
}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    CloseFd();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    size_ = other.size_;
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
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd_, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      size_ += off;
      return Errno("append to", path_, errno);
    }
    off += static_cast<size_t>(n);
  }
  size_ += off;
  return Status::OK();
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
  return Status::OK();
}

common::Result<std::string> AppendFile::ReadAt(uint64_t offset, size_t length) const {
  std::string out(length, '\0');
  size_t got = 0;
  while (got < length) {
    ssize_t n = ::pread(fd_, out.data() + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return common::Error(Errno("read", path_, errno));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

}  // namespace brenvik::platform
