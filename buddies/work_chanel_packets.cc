/*
 * Packs and unpacks the own-state update request and answer in the header's field order.
 */
#include "buddies/work_chanel_packets.h"

namespace protocol::im {

void PCS_UpdateMyCurrent::marshal(sox::Pack& pk) const { pk << id << type << text1 << text2; }

void PCS_UpdateMyCurrent::unmarshal(const sox::Unpack& up) {
  up >> id >> type >> text1;
  // A body that ends after text1 leaves text2 as it was.
  if (!up.empty()) up >> text2;
}

void PCS_UpdateMyCurrentRes::marshal(sox::Pack& pk) const { pk << resCode << id << type << text1 << text2; }

void PCS_UpdateMyCurrentRes::unmarshal(const sox::Unpack& up) {
  up >> resCode >> id >> type >> text1;
  if (!up.empty()) up >> text2;
}

}  // namespace protocol::im
