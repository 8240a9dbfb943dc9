/*
 * Answers questions about loopback TCP ports and a process's socket activity using plain sockets
 * and Linux's /proc. The listening check works in two steps: it collects the inodes of sockets
 * listening on the port from the process's IPv4 and IPv6 tables, then looks for one of them among
 * the process's open descriptors. The send check reads each thread's current system call instead.
 * No state is kept between calls, so each answer describes only the moment it was taken.
 */
#include "e2e/net_probe.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_set>

#include "platform/fs.h"

namespace brenvik::e2e {
namespace {

using common::Error;
using common::ErrorKind;

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// Socket inodes of the listening sockets on `port` in one /proc/net/tcp
// table ("sl local_address rem_address st ... inode" per line, hex fields).
bool ListeningInodes(const std::string& table, uint16_t port, std::unordered_set<uint64_t>& out) {
  std::ifstream in(table);
  // False means the table could not be opened, which the caller tells apart from a readable table
  // without a match. Matches are added to `out`, so both tables can fill one set.
  if (!in) return false;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    uint64_t inode = 0;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (!fields || state != "0A") continue;  // 0A is LISTEN
    size_t colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    // The port is the hex text after the last colon: "0100007F:0CEA" gives 0x0CEA, which is 3306.
    if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port) out.insert(inode);
  }
  return true;
}

}  // namespace

common::Result<uint16_t> PickFreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error(ErrorKind::kIo, fmt::format("socket: {}", std::strerror(errno)));
  sockaddr_in addr = Loopback(0);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Saved first because close() may overwrite errno.
    int err = errno;
    close(fd);
    return Error(ErrorKind::kIo, fmt::format("binding a free port: {}", std::strerror(err)));
  }
  close(fd);
  return ntohs(addr.sin_port);
}

common::Result<bool> IsListening(pid_t pid, uint16_t port) {
  std::unordered_set<uint64_t> inodes;
  bool v4 = ListeningInodes(fmt::format("/proc/{}/net/tcp", pid), port, inodes);
  bool v6 = ListeningInodes(fmt::format("/proc/{}/net/tcp6", pid), port, inodes);
  // One readable table is enough, so a system without IPv6 still gets an answer.
  if (!v4 && !v6) {
    // The process may have ended; only a missing /proc is "unsupported".
    if (!platform::Exists("/proc/self/net/tcp")) {
      return Error(ErrorKind::kUnsupported, "/proc/net/tcp is not readable");
    }
    return false;
  }
  if (inodes.empty()) return false;
  std::string fd_dir = fmt::format("/proc/{}/fd", pid);
  auto names = platform::ListDir(fd_dir);
  if (!names) return false;  // the process ended meanwhile
  for (const std::string& name : *names) {
    char target[64];
    std::string link = platform::JoinPath(fd_dir, name);
    // readlink() does not terminate the text, so one byte is kept for the terminator.
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    uint64_t inode = 0;
    // The tables cover the whole network namespace, so only a matching descriptor ties the
    // listener to this process.
    if (std::sscanf(target, "socket:[%" SCNu64 "]", &inode) == 1 && inodes.contains(inode))
      return true;
  }
  return false;
}

bool AcceptsConnections(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr = Loopback(port);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

bool BlockedInSend(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream in(task.path() / "syscall");
    std::string number;
    // A thread that is not blocked shows "running" here, which never matches.
    if (in >> number && number == "44") return true;
  }
  return false;
}

}  // namespace brenvik::e2e
