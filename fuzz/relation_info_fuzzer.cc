// The add-on's saved file "RelationInfo.lua" as the game or anyone with
// access to the game folder could write it: the value found lies inside one
// line of at most the line bound.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "services/game/relation_info_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::optional<std::string> value = protocol::imgame::ReadRelationInfoValue(in);
  if (value && (value->size() > size || value->size() > protocol::imgame::kMaxRelationInfoLine)) __builtin_trap();
  return 0;
}
