#pragma once
// One step of the host loop for code that runs inside it: the replay of the
// offline group actions lets the host handle one pending message between two
// replayed packets, as a message pump's peek-and-dispatch would.

namespace hostloop {

// Host thread, also inside a callback of the loop: takes the oldest posted
// message, if any, and runs its window procedure (a message for a window
// that is gone is dropped). Runs no timer and never waits. True when a
// message was taken.
bool DispatchOne();

}  // namespace hostloop
