#pragma once
// The loop the module runs on. The thread that calls getModule is the host
// thread; every observer callback and every timer of the module runs on it.
//
// A host either calls chatcore_loop_run()/chatcore_loop_run_until(), or watches
// chatcore_loop_fd() in its own event loop, with chatcore_loop_next_timer_ms()
// as its poll timeout, and calls chatcore_loop_dispatch() when it is readable
// or the time has come.
//
// What a host may rely on:
// - A request the host makes outside a dispatch (from its own code, not from
//   a callback of the module) is handed to the network before the call
//   returns: written to the socket on the host's thread, or queued for the
//   module's network thread, which writes it at once without the host. It
//   never waits for a dispatch: requests a host makes and then does not
//   dispatch for a while, or never again, leave all the same.
// - A request made inside a dispatch (from an observer callback or a timer,
//   including a call the host makes from its callback) may be held until
//   that dispatch ends, to leave together with the others of the same
//   dispatch; all of them have been handed to the network before
//   chatcore_loop_dispatch() (or chatcore_loop_advance()) returns.
// - chatcore_loop_next_timer_ms() returns 0 while work waits for a dispatch
//   (a posted event, or a timer due), otherwise the milliseconds until the
//   next timer, or -1 when there is none (always -1 on the manual clock).
//   Work the network thread posts later makes the fd readable, so a host
//   that polls the fd with that timeout misses nothing.
//
// These functions are exported by libchatcore.so with C names so that a host
// that dlopens the library finds them with dlsym.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CHATCORE_LOOP_API __attribute__((visibility("default")))

CHATCORE_LOOP_API int chatcore_loop_fd(void);
CHATCORE_LOOP_API int chatcore_loop_dispatch(void);
CHATCORE_LOOP_API int64_t chatcore_loop_next_timer_ms(void);
CHATCORE_LOOP_API void chatcore_loop_run(void);
CHATCORE_LOOP_API void chatcore_loop_quit(void);
// Returns pred(ctx) after dispatching until it holds or timeout_ms passed.
CHATCORE_LOOP_API int chatcore_loop_run_until(int (*pred)(void* ctx), void* ctx, int timeout_ms);
// Tests: install a manual clock before getModule; only advance moves it.
CHATCORE_LOOP_API void chatcore_loop_use_manual_clock(uint64_t start_tick_ms, int64_t start_unix_ms);
CHATCORE_LOOP_API void chatcore_loop_advance(uint64_t ms);

#ifdef __cplusplus
}
#endif
