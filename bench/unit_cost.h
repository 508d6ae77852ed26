#pragma once
// What a unit of work cost a process beside its wall-clock time: CPU, context
// switches and system calls. Wall-clock ratios move with the machine's load;
// these move far less, so they are the figures to hold on a busy machine.
//
// - CPU: the process's CPU clock (clock_getcpuclockid; user and system time
//   of every thread, those gone included), in nanoseconds.
// - Context switches: voluntary + nonvoluntary of the process, from
//   getrusage for this process, summed over /proc/<pid>/task/*/status for
//   another (threads gone since are not counted there).
// - System calls: the kernel's raw_syscalls:sys_enter tracepoint counted per
//   thread through perf_event_open, on the threads the process has when
//   the counting starts (a benchmark starts it once its threads are up).
//   Where the kernel does not allow it (no tracefs, perf_event_paranoid),
//   syscalls() returns -1 and no figure is printed.

#include <dirent.h>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

// The threads of process `pid` (0: this one), by id.
inline std::vector<pid_t> TasksOf(pid_t pid) {
  std::vector<pid_t> tasks;
  const std::string dir = "/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/task";
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') tasks.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
    }
    ::closedir(d);
  }
  return tasks;
}

// CPU of process `pid` (0: this one) so far, in nanoseconds.
inline double ProcessCpuNs(pid_t pid = 0) {
  clockid_t clock = CLOCK_PROCESS_CPUTIME_ID;
  if (pid != 0 && ::clock_getcpuclockid(pid, &clock) != 0) return 0;
  timespec t{};
  if (::clock_gettime(clock, &t) != 0) return 0;
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// CPU of the calling thread so far, in nanoseconds.
inline double ThreadCpuNs() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// Voluntary + nonvoluntary context switches of process `pid` (0: this one).
inline int64_t ContextSwitches(pid_t pid = 0) {
  if (pid == 0) {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw + u.ru_nivcsw;
  }
  int64_t total = 0;
  for (pid_t task : TasksOf(pid)) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(task) + "/status");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        total += std::atoll(line.c_str() + line.find(':') + 1);
      }
    }
  }
  return total;
}

// System calls made by the threads of a process from construction on.
class SyscallCounter {
 public:
  explicit SyscallCounter(pid_t pid = 0) {
    const int64_t id = TracepointId();
    if (id < 0) return;
    for (pid_t task : TasksOf(pid)) {
      perf_event_attr attr{};
      attr.size = sizeof attr;
      attr.type = PERF_TYPE_TRACEPOINT;
      attr.config = static_cast<uint64_t>(id);
      attr.inherit = 1;
      const int fd = static_cast<int>(::syscall(SYS_perf_event_open, &attr, task, -1, -1, 0));
      if (fd < 0) {
        close();
        return;
      }
      fds_.push_back(fd);
    }
  }
  ~SyscallCounter() { close(); }
  SyscallCounter(const SyscallCounter&) = delete;
  SyscallCounter& operator=(const SyscallCounter&) = delete;

  // System calls so far, or -1 when they cannot be counted here.
  int64_t syscalls() const {
    if (fds_.empty()) return -1;
    int64_t total = 0;
    for (int fd : fds_) {
      uint64_t n = 0;
      if (::read(fd, &n, sizeof n) != static_cast<ssize_t>(sizeof n)) return -1;
      total += static_cast<int64_t>(n);
    }
    return total;
  }

 private:
  static int64_t TracepointId() {
    for (const char* root : {"/sys/kernel/tracing", "/sys/kernel/debug/tracing"}) {
      std::ifstream in(std::string(root) + "/events/raw_syscalls/sys_enter/id");
      int64_t id = -1;
      if (in >> id) return id;
    }
    return -1;
  }
  void close() {
    for (int fd : fds_) ::close(fd);
    fds_.clear();
  }
  std::vector<int> fds_;
};

// A snapshot of the three, to take the cost of one stretch of work.
struct Cost {
  double cpuNs = 0;
  int64_t switches = 0;
  int64_t syscalls = 0;  // -1: not counted
};

// Takes the costs of process `pid` (0: this one), counting system calls on
// the threads it has at construction. For this process, the system calls
// that taking a snapshot makes itself are not counted.
class CostMeter {
 public:
  explicit CostMeter(pid_t pid = 0) : pid_(pid), counter_(pid) {
    if (pid != 0) return;
    const Cost a = raw();
    const Cost b = raw();
    if (a.syscalls >= 0) ownCalls_ = b.syscalls - a.syscalls;
  }
  Cost now() const { return raw(); }
  Cost since(const Cost& before) const {
    const Cost after = raw();
    Cost d{after.cpuNs - before.cpuNs, after.switches - before.switches, -1};
    if (after.syscalls >= 0 && before.syscalls >= 0) d.syscalls = after.syscalls - before.syscalls - ownCalls_;
    return d;
  }

 private:
  Cost raw() const { return {ProcessCpuNs(pid_), ContextSwitches(pid_), counter_.syscalls()}; }
  pid_t pid_;
  SyscallCounter counter_;
  int64_t ownCalls_ = 0;
};

// The cost of each unit of work of each side, reported as medians per unit:
// counters <prefix>cpu_us, <prefix>switches and <prefix>syscalls.
class CostLog {
 public:
  // A count below 0 is one not taken.
  void add(const std::string& prefix, const Cost& cost, double units = 1) {
    Samples& s = sides_[prefix];
    s.cpuUs.push_back(cost.cpuNs / 1000 / units);
    if (cost.switches >= 0) s.switches.push_back(static_cast<double>(cost.switches) / units);
    if (cost.syscalls >= 0) s.syscalls.push_back(static_cast<double>(cost.syscalls) / units);
  }
  void report(benchmark::State& state) {
    for (auto& [prefix, s] : sides_) {
      state.counters[prefix + "cpu_us"] = Median(s.cpuUs);
      if (!s.switches.empty()) state.counters[prefix + "switches"] = Median(s.switches);
      if (!s.syscalls.empty()) state.counters[prefix + "syscalls"] = Median(s.syscalls);
    }
  }

  static double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  }

 private:
  struct Samples {
    std::vector<double> cpuUs, switches, syscalls;
  };
  std::map<std::string, Samples> sides_;
};

}  // namespace bench
