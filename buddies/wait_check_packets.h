#pragma once
// Bodies of the pending-verification messages (service 29). Strings are
// varstr (UTF-8) and may hold a NUL that separates a message from an extra
// part.

#include <cstdint>
#include <string>
#include <vector>

#include "buddies/uinfo_packets.h"
#include "engine/packet.h"

namespace protocol::im {

// One pending request of the sync answer.
struct WaitCheckRecord : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t uid = 0;
  std::string nick;
  std::string leftMsg;
};

// Answer URI 13853: {u32 count, count x WaitCheckRecord}.
struct PCS_WaitCheckListRes : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::vector<WaitCheckRecord> records;
};

// Request URI 19741: {u32 uid, u32 folder id, string text, u8 op}.
struct PCS_OpWCBuddy : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t uid = 0;
  uint32_t folderId = 0;
  std::string text;
  uint8_t op = 0;
};

// Request URI 27421: {u32 bid, u32 bgid, string first, string second, u8 op}.
struct PCS_OpWCBuddy2 : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t bid = 0;
  uint32_t bgid = 0;
  std::string first;
  std::string second;
  uint8_t op = 0;
};

// Request URI 30493: {u32 bid, u32 bgid, string text 1, 2 and 3}.
struct PCS_AddBuddyForce : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t bid = 0;
  uint32_t bgid = 0;
  std::string text1;
  std::string text2;
  std::string text3;
};

// Notification URI 19229: {u32 result, u32 count, count x {u32 uid, string
// message, u8 op}}; a record is read as UInfoSimpleRecord (nick = message,
// attr = op).
struct PCS_PeerResponseList : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t result = 0;
  std::vector<UInfoSimpleRecord> responses;
};

}  // namespace protocol::im
