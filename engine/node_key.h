#pragma once
// The host's wide node keys: a decimal id and a kind suffix ("_@U" user,
// "_@S" channel, "_@F" folder, "_@G" group), and the parser back to the id.

#include <cstdint>
#include <string>

namespace protocol {

// "%u" followed by "_@U"; id 0 gives no digit at all ("_@U").
std::u16string MakeBuddyKey(uint32_t id);
// "%d_@F" and "%d_@G": ids of 2^31 and above print with a minus sign.
std::u16string MakeFolderKey(uint32_t id);
std::u16string MakeGroupKey(uint32_t id);
std::u16string UintToWString(uint32_t value);

// Empty, all digits, or digits followed by "_@U", "_@F", "_@G" or "_@S"; a
// folder key may start with a minus sign (MakeFolderKey of 2^31 and above).
bool IsIdKey(const std::u16string& key);
// The id a key holds, or -1: for a key that fails IsIdKey, is empty, holds
// id 0 or a number past 32 bits. Ids of 2^31 and above come back negative;
// a negative folder key gives back the id MakeFolderKey was given.
int32_t UiKeyToId(const std::u16string& key);
// The same id as u32: a refused key gives 0xFFFFFFFF.
uint32_t ParseNodeKey(const std::u16string& key);

class NodeKey {
 public:
  // Digits followed by "_@S"; id 0 gives "_@S", 0xFFFFFFFF the empty key.
  static std::u16string MakeKey(uint32_t id);
  static bool IsUserKey(const std::u16string& key);
  static bool IsFolderKey(const std::u16string& key);
};

}  // namespace protocol
