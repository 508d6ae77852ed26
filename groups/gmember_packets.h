#pragma once
// Wire formats of the group member information (service 62) and the header
// of every signed group request. Texts are UTF-8 on the wire. The simple
// answers 574, 3646 (compressed) and 3902 (compressed, with the uid list
// coded by Codec) are one family.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/packet.h"
#include "groups/codec.h"

namespace protocol::gmember {

// Begins every group request signed through the signing service; every
// field 0xFFFFFFFF until the sender fills it (the sign comes from the server).
struct GroupRequestHeader : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t uid = 0xFFFFFFFF;
  uint32_t gid = 0xFFFFFFFF;
  uint32_t fid = 0xFFFFFFFF;  // the gid again for the whole group
  uint32_t sign = 0xFFFFFFFF;
};

// Sex 2: the server holds no member information for the member. Only the low
// byte of the sex travels.
struct GMemberSimpleRecord : sox::Marshallable {
  static constexpr uint32_t kNoInfoSex = 2;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0xFFFFFFFF;
  uint32_t uid = 0xFFFFFFFF;
  std::string gnick;
  uint32_t sex = 0;
};

struct GMemberDetailRecord : GMemberSimpleRecord {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string detail1;
  std::string detail2;
  std::string detail3;
  std::string detail4;
  bool detailFlag = false;
};

// 318 = (1, 62): gid -> uids asked about, the kind, and a trailing flag that
// a reader takes as 0 when it is missing.
struct PCS_GetGMemberInfo : sox::Marshallable {
  static constexpr uint32_t uri = 318;
  static constexpr uint8_t kDetail = 1;
  static constexpr uint8_t kSimple = 2;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::map<uint32_t, std::vector<uint32_t>> members;
  uint8_t kind = kSimple;
  bool flag = true;
};

// 574 = (2, 62).
struct PCS_GetGMemberInfoSimpleRes : sox::Marshallable {
  static constexpr uint32_t uri = 574;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t result = 200;
  uint32_t gid = 0;
  std::vector<GMemberSimpleRecord> records;
};

// 830 = (3, 62).
struct PCS_GetGMemberInfoDetailRes : sox::Marshallable {
  static constexpr uint32_t uri = 830;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t result = 200;
  uint32_t gid = 0;
  std::vector<GMemberDetailRecord> records;
};

// 1342 = (5, 62), signed.
struct PCS_SetGMemberInfo : sox::Marshallable {
  static constexpr uint32_t uri = 1342;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  GroupRequestHeader header;
  GMemberDetailRecord record;
};

// 1598 = (6, 62).
struct PCS_SetGMemberInfoRes : sox::Marshallable {
  static constexpr uint32_t uri = 1598;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t result = 200;
  GMemberDetailRecord record;
};

// 1854 = (7, 62).
struct PCS_GMemberInfoChange : sox::Marshallable {
  static constexpr uint32_t uri = 1854;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  GMemberDetailRecord record;
};

// 3646 = (14, 62): u32 plain length, then the simple answer's body
// compressed (varstr32).
struct PCS_GetGMemberInfoSimpleResZip : PCS_GetGMemberInfoSimpleRes {
  static constexpr uint32_t uri = 3646;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// The simple answer followed by the gid again (the reader keeps this one),
// the uids coded by Codec, one sex and one nickname per uid. Travels only
// compressed, as 3902.
struct PCS_GetGMemberInfoSimpleResV3 : PCS_GetGMemberInfoSimpleRes {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
  // Appends one record per uid when the three lists are as long; otherwise
  // logs the fault and keeps the records as read.
  bool ConvertToRecords();

  uint16_t codecFlags = ginfo::Codec::kDefaultFlags;  // does not travel
  std::vector<uint32_t> uids;
  std::vector<uint8_t> sexes;
  std::vector<std::string> gnicks;
};

// 3902 = (15, 62).
struct PCS_GetGMemberInfoSimpleResV3Zip : PCS_GetGMemberInfoSimpleResV3 {
  static constexpr uint32_t uri = 3902;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

}  // namespace protocol::gmember
