#include "platform/host_loop.h"
#include "platform/host_loop_step.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace hostloop {
namespace {

// Win32 raises shorter periods to its minimum too; it keeps a 0 ms timer from spinning.
constexpr uint32_t kMinTimerMs = 10;

struct Posted {
  HWND hwnd;
  uint32_t msg;
  uintptr_t wparam;
  intptr_t lparam;
};

struct Timer {
  uint64_t due;
  uint64_t period;
  uint64_t seq;  // arming order, breaks ties between equal due times
  TimerCallback callback;
};

class Loop {
 public:
  Loop() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

  // Windows and the post queue may be touched from any thread.
  std::mutex lock;
  std::map<HWND, WindowProc*> windows;
  HWND nextWindow = 1;
  std::deque<Posted> posted;

  // Timers may be set and killed from any thread (the log's size timer is
  // armed by whichever thread writes first); they fire on the host thread.
  std::mutex timerLock;
  std::map<uint32_t, Timer> timers;
  uint32_t nextTimer = 1;
  uint64_t nextSeq = 1;

  // True while the host thread is in Run or RunUntil and not waiting: it
  // looks at the post queue before it waits, so a post need not wake it.
  std::atomic<bool> hostAwake{false};

  // Host thread only.
  bool dispatching = false;
  std::atomic<bool> quit{false};

  std::atomic<bool> manual{false};
  std::atomic<uint64_t> manualTick{0};
  std::atomic<int64_t> manualUnixBase{0};
  std::atomic<uint64_t> manualTickBase{0};

  int fd() const { return fd_; }
  // A fd made readable and not drained since needs no second write: what
  // the second wake stands for was queued before it, so the dispatch that
  // follows the drain sees it.
  void wake() {
    if (signaled_.exchange(true)) return;
    uint64_t one = 1;
    ssize_t r = write(fd_, &one, sizeof one);
    (void)r;
  }
  // Cleared after the read: a wake skipped in between is seen by the
  // dispatch that follows.
  void drainFd() {
    uint64_t value;
    ssize_t r = read(fd_, &value, sizeof value);
    (void)r;
    signaled_.store(false);
  }

 private:
  int fd_;
  std::atomic<bool> signaled_{false};
};

// True on the host thread while it dispatches: whatever it arms then is seen
// when the loop works out its next wait, so it need not wake itself.
thread_local bool t_inLoop = false;
// Set when the host posted to itself inside a dispatch: one wake at its end
// stands for all of them.
thread_local bool t_postedInLoop = false;
// What runs when the host thread's current step ends.
thread_local std::vector<void (*)()> t_stepEnd;
thread_local uint64_t t_turn = 1;

void RunStepEnd() {
  while (!t_stepEnd.empty()) {
    std::vector<void (*)()> due;
    due.swap(t_stepEnd);
    for (void (*fn)() : due) fn();
  }
}

Loop& L() {
  static Loop* loop = new Loop;  // never destroyed: network threads may post until exit
  return *loop;
}

bool AnyPosted(Loop& l) {
  std::lock_guard<std::mutex> guard(l.lock);
  return !l.posted.empty();
}

uint64_t RealMonotonicMs() {
  using namespace std::chrono;
  static const auto start = steady_clock::now();
  // Start well above 0 so that "tick - earlier tick" never looks negative at boot.
  return 100000 + duration_cast<milliseconds>(steady_clock::now() - start).count();
}

int DeliverPosted() {
  Loop& l = L();
  std::deque<Posted> batch;
  {
    std::lock_guard<std::mutex> guard(l.lock);
    batch.swap(l.posted);
  }
  int ran = 0;
  for (const Posted& p : batch) {
    WindowProc* proc = nullptr;
    {
      std::lock_guard<std::mutex> guard(l.lock);
      auto it = l.windows.find(p.hwnd);
      if (it != l.windows.end()) proc = it->second;
    }
    if (!proc) continue;
    proc->WndProc(p.msg, p.wparam, p.lparam);
    ++ran;
  }
  return ran;
}

// Next due time after a tick: one period on, or one period from now when the
// loop fell behind, so a late dispatch fires once instead of catching up in a burst.
uint64_t NextDue(const Timer& t, uint64_t now) {
  uint64_t next = t.due + t.period;
  return next > now ? next : now + t.period;
}

// Fires every timer due at `now`, each at most once, in due order.
int FireDueTimers(uint64_t now) {
  Loop& l = L();
  std::vector<std::pair<std::pair<uint64_t, uint64_t>, uint32_t>> due;
  {
    std::lock_guard<std::mutex> guard(l.timerLock);
    for (const auto& [id, t] : l.timers) {
      if (t.due <= now) due.push_back({{t.due, t.seq}, id});
    }
  }
  std::sort(due.begin(), due.end());
  int ran = 0;
  for (const auto& [key, id] : due) {
    TimerCallback callback;
    {
      std::lock_guard<std::mutex> guard(l.timerLock);
      auto it = l.timers.find(id);
      // Killed or re-armed by an earlier callback of this round.
      if (it == l.timers.end() || it->second.seq != key.second || it->second.due > now) continue;
      it->second.due = NextDue(it->second, now);
      callback = it->second.callback;  // the timer may be killed inside
    }
    callback(id);
    ++ran;
  }
  return ran;
}

int64_t EarliestDue() {
  Loop& l = L();
  std::lock_guard<std::mutex> guard(l.timerLock);
  int64_t earliest = -1;
  for (const auto& [id, t] : l.timers) {
    if (earliest < 0 || static_cast<int64_t>(t.due) < earliest) earliest = static_cast<int64_t>(t.due);
  }
  return earliest;
}

}  // namespace

