/*
 * Marshalling for the search and add-buddy bodies. Each marshal writes its fields in the order the
 * header's layout comments give, and unmarshal reads them back in the same order. Changing the
 * order on one side alone shifts every later field on the wire. Bodies built on VerifyImageBase
 * put the base part exactly where the wire carries it, either after their own fields or between
 * them.
 */
#include "buddies/add_buddy_packets.h"

namespace protocol::im {

void PCS_ReqAddBuddyQuestion::marshal(sox::Pack& pk) const { pk << uid << folderId << number << answer; }
void PCS_ReqAddBuddyQuestion::unmarshal(const sox::Unpack& up) { up >> uid >> folderId >> number >> answer; }

void PCS_KeyValueRequest::marshal(sox::Pack& pk) const { pk << uid << key << value; }
void PCS_KeyValueRequest::unmarshal(const sox::Unpack& up) { up >> uid >> key >> value; }

void PCS_ReqAddBuddyVerify::marshal(sox::Pack& pk) const { pk << uid << folderId << message << key << value; }
void PCS_ReqAddBuddyVerify::unmarshal(const sox::Unpack& up) { up >> uid >> folderId >> message >> key >> value; }

void PCS_SearchBuddyRes::marshal(sox::Pack& pk) const { pk << uid << result << flag << props; }
void PCS_SearchBuddyRes::unmarshal(const sox::Unpack& up) { up >> uid >> result >> flag >> props; }

void PCS_GetBuddyCeLueRes::marshal(sox::Pack& pk) const {
  // The answers lead with resCode, unlike the requests above, which start with uid.
  pk << resCode << uid << celue << value << question << flag;
}
void PCS_GetBuddyCeLueRes::unmarshal(const sox::Unpack& up) {
  up >> resCode >> uid >> celue >> value >> question >> flag;
}

void PCS_VerifyImageRes::marshal(sox::Pack& pk) const {
  pk << uid;
  // The base part comes right after uid; marshal and unmarshal must call it at the same point.
  VerifyImageBase::marshal(pk);
}
void PCS_VerifyImageRes::unmarshal(const sox::Unpack& up) {
  up >> uid;
  VerifyImageBase::unmarshal(up);
}

void PCS_SearchBuddyRes2::marshal(sox::Pack& pk) const {
  pk << uid << flag;
  // The only body here with fields after the base part: the property map follows the image.
  VerifyImageBase::marshal(pk);
  pk << props;
}
void PCS_SearchBuddyRes2::unmarshal(const sox::Unpack& up) {
  up >> uid >> flag;
  VerifyImageBase::unmarshal(up);
  up >> props;
}

void PCS_GetBuddyCeLueVerifyTransRes::marshal(sox::Pack& pk) const {
  pk << uid << celue << requestId << question;
  VerifyImageBase::marshal(pk);
}
void PCS_GetBuddyCeLueVerifyTransRes::unmarshal(const sox::Unpack& up) {
  up >> uid >> celue >> requestId >> question;
  VerifyImageBase::unmarshal(up);
}

void PCS_ReqAddBuddyVerifyRes::marshal(sox::Pack& pk) const {
  pk << uid << folderId << text;
  VerifyImageBase::marshal(pk);
}
void PCS_ReqAddBuddyVerifyRes::unmarshal(const sox::Unpack& up) {
  up >> uid >> folderId >> text;
  VerifyImageBase::unmarshal(up);
}

void PCS_AnswerBuddyQuestionRes::marshal(sox::Pack& pk) const { pk << resCode << uid << text1 << text2; }
// The test answer below is this layout with a u32 value inserted after uid.
void PCS_AnswerBuddyQuestionRes::unmarshal(const sox::Unpack& up) { up >> resCode >> uid >> text1 >> text2; }

void PCS_TestAnswerBuddyQuestionRes::marshal(sox::Pack& pk) const {
  pk << resCode << uid << value << text1 << text2;
}
void PCS_TestAnswerBuddyQuestionRes::unmarshal(const sox::Unpack& up) {
  up >> resCode >> uid >> value >> text1 >> text2;
}

}  // namespace protocol::im
