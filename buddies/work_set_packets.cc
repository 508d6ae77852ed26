/*
 * Serializes the add-buddy policy packets field by field, so both ends must keep this exact order.
 * Every policy body is celue, value, answer, question. Set answers put their result code first.
 * The newer set answer and the fetch answer append the question flag after the policy, while the
 * older set answer carries no flag.
 */
#include "buddies/work_set_packets.h"

namespace protocol::im {
namespace {

void PackPolicy(sox::Pack& pk, const CeLueRecord& p) { pk << p.celue << p.value << p.answer << p.question; }
void UnpackPolicy(const sox::Unpack& up, CeLueRecord& p) { up >> p.celue >> p.value >> p.answer >> p.question; }

}  // namespace

void PCS_SetCeLue::marshal(sox::Pack& pk) const { pk << celue << value << answer << question << flag; }
void PCS_SetCeLue::unmarshal(const sox::Unpack& up) { up >> celue >> value >> answer >> question >> flag; }

void PCS_SetCeLueRes::marshal(sox::Pack& pk) const {
  pk << resCode;
  PackPolicy(pk, policy);
}
void PCS_SetCeLueRes::unmarshal(const sox::Unpack& up) {
  up >> resCode;
  UnpackPolicy(up, policy);
}

void PCS_SetCeLueRes2::marshal(sox::Pack& pk) const {
  pk << resCode;
  PackPolicy(pk, policy);
  pk << policy.flag;
}
void PCS_SetCeLueRes2::unmarshal(const sox::Unpack& up) {
  up >> resCode;
  UnpackPolicy(up, policy);
  up >> policy.flag;
}

void PCS_GetCeLueRes::marshal(sox::Pack& pk) const {
  PackPolicy(pk, policy);
  pk << policy.flag;
}
void PCS_GetCeLueRes::unmarshal(const sox::Unpack& up) {
  UnpackPolicy(up, policy);
  up >> policy.flag;
}

}  // namespace protocol::im
