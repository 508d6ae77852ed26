/*
 * Declares the group-management packets and the order of their fields, which the marshal bodies
 * follow. Answers share a head through inheritance: PCS_GInfoRes holds gid, fid, requester and
 * resCode, and the Uid and Flag variants each append one field before the subclass's own. Some
 * packets embed others by value: a folder answer nests its request, and the verified join nests a
 * PCS_VerifyCodeReq head. The verify-code answers instead hold their picture through a shared
 * ImPng. Each uri constant names the message a struct travels under, kBroadcastUri names the one
 * used for broadcasts, and FormatIds renders id lists for logs.
 */
#pragma once
// Packets of group management (services 70, 76 and 12): the requests GInfo
// sends, and the answers and broadcasts the group information manager reads
// (which GInfo also builds for the answers it makes up locally). Little-endian,
// fields in wire order; varstr texts are UTF-8; sets and maps are a u32 count,
// then the entries in ascending key order.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/packet.h"
#include "engine/shared_packets.h"

namespace protocol::ginfo {

using UidSet = std::set<uint32_t>;
using ResultMap = std::map<uint32_t, uint32_t>;

// The head of the group answers.
struct PCS_GInfoRes : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  uint32_t fid = 0;
  uint32_t requester = 0;
  // Defaults to 200, so a locally built answer carries 200 unless resCode is set.
  uint32_t resCode = 200;
};

// The head followed by a u32 uid; it is the base of PCS_AddUserToFolderRes.
struct PCS_GInfoResUid : PCS_GInfoRes {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t uid = 0;
};

// The head followed by a flag byte.
struct PCS_GInfoResFlag : PCS_GInfoRes {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint8_t flag = 0;
};

// Sent in the extended form: the four fields, then u32 and u64, both 0.
struct PCS_VerifyCodeReq : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
  // Writes only first, value, second and text; marshal adds extra1 and extra2 after them.
  void marshalHead(sox::Pack& pk) const;
  void unmarshalHead(const sox::Unpack& up);

  uint64_t first = 0;
  uint32_t value = 0;
  uint64_t second = 0;
  std::string text;
  uint32_t extra1 = 0;
  uint64_t extra2 = 0;
};

struct PCS_NewGroupReq : sox::Marshallable {
  static constexpr uint32_t uri = 844;  // (3, 76)
  // The value mask holds when a request is built without setting it; PCS_NewGroupRes uses the same
  // default.
  static constexpr uint16_t kMask = 1007;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  PropertyMap props;
  uint16_t mask = kMask;
};

// The plain creation request with the activation code string appended.
struct PCS_NewGroupWithActCodeReq : PCS_NewGroupReq {
  static constexpr uint32_t uri = 1100;  // (4, 76)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string code;
};

// The wrapped carrier of a group creation (53789 = (210, 29)).
struct GroupCreationCarrier : sox::Marshallable {
  static constexpr uint32_t uri = 53789;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  // Defaults to the plain creation uri; it should match whichever request is marshalled into body.
  uint32_t innerUri = PCS_NewGroupReq::uri;
  std::string body;  // the marshalled request
};

// 256582 = (1002, 70).
struct PCS_NewGroupRes : sox::Marshallable {
  static constexpr uint32_t uri = 256582;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  // Sits between gid and resCode and round-trips unchanged.
  uint32_t unused = 0;
  uint32_t resCode = 200;
  uint32_t requester = 0;
  PropertyMap props;
  uint16_t mask = PCS_NewGroupReq::kMask;
};

struct PCS_NewGroupFolderReq : sox::Marshallable {
  static constexpr uint32_t uri = 256838;  // (1003, 70)
  // A u8, unlike the u16 mask used for group creation.
  static constexpr uint8_t kMask = 31;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  PropertyMap props;
  uint8_t mask = kMask;
  uint32_t gid = 0;
};

