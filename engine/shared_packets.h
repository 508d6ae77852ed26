#pragma once
// Small packet structures that several services send or receive. Fields are
// on the wire in the order declared; strings are varstr (UTF-8 by convention).

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "chatcore/gchat_msg_cache.h"
#include "engine/packet.h"

namespace protocol {

struct Uint32Packet : sox::Marshallable {
  Uint32Packet() = default;
  explicit Uint32Packet(uint32_t value) : value(value) {}
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t value = 0;
};

struct UintStringPacket : sox::Marshallable {
  UintStringPacket() = default;
  UintStringPacket(uint32_t value, std::string text) : value(value), text(std::move(text)) {}
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t value = 0;
  std::string text;
};

struct UintPairStringPacket : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t first = 0;
  uint32_t second = 0;
  std::string text;
};

struct StringPacket : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string text;
};

struct UidListPacket : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::vector<uint32_t> uids;
};

struct Uint32PairRecord : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t first = 0;
  uint32_t second = 0;
};

struct Uint32TripleRecord : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t first = 0;
  uint32_t second = 0;
  uint32_t third = 0;
};

struct UintBytePacket : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t value = 0;
  uint8_t byte = 0;
};

// u32 -> u32 in ascending key order; a repeated key keeps its first value.
struct Uint32MapPacket : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::map<uint32_t, uint32_t> values;
};

// Numbered properties, in ascending key order on the wire.
struct PropertyMap : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
  // One line per entry: "(key,value)".
  std::ostream& trace(std::ostream& os) const override;

  std::map<uint16_t, std::string> props;
};

// Numbered texts (the question-and-answer main list, VIP data), in ascending
// key order on the wire.
struct IdSetPacket : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::map<uint32_t, std::string> ids;
};

// A value and a list of u32. The group requests start it at 200, empty.
struct UintAndListPacket : sox::Marshallable {
  UintAndListPacket() = default;
  UintAndListPacket(uint32_t value, std::vector<uint32_t> list) : value(value), list(std::move(list)) {}
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t value = 200;
  std::vector<uint32_t> list;
};

// A u32 (an app id) and a map u32 -> u32 in ascending key order.
struct Uint32WithMapPacket : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t value = 0;
  std::map<uint32_t, uint32_t> values;
};

// An app's byte message or action: the first word is the action's inner URI
// or the value given by the sender; flags bit 0 keeps it for an offline peer.
struct AppChatBinPacket : sox::Marshallable {
  static constexpr uint32_t kUri = 10788;  // (42, 36)
  static constexpr uint32_t kFlagSave = 1;

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t first = 0;
  uint32_t appId = 0;
  std::string body;
  uint32_t sender = 0;
  uint32_t peer = 0;
  uint32_t flags = 0;
};

// The three texts, then the four values.
sox::Pack& operator<<(sox::Pack& pk, const MsgTextRecord& text);
const sox::Unpack& operator>>(const sox::Unpack& up, MsgTextRecord& text);

}  // namespace protocol
