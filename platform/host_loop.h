#pragma once
// Host loop: the stand-in for the Win32 message-only window, PostMessageW,
// SetTimer/KillTimer and the system clocks.
//
// What the module expects of it:
// - Message windows: an object with a window procedure; messages posted to it
//   from any thread are delivered to that procedure on the host thread, in the
//   order they were posted (per poster). A message for a window destroyed in
//   the meantime is dropped.
// - Timers: repeating, fired only while the host thread dispatches, never
//   re-entrantly; a timer killed (or re-set) inside any callback does not fire
//   again afterwards. A dispatch that comes late fires a timer once, not once
//   per missed period. Timers may be set, reset and killed from any thread;
//   their callbacks still run on the host thread only.
// - Clocks: a monotonic millisecond tick (wraps at 2^32 like GetTickCount), a
//   high-resolution counter and calendar time, all read from one clock object.
//   A manual clock can replace the real one for tests: then time moves only by
//   Advance(ms), which fires due timers in due order as it goes.
//
// The host thread is the thread that first dispatches (the one that calls
// getModule). Posting, timers, the clocks, Quit and Wake may be used from any
// thread; windows are created and destroyed, and the loop dispatched
// (Dispatch, Run, RunUntil, Advance), on the host thread alone.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace hostloop {

using HWND = uint32_t;  // 0 is no window

class WindowProc {
 public:
  virtual ~WindowProc() = default;
  virtual intptr_t WndProc(uint32_t msg, uintptr_t wparam, intptr_t lparam) = 0;
};

HWND CreateMessageWindow(WindowProc* proc);
void DestroyWindow(HWND hwnd);
// Any thread. False when the window does not exist.
bool PostMessageW(HWND hwnd, uint32_t msg, uintptr_t wparam, intptr_t lparam);

// Windowless repeating timer; returns its id (never 0), or 0 when refused.
using TimerCallback = std::function<void(uint32_t id)>;
uint32_t SetTimer(uint32_t elapse_ms, TimerCallback callback);
// Re-arms an existing timer with a new period, counted from now.
bool ResetTimer(uint32_t id, uint32_t elapse_ms);
bool KillTimer(uint32_t id);
size_t TimerCount();  // live timers, for tests

// Clocks (any thread).
uint32_t GetTickCount();
uint32_t timeGetTime();
uint64_t MonotonicMs();  // the tick without wrapping
int64_t QueryPerformanceCounter();
int64_t QueryPerformanceFrequency();
int64_t UnixTimeMs();  // calendar time, ms since 1970

// Test clock: installs a manual clock starting at the given tick and calendar
// time. Only Advance moves it.
void UseManualClock(uint64_t start_tick_ms = 1000, int64_t start_unix_ms = 1700000000000);
bool IsManualClock();
void UseRealClock();  // back to the real clock (tests that share a process)
// Host thread. Moves the manual clock forward by ms, running posted messages
// and every timer that falls due on the way, in due order. Does nothing on the
// real clock or when called from inside a callback of the loop.
void Advance(uint64_t ms);

// Host side of the loop.
int Fd();                  // readable when work is pending
int Dispatch();            // runs posted messages and due timers; returns how many ran
int64_t NextTimerDueMs();  // 0 while a posted message waits; else ms to the next timer, -1 when none
// Inside a callback of the loop, Dispatch, Run and RunUntil do not dispatch
// (RunUntil returns pred() at once): the loop never runs inside itself.
void Run();                // until Quit
void Quit();               // any thread; a Quit before Run makes Run return at once
// Dispatches until pred() is true or timeout_ms of real time passed; returns pred().
bool RunUntil(const std::function<bool()>& pred, int timeout_ms);
void Wake();  // any thread: makes Fd readable

// Host thread, inside a step of the loop (Dispatch or Advance, with every
// callback they run): runs fn when the step ends, before Dispatch or Advance
// returns, once however often it is asked for. False outside a step and on
// any other thread: fn is not kept, so that nothing a host does outside a
// step waits for a later one.
bool AtStepEnd(void (*fn)());
// Host thread: a number that changes whenever a step of the loop starts or
// ends, so that what the host does between two steps is a turn of its own.
// Never 0.
uint64_t Turn();

}  // namespace hostloop
