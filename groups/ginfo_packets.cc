/*
 * Serializes the group-management packets declared in the header. Each marshal writes its fields
 * to a sox::Pack in a fixed order, and the matching unmarshal reads them back from a sox::Unpack
 * in that same order, so the two bodies of every type must change together. Derived packets first
 * call their base's marshal or unmarshal, which puts the shared head before their own fields.
 * Placeholder slots are written as zeros and read into locals that are then dropped. ImPng also
 * counts its constructions and destructions in two process-wide atomics and logs each one, and the
 * verify-code answers carry an ImPng through a shared pointer.
 */
#include "groups/ginfo_packets.h"

#include <atomic>

#include "engine/containers.h"
#include "engine/limits.h"
#include "engine/module_log.h"

namespace protocol::ginfo {
namespace {

// Written as the single byte that fills the slot after gid in several requests. The matching
// unmarshal reads that byte into a local and drops it, so it never reaches the object.
constexpr uint8_t kZero = 0;

// Process-wide counters behind ImPng::constructions() and ImPng::destructions(). They are atomic,
// so images built or destroyed on different threads each count exactly once.
std::atomic<uint32_t> g_pngConstructions{0};
std::atomic<uint32_t> g_pngDestructions{0};

// Shared by both ImPng constructors: it bumps the construction counter and logs the new total, so
// the third image built logs 3. The pre-increment returns the updated value, which keeps the
// logged number tied to this construction even when constructions run concurrently.
void Constructed() {
  const uint32_t count = ++g_pngConstructions;
  ModuleLog::Write(0, "ImPng counter: %d\n", static_cast<int>(count));
}

}  // namespace

// The common answer head is gid, fid, requester and resCode, in that order. Every subclass writes
// this head before its own fields.
void PCS_GInfoRes::marshal(sox::Pack& pk) const { pk << gid << fid << requester << resCode; }
void PCS_GInfoRes::unmarshal(const sox::Unpack& up) { up >> gid >> fid >> requester >> resCode; }

void PCS_GInfoResUid::marshal(sox::Pack& pk) const {
  PCS_GInfoRes::marshal(pk);
  pk << uid;
}
void PCS_GInfoResUid::unmarshal(const sox::Unpack& up) {
  PCS_GInfoRes::unmarshal(up);
  up >> uid;
}

void PCS_GInfoResFlag::marshal(sox::Pack& pk) const {
  PCS_GInfoRes::marshal(pk);
  pk << flag;
}
void PCS_GInfoResFlag::unmarshal(const sox::Unpack& up) {
  PCS_GInfoRes::unmarshal(up);
  up >> flag;
}

// The head alone is what PCS_JoinGroupWithVerifyReq embeds. Only the full marshal adds extra1 and
// extra2, so both sides must agree on which form is in use.
void PCS_VerifyCodeReq::marshalHead(sox::Pack& pk) const { pk << first << value << second << text; }
void PCS_VerifyCodeReq::unmarshalHead(const sox::Unpack& up) { up >> first >> value >> second >> text; }
void PCS_VerifyCodeReq::marshal(sox::Pack& pk) const {
  marshalHead(pk);
  pk << extra1 << extra2;
}
void PCS_VerifyCodeReq::unmarshal(const sox::Unpack& up) {
  unmarshalHead(up);
  up >> extra1 >> extra2;
}

void PCS_NewGroupReq::marshal(sox::Pack& pk) const { pk << props << mask; }
void PCS_NewGroupReq::unmarshal(const sox::Unpack& up) { up >> props >> mask; }

// Same layout as PCS_NewGroupReq, with the code appended at the end.
void PCS_NewGroupWithActCodeReq::marshal(sox::Pack& pk) const {
  PCS_NewGroupReq::marshal(pk);
  pk << code;
}
void PCS_NewGroupWithActCodeReq::unmarshal(const sox::Unpack& up) {
  PCS_NewGroupReq::unmarshal(up);
  up >> code;
}

// Three zero u32 slots come before the inner uri and the marshalled request. Unmarshal reads all
// three into one scratch variable and keeps only innerUri and body. The inner request travels as a
// single string field rather than as inline fields.
void GroupCreationCarrier::marshal(sox::Pack& pk) const {
  pk << uint32_t{0} << uint32_t{0} << uint32_t{0} << innerUri << body;
}
void GroupCreationCarrier::unmarshal(const sox::Unpack& up) {
  uint32_t unused = 0;
  up >> unused >> unused >> unused >> innerUri >> body;
}

// unused is written and read like any other field, so its value round-trips even though nothing
// here interprets it.
void PCS_NewGroupRes::marshal(sox::Pack& pk) const { pk << gid << unused << resCode << requester << props << mask; }
void PCS_NewGroupRes::unmarshal(const sox::Unpack& up) {
  up >> gid >> unused >> resCode >> requester >> props >> mask;
}

void PCS_NewGroupFolderReq::marshal(sox::Pack& pk) const { pk << props << mask << gid; }
void PCS_NewGroupFolderReq::unmarshal(const sox::Unpack& up) { up >> props >> mask >> gid; }

// The full request is nested first, so its props, mask and gid come before the answer's own gid.
void PCS_NewGroupFolderRes::marshal(sox::Pack& pk) const {
  pk << request << gid << fid << requester << resCode << move;
}
void PCS_NewGroupFolderRes::unmarshal(const sox::Unpack& up) {
  up >> request >> gid >> fid >> requester >> resCode >> move;
}

// The wire order is gid, the zero byte, fid, then name; unmarshal discards that byte.
void PCS_DelGroupFolderReq::marshal(sox::Pack& pk) const { pk << gid << kZero << fid << name; }
void PCS_DelGroupFolderReq::unmarshal(const sox::Unpack& up) {
  uint8_t unused = 0;
  up >> gid >> unused >> fid >> name;
}

// After the flag head come the member set, the name and the second set. Both sets go out in
// ascending order, with duplicates already merged by std::set.
void PCS_DelGroupFolderRes::marshal(sox::Pack& pk) const {
  PCS_GInfoResFlag::marshal(pk);
  pk << members << name << others;
}
void PCS_DelGroupFolderRes::unmarshal(const sox::Unpack& up) {
  PCS_GInfoResFlag::unmarshal(up);
  up >> members >> name >> others;
}

// As with folder deletion, a zero byte follows gid. empty is written from whatever the field
// holds.
void PCS_DismissGroupReq::marshal(sox::Pack& pk) const { pk << gid << kZero << name << text << empty; }
void PCS_DismissGroupReq::unmarshal(const sox::Unpack& up) {
  uint8_t unused = 0;
  up >> gid >> unused >> name >> text >> empty;
}

void PCS_DismissGroupRes::marshal(sox::Pack& pk) const {
  PCS_GInfoResFlag::marshal(pk);
  pk << name;
}
void PCS_DismissGroupRes::unmarshal(const sox::Unpack& up) {
  PCS_GInfoResFlag::unmarshal(up);
  up >> name;
}

void PCS_JoinGroupReq::marshal(sox::Pack& pk) const { pk << gid << msg << requester; }
void PCS_JoinGroupReq::unmarshal(const sox::Unpack& up) { up >> gid >> msg >> requester; }

void PCS_JoinFolderReq::marshal(sox::Pack& pk) const {
  PCS_JoinGroupReq::marshal(pk);
  pk << fid;
}
void PCS_JoinFolderReq::unmarshal(const sox::Unpack& up) {
  PCS_JoinGroupReq::unmarshal(up);
  up >> fid;
}

// Only the verify head goes out, without extra1 and extra2, and it comes before the group fields.
void PCS_JoinGroupWithVerifyReq::marshal(sox::Pack& pk) const {
  verify.marshalHead(pk);
  pk << gid << msg << unused;
}
void PCS_JoinGroupWithVerifyReq::unmarshal(const sox::Unpack& up) {
  verify.unmarshalHead(up);
  up >> gid >> msg >> unused;
}

void PCS_InviteUserReq::marshal(sox::Pack& pk) const {
  pk << gid << fid << invitee << inviter << value << msg << extra << type;
}
void PCS_InviteUserReq::unmarshal(const sox::Unpack& up) {
  up >> gid >> fid >> invitee >> inviter >> value >> msg >> extra >> type;
}

// Same order as the single invite, except that a requester and a uid set take the places of
// invitee and inviter.
void PCS_InviteUser2GrpFldBatchReq::marshal(sox::Pack& pk) const {
  pk << gid << fid << requester << uids << value << msg << extra << type;
}
void PCS_InviteUser2GrpFldBatchReq::unmarshal(const sox::Unpack& up) {
  up >> gid >> fid >> requester >> uids >> value >> msg >> extra >> type;
}

void PCS_AcceptInvitationReq::marshal(sox::Pack& pk) const { pk << gid << inviter << fourth << fid << type << code; }
void PCS_AcceptInvitationReq::unmarshal(const sox::Unpack& up) {
  up >> gid >> inviter >> fourth >> fid >> type >> code;
}

void PCS_RejectReq::marshal(sox::Pack& pk) const { pk << gid << fid << kind << uid << answerer << msg; }
void PCS_RejectReq::unmarshal(const sox::Unpack& up) { up >> gid >> fid >> kind >> uid >> answerer >> msg; }

void PCS_GInfoPair::marshal(sox::Pack& pk) const { pk << gid << second; }
void PCS_GInfoPair::unmarshal(const sox::Unpack& up) { up >> gid >> second; }

void PCS_GenInvitationCodeReq::marshal(sox::Pack& pk) const { pk << gid << fid << expiry << count; }
void PCS_GenInvitationCodeReq::unmarshal(const sox::Unpack& up) { up >> gid >> fid >> expiry >> count; }

// The zero byte and the trailing empty string are fixed. Unmarshal reads both into locals, so only
// gid, app and task survive a round trip.
void PCS_SMSVerifyCodeReq::marshal(sox::Pack& pk) const { pk << gid << kZero << app << task << std::string(); }
void PCS_SMSVerifyCodeReq::unmarshal(const sox::Unpack& up) {
  uint8_t unused = 0;
  std::string empty;
  up >> gid >> unused >> app >> task >> empty;
}

void PCS_InviteUserRes::marshal(sox::Pack& pk) const {
  PCS_GInfoRes::marshal(pk);
  pk << invitee << type;
}
void PCS_InviteUserRes::unmarshal(const sox::Unpack& up) {
  PCS_GInfoRes::unmarshal(up);
  up >> invitee >> type;
}

void PCS_AcceptInvitationRes::marshal(sox::Pack& pk) const {
  PCS_GInfoRes::marshal(pk);
  pk << inviter << inviteFid << move << type;
}
void PCS_AcceptInvitationRes::unmarshal(const sox::Unpack& up) {
  PCS_GInfoRes::unmarshal(up);
  up >> inviter >> inviteFid >> move >> type;
}

void PCS_InviteUser2GrpFldBatchRes::marshal(sox::Pack& pk) const { pk << gid << fid << requester << type << results; }
void PCS_InviteUser2GrpFldBatchRes::unmarshal(const sox::Unpack& up) {
  up >> gid >> fid >> requester >> type >> results;
}

void PCS_AddUserToFolderReq::marshal(sox::Pack& pk) const { pk << gid << uid << fid << type; }
void PCS_AddUserToFolderReq::unmarshal(const sox::Unpack& up) { up >> gid >> uid >> fid >> type; }

// Builds on the uid head, so the full layout is gid, fid, requester, resCode, uid, move, type.
void PCS_AddUserToFolderRes::marshal(sox::Pack& pk) const {
  PCS_GInfoResUid::marshal(pk);
  pk << move << type;
}
void PCS_AddUserToFolderRes::unmarshal(const sox::Unpack& up) {
  PCS_GInfoResUid::unmarshal(up);
  up >> move >> type;
}

void PCS_GrpFldMembersReq::marshal(sox::Pack& pk) const { pk << gid << from << to << uids; }
void PCS_GrpFldMembersReq::unmarshal(const sox::Unpack& up) { up >> gid >> from >> to >> uids; }

// uids is a vector, so ids go out in their stored order with duplicates kept, unlike the UidSet
// fields elsewhere.
void PCS_KickGrpOrFldMemberReq::marshal(sox::Pack& pk) const { pk << gid << kZero << fid << uids << name; }
void PCS_KickGrpOrFldMemberReq::unmarshal(const sox::Unpack& up) {
  uint8_t unused = 0;
  up >> gid >> unused >> fid >> uids >> name;
}

// kicked and moved keep their vector order, while notKicked is a map and is written in key order.
void PCS_KickGrpOrFldMemberRes::marshal(sox::Pack& pk) const {
  PCS_GInfoResFlag::marshal(pk);
  pk << kicked << moved << notKicked << name;
}
void PCS_KickGrpOrFldMemberRes::unmarshal(const sox::Unpack& up) {
  PCS_GInfoResFlag::unmarshal(up);
  up >> kicked >> moved >> notKicked >> name;
}

void PCS_GrpFldAdminReq::marshal(sox::Pack& pk) const { pk << gid << fid << uid; }
void PCS_GrpFldAdminReq::unmarshal(const sox::Unpack& up) { up >> gid >> fid >> uid; }

void PCS_QuitGroupOrFolderRes::marshal(sox::Pack& pk) const {
  PCS_GInfoRes::marshal(pk);
  pk << returnFlag;
}
void PCS_QuitGroupOrFolderRes::unmarshal(const sox::Unpack& up) {
  PCS_GInfoRes::unmarshal(up);
  up >> returnFlag;
}

// Both constructors go through Constructed(). Assignment below does not, because it creates no new
// object.
ImPng::ImPng() { Constructed(); }
// Copies the vector, so the new image owns its own bytes. Because a copy constructor and a
// destructor are declared, ImPng gets no implicit move constructor, so moves also land here and
// are counted.
ImPng::ImPng(const ImPng& other) : sox::Marshallable(other), bytes_(other.bytes_) { Constructed(); }
ImPng& ImPng::operator=(const ImPng& other) = default;
// Every destruction bumps the destruction counter and logs the total, including the temporary
// built by PCS_VerifyCodeResBase::marshal. constructions() minus destructions() is therefore the
// number of live images.
ImPng::~ImPng() {
  const uint32_t count = ++g_pngDestructions;
  ModuleLog::Write(0, "~ImPng counter: %d\n", static_cast<int>(count));
}

uint32_t ImPng::constructions() { return g_pngConstructions; }
uint32_t ImPng::destructions() { return g_pngDestructions; }

// Writes the u32 size, then the raw bytes with no further framing. An empty image writes just a
// zero size and skips push.
void ImPng::marshal(sox::Pack& pk) const {
  pk << size();
  if (!bytes_.empty()) pk.push(bytes_.data(), bytes_.size());
}

// The size is checked before anything is allocated: a short or oversized
// image is an unpack error and leaves the image empty.
void ImPng::unmarshal(const sox::Unpack& up) {
  // Cleared first, so if the size check or the fetch throws, the image is left empty instead of
  // keeping its previous bytes.
  bytes_.clear();
  const uint32_t size = up.pop_uint32();
  // A size equal to kMaxVerifyImageSize is still accepted; one byte more throws before any byte is
  // fetched.
  if (size > kMaxVerifyImageSize) sox::ThrowUnpackError("ImPng: image too big");
  // Exactly size bytes are fetched and then copied into bytes_, so the image keeps its own copy. A
  // size of 0 assigns an empty range.
  const char* bytes = up.pop_fetch_ptr(size);
  bytes_.assign(bytes, bytes + size);
}

// The image slot is always written. With no image attached, a temporary empty ImPng writes a zero
// size, which also adds one construction and one destruction to the counters.
void PCS_VerifyCodeResBase::marshal(sox::Pack& pk) const {
  pk << first << second << third;
  if (image) {
    pk << *image;
  } else {
    pk << ImPng();
  }
}
// An existing image object is reused and overwritten in place, so any other holder of the same
// shared_ptr sees the new bytes. A new image is created only when image is null.
void PCS_VerifyCodeResBase::unmarshal(const sox::Unpack& up) {
  up >> first >> second >> third;
  if (!image) image = std::make_shared<ImPng>();
  up >> *image;
}

// marshal always writes the maximum, even though unmarshal treats it as optional.
void PCS_GVerifyCodeRes::marshal(sox::Pack& pk) const {
  PCS_VerifyCodeResBase::marshal(pk);
  pk << fourth << fifth << m_uMaxValue;
}
void PCS_GVerifyCodeRes::unmarshal(const sox::Unpack& up) {
  PCS_VerifyCodeResBase::unmarshal(up);
  up >> fourth >> fifth;
  // The maximum is read only when at least 4 bytes remain; otherwise the field keeps its current
  // value. On a fresh object that value is kDefaultVerifyMax, so a body that ends right after
  // fifth leaves it at 16.
  if (up.size() >= 4) up >> m_uMaxValue;
}

void PCS_JoinGroupWithVerifyCodeRes::marshal(sox::Pack& pk) const {
  PCS_VerifyCodeResBase::marshal(pk);
  pk << fourth << fifth << m_uMaxValue;
}
// Same as PCS_GVerifyCodeRes, except that fifth is a u32 here, so the maximum starts 4 bytes
// earlier in the body.
void PCS_JoinGroupWithVerifyCodeRes::unmarshal(const sox::Unpack& up) {
  PCS_VerifyCodeResBase::unmarshal(up);
  up >> fourth >> fifth;
  if (up.size() >= 4) up >> m_uMaxValue;
}

void PCS_SMSVerifyCodeRes::marshal(sox::Pack& pk) const {
  PCS_GInfoResFlag::marshal(pk);
  pk << app << smsResult << task;
}
void PCS_SMSVerifyCodeRes::unmarshal(const sox::Unpack& up) {
  PCS_GInfoResFlag::unmarshal(up);
  up >> app >> smsResult >> task;
}

}  // namespace protocol::ginfo
