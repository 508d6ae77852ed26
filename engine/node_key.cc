/*
 * Builds the wide node keys from ids and reads the ids back. Buddy and channel keys print the id
 * unsigned and leave out the digits for 0, while folder and group keys print it through a signed
 * cast. IsIdKey checks the shape of a key, and UiKeyToId relies on that check before converting
 * the digits in front of the suffix. ParseNodeKey reinterprets that result as unsigned, and the
 * kind tests only search for a suffix anywhere in the key.
 */
#include "engine/node_key.h"

#include <string_view>

namespace protocol {
namespace {

constexpr std::u16string_view kUserSuffix = u"_@U";
constexpr std::u16string_view kChannelSuffix = u"_@S";
constexpr std::u16string_view kFolderSuffix = u"_@F";
constexpr std::u16string_view kGroupSuffix = u"_@G";

std::u16string Ascii(std::string_view text) { return std::u16string(text.begin(), text.end()); }

std::u16string SignedKey(uint32_t id, std::u16string_view suffix) {
  // The cast prints ids of 2^31 and above as negative numbers; for example, 0xFFFFFFFF gives "-1".
  return Ascii(std::to_string(static_cast<int32_t>(id))) + std::u16string(suffix);
}

// The digits of a key without a suffix letter; no digit for 0.
std::u16string DigitsOrNothing(uint32_t id) { return id == 0 ? std::u16string() : UintToWString(id); }

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

bool AllDigits(std::u16string_view text) {
  for (char16_t c : text) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

bool IsSuffixLetter(char16_t c) { return c == u'F' || c == u'G' || c == u'S' || c == u'U'; }

}  // namespace

std::u16string MakeBuddyKey(uint32_t id) { return DigitsOrNothing(id) + std::u16string(kUserSuffix); }

std::u16string MakeFolderKey(uint32_t id) { return SignedKey(id, kFolderSuffix); }

std::u16string MakeGroupKey(uint32_t id) { return SignedKey(id, kGroupSuffix); }

std::u16string UintToWString(uint32_t value) { return Ascii(std::to_string(value)); }

bool IsIdKey(const std::u16string& key) {
  if (key.empty()) return true;
  if (!IsSuffixLetter(key.back())) return AllDigits(key);
  const size_t n = key.size();
  // n <= 3 refuses a bare suffix such as "_@U", whose empty digit run AllDigits would otherwise
  // accept.
  if (n <= 3 || key[n - 2] != u'@' || key[n - 3] != u'_') return false;
  std::u16string_view digits = std::u16string_view(key).substr(0, n - 3);
  // Folder keys are made with "%d": ids of 2^31 and above carry a minus sign.
  if (key.back() == u'F' && !digits.empty() && digits.front() == u'-') {
    digits.remove_prefix(1);
    if (digits.empty()) return false;
  }
  return AllDigits(digits);
}

int32_t UiKeyToId(const std::u16string& key) {
  // IsIdKey accepts the empty key, so the empty key is refused here.
  if (!IsIdKey(key) || key.empty()) return -1;
  const bool negative = key.front() == u'-';
  uint64_t value = 0;
  for (char16_t c : std::u16string_view(key).substr(negative ? 1 : 0)) {
    // Stops at the underscore that starts the suffix.
    if (c == u'_' || !IsDigit(c)) break;
    value = value * 10 + static_cast<uint64_t>(c - u'0');
    // Past 32 bits the key names no id; wrapping would name a wrong one.
    if (value > UINT32_MAX) return -1;
  }
  // Refuses id 0, which also covers "-0_@F".
  if (value == 0) return -1;
  // "-m_@F" is the folder id 2^32 - m that "%d" printed.
  if (negative) return value > 0x80000000u ? -1 : static_cast<int32_t>(static_cast<uint32_t>(0x100000000u - value));
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// A refused key's -1 becomes 0xFFFFFFFF.
uint32_t ParseNodeKey(const std::u16string& key) { return static_cast<uint32_t>(UiKeyToId(key)); }

std::u16string NodeKey::MakeKey(uint32_t id) {
  // 0xFFFFFFFF maps to the empty key rather than to digits.
  if (id == UINT32_MAX) return {};
  return DigitsOrNothing(id) + std::u16string(kChannelSuffix);
}

bool NodeKey::IsUserKey(const std::u16string& key) { return key.find(kUserSuffix) != std::u16string::npos; }

bool NodeKey::IsFolderKey(const std::u16string& key) { return key.find(kFolderSuffix) != std::u16string::npos; }

}  // namespace protocol
