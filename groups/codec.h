#pragma once
// Codec: a set of 32-bit uids as a compact byte string and back. Group
// servers send long member lists this way. The uids become gaps (the
// difference to the previous uid, minus one, modulo 2^32), coded as plain
// words ("None", id 1), seven-bit groups whose high bit ends a gap ("VBytes",
// id 2) or Rice blocks of 128 gaps ("Rice", id 4); the header (u32 count, u16
// codec id) names the coding, so a reader needs no flag.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace protocol::ginfo {

class Codec {
 public:
  // Flag bits of the encoder, the same numbers as the codec ids.
  static constexpr uint16_t kNone = 1;
  static constexpr uint16_t kVBytes = 2;
  static constexpr uint16_t kRice = 4;
  static constexpr uint16_t kDefaultFlags = 31;
  static constexpr uint16_t kRiceBlockSize = 128;

  // The smallest allowed coding that is not larger than the plain words;
  // with flags exactly kRice always Rice. Rice is tried only from 64 bytes of
  // plain words up.
  static std::string Encode(const std::set<uint32_t>& uids, uint16_t flags);

  // Appends the decoded uids (ascending) and answers how many. None and
  // VBytes strings are read to their end: the data is the list, whatever
  // count the header gives; Rice blocks follow the header's count. A string
  // that is malformed (no header, a VBytes group above five bytes, Rice data
  // that ends early) gives none and one log line: never a part of the list.
  // An unknown codec id gives none. At most `maxUids` are decoded; `held`,
  // when given, receives how many uids the string holds.
  template <class C>
  static uint32_t Decode(std::string_view data, C& out, uint32_t maxUids = UINT32_MAX, uint32_t* held = nullptr) {
    std::vector<uint32_t> uids;
    uint32_t inString = 0;
    const bool ok = DecodeAll(data, uids, maxUids, inString);
    if (held) *held = ok ? inString : 0;
    if (!ok) return 0;
    for (uint32_t uid : uids) out.insert(out.end(), uid);
    return static_cast<uint32_t>(uids.size());
  }

  // The single codings, for tests and measurements.
  static std::string EncodeNone(const std::set<uint32_t>& uids);
  static std::string EncodeVBytes(const std::set<uint32_t>& uids);
  static std::string EncodeRice(const std::set<uint32_t>& uids);

 private:
  static bool DecodeAll(std::string_view data, std::vector<uint32_t>& uids, uint32_t maxUids, uint32_t& held);
};

}  // namespace protocol::ginfo
