/*
 * Serialises the store-server search and delete packets field by field, and each unmarshal reads
 * in exactly the order its marshal writes. The compressed answer marshals the plain answer into a
 * scratch buffer and stores it zipped. On decode it inflates the bytes and parses the plain layout
 * from them.
 */
#include "chat/im_search_packets.h"

#include "engine/containers.h"
#include "engine/zip.h"

namespace protocol::im {

void PCS_ChatMsgSearchReq::marshal(sox::Pack& pk) const {
  pk << uid << bid << pageId << pageLen << reqId << reserved << verifyCode;
}

void PCS_ChatMsgSearchReq::unmarshal(const sox::Unpack& up) {
  up >> uid >> bid >> pageId >> pageLen >> reqId >> reserved >> verifyCode;
}

void ChatMsgSearchRecord::marshal(sox::Pack& pk) const {
  pk << userA << userB << body << value1 << value2 << value3 << value4 << value5;
}

void ChatMsgSearchRecord::unmarshal(const sox::Unpack& up) {
  up >> userA >> userB >> body >> value1 >> value2 >> value3 >> value4 >> value5;
}

void PCS_ChatMsgSearchRes::marshal(sox::Pack& pk) const {
  pk << reqId << msgSum;
  // The records list sits between msgSum and the flags, so the flags come last on the wire.
  sox::marshal_container(pk, records);
  pk << needVerify << needConfig;
}

void PCS_ChatMsgSearchRes::unmarshal(const sox::Unpack& up) {
  up >> reqId >> msgSum;
  sox::unmarshal_container(up, records);
  up >> needVerify >> needConfig;
}

void PCS_ChatMsgSearchZipRes::marshal(sox::Pack& pk) const {
  sox::PackBuffer buffer;
  sox::Pack plain(buffer);
  PCS_ChatMsgSearchRes::marshal(plain);
  // The whole plain encoding is compressed, not just the records.
  PushZippedBody(pk, std::string_view(plain.data(), plain.size()), 1);
}

void PCS_ChatMsgSearchZipRes::unmarshal(const sox::Unpack& up) {
  const std::string plain = PopZippedBody(up);
  // The inner Unpack reads from plain, which must outlive it; both are locals of this call.
  const sox::Unpack inner(plain.data(), plain.size());
  PCS_ChatMsgSearchRes::unmarshal(inner);
}

void PSS_DelMsg::marshal(sox::Pack& pk) const {
  pk << uid << bid << reqValue;
  sox::marshal_container(pk, msgIds);
}

void PSS_DelMsg::unmarshal(const sox::Unpack& up) {
  up >> uid >> bid >> reqValue;
  sox::unmarshal_container(up, msgIds);
}

void PSS_DelMsgRes::marshal(sox::Pack& pk) const { pk << first << bid << reqValue << result; }

void PSS_DelMsgRes::unmarshal(const sox::Unpack& up) { up >> first >> bid >> reqValue >> result; }

}  // namespace protocol::im
