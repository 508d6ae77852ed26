// Reads arbitrary bytes as one of the login's received packets (the first
// byte picks which). What reads must marshal again and read back to the same
// bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/fuzz_data_dir.h"
#include "engine/packet.h"
#include "engine/shared_packets.h"
#include "login/lbs_packets.h"
#include "login/login_packets.h"
#include "login/route_packets.h"

CHATCORE_FUZZ_TEMP_DATA_DIR

namespace {

std::unique_ptr<sox::Marshallable> Make(uint8_t kind) {
  switch (kind % 10) {
    case 0:
      return std::make_unique<protocol::LoginRequest>();
    case 1:
      return std::make_unique<protocol::PrepareBuddyList>();
    case 2:
      return std::make_unique<protocol::LbsLinkdRequest>();
    case 3:
      return std::make_unique<protocol::LbsLinkdList>();
    case 4:
      return std::make_unique<protocol::LbsEnterpriseList>();
    case 5:
      return std::make_unique<protocol::AppPeerPacket>();
    case 6:
      return std::make_unique<protocol::AppPeerBatch>();
    case 7:
      return std::make_unique<protocol::AppServiceRequest>();
    case 8:
      return std::make_unique<protocol::UdpChannelParams>();
    default:
      return std::make_unique<protocol::UintStringPacket>();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::unique_ptr<sox::Marshallable> in = Make(data[0]);
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (!sox::StringToPacket(bytes, *in)) return 0;
  std::string once;
  try {
    sox::PacketToString(*in, once);
  } catch (const sox::PackError&) {
    return 0;  // a string too long for its field cannot be written back
  }
  std::unique_ptr<sox::Marshallable> again = Make(data[0]);
  std::string twice;
  if (!sox::StringToPacket(once, *again)) std::abort();
  sox::PacketToString(*again, twice);
  if (once != twice) std::abort();
  return 0;
}
