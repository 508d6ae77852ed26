#pragma once
// The verify-code round of the group service (service 12): the request, the
// common head of its answers, and the answer to a group-temporary message
// that needs a code first.

#include <cstdint>
#include <memory>
#include <string>

#include "buddies/verify_image.h"
#include "engine/packet.h"

namespace protocol {

namespace im {

// {u64 first; u32 value; u64 second; varstr text}, sent in the extended form
// with a u32 and a u64 that no caller gives (0).
struct PCS_VerifyCodeReq : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint64_t first = 0;
  uint32_t value = 0;
  uint64_t second = 0;
  std::string text;  // UTF-8
  uint32_t extValue = 0;
  uint64_t extValue64 = 0;
};

struct PCS_VerifyCodeResBase : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  // The image is read into a new one: an earlier one may be shared.
  void unmarshal(const sox::Unpack& up) override;

  // What the host is handed: null and 0 when there is no image.
  const char* imageData() const;
  uint32_t imageSize() const;

  uint32_t first = 0;
  uint64_t second = 0;
  uint32_t third = 0;
  std::shared_ptr<ImPng> image;
};

}  // namespace im

struct PCS_SayToGrpPeerVerifyCodeRes : im::PCS_VerifyCodeResBase {
  static constexpr uint32_t kUri = 2060;  // (8, 12)
  static constexpr uint32_t kDefaultMaxValue = 16;

  void marshal(sox::Pack& pk) const override;
  // m_uMaxValue is read only when more than three bytes follow the body.
  void unmarshal(const sox::Unpack& up) override;

  uint64_t fourth = 0;
  uint64_t fifth = 0;
  uint32_t seqId = 0;
  uint32_t peerUid = 0;
  std::string body;  // a marshalled TextChat4Grp
  uint32_t m_uMaxValue = kDefaultMaxValue;
};

}  // namespace protocol
