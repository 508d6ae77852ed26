#pragma once
// The server's request for a time window of the client's log (URI 3323) and
// the client's answer (URI 3579), whose fields travel zlib-compressed.

#include <cstdint>
#include <string>

#include "engine/packet.h"

namespace protocol {

struct PCS_QueryStatistics : public sox::Marshallable {
  static constexpr uint32_t kUri = 3323;  // (12, 251)
  static constexpr uint32_t kP2PLog = 1;

  std::string tag;
  std::string fromTime;  // "Jun 12 09:00:00"
  std::string toTime;    // same form, empty for no end
  uint32_t offset = 0;
  uint32_t maxLines = 0;
  uint8_t answerByTcp = 0;
  uint32_t logKind = 0;  // added last: 0 when absent

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// On the wire: u32 length of the fields marshalled, then the fields compressed
// (u32 length + bytes, zlib level 1). Reading raises sox::UnpackError "zip
// data is zero" for an empty compressed field and "unzip error" when the
// fields do not inflate within kMaxUnzippedSize.
struct PCS_QueryStatisticsRes : public sox::Marshallable {
  static constexpr uint32_t kUri = 3579;  // (13, 251)

  std::string tag;
  uint32_t cursor = 0;
  std::string fromTime;
  uint8_t answerByTcp = 0;
  std::string data;
  uint32_t logKind = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;

 private:
  void marshalFields(sox::Pack& p) const;
  void unmarshalFields(const sox::Unpack& up);
};

}  // namespace protocol
