#pragma once
// Where the load-balancer login looks for the load-balancing service: its two
// host names (CTL side first), the built-in CTL and CNC address lists, its TCP
// ports and its UDP port. The built-in values are the defaults; environment
// variables override each of them:
//
//   CHATCORE_LBS_HOSTS          two host names, comma-separated (empty: none)
//   CHATCORE_LBS_CTL_ADDRESSES  dotted IPv4 addresses, comma-separated
//   CHATCORE_LBS_CNC_ADDRESSES  dotted IPv4 addresses, comma-separated
//   CHATCORE_LBS_TCP_PORTS      ports, comma-separated, tried from the last
//   CHATCORE_LBS_UDP_PORT       one port
//
// An address that is not dotted IPv4 text, or a port that is not a number from
// 1 to 65535, is dropped with a log line and a note (engine/setting_notes.h).

#include <cstdint>
#include <string>
#include <vector>

namespace protocol::im {

struct LbsSettings {
  std::string ctlHost;
  std::string cncHost;
  std::vector<std::string> ctlAddresses;
  std::vector<std::string> cncAddresses;
  std::vector<uint16_t> tcpPorts;
  uint16_t udpPort = 0;

  static LbsSettings BuiltIn();
  // The built-in settings with the environment's overrides.
  static LbsSettings FromEnvironment();
};

}  // namespace protocol::im
