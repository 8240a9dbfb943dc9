/*
 * Starts a program in a child process and tracks it until it is reaped. Spawn prepares argv, the
 * environment and the files in the parent, forks, then reads a close-on-exec pipe: end of file
 * means execve succeeded, while an errno value names the step that failed in the child. From then
 * on the object works from a pid and a cached exit status. Poll is the one place that calls
 * waitpid; WaitFor repeats it, and Signal and the kill on destruction rely on the cached status so
 * that a reaped pid is not signalled.
 */
#include "e2e/child_process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

namespace brenvik::e2e {
namespace {

using common::Error;
using common::ErrorKind;

common::Status ErrnoError(std::string_view what, int err) {
  return common::Status(ErrorKind::kIo, fmt::format("{}: {}", what, std::strerror(err)));
}

// Closes every descriptor from 3 up except `keep`. Async-signal-safe.
void CloseInheritedFds(int keep) {
  // Both bounds of close_range are inclusive: with keep = 8 the two calls close 3 to 7 and then 9
  // and up. The loops take over when the call fails, for example on a kernel without it.
  if (keep > 3 && close_range(3, keep - 1, 0) != 0) {
    for (int fd = 3; fd < keep; ++fd) close(fd);
  }
  if (close_range(keep + 1, ~0U, 0) != 0) {
    for (int fd = keep + 1; fd < 65536; ++fd) close(fd);
  }
}

// The child's side of Spawn: only async-signal-safe calls until execv.
// Reports a failing step's errno through `report_fd` and exits.
[[noreturn]] void RunChild(char* const* argv, char* const* envp, const char* cwd, int in_fd,
                           int out_fd, int err_fd, int report_fd, pid_t parent) {
  auto fail = [report_fd]() {
    // errno is copied first because write may change it. _exit skips the exit handlers and the
    // stdio buffers inherited from the parent, which would otherwise run or be flushed twice.
    int err = errno;
    ssize_t ignored = write(report_fd, &err, sizeof err);
    (void)ignored;
    _exit(127);
  };
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
  if (getppid() != parent) _exit(127);  // the parent died before prctl
  setpgid(0, 0);
  if (dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) fail();
  // This has to follow the dup2 calls, which still need the original descriptors. The report pipe
  // stays open so that a failing chdir or execve can be told to the parent; a successful execve
  // closes it.
  CloseInheritedFds(report_fd);
  // The output files were opened before this, so their relative paths start from the parent's
  // directory, while a relative argv[0] is looked up from `cwd`.
  if (chdir(cwd) != 0) fail();
  // The server must see default signal handling whatever the test set up.
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  // Ignored signals and the signal mask both survive execve, so each has to be reset here.
  for (int sig : {SIGPIPE, SIGINT, SIGTERM}) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(argv[0], argv, envp);
  fail();
  _exit(127);  // not reached: fail() exits
}

}  // namespace

std::string ExitStatus::ToString() const {
  if (signaled) return fmt::format("signal {} ({})", code, strsignal(code));
  return fmt::format("exit status {}", code);
}

common::Result<ChildProcess> ChildProcess::Spawn(const Spec& spec,
                                                 const std::vector<std::string>& env) {
  if (spec.argv.empty()) return Error(ErrorKind::kInvalidArgument, "spawn: empty argv");
  std::vector<char*> argv;
  for (const std::string& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The environment is built before fork: the child may only make
  // async-signal-safe calls.
  std::vector<std::string> env_texts;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    // The name is compared together with its '=': an added "PATH=/x" has eq = 4 and matches on the
    // five characters "PATH=", so "PATHS=/y" is kept. An added text without '=' replaces nothing,
    // since no entry is longer than npos.
    bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& add) {
      size_t eq = add.find('=');
      return entry.size() > eq && entry.substr(0, eq + 1) == std::string_view(add).substr(0, eq + 1);
    });
    if (!replaced) env_texts.emplace_back(entry);
  }
  env_texts.insert(env_texts.end(), env.begin(), env.end());
  std::vector<char*> envp;
  // Pointers are taken only once env_texts is complete, because growing the vector could move the
  // strings and leave them dangling.
  for (std::string& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);

  int in_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int out_fd = open(spec.stdout_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  int err_fd = open(spec.stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  int report[2] = {-1, -1};
  auto close_all = [&]() {
    for (int fd : {in_fd, out_fd, err_fd, report[0], report[1]}) {
      if (fd >= 0) close(fd);
    }
  };
  if (in_fd < 0 || out_fd < 0 || err_fd < 0 || pipe2(report, O_CLOEXEC) != 0) {
    int err = errno;
    close_all();
    return Error(ErrnoError("spawn: cannot open the child's files", err));
  }
  // Taken before fork so that the child can compare it with getppid and notice a parent that is
  // already gone.
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    int err = errno;
    close_all();
    return Error(ErrnoError("spawn: fork", err));
  }
  if (pid == 0) {
    RunChild(argv.data(), envp.data(), spec.cwd.c_str(), in_fd, out_fd, err_fd, report[1],
             parent);
  }
  // While the parent held a write end, the read below would not see end of file after a successful
  // exec. Setting -1 keeps close_all from closing the number again.
  close(report[1]);
  report[1] = -1;
  int child_errno = 0;
  ssize_t n;
  do {
    n = read(report[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  close_all();
  // From here the object owns the pid, so the error return below also leaves no zombie behind.
  ChildProcess child(pid);
  if (n > 0) {
    child.WaitFor(std::chrono::seconds(10));
    return Error(ErrnoError(fmt::format("spawn: cannot run {}", spec.argv[0]), child_errno));
  }
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), exit_(std::exchange(other.exit_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    KillAndReap();
    pid_ = std::exchange(other.pid_, -1);
    exit_ = std::exchange(other.exit_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() { KillAndReap(); }

void ChildProcess::KillAndReap() {
  // After reaping, the kernel may give the pid to another process, so a known exit status must
  // prevent the kill.
  if (pid_ < 0 || exit_) return;
  kill(pid_, SIGKILL);
  WaitFor(std::chrono::seconds(30));
}

std::optional<ExitStatus> ChildProcess::Poll() {
  if (exit_ || pid_ < 0) return exit_;
  int status = 0;
  pid_t r;
  do {
    // WNOHANG makes waitpid return 0 while the child runs; exit_ then stays empty.
    r = waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) {
    if (WIFSIGNALED(status)) {
      exit_ = ExitStatus{.signaled = true, .code = WTERMSIG(status)};
    } else {
      exit_ = ExitStatus{.signaled = false, .code = WEXITSTATUS(status)};
    }
  } else if (r < 0) {
    // Not our child any more (reaped elsewhere): treat it as gone.
    exit_ = ExitStatus{.signaled = false, .code = -1};
  }
  return exit_;
}

std::optional<ExitStatus> ChildProcess::WaitFor(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Polling comes before the deadline check, so a zero timeout still looks once.
    if (auto st = Poll()) return st;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

common::Status ChildProcess::Signal(int signal) {
  // A child that ends between this Poll and the kill is still an unreaped zombie, so its pid
  // cannot yet belong to another process.
  if (pid_ < 0 || Poll()) return common::Status::OK();
  if (kill(pid_, signal) != 0) {
    return ErrnoError(fmt::format("kill({}, {})", pid_, signal), errno);
  }
  return common::Status::OK();
}

}  // namespace brenvik::e2e
