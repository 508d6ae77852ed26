// The P2P messages: the first byte picks the URI, the rest is the body. A
// body that unmarshals marshals again to bytes that unmarshal to the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/packet.h"
#include "fuzz/fuzz_data_dir.h"
#include "p2p/net/p2p_messages.h"

CHATCORE_FUZZ_TEMP_DATA_DIR

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::vector<uint32_t>& uris = protocol::p2p::P2PMessageUris();
  const protocol::PacketFactory* factory = protocol::p2p::P2PFactoryFor(uris[data[0] % uris.size()]);
  sox::Unpack up(data + 1, size - 1);
  protocol::BodyRoom room;
  try {
    protocol::BodyPtr body = factory->create(up, room);
    const std::string once = sox::PacketToString(*body);
    sox::Unpack again(once.data(), once.size());
    protocol::BodyRoom room2;
    protocol::BodyPtr second = factory->create(again, room2);
    if (sox::PacketToString(*second) != once) std::abort();
  } catch (const sox::UnpackError&) {
  } catch (const sox::PackError&) {
  }
  return 0;
}
