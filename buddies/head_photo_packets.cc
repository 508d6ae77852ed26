/*
 * Packs and unpacks the two head-photo answers: result code first, then the record list, in the
 * same order both ways.
 */
#include "buddies/head_photo_packets.h"

#include "engine/containers.h"

namespace protocol::im {

void PCS_GetImHeadPhotoRes::marshal(sox::Pack& pk) const { pk << resCode << photos; }
void PCS_GetImHeadPhotoRes::unmarshal(const sox::Unpack& up) { up >> resCode >> photos; }

void PCS_GetGrpHeadPhotoRes::marshal(sox::Pack& pk) const { pk << resCode << photos; }
void PCS_GetGrpHeadPhotoRes::unmarshal(const sox::Unpack& up) { up >> resCode >> photos; }

}  // namespace protocol::im
