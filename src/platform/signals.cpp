/*
 * Keeps the two stop signals pending by blocking them, so that sigwait can collect them in
 * ordinary code and no asynchronous handler has to run.
 */
#include "platform/signals.h"

#include <pthread.h>

#include <csignal>

namespace brenvik::platform {
namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void BlockStopSignals() {
  sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int WaitForStopSignal() {
  sigset_t set = StopSignals();
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  return sig;
}

}  // namespace brenvik::platform
