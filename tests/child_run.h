#pragma once
// Runs work in a forked child, so that its peak memory is its own and a
// runaway allocation cannot take the test program down.

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>

namespace velmox_test {

struct ChildOutcome {
  bool matched = false;       ///< what the work returned
  long peak_growth_kb = -1;   ///< rise of the child's peak resident size
  long millis = -1;           ///< wall time of the work, for reports only
};

inline ChildOutcome run_in_child(const std::function<bool()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Pages of 4 KiB only: with transparent huge pages (the system's
    // setting, and khugepaged collapsing ranges whenever it gets to them) a
    // touch could make up to 2 MiB resident, so the figure would depend on
    // the machine and the moment.
    (void)prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto t0 = std::chrono::steady_clock::now();
    const bool matched = work();
    const auto t1 = std::chrono::steady_clock::now();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    ChildOutcome o;
    o.matched = matched;
    o.peak_growth_kb = after.ru_maxrss - before.ru_maxrss;
    o.millis = std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count();
    [[maybe_unused]] auto n = write(fds[1], &o, sizeof o);
    _exit(0);
  }
  close(fds[1]);
  ChildOutcome o;
  [[maybe_unused]] auto n = read(fds[0], &o, sizeof o);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return o;
}

}  // namespace velmox_test
