/*
 * Wire form of the verify-code request and its answers. The request always writes the extended
 * form, with extValue and extValue64. The answer head writes three scalars and then the image, or
 * a bare u32 0 when there is no image. Reading always allocates a new ImPng. The group answer
 * appends its own fields after the head.
 */
#include "chat/verify_code_packets.h"

namespace protocol {
namespace im {

void PCS_VerifyCodeReq::marshal(sox::Pack& pk) const {
  pk << first << value << second << text << extValue << extValue64;
}

void PCS_VerifyCodeReq::unmarshal(const sox::Unpack& up) {
  up >> first >> value >> second >> text >> extValue >> extValue64;
}

void PCS_VerifyCodeResBase::marshal(sox::Pack& pk) const {
  pk << first << second << third;
  if (image) {
    pk << *image;
  } else {
    // A bare u32 0 is written in place of the image.
    pk.push_uint32(0);
  }
}

void PCS_VerifyCodeResBase::unmarshal(const sox::Unpack& up) {
  up >> first >> second >> third;
  image = std::make_shared<ImPng>();
  up >> *image;
}

// imageSize is 0 both when there is no image and when its bytes are empty, so either case returns
// null.
const char* PCS_VerifyCodeResBase::imageData() const { return imageSize() == 0 ? nullptr : image->bytes.data(); }

uint32_t PCS_VerifyCodeResBase::imageSize() const {
  return image ? static_cast<uint32_t>(image->bytes.size()) : 0;
}

}  // namespace im

void PCS_SayToGrpPeerVerifyCodeRes::marshal(sox::Pack& pk) const {
  PCS_VerifyCodeResBase::marshal(pk);
  pk << fourth << fifth << seqId << peerUid << body << m_uMaxValue;
}

void PCS_SayToGrpPeerVerifyCodeRes::unmarshal(const sox::Unpack& up) {
  PCS_VerifyCodeResBase::unmarshal(up);
  up >> fourth >> fifth >> seqId >> peerUid >> body;
  // Example: with 4 bytes left, m_uMaxValue is read. With 3 or fewer, it falls back to 16 and
  // those bytes stay unread.
  m_uMaxValue = up.size() > 3 ? up.pop_uint32() : kDefaultMaxValue;
}

}  // namespace protocol
