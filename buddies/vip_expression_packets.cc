/*
 * Writes and reads the emoticon packets field by field, each reader mirroring its writer. An item
 * travels as number, text1, text2. The free item operators let item vectors go through the generic
 * container operators. Field order varies between answers: the rename answer puts group id and
 * name before version, and the sync answer sends items before the group map.
 */
#include "buddies/vip_expression_packets.h"

#include "engine/containers.h"

namespace protocol {

sox::Pack& operator<<(sox::Pack& pk, const VipExpItem& item) { return pk << item.number << item.text1 << item.text2; }

const sox::Unpack& operator>>(const sox::Unpack& up, VipExpItem& item) {
  return up >> item.number >> item.text1 >> item.text2;
}

namespace vip {

void PCS_BatchExp::marshal(sox::Pack& pk) const { pk << items; }
void PCS_BatchExp::unmarshal(const sox::Unpack& up) { up >> items; }

void PCS_AddExpGroupRes::marshal(sox::Pack& pk) const { pk << version << groupId << name << result; }
void PCS_AddExpGroupRes::unmarshal(const sox::Unpack& up) { up >> version >> groupId >> name >> result; }

void PCS_DelExpGroupRes::marshal(sox::Pack& pk) const { pk << version << groupId << result; }
void PCS_DelExpGroupRes::unmarshal(const sox::Unpack& up) { up >> version >> groupId >> result; }

void PCS_RenameExpGroupRes::marshal(sox::Pack& pk) const { pk << groupId << name << version << result; }
void PCS_RenameExpGroupRes::unmarshal(const sox::Unpack& up) { up >> groupId >> name >> version >> result; }

void PCS_BatchExpRes::marshal(sox::Pack& pk) const { pk << version << result << items; }
void PCS_BatchExpRes::unmarshal(const sox::Unpack& up) { up >> version >> result >> items; }

void PCS_ExpVersionRes::marshal(sox::Pack& pk) const { pk << version << limit; }
void PCS_ExpVersionRes::unmarshal(const sox::Unpack& up) { up >> version >> limit; }

void PCS_SyncExpInfoRes::marshal(sox::Pack& pk) const { pk << version << items << groups; }
// The groups are read through the generic map reader. As the tests show, a repeated group id keeps
// its first name.
void PCS_SyncExpInfoRes::unmarshal(const sox::Unpack& up) { up >> version >> items >> groups; }

}  // namespace vip
}  // namespace protocol
