#pragma once
// PCS_PluginData (URI 444): what the plug-in channel receives. Wrapped packets
// marked as plug-in data are handed to it in this form.

#include <cstdint>
#include <string>
#include <utility>

#include "engine/packet.h"

namespace protocol {

struct PCS_PluginData : public sox::Marshallable {
  static constexpr uint32_t kUri = 444;  // (1, 188)

  PCS_PluginData() = default;
  PCS_PluginData(uint32_t uri, std::string data, uint32_t param1, uint32_t param2)
      : uri(uri), data(std::move(data)), param1(param1), param2(param2) {}

  uint32_t uri = 0;  // of the plug-in's own packet
  std::string data;
  uint32_t param1 = 0;
  uint32_t param2 = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

}  // namespace protocol
