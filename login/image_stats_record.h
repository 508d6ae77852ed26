#pragma once
// Statistics records of the chat-image data service. The service builds them
// when a transfer ends and hands them to CImTroubleShot, which reports them;
// their marshalled form is what goes to the server.

#include <cstdint>
#include <string>

#include "engine/packet.h"

namespace protocol::imdatasv {

struct ImageStatsRecord : sox::Marshallable {
  uint32_t action = 0;  // 1 upload, 0 download
  uint32_t type = 255;  // class of the image URL
  std::string name;
  uint32_t size = 0;
  uint8_t flag = 1;
  uint32_t isp = 2;
  uint64_t age = 0;
  std::string protocol;

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// The reporter's own record kind: one attempt's result.
struct ImageStatsSingleRecord : ImageStatsRecord {
  uint32_t result = 0;
  uint32_t reserved = 2;  // unnamed; 2 when created
  uint32_t errcode = 0;

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct ImageStatsFailRecord : ImageStatsRecord {
  uint32_t errcode1 = 0;  // result code when the carrier is CTL
  uint32_t errcode2 = 0;  // result code when the carrier is CNC

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct ImageStatsSuccessRecord : ImageStatsRecord {
  uint32_t timeused = 0;

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// The image trouble-shooting record, sent as it is. Its fields mean what the
// image service puts in them; the reporter only logs text4.
struct ImageTroubleShotRecord : sox::Marshallable {
  uint32_t num1 = 0;
  uint32_t num2 = 0;
  uint32_t num3 = 0;
  std::string text1;
  uint32_t num4 = 0;
  uint32_t num5 = 0;
  uint32_t num6 = 0;
  std::string text2;
  std::string text3;
  uint32_t num7 = 0;
  uint32_t num8 = 0;
  std::string text4;
  std::string text5;

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

}  // namespace protocol::imdatasv