HWND CreateMessageWindow(WindowProc* proc) {
  Loop& l = L();
  std::lock_guard<std::mutex> guard(l.lock);
  HWND hwnd = l.nextWindow++;
  if (l.nextWindow == 0) l.nextWindow = 1;
  l.windows[hwnd] = proc;
  return hwnd;
}

void DestroyWindow(HWND hwnd) {
  Loop& l = L();
  std::lock_guard<std::mutex> guard(l.lock);
  l.windows.erase(hwnd);
}

bool PostMessageW(HWND hwnd, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  Loop& l = L();
  bool first;
  {
    std::lock_guard<std::mutex> guard(l.lock);
    if (!l.windows.count(hwnd)) return false;
    first = l.posted.empty();
    l.posted.push_back({hwnd, msg, wparam, lparam});
  }
  if (t_inLoop) {
    t_postedInLoop = true;
    return true;
  }
  // Behind another post the fd is readable already, or the host is about to
  // take both; a host awake in its loop finds the post before it waits.
  if (!first || l.hostAwake.load()) return true;
  l.wake();
  return true;
}

uint32_t SetTimer(uint32_t elapse_ms, TimerCallback callback) {
  Loop& l = L();
  if (!callback) return 0;
  uint64_t period = std::max(elapse_ms, kMinTimerMs);
  uint64_t due = MonotonicMs() + period;
  uint32_t id;
  {
    std::lock_guard<std::mutex> guard(l.timerLock);
    id = l.nextTimer++;
    while (id == 0 || l.timers.count(id)) id = l.nextTimer++;
    l.timers[id] = Timer{due, period, l.nextSeq++, std::move(callback)};
  }
  if (!t_inLoop) l.wake();  // a host blocked in poll recomputes its timeout
  return id;
}

bool ResetTimer(uint32_t id, uint32_t elapse_ms) {
  Loop& l = L();
  uint64_t period = std::max(elapse_ms, kMinTimerMs);
  uint64_t due = MonotonicMs() + period;
  {
    std::lock_guard<std::mutex> guard(l.timerLock);
    auto it = l.timers.find(id);
    if (it == l.timers.end()) return false;
    it->second.period = period;
    it->second.due = due;
    it->second.seq = l.nextSeq++;
  }
  if (!t_inLoop) l.wake();
  return true;
}

bool KillTimer(uint32_t id) {
  Loop& l = L();
  TimerCallback dropped;  // destroyed outside the lock: it may own objects that kill timers
  std::lock_guard<std::mutex> guard(l.timerLock);
  auto it = l.timers.find(id);
  if (it == l.timers.end()) return false;
  dropped = std::move(it->second.callback);
  l.timers.erase(it);
  return true;
}

size_t TimerCount() {
  Loop& l = L();
  std::lock_guard<std::mutex> guard(l.timerLock);
  return l.timers.size();
}

uint64_t MonotonicMs() {
  Loop& l = L();
  return l.manual ? l.manualTick.load() : RealMonotonicMs();
}

uint32_t GetTickCount() { return static_cast<uint32_t>(MonotonicMs()); }
uint32_t timeGetTime() { return static_cast<uint32_t>(MonotonicMs()); }

int64_t QueryPerformanceFrequency() { return 1000000; }