// 257094 = (1004, 70), broadcast 26950 = (105, 70).
struct PCS_NewGroupFolderRes : sox::Marshallable {
  static constexpr uint32_t uri = 257094;
  static constexpr uint32_t kBroadcastUri = 26950;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  // Nested whole, so the answer's wire form begins with the request's props, mask and gid.
  PCS_NewGroupFolderReq request;
  uint32_t gid = 0;
  uint32_t fid = 0;
  uint32_t requester = 0;
  uint32_t resCode = 200;
  uint8_t move = 0;
};

// A zero byte travels between gid and fid and is not kept as a field.
struct PCS_DelGroupFolderReq : sox::Marshallable {
  static constexpr uint32_t uri = 257862;  // (1007, 70)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  uint32_t fid = 0;
  std::string name;
};

// 258118 = (1008, 70), broadcast 283718 = (1108, 70).
struct PCS_DelGroupFolderRes : PCS_GInfoResFlag {
  static constexpr uint32_t uri = 258118;
  static constexpr uint32_t kBroadcastUri = 283718;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  // A std::set, so duplicate uids collapse and iteration is ascending.
  UidSet members;
  std::string name;
  UidSet others;
};

// On the wire: gid, a zero byte, then three strings. empty is sent as whatever it holds, which is
// an empty string on a fresh object.
struct PCS_DismissGroupReq : sox::Marshallable {
  static constexpr uint32_t uri = 1350;  // (5, 70)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  std::string name;
  std::string text;
  std::string empty;
};

// 257606 = (1006, 70), broadcast 283206 = (1106, 70).
struct PCS_DismissGroupRes : PCS_GInfoResFlag {
  static constexpr uint32_t uri = 257606;
  static constexpr uint32_t kBroadcastUri = 283206;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string name;
};

struct PCS_JoinGroupReq : sox::Marshallable {
  static constexpr uint32_t uri = 8518;  // (33, 70)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  std::string msg;
  uint32_t requester = 0;
};

// The join request with fid appended after requester.
struct PCS_JoinFolderReq : PCS_JoinGroupReq {
  static constexpr uint32_t uri = 14150;  // (55, 70)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t fid = 0;
};

// Starts with the verify head (without the extras), then gid, msg and a u32 passed through
// unchanged.
struct PCS_JoinGroupWithVerifyReq : sox::Marshallable {
  static constexpr uint32_t uri = 1292;  // (5, 12)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  PCS_VerifyCodeReq verify;
  uint32_t gid = 0;
  std::string msg;
  uint32_t unused = 0;
};

struct PCS_InviteUserReq : sox::Marshallable {
  static constexpr uint32_t uri = 9030;  // (35, 70)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  uint32_t fid = 0;
  uint32_t invitee = 0;
  uint32_t inviter = 0;
  uint32_t value = 0;
  std::string msg;
  std::string extra;
  uint32_t type = 0;
};

// Same layout as PCS_InviteUserReq, except that requester and a uid set take the places of invitee
// and inviter.
struct PCS_InviteUser2GrpFldBatchReq : sox::Marshallable {
  static constexpr uint32_t uri = 30790;  // (120, 70)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  uint32_t fid = 0;
  uint32_t requester = 0;
  UidSet uids;
  uint32_t value = 0;
  std::string msg;
  std::string extra;
  uint32_t type = 0;
};

struct PCS_AcceptInvitationReq : sox::Marshallable {
  static constexpr uint32_t uri = 9542;  // (37, 70)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  uint32_t inviter = 0;
  uint32_t fourth = 0;
  uint32_t fid = 0;
  uint32_t type = 0;
  uint32_t code = 0;
};

// A refused join request (kinds 0 and 1) or invitation (2 and 3); the
// answering uid is filled in by the server.
struct PCS_RejectReq : sox::Marshallable {
  static constexpr uint32_t uri = 2630;  // (10, 70)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  uint32_t fid = 0;
  // A single byte on the wire, between fid and uid.
  uint8_t kind = 0;
  uint32_t uid = 0;
  uint32_t answerer = 0;
  std::string msg;
};

