/*
 * Turns the transfer codes into the text written to the P2P log and shown by the host. An unknown
 * code gives "Unknown", or "UNKNOWN" for methods. States use an array indexed by value; the other
 * codes use switches over the enum constants.
 */
#include "p2p/common/transmit_names.h"

#include <array>

namespace protocol::p2p {

const char* TransmitStateName(uint32_t state) {
  // Indexed by the TransmitState value, so the order must follow the enum from 0 to 13; a new
  // state needs both a larger size and its text here.
  static constexpr std::array<const char*, 14> kNames = {
      "Waiting",   "Ready",         "Finish",  "File System Error", "Network Error",  "Failed",     "Cancel",
      "Pconn Ready", "Pconn Not Ready", "dirver error", "ttl warn", "bandwidth", "punch ready", "server ready"};
  // For example, state 13 gives "server ready" and state 14 falls past the table to "Unknown".
  return state < kNames.size() ? kNames[state] : "Unknown";
}

const char* TransmitKindName(uint32_t kind) {
  switch (kind) {
    case kKindFile: return "File";
    case kKindDirectory: return "Directory";
    case kKindChat: return "Chat";
    default: return "Unknown";
  }
}

const char* TransmitResponseName(uint32_t code) {
  switch (code) {
    case kResponseAccept: return "Accept";
    case kResponseRefuse: return "Refuse";
    case kResponseCameraStart: return "camera start";
    case kResponseCameraStop: return "camera stop";
    case kResponseNotSupport: return "Not support";
    default: return "Unknown";
  }
}

// Each method's text ends in its value plus 2, e.g. kMethodBridgeUdp1 (1) gives "BRIDGE_UDP1_3".
// Unlike the other lookups, it returns a std::string.
std::string TransmitMethodName(uint32_t method) {
  switch (method) {
    case kMethodXan: return "XAN_2";
    case kMethodBridgeUdp1: return "BRIDGE_UDP1_3";
    case kMethodBridgeUdp2: return "BRIDGE_UDP2_4";
    case kMethodBridgeTcp1: return "BRIDGE_TCP1_5";
    case kMethodBridgeTcp2: return "BRIDGE_TCP2_6";
    case kMethodLinkdUdp1: return "P2PLINKD_UDP1_7";
    case kMethodLinkdUdp2: return "P2PLINKD_UDP2_8";
    case kMethodNotRetrans: return "NOT_RETRANS";
    default: return "UNKNOWN";
  }
}

}  // namespace protocol::p2p
