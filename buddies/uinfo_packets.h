#pragma once
// The user-information service's packets. Strings are varstr (u16 length,
// UTF-8 bytes); integers little-endian.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/packet.h"

namespace protocol::im {

struct UInfoSimpleRecord : public sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t uid = 0xFFFFFFFF;
  std::string nick;
  uint8_t attr = 0;
};

// The base's fields first on the wire.
struct UInfoRecord : public UInfoSimpleRecord {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t value1 = 0xFFFFFFFF;
  uint32_t value2 = 0xFFFFFFFF;
  uint32_t value3 = 0xFFFFFFFF;
  uint32_t value4 = 0xFFFFFFFF;
  uint32_t value5 = 0xFFFFFFFF;
  std::string text1;
  std::string text2;
};

// Request, URI 1318 = (5, 38): u8 detailed, then the uids.
struct PCS_GetImUInfo : public sox::Marshallable {
  static constexpr uint32_t uri = 1318;

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint8_t detailed = 0;
  std::vector<uint32_t> uids;
};

// Answer to a simple request, URI 1574 = (6, 38): result code, then u32 count
// entries of {u32 key, UInfoSimpleRecord}. A repeated key keeps the record
// read last.
struct PCS_GetImUInfoSimpleRes : public sox::Marshallable {
  static constexpr uint32_t uri = 1574;

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t resCode = 200;
  std::map<uint32_t, UInfoSimpleRecord> infos;
};

// The same answer compressed, URI 8230 = (32, 38): u32 length of the plain
// body, then the body compressed with zlib level 1 (u32 length + bytes).
// Reading raises sox::UnpackError "zip data is zero" for empty data and
// "unzip error" when the data does not inflate within kMaxUnzippedSize.
struct PCS_GetImUInfoSimpleZipRes : public PCS_GetImUInfoSimpleRes {
  static constexpr uint32_t uri = 8230;

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// Answer to a detailed request, URI 1830 = (7, 38): result code, then the
// records in arrival order.
struct PCS_GetImUInfoDetailRes : public sox::Marshallable {
  static constexpr uint32_t uri = 1830;

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t resCode = 200;
  std::vector<UInfoRecord> infos;
};

// A user's information changed, URI 2086 = (8, 38): exactly one record.
struct PCS_ImUInfoChange : public sox::Marshallable {
  static constexpr uint32_t uri = 2086;

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  UInfoRecord info;
};

}  // namespace protocol::im
