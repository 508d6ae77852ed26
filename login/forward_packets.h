#pragma once
// A packet forwarded to another user through the IM server (URI 2340) and its
// acknowledgement (URI 2596).
//
// bits: 0-3 the channel this copy travels on (3 UDP links, 2 encrypted UDP
// channel, 1 TCP); 4-7 the channel the answer must take (3, 2, else TCP);
// 8-15 the copy index; 16-19 the source (0 a user, 1 the server).

#include <cstdint>
#include <string>

#include "engine/packet.h"

namespace protocol {

struct ForwardBits {
  static constexpr uint32_t kUdpLinks = 3;
  static constexpr uint32_t kUdpChannel = 2;
  static constexpr uint32_t kTcp = 1;
  static constexpr uint32_t kSourceUser = 0;
  static constexpr uint32_t kSourceServer = 1;

  static uint32_t Channel(uint32_t bits) { return bits & 0xF; }
  static uint32_t AnswerChannel(uint32_t bits) { return bits >> 4 & 0xF; }
  static uint32_t CopyIndex(uint32_t bits) { return bits >> 8 & 0xFF; }
  static uint32_t Source(uint32_t bits) { return bits >> 16 & 0xF; }
  // The bits of the answer to a copy that came with `bits`.
  static uint32_t OfAnswer(uint32_t bits) {
    return AnswerChannel(bits) | Channel(bits) << 4 | CopyIndex(bits) << 8;
  }
};

struct PCS_ForwardToPeerRes : public sox::Marshallable {
  static constexpr uint32_t kUri = 2596;  // (10, 36)

  uint32_t bits = 0;
  uint32_t from = 0;
  uint32_t to = 0;
  uint32_t seqId = 0;
  uint32_t svid = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct PCS_ForwardToPeer : public PCS_ForwardToPeerRes {
  static constexpr uint32_t kUri = 2340;  // (9, 36)

  uint32_t uri = 0;  // of the inner packet
  std::string body;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

}  // namespace protocol
