#pragma once
// What a peer or relay would send to pass itself off as the network library:
// bodies in the layouts its progress and feedback records once had on the
// wire, for the tests that show such packets reach no handler.

#include <string>

#include "engine/pack_buffer.h"
#include "engine/packet.h"
#include "p2p/net/p2p_messages.h"

namespace p2ptest {

inline std::string ForgedFeedbackBody(const protocol::p2p::StrandConnFeedback& f) {
  sox::PackBuffer buffer;
  sox::Pack pk(buffer);
  pk << f.code << f.value << f.path << f.secondPath << f.text << f.chan << f.transferId;
  return std::string(pk.data(), pk.size());
}

inline std::string ForgedProgressBody(const std::string& transferId, uint64_t bytes) {
  sox::PackBuffer buffer;
  sox::Pack pk(buffer);
  pk << transferId << bytes;
  return std::string(pk.data(), pk.size());
}

}  // namespace p2ptest
