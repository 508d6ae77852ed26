#pragma once
// The buddy list's head-photo cache: its system photo numbers and custom
// photo texts, kept in the per-user file "headerlistrecord" so that a new
// login shows them before the server answers.
//
// File (little-endian): u32 count, then per record u32 uid, varstr custom
// photo text (UTF-8, empty in a number record), u32 photo number (0 in a
// custom-photo record). Every number record comes first (ascending uid), then
// every custom-photo record; a uid in both maps gives two records.

#include <cstdint>
#include <map>
#include <string>

#include "engine/common_fun.h"

namespace protocol::im {

class HeadPhotoCache : public CCommonFun {
 public:
  static constexpr const char16_t* kFileName = u"headerlistrecord";

  // The owner's uid and maps, which outlive the cache.
  HeadPhotoCache(const uint32_t& ownUid, std::map<uint32_t, uint32_t>& numbers,
                 std::map<uint32_t, std::string>& customs)
      : ownUid_(ownUid), numbers_(numbers), customs_(customs) {}

  // Writes both maps to the file of the owner's uid.
  bool SaveRecords();
  using CCommonFun::LoadBinFile;
  // Reads the file into the owner's (empty) maps. A damaged file keeps the
  // records read before the damage.
  void LoadBinFile();

 private:
  const uint32_t& ownUid_;
  std::map<uint32_t, uint32_t>& numbers_;
  std::map<uint32_t, std::string>& customs_;
};

}  // namespace protocol::im
