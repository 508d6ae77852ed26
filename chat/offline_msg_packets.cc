/*
 * Reads and writes the offline-message packets in sox wire form. Each derived packet writes its
 * base's fields first and then its own, so the layout builds up in order: OfflineMsgPacket, then
 * ForcedOfflineMsg adding stamp and kind, then StoredOfflineMsg adding grpFlag. Each unmarshal
 * must read fields in exactly the order its marshal writes them. The stored list is a
 * count-prefixed map from sender uid to batch.
 */
#include "chat/offline_msg_packets.h"

#include "engine/containers.h"

namespace protocol::im {

void OfflineMsgPacket::marshal(sox::Pack& pk) const { pk << peerUid << seqId << body; }
void OfflineMsgPacket::unmarshal(const sox::Unpack& up) { up >> peerUid >> seqId >> body; }

void ForcedOfflineMsg::marshal(sox::Pack& pk) const {
  // The base fields must go first, because the base's unmarshal reads them before this class's own
  // fields.
  OfflineMsgPacket::marshal(pk);
  pk << offlineStamp << kind;
}

void ForcedOfflineMsg::unmarshal(const sox::Unpack& up) {
  OfflineMsgPacket::unmarshal(up);
  up >> offlineStamp >> kind;
}

void StoredOfflineMsg::marshal(sox::Pack& pk) const {
  ForcedOfflineMsg::marshal(pk);
  pk << grpFlag;
}

void StoredOfflineMsg::unmarshal(const sox::Unpack& up) {
  ForcedOfflineMsg::unmarshal(up);
  up >> grpFlag;
}

void StoredOfflineMsgList::marshal(sox::Pack& pk) const {
  pk.push_uint32(static_cast<uint32_t>(senders.size()));
  for (const auto& [uid, batch] : senders) pk << uid << batch.num << batch.msgs;
}

void StoredOfflineMsgList::unmarshal(const sox::Unpack& up) {
  const uint32_t count = up.pop_uint32();
  // A sender takes at least twelve bytes.
  if (count > up.size() / 12) sox::ThrowUnpackError("StoredOfflineMsgList: count beyond the bytes left");
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t uid = up.pop_uint32();
    StoredOfflineBatch batch;
    up >> batch.num >> batch.msgs;
    // emplace keeps the first batch when a uid repeats, so a later batch for the same sender is
    // dropped.
    senders.emplace(uid, std::move(batch));
  }
}

// The vector is written with the container operators from engine/containers.h.
void ForcedOfflineMsgList::marshal(sox::Pack& pk) const { pk << msgs; }
void ForcedOfflineMsgList::unmarshal(const sox::Unpack& up) { up >> msgs; }

void OfflineUploadRes::marshal(sox::Pack& pk) const { pk << peerUid << seqId << result; }
void OfflineUploadRes::unmarshal(const sox::Unpack& up) { up >> peerUid >> seqId >> result; }

}  // namespace protocol::im
