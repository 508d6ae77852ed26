#pragma once
// The verification image that several add-buddy and search answers carry
// (ImPng: u32 length, then the bytes), and the common tail of those answers
// (VerifyImageBase: u32 code, string key, image). An answer's own fields come
// first on the wire, the tail follows.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/packet.h"

namespace protocol::im {

class ImPng : public sox::Marshallable {
 public:
  ImPng();
  ~ImPng() override;
  ImPng(const ImPng&) = delete;
  ImPng& operator=(const ImPng&) = delete;

  void marshal(sox::Pack& pk) const override;
  // An image longer than kMaxVerifyImageSize is an unpack error.
  void unmarshal(const sox::Unpack& up) override;

  std::string bytes;
};

struct VerifyImageBase : sox::Marshallable {
  // Logged with the answers; never on the wire.
  static constexpr uint32_t kMaxValue = 16;

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  // What the host is handed: null and 0 when there is no image.
  const char* imageData() const;
  uint32_t imageLength() const;

  uint32_t code = 0;
  std::string key;
  // Shared by the records that hold the same image; a new one per read.
  std::shared_ptr<ImPng> image;
  uint32_t maxValue = kMaxValue;
};

}  // namespace protocol::im
