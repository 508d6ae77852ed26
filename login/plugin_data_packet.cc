/*
 * Serializes PCS_PluginData as uri, data, param1, param2; unmarshal must read them in that order.
 */
#include "login/plugin_data_packet.h"

namespace protocol {

void PCS_PluginData::marshal(sox::Pack& p) const {
  p << uri;
  p.push_varstr32(data);
  p << param1 << param2;
}

void PCS_PluginData::unmarshal(const sox::Unpack& up) {
  up >> uri;
  data = up.pop_varstr32();
  up >> param1 >> param2;
}

}  // namespace protocol
