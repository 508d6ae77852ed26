/*
 * Writes PCS_WrapRequest field by field with a 32-bit-length payload. unmarshal reads the trailing
 * flags only when at least four bytes remain after the task, and otherwise sets them to 0.
 */
#include "login/wrap_request_packet.h"

namespace protocol {

void PCS_WrapRequest::marshal(sox::Pack& p) const {
  p << uri;
  p.push_varstr32(payload.data(), payload.size());
  sox::marshal_container(p, ids);
  p << svid << count << route << task << flags;
}

void PCS_WrapRequest::unmarshal(const sox::Unpack& up) {
  up >> uri;
  payload = up.pop_varstr32();
  sox::unmarshal_container(up, ids);
  up >> svid >> count >> route >> task;
  flags = up.size() >= 4 ? up.pop_uint32() : 0;
}

}  // namespace protocol
