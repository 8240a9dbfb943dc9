/*
 * Runs a server process in a fresh temporary directory and reports how it started, how it ended
 * and what it printed. Create resolves the binary and makes the directory; Launch then writes
 * config.ini, spawns the child and polls until it listens, moving to another port when the child
 * lost the one it was given. Stop, Kill, WaitForExit and Restart act on child_, which still
 * answers for the process after its end. stderr_offset_, taken before each spawn, limits failure
 * messages to the current launch. The free functions at the end read statements back from the
 * server's binary log files.
 */
#include "e2e/test_server.h"

#include <fmt/format.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <thread>

#include "e2e/net_probe.h"
#include "platform/fs.h"

namespace brenvik::e2e {
namespace {

using common::Error;
using common::ErrorKind;
using common::Status;

// Picking a free port and the server binding it are separate steps, so another process can take
// the port in between; this bounds the retries in Launch.
constexpr int kPortAttempts = 8;

common::Result<std::string> MakeTempDir() {
  const char* base = std::getenv("TMPDIR");
  // An unset and an empty TMPDIR both fall back to /tmp; an empty one would otherwise put the
  // directory at the root of the file system.
  std::string pattern = fmt::format("{}/brenvik-e2e-XXXXXX", base && *base ? base : "/tmp");
  // mkdtemp writes the generated name over the X's in place, so from here on pattern is the path
  // of the new directory.
  if (mkdtemp(pattern.data()) == nullptr) {
    return Error(ErrorKind::kIo, fmt::format("mkdtemp {}: {}", pattern, std::strerror(errno)));
  }
  char resolved[PATH_MAX];
  // Resolves symbolic links in TMPDIR, so that the path equals the one a child reports as its
  // working directory. If that fails, the unresolved path still leads to the directory.
  if (realpath(pattern.c_str(), resolved) == nullptr) return pattern;
  return std::string(resolved);
}

// The result is absolute because the child starts in the temporary directory, where a relative
// path would no longer lead to the binary. realpath also fails for a missing file, so a wrong path
// is reported before anything is created.
common::Result<std::string> ResolveBinary(const std::string& configured) {
  std::string path = configured;
  if (path.empty()) {
    const char* env = std::getenv("BRENVIK_BINARY");
    if (env == nullptr || *env == '\0') {
      return Error(ErrorKind::kInvalidArgument,
                   "no server binary: set BRENVIK_BINARY or ServerOptions::binary");
    }
    path = env;
  }
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) {
    return Error(ErrorKind::kNotFound,
                 fmt::format("server binary {}: {}", path, std::strerror(errno)));
  }
  return std::string(resolved);
}

// A file that cannot be examined counts as empty. That gives the right offset for the first
// launch, when stderr.log does not exist yet.
size_t FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

std::string Lower(std::string s) {
  // The parameter is unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char above 0x7f can turn into.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// config.ini text: sections in first-seen order, later settings replacing
// earlier ones with the same section and key.
std::string RenderIni(const std::vector<ConfigSetting>& settings) {
  // Vectors with a linear search keep the order of insertion, which a map would lose. A
  // root_password given by the test therefore appears once, at the place where the fixture's own
  // stood.
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> sections;
  for (const ConfigSetting& s : settings) {
    auto sec = std::find_if(sections.begin(), sections.end(),
                            [&](const auto& entry) { return entry.first == s.section; });
    if (sec == sections.end()) sec = sections.insert(sections.end(), {s.section, {}});
    auto key = std::find_if(sec->second.begin(), sec->second.end(),
                            [&](const auto& kv) { return kv.first == s.key; });
    if (key == sec->second.end()) {
      sec->second.emplace_back(s.key, s.value);
    } else {
      key->second = s.value;
    }
  }
  std::string out;
  for (const auto& [name, keys] : sections) {
    out += fmt::format("[{}]\n", name);
    for (const auto& [k, v] : keys) out += fmt::format("{}={}\n", k, v);
    out += "\n";
  }
  return out;
}

}  // namespace

// data_dir_ is built from dir_ and options_, so those two must stay declared before it in the
// class: members are initialized in declaration order.
TestServer::TestServer(ServerOptions options, std::string dir)
    : options_(std::move(options)),
      dir_(std::move(dir)),
      data_dir_(platform::JoinPath(dir_, options_.data_dir_name)) {}

TestServer::~TestServer() {
  // Has to come before RemoveAll, so that the server is not writing into the directory while it is
  // deleted.
  child_.reset();  // kills a server that still runs
  if (keep_dir_) {
    std::fprintf(stderr, "kept the server's directory for inspection: %s\n", dir_.c_str());
    return;
  }
  Status removed = platform::RemoveAll(dir_);
  // A destructor cannot return a Status, so a failed removal is printed.
  if (!removed.ok()) std::fprintf(stderr, "%s\n", removed.ToString().c_str());
}

// The binary is resolved first, so that a bad path fails without leaving a directory behind. The
// constructor is private, which rules out std::make_unique.
common::Result<std::unique_ptr<TestServer>> TestServer::Create(ServerOptions options) {
  ASSIGN_OR_RETURN(options.binary, ResolveBinary(options.binary));
  ASSIGN_OR_RETURN(std::string dir, MakeTempDir());
  return std::unique_ptr<TestServer>(new TestServer(std::move(options), std::move(dir)));
}

common::Result<std::unique_ptr<TestServer>> TestServer::Start(ServerOptions options) {
  ASSIGN_OR_RETURN(std::unique_ptr<TestServer> server, Create(std::move(options)));
  // A failure here destroys the server object and with it the directory. A test that wants to
  // examine the server after a failed launch calls Create and Launch itself.
  RETURN_IF_ERROR(server->Launch());  // the failure carries the server's output
  return server;
}

// Runs again for each attempt, since the port may differ from the last one. The log_dir written
// here is where LoggedStatements looks, so the two must agree.
Status TestServer::WriteConfig(uint16_t port) const {
  std::vector<ConfigSetting> settings = {
      {"server", "bind_address", "127.0.0.1"},
      {"server", "port", std::to_string(port)},
      {"server", "data_dir", data_dir_},
      {"binlog", "log_dir", platform::JoinPath(dir_, "binlog")},
  };
  if (options_.root_password_in_config) {
    settings.push_back({"server", "root_password", options_.root_password});
  }
  // The caller's settings go last because RenderIni lets the later of two settings with the same
  // section and key win.
  settings.insert(settings.end(), options_.settings.begin(), options_.settings.end());
  return platform::WriteFileAtomic(platform::JoinPath(dir_, "config.ini"), RenderIni(settings));
}

Status TestServer::Launch() {
  if (running()) return Status(ErrorKind::kInternal, "Launch: the server is already running");
  int attempts = options_.port != 0 ? 1 : kPortAttempts;
  Status last;
  for (int i = 0; i < attempts; ++i) {
    uint16_t port = options_.port;
    if (port == 0) {
      ASSIGN_OR_RETURN(port, PickFreePort());
    }
    // Starts as false for each attempt: LaunchOnce leaves it alone when it fails for another
    // reason, such as a start timeout, and such a failure must end the loop.
    bool port_taken = false;
    last = LaunchOnce(port, port_taken);
    if (last.ok() || !port_taken) return last;
  }
  // Reached when each attempt lost its port; last then holds the final failure with the server's
  // stderr.
  return last.Wrap(fmt::format("no free port after {} attempts", attempts));
}

Status TestServer::LaunchOnce(uint16_t port, bool& port_taken) {
  // Set before the first step that can fail, because the wait below, its messages and Params read
  // the port from here.
  port_ = port;
  RETURN_IF_ERROR_WRAP(WriteConfig(port), "writing config.ini");
  std::string stderr_path = platform::JoinPath(dir_, "stderr.log");
  // Measured before the spawn because the log is appended to. With 300 bytes left by earlier
  // launches, StderrTail starts at byte 300.
  stderr_offset_ = FileSize(stderr_path);
  // No argument names config.ini; the child is started in the directory that holds it.
  ChildProcess::Spec spec{.argv = {options_.binary},
                          .cwd = dir_,
                          .stdout_path = platform::JoinPath(dir_, "stdout.log"),
                          .stderr_path = stderr_path};
  // Dropped before the spawn, so that after a failed Spawn child_ is empty and the previous
  // process is not mistaken for this launch's.
  child_.reset();
  ASSIGN_OR_RETURN(ChildProcess child, ChildProcess::Spawn(spec, options_.env));
  child_.emplace(std::move(child));
  return WaitUntilListening(port_taken);
}

// Polls every 10 ms until the child exits, the port listens or the deadline passes. The exit check
// comes first in each round: AcceptsConnections is given just the port, so a dead child must be
// noticed before another process on that port can pass for it.
Status TestServer::WaitUntilListening(bool& port_taken) {
  auto deadline = std::chrono::steady_clock::now() + options_.start_timeout;
  bool use_proc = true;
  while (true) {
    if (auto status = child_->Poll()) {
      std::string tail = StderrTail();
      std::string lower = Lower(tail);
      // The cause is recognised by the server's own words, in any letter case: "Address already in
      // use" sets the flag, and Launch may then try another port.
      port_taken = lower.find("failed to listen") != std::string::npos ||
                   lower.find("in use") != std::string::npos;
      return Status(
          ErrorKind::kInternal,
          fmt::format("server exited with {} before listening on 127.0.0.1:{}; stderr:\n{}",
                      status->ToString(), port_, tail));
    }
    if (use_proc) {
      auto listening = IsListening(child_->pid(), port_);
      if (!listening) {
        // An error means that the check gave no answer, not that the port is closed, so the
        // remaining rounds use AcceptsConnections instead.
        use_proc = false;
      } else if (*listening) {
        return Status::OK();
      }
    } else if (AcceptsConnections(port_)) {
      return Status::OK();
    }
    // Tested after the probe, so even a timeout of zero gets one look at the port.
    if (std::chrono::steady_clock::now() >= deadline) {
      (void)child_->Signal(SIGKILL);
      // Reaps the killed child, so that running() is false afterwards and the message below can
      // include what it wrote up to its end.
      child_->WaitFor(std::chrono::seconds(30));
      return Status(
          ErrorKind::kInternal,
          fmt::format("server did not listen on 127.0.0.1:{} within {} ms (killed); stderr:\n{}",
                      port_, options_.start_timeout.count(), StderrTail()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// An end by a signal leaves no exit code to return, so it becomes an error. A nonzero code from a
// normal exit is a plain result, left for the caller to judge.
common::Result<int> TestServer::ExitCodeOf(const ExitStatus& status, std::string_view what) const {
  if (status.signaled) {
    return Error(ErrorKind::kInternal, fmt::format("server ended by {} {}; stderr:\n{}",
                                                   status.ToString(), what, StderrTail()));
  }
  return status.code;
}

common::Result<int> TestServer::Stop() {
  if (!child_) return Error(ErrorKind::kInternal, "Stop: the server was never launched");
  // An earlier end is an error even with exit code 0, because this call's SIGTERM did not cause
  // it.
  if (auto ended = child_->Poll()) {
    return Error(ErrorKind::kInternal,
                 fmt::format("Stop: the server had already ended ({}); stderr:\n{}",
                             ended->ToString(), StderrTail()));
  }
  RETURN_IF_ERROR(child_->Signal(SIGTERM));
  auto status = child_->WaitFor(options_.stop_timeout);
  if (!status) {
    (void)child_->Signal(SIGKILL);
    child_->WaitFor(std::chrono::seconds(30));
    return Error(ErrorKind::kInternal,
                 fmt::format("server did not exit within {} ms of SIGTERM (killed); stderr:\n{}",
                             options_.stop_timeout.count(), StderrTail()));
  }
  return ExitCodeOf(*status, "after SIGTERM");
}

// Also answers for a process that ended earlier, for example during a failed Launch. On a timeout
// the process is left running.
common::Result<int> TestServer::WaitForExit(std::chrono::milliseconds timeout) {
  if (!child_) return Error(ErrorKind::kInternal, "WaitForExit: the server was never launched");
  auto status = child_->WaitFor(timeout);
  if (!status) {
    return Error(ErrorKind::kInternal,
                 fmt::format("server still running after {} ms", timeout.count()));
  }
  return ExitCodeOf(*status, "");
}

// OK means that the process has been waited for, not just signalled, so Launch may follow at once.
Status TestServer::Kill() {
  if (!running()) return Status::OK();
  RETURN_IF_ERROR(child_->Signal(SIGKILL));
  if (!child_->WaitFor(std::chrono::seconds(30))) {
    return Status(ErrorKind::kInternal, "server did not end within 30 s of SIGKILL");
  }
  return Status::OK();
}

// Stop treats a server that has already ended as an error, hence the running() check around it.
// With options_.port at 0 the new launch picks a port again, so callers must reconnect through the
// current port().
Status TestServer::Restart() {
  if (running()) {
    ASSIGN_OR_RETURN(int code, Stop());
    if (code != 0) {
      return Status(ErrorKind::kInternal,
                    fmt::format("restart: server exited with status {} on SIGTERM; stderr:\n{}",
                                code, StderrTail()));
    }
  }
  return Launch();
}

// Asks the process at each call instead of keeping a flag, so it turns false when the server ends
// on its own.
bool TestServer::running() { return child_ && !child_->Poll(); }

std::optional<ExitStatus> TestServer::exit_status() {
  return child_ ? child_->Poll() : std::nullopt;
}

ConnectParams TestServer::Params(const std::string& user, std::optional<std::string> password,
                                 const std::string& database) const {
  // An absent password and an empty one differ: Params("root") takes options_.root_password, while
  // Params("root", "") keeps the empty string.
  return ConnectParams{.port = port_,
                       .user = user,
                       .password = password.value_or(user == "root" ? options_.root_password : ""),
                       .database = database};
}

ClientResult<Connection> TestServer::Connect(const std::string& user,
                                             std::optional<std::string> password,
                                             const std::string& database) const {
  return Connection::Open(Params(user, std::move(password), database));
}

// A log that is missing or cannot be read gives an empty string, so this may be called before the
// first launch.
std::string TestServer::Stdout() const {
  return platform::ReadFile(platform::JoinPath(dir_, "stdout.log")).value_or("");
}

std::string TestServer::Stderr() const {
  return platform::ReadFile(platform::JoinPath(dir_, "stderr.log")).value_or("");
}

std::string TestServer::StderrTail(size_t max_bytes) const {
  std::string all = Stderr();
  // substr throws when its start lies past the end, which could happen if the log cannot be read
  // and all is empty; min prevents that.
  std::string_view since_launch =
      std::string_view(all).substr(std::min(stderr_offset_, all.size()));
  if (since_launch.empty()) return "(nothing)";
  if (since_launch.size() <= max_bytes) return std::string(since_launch);
  // Both ends: a sanitizer report names the fault at its start.
  size_t half = max_bytes / 2;
  // With the default limit of 8000 and 20000 bytes since the launch, half is 4000: the first and
  // last 4000 bytes stay and 12000 are reported as left out.
  return fmt::format("{}\n[... {} bytes left out ...]\n{}", since_launch.substr(0, half),
                     since_launch.size() - 2 * half,
                     since_launch.substr(since_launch.size() - half));
}

// Matches the exact prefix, spacing and letter case included; a SET of another variable stays in
// the list.
std::vector<std::string> WithoutContextEvents(std::vector<std::string> logged) {
  std::erase_if(logged, [](const std::string& s) {
    return s.starts_with("SET TIMESTAMP = ") || s.starts_with("SET INSERT_ID = ") ||
           s.starts_with("SET LAST_INSERT_ID = ");
  });
  return logged;
}

// A missing directory or unreadable file yields fewer statements, not an error, so an empty result
// does not prove that the server logged nothing.
std::vector<std::string> LoggedStatements(const TestServer& server) {
  std::string dir = platform::JoinPath(server.directory(), "binlog");
  std::vector<std::string> out;
  auto names = platform::ListDir(dir);
  if (!names) return out;
  // Files are read in name order, whatever order ListDir gives, so the statements come out in
  // sequence as long as later files have greater names.
  std::sort(names->begin(), names->end());
  // Reads four bytes as little-endian, highest byte first: 05 01 00 00 gives 0x105, or 261. The
  // cast to uint8_t keeps bytes above 0x7f from being sign-extended.
  auto u32 = [](const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
    return v;
  };
  for (const std::string& name : *names) {
    // The log's files only, not the checkpoint record beside them.
    if (!name.ends_with(".bin")) continue;
    std::string bytes = platform::ReadFile(platform::JoinPath(dir, name)).value_or("");
    // at stands at the start of an event: a 16-byte header with the type at offset 4 and the body
    // length at offset 12, then the body. A remainder shorter than a header ends the file.
    for (size_t at = 0; at + 16 <= bytes.size();) {
      // Zeros from here to the end: the file's end (a log file keeps
      // zeros ahead of its last event while the server runs).
      if (bytes.find_first_not_of('\0', at) == std::string::npos) break;
      uint32_t type = u32(bytes, at + 4);
      uint32_t length = u32(bytes, at + 12);
      // A body that would run past the end is an incomplete event; reading of this file stops
      // there and the next file follows.
      if (at + 16 + length > bytes.size()) break;
      if (type == 0) out.push_back(bytes.substr(at + 16, length));
      // Moves on for other types too: a body of 40 bytes advances at by 56, to the next header.
      at += 16 + length;
    }
  }
  return out;
}

}  // namespace brenvik::e2e
