#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"

namespace brenvik::e2e {

// How a child process ended: its exit code, or the signal that ended it.
struct ExitStatus {
  bool signaled = false;
  int code = 0;  // the exit code, or the signal number when `signaled`

  bool Exited(int expected) const { return !signaled && code == expected; }
  // "exit status 3" or "signal 9 (Killed)".
  std::string ToString() const;
};

// One child process started with fork/exec, its standard output and error
// appended to files.
//
// The child runs in its own process group in `cwd`, inherits the
// environment (plus what Spawn adds), reads /dev/null and no other descriptor of the parent, and
// is killed by the kernel if the thread that spawned it dies (so a crashed
// test never leaves a server behind). Owned by one thread; move-only. The
// destructor kills (SIGKILL) and reaps a child that is still running.
class ChildProcess {
 public:
  struct Spec {
    std::vector<std::string> argv;  // argv[0] is the program's path
    std::string cwd;
    std::string stdout_path;  // appended to, created when missing
    std::string stderr_path;
  };

  // Starts the program. Fails (kIo) when the output files cannot be opened,
  // fork fails or the program cannot be executed (the message names errno).
  // `env` ("NAME=value") is added to the inherited environment, replacing
  // a variable of the same name.
  static common::Result<ChildProcess> Spawn(const Spec& spec,
                                            const std::vector<std::string>& env = {});

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // Reaps the child without blocking: its status once it has ended (and on
  // every later call), nullopt while it runs.
  std::optional<ExitStatus> Poll();
  // Like Poll, waiting up to `timeout` for the child to end.
  std::optional<ExitStatus> WaitFor(std::chrono::milliseconds timeout);
  // Sends `signal` to a running child. OK (and nothing sent) once it ended.
  common::Status Signal(int signal);

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  void KillAndReap();

  pid_t pid_ = -1;
  std::optional<ExitStatus> exit_;
};

}  // namespace brenvik::e2e
