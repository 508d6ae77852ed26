#pragma once
// Long stretches of the manual clock with the front link alive: a live server
// answers every keep-alive ping, so the clock moves one keep-alive period at a
// time and each ping's answer is awaited. Moving it by half an hour at once
// is half an hour of silence, which the login takes for a hung server.

#include <algorithm>
#include <cstdint>

#include "login/im_login.h"
#include "platform/host_loop.h"
#include "tests/support/link_harness.h"
#include "tests/support/strand_settle.h"

namespace linktest {

// False when the server did not answer a ping in time.
inline bool AdvanceWithLiveLink(protocol::im::imLogin& login, uint64_t ms) {
  while (ms > 0) {
    const uint64_t step = std::min<uint64_t>(ms, protocol::im::imLogin::kKeepAliveMs);
    strandtest::AdvanceSettled(step);
    ms -= step;
    if (!Until([&] { return !login.pingUnanswered(); })) return false;
  }
  return true;
}

}  // namespace linktest
