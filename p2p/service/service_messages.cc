/*
 * Marshalling for the service's peer messages. Each marshal writes every field in declaration
 * order. Each unmarshal reads the fixed leading fields directly, then reads any later fields
 * through TrailingFields with a default, so a shorter packet that stops before them still decodes.
 * ServicePeerUris gathers the kUri of the eleven message types handled here and in the
 * transfer-peer header.
 */
#include "p2p/service/service_messages.h"

#include "engine/containers.h"
#include "p2p/net/p2p_messages.h"
#include "p2p/net/trailing_fields.h"

namespace protocol::p2p {

void TransferDescriptionWire::marshal(sox::Pack& pk) const {
  // The kind is narrowed to one byte on the wire, so a kind above 255 would not survive the round
  // trip.
  pk << desc.guid << desc.uid << desc.sender << static_cast<uint8_t>(desc.kind) << desc.path << desc.size
     << desc.storedDir;
}
void TransferDescriptionWire::unmarshal(const sox::Unpack& up) {
  uint8_t kind = 0;
  up >> desc.guid >> desc.uid >> desc.sender >> kind >> desc.path >> desc.size >> desc.storedDir;
  // The byte is read into a local first and then widened back into the description's kind.
  desc.kind = kind;
}

void TransmitRequest::marshal(sox::Pack& pk) const { pk << desc << fingerprint << fileTime << func; }
void TransmitRequest::unmarshal(const sox::Unpack& up) {
  up >> desc >> fingerprint >> fileTime;
  // Fields read after this point are optional: if a peer left them out, each takes the default
  // given beside it.
  TrailingFields tail(up);
  tail.read(func, 0u, 4);
}

void RetransmitRequest::marshal(sox::Pack& pk) const { pk << desc << fingerprint << fileTime << forceBridge << func; }
void RetransmitRequest::unmarshal(const sox::Unpack& up) {
  up >> desc >> fingerprint >> fileTime;
  TrailingFields tail(up);
  // Must be read in the same order marshal writes them, forceBridge before func; a packet that
  // ends after fileTime gives false and 0.
  tail.read(forceBridge, false);
  tail.read(func, 0u, 4);
}

void RetransmitResponse::marshal(sox::Pack& pk) const { pk << guid; }
void RetransmitResponse::unmarshal(const sox::Unpack& up) { up >> guid; }

void PreconnectRequest::marshal(sox::Pack& pk) const { pk << guid << func << uid; }
void PreconnectRequest::unmarshal(const sox::Unpack& up) {
  up >> guid >> func;
  TrailingFields tail(up);
  tail.read(uid, 0u, 4);
}

void GhostMxChanRequest::marshal(sox::Pack& pk) const { pk << uid << guid; }
void GhostMxChanRequest::unmarshal(const sox::Unpack& up) { up >> uid >> guid; }

void MxRetransmitRequest::marshal(sox::Pack& pk) const { pk << desc; }
void MxRetransmitRequest::unmarshal(const sox::Unpack& up) { up >> desc; }

void MxHandleMxRetransmitRes::marshal(sox::Pack& pk) const {
  pk << guid << doneSize << fullDoneFiles << fullDoneSize << pieces << uid;
}
void MxHandleMxRetransmitRes::unmarshal(const sox::Unpack& up) {
  up >> guid >> doneSize >> fullDoneFiles >> fullDoneSize >> pieces;
  TrailingFields tail(up);
  // A uid of 0 means the peer left it out; OnMxHandleMxRetransmitRes then falls back to the
  // packet's sender.
  tail.read(uid, 0u, 4);
}

void MxRequestRetransmit::marshal(sox::Pack& pk) const { pk << uid << guid << flag; }
void MxRequestRetransmit::unmarshal(const sox::Unpack& up) {
  up >> uid >> guid;
  TrailingFields tail(up);
  tail.read(flag, false);
}

const std::vector<uint32_t>& ServicePeerUris() {
  // A function-local static, built once on the first call and shared by every caller afterwards.
  static const std::vector<uint32_t> uris{
      TransmitMessage::kUri,     TransmitRequest::kUri,    TransmitResponse::kUri,        PeerStateNotice::kUri,
      RetransmitRequest::kUri,   RetransmitResponse::kUri, PreconnectRequest::kUri,       GhostMxChanRequest::kUri,
      MxRetransmitRequest::kUri, MxHandleMxRetransmitRes::kUri, MxRequestRetransmit::kUri,
  };
  return uris;
}

}  // namespace protocol::p2p
