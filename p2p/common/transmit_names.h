/*
 * Fixes the numeric values of the transfer state, kind, response and method codes, and declares
 * the functions that name them for the log and the host.
 */
#pragma once
// The transfer codes and the names the P2P log and the host show for them.

#include <cstdint>
#include <string>

namespace protocol::p2p {

// These values are the indexes of TransmitStateName's table, so they must stay contiguous from 0.
enum TransmitState : uint32_t {
  kStateWaiting = 0,
  kStateReady = 1,
  kStateFinish = 2,
  kStateFileSystemError = 3,
  kStateNetworkError = 4,
  kStateFailed = 5,
  kStateCancel = 6,
  kStatePconnReady = 7,
  kStatePconnNotReady = 8,
  kStateDriverError = 9,
  kStateTtlWarn = 10,
  kStateBandwidth = 11,
  kStatePunchReady = 12,
  kStateServerReady = 13,
};

enum TransmitKind : uint32_t { kKindFile = 0, kKindDirectory = 1, kKindChat = 2 };

// Value 2 is not used, and 255 marks a peer that does not support the request.
enum TransmitResponseCode : uint32_t {
  kResponseAccept = 0,
  kResponseRefuse = 1,
  kResponseCameraStart = 3,
  kResponseCameraStop = 4,
  kResponseNotSupport = 255,
};

// Values 1 to 4 are the bridge methods that IsBridgeMethod tests, 5 and 6 the linkd ones, and 255
// marks no retransmission.
enum TransmitMethod : uint32_t {
  kMethodXan = 0,
  kMethodBridgeUdp1 = 1,
  kMethodBridgeUdp2 = 2,
  kMethodBridgeTcp1 = 3,
  kMethodBridgeTcp2 = 4,
  kMethodLinkdUdp1 = 5,
  kMethodLinkdUdp2 = 6,
  kMethodNotRetrans = 255,
};

const char* TransmitStateName(uint32_t state);
const char* TransmitKindName(uint32_t kind);
const char* TransmitResponseName(uint32_t code);
std::string TransmitMethodName(uint32_t method);
// For example, kMethodBridgeTcp2 (4) is a bridge method, while kMethodXan (0) and kMethodLinkdUdp1
// (5) are not.
inline bool IsBridgeMethod(uint32_t method) { return method >= kMethodBridgeUdp1 && method <= kMethodBridgeTcp2; }

}  // namespace protocol::p2p
