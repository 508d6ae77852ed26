#pragma once
// The loop the module runs on. The thread that calls getModule is the host
// thread; every observer callback and every timer of the module runs on it.
//
// A host either calls chatcore_loop_run()/chatcore_loop_run_until(), or watches
// chatcore_loop_fd() in its own event loop, with chatcore_loop_next_timer_ms()
// as its poll timeout, and calls chatcore_loop_dispatch() when it is readable
// or the time has come.
//
// Requests the module makes in one dispatch leave together when it ends.
// Those the host makes outside a dispatch leave in the next one; the fd turns
// readable at once for it, so a host that dispatches when the fd is readable
// sends them without delay.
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
