#pragma once
// Work the network thread leaves until the end of its current turn: the
// handlers that became ready together (the sockets one wait of the loop found
// readable) run first, so that what they all brought is handed on at once.

#include <functional>

namespace strand {

// Network thread: runs `work` behind the handlers ready now, and in any case
// before any work given to RunOnNetworkThread afterwards, so a caller that
// waits for such work sees what the turn handed on. On another thread the
// work is simply posted to the network thread.
void AtTurnEnd(std::function<void()> work);

}  // namespace strand
