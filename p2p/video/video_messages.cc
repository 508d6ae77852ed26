/*
 * Serializes the video-call messages to and from sox packets in a fixed field order, and builds
 * the receiving side's view of a peer's VideoParam. One pair of helpers writes and reads the
 * shared VideoParam block, so every message that embeds it has the same layout, with its own
 * fields following. Some unmarshal methods treat a trailing field as optional and substitute a
 * fixed value when the packet has run out.
 */
#include "p2p/video/video_messages.h"

namespace protocol::p2p {

// The order here is the wire layout and must match UnmarshalVideoParam exactly; each resolution
// goes out as two uint32 values, index 0 then index 1.
void MarshalVideoParam(sox::Pack& pk, const VideoParam& p) {
  pk.push_varstr(p.guid).push_uint32(p.myUid).push_uint32(p.peerUid);
  pk.push_uint32(p.myResolution[0]).push_uint32(p.myResolution[1]);
  pk.push_uint32(p.peerResolution[0]).push_uint32(p.peerResolution[1]);
  pk.push_uint32(p.ttl).push_bool(p.myCamera).push_bool(p.peerCamera).push_bool(p.requester);
}

void UnmarshalVideoParam(const sox::Unpack& up, VideoParam& p) {
  p.guid = up.pop_varstr();
  p.myUid = up.pop_uint32();
  p.peerUid = up.pop_uint32();
  p.myResolution[0] = up.pop_uint32();
  p.myResolution[1] = up.pop_uint32();
  p.peerResolution[0] = up.pop_uint32();
  p.peerResolution[1] = up.pop_uint32();
  p.ttl = up.pop_uint32();
  p.myCamera = up.pop_bool();
  p.peerCamera = up.pop_bool();
  p.requester = up.pop_bool();
}

// The sender's own uid, camera flag and resolution become the peer fields of the result, ownUid
// becomes myUid, and guid and ttl carry over. Fields not assigned here, such as myCamera,
// myResolution and requester, keep the values a newly constructed VideoParam holds.
VideoParam SwapPerspective(const VideoParam& sent, uint32_t ownUid) {
  VideoParam p;
  p.guid = sent.guid;
  p.myUid = ownUid;
  p.peerUid = sent.myUid;
  p.peerCamera = sent.myCamera;
  p.peerResolution[0] = sent.myResolution[0];
  p.peerResolution[1] = sent.myResolution[1];
  p.ttl = sent.ttl;
  return p;
}

void VideoTransmitRequest::marshal(sox::Pack& pk) const {
  MarshalVideoParam(pk, param);
  pk.push_uint32(func);
}
void VideoTransmitRequest::unmarshal(const sox::Unpack& up) {
  UnmarshalVideoParam(up, param);
  // func is the last field, so an empty unpacker at this point means the sender wrote none, and
  // the request reads as 3 instead of failing.
  func = up.empty() ? 3 : up.pop_uint32();
}

void VideoTransmitResponse::marshal(sox::Pack& pk) const {
  MarshalVideoParam(pk, param);
  pk.push_uint8(action).push_uint32(func);
}
void VideoTransmitResponse::unmarshal(const sox::Unpack& up) {
  UnmarshalVideoParam(up, param);
  // action is read unconditionally; only the trailing func may be missing.
  action = up.pop_uint8();
  func = up.empty() ? 3 : up.pop_uint32();
}

void VideoTransmitStatusChange::marshal(sox::Pack& pk) const {
  MarshalVideoParam(pk, param);
  pk.push_uint8(state).push_uint8(status);
}
void VideoTransmitStatusChange::unmarshal(const sox::Unpack& up) {
  UnmarshalVideoParam(up, param);
  state = up.pop_uint8();
  // The same trailing-field rule applies: a packet that ends after state gives status 2.
  status = up.empty() ? 2 : up.pop_uint8();
}

void VideoCameraStatusChange::marshal(sox::Pack& pk) const {
  MarshalVideoParam(pk, param);
  pk.push_uint8(action);
}
void VideoCameraStatusChange::unmarshal(const sox::Unpack& up) {
  UnmarshalVideoParam(up, param);
  action = up.pop_uint8();
}

void TransmitPreconnect::marshal(sox::Pack& pk) const { pk.push_varstr(guid).push_uint32(func); }
void TransmitPreconnect::unmarshal(const sox::Unpack& up) {
  guid = up.pop_varstr();
  func = up.pop_uint32();
}

void VideoTransmitMessage::marshal(sox::Pack& pk) const { pk.push_varstr(guid).push_uint32(uri).push_varstr(body); }
void VideoTransmitMessage::unmarshal(const sox::Unpack& up) {
  guid = up.pop_varstr();
  uri = up.pop_uint32();
  body = up.pop_varstr();
}

void VideoActionShot::marshal(sox::Pack& pk) const {
  pk.push_uint32(action).push_varstr(guid).push_uint32(requesterUid).push_uint32(calleeUid);
  pk.push_uint32(flags).push_uint32(elapsed).push_varstr(name);
}
void VideoActionShot::unmarshal(const sox::Unpack& up) {
  action = up.pop_uint32();
  guid = up.pop_varstr();
  requesterUid = up.pop_uint32();
  calleeUid = up.pop_uint32();
  flags = up.pop_uint32();
  elapsed = up.pop_uint32();
  name = up.pop_varstr();
}

}  // namespace protocol::p2p