int64_t QueryPerformanceCounter() {
  Loop& l = L();
  if (l.manual) return static_cast<int64_t>(l.manualTick.load()) * 1000;
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t UnixTimeMs() {
  Loop& l = L();
  if (l.manual) return l.manualUnixBase + static_cast<int64_t>(l.manualTick - l.manualTickBase);
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

namespace {
// Timers armed on the old clock keep their remaining wait on the new one.
void MoveTimers(uint64_t before, uint64_t after) {
  Loop& l = L();
  std::lock_guard<std::mutex> guard(l.timerLock);
  for (auto& [id, t] : l.timers) {
    uint64_t left = t.due > before ? t.due - before : 0;
    t.due = after + left;
  }
}
}  // namespace

void UseManualClock(uint64_t start_tick_ms, int64_t start_unix_ms) {
  Loop& l = L();
  uint64_t before = MonotonicMs();
  l.manualTickBase = start_tick_ms;
  l.manualUnixBase = start_unix_ms;
  l.manualTick = start_tick_ms;
  l.manual = true;
  MoveTimers(before, start_tick_ms);
}

void UseRealClock() {
  Loop& l = L();
  if (!l.manual) return;
  uint64_t before = MonotonicMs();
  l.manual = false;
  MoveTimers(before, MonotonicMs());
}

bool IsManualClock() { return L().manual; }

namespace {
// Marks the host thread as inside the loop; cleared even if a callback throws.
class DispatchScope {
 public:
  DispatchScope() {
    L().dispatching = true;
    t_inLoop = true;
    ++t_turn;
  }
  ~DispatchScope() {
    RunStepEnd();
    ++t_turn;
    Loop& l = L();
    l.dispatching = false;
    t_inLoop = false;
    if (!t_postedInLoop) return;
    t_postedInLoop = false;
    if (AnyPosted(l)) l.wake();
  }
  DispatchScope(const DispatchScope&) = delete;
  DispatchScope& operator=(const DispatchScope&) = delete;
};
}  // namespace

void Advance(uint64_t ms) {
  Loop& l = L();
  // Real time cannot be advanced, and a callback must not run the loop inside itself.
  if (!l.manual || l.dispatching) return;
  DispatchScope scope;
  uint64_t target = l.manualTick + ms;
  DeliverPosted();
  for (;;) {
    int64_t due = EarliestDue();
    if (due < 0 || static_cast<uint64_t>(due) > target) break;
    if (static_cast<uint64_t>(due) > l.manualTick) l.manualTick = static_cast<uint64_t>(due);
    FireDueTimers(l.manualTick);
    DeliverPosted();
  }
  l.manualTick = target;
  DeliverPosted();
}

int Fd() { return L().fd(); }

int Dispatch() {
  Loop& l = L();
  if (l.dispatching) return 0;
  DispatchScope scope;
  l.drainFd();
  int ran = DeliverPosted();
  if (!l.manual) ran += FireDueTimers(MonotonicMs());
  return ran;
}

bool DispatchOne() {
  Loop& l = L();
  Posted p{};
  WindowProc* proc = nullptr;
  {
    std::lock_guard<std::mutex> guard(l.lock);
    if (l.posted.empty()) return false;
    p = l.posted.front();
    l.posted.pop_front();
    auto it = l.windows.find(p.hwnd);
    if (it != l.windows.end()) proc = it->second;
  }
  if (proc) proc->WndProc(p.msg, p.wparam, p.lparam);
  return true;
}

int64_t NextTimerDueMs() {
  Loop& l = L();
  // A host that sleeps until the next timer must not sleep on posted work.
  if (AnyPosted(l)) return 0;
  if (l.manual) return -1;  // manual time moves only through Advance
  int64_t due = EarliestDue();
  if (due < 0) return -1;
  int64_t now = static_cast<int64_t>(MonotonicMs());
  return due > now ? due - now : 0;
}

namespace {
// Waits unless something was posted since the last look. Posters wake the fd
// only while hostAwake is false: cleared before the look (the queue's lock
// orders it against a poster's push), so a post never goes unseen.
void WaitForWork(int timeout_ms) {
  Loop& l = L();
  l.hostAwake.store(false);
  if (!AnyPosted(l)) {
    pollfd p{l.fd(), POLLIN, 0};
    poll(&p, 1, timeout_ms);
  }
  l.hostAwake.store(true);
}

// The host thread is in Run or RunUntil while this lives. A post that came
// after the last look and did not wake the fd makes it readable on the way
// out, for a host that waits on Fd next.
class AwakeScope {
 public:
  AwakeScope() { L().hostAwake.store(true); }
  ~AwakeScope() {
    Loop& l = L();
    l.hostAwake.store(false);
    if (AnyPosted(l)) l.wake();
  }
  AwakeScope(const AwakeScope&) = delete;
  AwakeScope& operator=(const AwakeScope&) = delete;
};
}  // namespace

void Run() {
  Loop& l = L();
  if (l.dispatching) return;
  AwakeScope awake;
  while (!l.quit) {
    int64_t next = NextTimerDueMs();
    WaitForWork(next < 0 ? -1 : static_cast<int>(std::min<int64_t>(next, 1000000)));
    Dispatch();
  }
  l.quit = false;  // consumed here, so a Quit that comes before Run is not lost
}

void Quit() {
  L().quit = true;
  L().wake();
}

bool RunUntil(const std::function<bool()>& pred, int timeout_ms) {
  using namespace std::chrono;
  // Inside a callback the loop cannot run; waiting would only block the host.
  if (L().dispatching) return pred();
  AwakeScope awake;
  const auto end = steady_clock::now() + milliseconds(timeout_ms);
  Dispatch();
  while (!pred()) {
    auto left = duration_cast<milliseconds>(end - steady_clock::now()).count();
    if (left <= 0) return pred();
    int64_t next = NextTimerDueMs();
    int64_t wait = next < 0 ? left : std::min<int64_t>(next, left);
    WaitForWork(static_cast<int>(wait));
    Dispatch();
  }
  return true;
}

void Wake() { L().wake(); }

uint64_t Turn() { return t_turn; }

bool AtStepEnd(void (*fn)()) {
  // Outside a step nothing may wait for one: the host need not dispatch again.
  if (!t_inLoop) return false;
  for (void (*have)() : t_stepEnd) {
    if (have == fn) return true;
  }
  t_stepEnd.push_back(fn);
  return true;
}

}  // namespace hostloop
