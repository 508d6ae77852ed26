/*
 * Marshals a non-buddy's user information request and its answer field by field; the answer is a
 * result code followed by the nested UserInfo3.
 */
#include "buddies/other_user_packets.h"

namespace protocol::im {

void PCS_GetUserInfo3::marshal(sox::Pack& pk) const { pk << uid; }
void PCS_GetUserInfo3::unmarshal(const sox::Unpack& up) { up >> uid; }

// The wire order is this sequence, so marshal and unmarshal must list the same fields in the same
// order, or every later field is misread.
void UserInfo3::marshal(sox::Pack& pk) const {
  pk << uid << nick << value1 << value2 << value3 << value4 << extraText << extraValue << value5 << text1 << text2
     << photoIndex << value6 << attr << status;
}

void UserInfo3::unmarshal(const sox::Unpack& up) {
  up >> uid >> nick >> value1 >> value2 >> value3 >> value4 >> extraText >> extraValue >> value5 >> text1 >> text2 >>
      photoIndex >> value6 >> attr >> status;
}

void PCS_GetUserInfo3Res::marshal(sox::Pack& pk) const { pk << resCode << info; }
void PCS_GetUserInfo3Res::unmarshal(const sox::Unpack& up) { up >> resCode >> info; }

}  // namespace protocol::im
