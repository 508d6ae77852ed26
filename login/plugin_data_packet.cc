#include "login/plugin_data_packet.h"

namespace protocol {

void PCS_PluginData::marshal(sox::Pack& p) const {
  p << uri;
  p.push_varstr32(data);
  p << value1 << value2;
}

void PCS_PluginData::unmarshal(const sox::Unpack& up) {
  up >> uri;
  data = up.pop_varstr32();
  up >> value1 >> value2;
}

}  // namespace protocol
