// The host loop's C functions, exported by libchatcore.so so that a host that
// dlopens the library finds them with dlsym.

#include "chatcore/host_loop.h"
#include "platform/host_loop.h"

extern "C" {

int chatcore_loop_fd(void) { return hostloop::Fd(); }
int chatcore_loop_dispatch(void) { return hostloop::Dispatch(); }
int64_t chatcore_loop_next_timer_ms(void) { return hostloop::NextTimerDueMs(); }
void chatcore_loop_run(void) { hostloop::Run(); }
void chatcore_loop_quit(void) { hostloop::Quit(); }
int chatcore_loop_run_until(int (*pred)(void* ctx), void* ctx, int timeout_ms) {
  return hostloop::RunUntil([&] { return pred(ctx) != 0; }, timeout_ms) ? 1 : 0;
}
void chatcore_loop_use_manual_clock(uint64_t start_tick_ms, int64_t start_unix_ms) {
  hostloop::UseManualClock(start_tick_ms, start_unix_ms);
}
void chatcore_loop_advance(uint64_t ms) { hostloop::Advance(ms); }

}  // extern "C"
