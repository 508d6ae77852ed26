/*
 * Reads and writes the service's game messages over sox packs, field by field in declared order
 * through the stream operators. The bottom-info response and the optional status byte are handled
 * by hand.
 */
#include "services/game/game_packets.h"

namespace protocol::imgame {
namespace {

// An entry is at least its key byte and its text's length.
constexpr size_t kMinBottomEntry = 3;

}  // namespace

void GetGamePluginInfoReq::marshal(sox::Pack& pk) const { pk << gameType << value; }
void GetGamePluginInfoReq::unmarshal(const sox::Unpack& up) { up >> gameType >> value; }

void GetGamePluginInfoRes::marshal(sox::Pack& pk) const { pk << gameType << version << url << md5 << status; }
void GetGamePluginInfoRes::unmarshal(const sox::Unpack& up) {
  up >> gameType >> version >> url >> md5;
  // A body that ends after md5 still parses, with status 0.
  status = up.empty() ? 0 : up.pop_uint8();
}

void RelationInfoReport::marshal(sox::Pack& pk) const { pk << gameType << value << info; }
void RelationInfoReport::unmarshal(const sox::Unpack& up) { up >> gameType >> value >> info; }

void GetBottomInfoReq::marshal(sox::Pack& pk) const { pk << value << infoType; }
void GetBottomInfoReq::unmarshal(const sox::Unpack& up) { up >> value >> infoType; }

void GetBottomInfoRes::marshal(sox::Pack& pk) const {
  // The count is written as u32, and each key is narrowed to one byte on the wire.
  pk.push_uint32(static_cast<uint32_t>(infos.size()));
  for (const auto& [key, text] : infos) pk << static_cast<uint8_t>(key) << text;
}
void GetBottomInfoRes::unmarshal(const sox::Unpack& up) {
  const uint32_t count = up.pop_uint32();
  // Each entry needs at least three bytes, so a count above a third of the remaining bytes is
  // refused before any entry is read. For example, with 10 bytes left, at most 3 entries pass.
  if (count > up.size() / kMinBottomEntry) sox::ThrowUnpackError("GetBottomInfoRes: count beyond the body");
  // Cleared only after the count check, so a body refused by that check leaves the previous
  // entries in place.
  infos.clear();
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t key = up.pop_uint8();
    std::string text = up.pop_varstr();
    infos.emplace(key, std::move(text));
  }
}

void SetWowBuddyConfigReq::marshal(sox::Pack& pk) const { pk << config << value; }
void SetWowBuddyConfigReq::unmarshal(const sox::Unpack& up) { up >> config >> value; }

void SetWowBuddyConfigRes::marshal(sox::Pack& pk) const { pk << status; }
void SetWowBuddyConfigRes::unmarshal(const sox::Unpack& up) { up >> status; }

}  // namespace protocol::imgame