// Two u32 fields, gid first; no uri is declared for it.
struct PCS_GInfoPair : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  uint32_t second = 0;
};

struct PCS_GenInvitationCodeReq : sox::Marshallable {
  static constexpr uint32_t uri = 2886;  // (11, 70)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  uint32_t fid = 0;
  uint32_t expiry = 0;
  uint32_t count = 0;
};

// On the wire, a zero byte follows gid and an empty string follows task; neither is stored.
struct PCS_SMSVerifyCodeReq : sox::Marshallable {
  static constexpr uint32_t uri = 55366;  // (216, 70)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  uint32_t app = 0;
  uint32_t task = 0;
};

// 9286 = (36, 70).
struct PCS_InviteUserRes : PCS_GInfoRes {
  static constexpr uint32_t uri = 9286;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t invitee = 0;
  uint32_t type = 0;
};

// 9798 = (38, 70), broadcast 35398 = (138, 70); the requester is the
// accepting user.
struct PCS_AcceptInvitationRes : PCS_GInfoRes {
  static constexpr uint32_t uri = 9798;
  static constexpr uint32_t kBroadcastUri = 35398;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t inviter = 0;
  uint32_t inviteFid = 0;
  bool move = false;
  uint32_t type = 0;
};

// 31046 = (121, 70).
struct PCS_InviteUser2GrpFldBatchRes : sox::Marshallable {
  static constexpr uint32_t uri = 31046;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  uint32_t fid = 0;
  uint32_t requester = 0;
  uint32_t type = 0;
  ResultMap results;
};

struct PCS_AddUserToFolderReq : sox::Marshallable {
  static constexpr uint32_t uri = 14662;  // (57, 70)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  uint32_t uid = 0;
  uint32_t fid = 0;
  uint8_t type = 0;
};

// 14662 = (57, 70), broadcast 40006 = (156, 70).
struct PCS_AddUserToFolderRes : PCS_GInfoResUid {
  // Holds the same value as PCS_AddUserToFolderReq::uri; the broadcast uses kBroadcastUri instead.
  static constexpr uint32_t uri = 14662;
  static constexpr uint32_t kBroadcastUri = 40006;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  bool move = false;
  uint8_t type = 0;
};

// One body serves two messages: the caller sends it under kCopyUri or kMoveUri, and the layout
// itself does not record which.
struct PCS_GrpFldMembersReq : sox::Marshallable {
  static constexpr uint32_t kCopyUri = 11590;  // (45, 70)
  static constexpr uint32_t kMoveUri = 12102;  // (47, 70)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  uint32_t from = 0;
  uint32_t to = 0;
  UidSet uids;
};

struct PCS_KickGrpOrFldMemberReq : sox::Marshallable {
  static constexpr uint32_t uri = 268614;  // (1049, 70)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  uint32_t fid = 0;
  // A vector, so order and duplicates are kept as given, unlike the UidSet fields.
  std::vector<uint32_t> uids;
  std::string name;
};

// 268870 = (1050, 70), broadcast 294470 = (1150, 70).
struct PCS_KickGrpOrFldMemberRes : PCS_GInfoResFlag {
  static constexpr uint32_t uri = 268870;
  static constexpr uint32_t kBroadcastUri = 294470;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::vector<uint32_t> kicked;
  std::vector<uint32_t> moved;  // kicked from a folder, staying in the group
  // Written in ascending key order, as the map iterates.
  ResultMap notKicked;
  std::string name;
};

// Shared by the add and revoke messages; only the uri the caller picks differs.
struct PCS_GrpFldAdminReq : sox::Marshallable {
  static constexpr uint32_t kAddUri = 13126;     // (51, 70)
  static constexpr uint32_t kRevokeUri = 13638;  // (53, 70)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  uint32_t fid = 0;
  uint32_t uid = 0;
};

// 10822 = (42, 70), broadcast 36422 = (142, 70). With the flag set, a user
// leaving a folder stays in the group's top level.
struct PCS_QuitGroupOrFolderRes : PCS_GInfoRes {
  static constexpr uint32_t uri = 10822;
  static constexpr uint32_t kBroadcastUri = 36422;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint8_t returnFlag = 0;
};

// The verification picture: u32 size, then the bytes. The size is checked
// against the bytes left and kMaxVerifyImageSize before anything is kept.
class ImPng : public sox::Marshallable {
 public:
  ImPng();
  ImPng(const ImPng& other);
  ImPng& operator=(const ImPng& other);
  ~ImPng() override;

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  // Returns nullptr instead of a pointer into an empty vector, so callers can test data() alone to
  // detect an empty image.
  const uint8_t* data() const { return bytes_.empty() ? nullptr : bytes_.data(); }
  // Narrows the vector size to u32; unmarshal never accepts more than kMaxVerifyImageSize bytes.
  uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
  // Copies the bytes in; kMaxVerifyImageSize is checked only on unmarshal, not here.
  void assign(std::string_view bytes) { bytes_.assign(bytes.begin(), bytes.end()); }

  // Read the process-wide counters; constructions() minus destructions() gives the number of
  // images still alive.
  static uint32_t constructions();
  static uint32_t destructions();

 private:
  std::vector<uint8_t> bytes_;
};

struct PCS_VerifyCodeResBase : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t first = 0;
  uint64_t second = 0;
  uint32_t third = 0;
  // May be null before unmarshal. marshal then writes an empty picture, and unmarshal allocates
  // one.
  std::shared_ptr<ImPng> image;
};

// The trailing maximum is read only when 4 bytes remain; 16 otherwise.
inline constexpr uint32_t kDefaultVerifyMax = 16;

// 1036 = (4, 12).
struct PCS_GVerifyCodeRes : PCS_VerifyCodeResBase {
  static constexpr uint32_t uri = 1036;
  // The uri of the request this packet answers.
  static constexpr uint32_t kRequestUri = 780;  // (3, 12)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint64_t fourth = 0;
  uint64_t fifth = 0;
  uint32_t m_uMaxValue = kDefaultVerifyMax;
};

// 1548 = (6, 12).
struct PCS_JoinGroupWithVerifyCodeRes : PCS_VerifyCodeResBase {
  static constexpr uint32_t uri = 1548;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint64_t fourth = 0;
  // A u32 here, unlike the u64 fifth of PCS_GVerifyCodeRes.
  uint32_t fifth = 0;
  uint32_t m_uMaxValue = kDefaultVerifyMax;
};

// 55622 = (217, 70).
struct PCS_SMSVerifyCodeRes : PCS_GInfoResFlag {
  static constexpr uint32_t uri = 55622;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t app = 0;
  uint32_t smsResult = 0;
  uint32_t task = 0;
};

}  // namespace protocol::ginfo

namespace protocol::ginfo {

// An id list as the group logs write it: the first 50 ids in decimal, joined
// by ",", and ",..." after them when there are more.
template <class Ids>
std::string FormatIds(const Ids& ids) {
  std::string text;
  size_t shown = 0;
  // Works for any container of uint32_t ids and keeps its iteration order, which is ascending for
  // a UidSet.
  for (uint32_t id : ids) {
    // Checked before appending, so exactly 50 ids print all 50 with no marker. Only a 51st id adds
    // ",..." and stops the loop: ids 1 to 3 give "1,2,3", while ids 1 to 51 print 1 through 50
    // followed by ",...".
    if (shown == 50) {
      text += ",...";
      break;
    }
    // The comma goes before every id except the first; an empty container returns an empty string.
    if (shown++ != 0) text += ",";
    text += std::to_string(id);
  }
  return text;
}

}  // namespace protocol::ginfo
