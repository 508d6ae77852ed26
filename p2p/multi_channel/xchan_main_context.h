#pragma once
// CXChanMainContext: one of the three channels of a channel set: its path
// state, its connections (a UDP socket for the direct path, TCP and UDP
// connections to the two carriers of a relay), its thirteen timers and the
// wrapping of signalling messages for its path. The channel set drives it.
// Host thread only.

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/win_timer_registry.h"
#include "p2p/net/p2p_messages.h"

namespace protocol::p2p {

class MxChanOwner;
class P2PConnection;
class TCPConnection;
class UDTConnection;

// Progress of a channel's path set-up.
enum XChanPhase : int32_t {
  kPhaseXanStart = 0,
  kPhasePublicAddr = 1,
  kPhasePeerAddr = 2,
  kPhaseConnect = 3,
  kPhaseAccept = 4,
  kPhaseXanFopen = 5,
  kPhaseXanFclose = 6,
  kPhaseXanReady = 7,
  kPhaseBridgeStart = 10,
  kPhaseBridgeFopen = 15,
  kPhaseBridgeFclose = 16,
  kPhaseBridgeReady = 17,
  kPhaseLinkdStart = 20,
  kPhaseLinkdFopen = 26,
  kPhaseLinkdFclose = 27,
  kPhaseLinkdReady = 28,
  kPhaseBuilt = 255,
};

enum XChanMode : int32_t { kModeLan = 0, kModeBridge = 1, kModeWan = 2, kModeLinkd = 3 };

enum XChanTimer : uint32_t {
  kTimerPublicRetry = 0,
  kTimerConnectRetry = 1,
  kTimerXanTimeout = 2,
  kTimerBridgeTimeout = 3,
  kTimerConnectTimeout = 4,
  kTimerBridgeUdpLogin = 5,
  kTimerBridgeImlbs = 6,
  kTimerContextCreate = 7,
  kTimerLinkdUdpLogin = 8,
  kTimerLinkdImlbs = 9,
  kTimerKeepAlive = 10,
  kTimerKeepAliveCheck = 11,
  kTimerNodataCheck = 12,
  kTimerKinds = 13,
};

struct RelayInfo {
  std::string ctlIp;
  std::string cncIp;
  std::vector<uint16_t> ports;
  uint32_t isp = 1;
};

class CXChanMainContext {
 public:
  static constexpr uint32_t kXanTimeoutMs = 8000;
  static constexpr uint32_t kBridgeTimeoutMs = 8000;
  static constexpr uint32_t kConnectTimeoutMs = 25000;
  static constexpr uint32_t kRetryMs = 1000;
  static constexpr uint32_t kRelayRetryMs = 2000;
  static constexpr uint32_t kNodataCheckMs = 500;

  CXChanMainContext() = default;
  ~CXChanMainContext();
  CXChanMainContext(const CXChanMainContext&) = delete;
  CXChanMainContext& operator=(const CXChanMainContext&) = delete;

  const char* RoleText() const { return isSender ? "sender" : "receiver"; }

  // Timers (periodMs is read for kind 1 only; 0 there means 1000 ms).
  void InstallConnChanTimer(uint32_t kind, uint32_t periodMs = 0);
  void UninstallConnChanTimer(uint32_t kind);
  void StopAllTimers();
  // Kinds 0 to 9: what a keep-alive from the peer ends.
  void StopSetupTimers();
  bool TimerRunning(uint32_t kind) const { return timers[kind] != 0; }

  void DeleteTcpConns(bool ctl, bool cnc);
  void DeleteUdtConns(bool ctl, bool cnc);
  // The single TCP or the single UDP connection of the pair; null when there
  // is none or both of a kind work.
  P2PConnection* GetXChanCurrentConn();
  // Binds the UDP sockets to the channel id and the relay's session key.
  void BindUdtConns();
  // Sends one signalling message on the channel's path; false when nothing
  // was sent.
  bool SendTransmitDataXLink(uint32_t seqId, uint32_t uri, const sox::Marshallable& message, bool unreliable);

  // The path code of the channel (LAN 0/4, bridge 11/12, WAN 2/21, linkd 31/32).
  uint32_t GetXChanTransmitWay() const;
  std::string GetXChanModeName() const;

  // Back to the state of a channel that carries nothing: timers stopped,
  // connections summoned, fields reset.
  void ReleaseChanContent();
  // Hands every connection back to Strand (state 1) and keeps it until
  // Strand answers 128.
  void SummonXChanConn();
  void HandleConnSummonDone(P2PConnection* conn);
  void DeleteSummonConn();

  MxChanOwner* owner = nullptr;
  WinTimerReceiver* timerClient = nullptr;
  std::string chanId = kMxChan;
  uint32_t relayKey = 0;
  uint8_t isSender = 0;
  uint32_t myUid = 0;
  uint32_t puid = 0;
  uint16_t chan = 0;
  uint8_t isMain = 1;
  TCPConnection* tcpCtlConn = nullptr;
  TCPConnection* tcpCncConn = nullptr;
  UDTConnection* udtCtlConn = nullptr;
  UDTConnection* udtCncConn = nullptr;
  std::set<P2PConnection*> summonConns;
  int32_t phase = kPhaseBuilt;
  int32_t mode = kModeWan;
  int32_t xanTransport = 255;
  PeerNetInfo myNetInfo;
  PeerNetInfo peerNetInfo;
  std::string targetIp;
  uint16_t targetPort = 0;
  RelayInfo bridgeInfo;
  RelayInfo linkdInfo;
  int32_t bridgeKind = 0;
  int32_t linkdKind = 0;
  int32_t bridgeForceTcp = 0;
  int32_t linkdMethod = 0;
  uint8_t peerUdtRelay = 0;
  uint32_t frontPortIndex = 0;
  bool hasPendingAccept = false;
  TransmitAccept pendingAccept;
  uint32_t blockSize = TransmitConnectBody::kWanBlockSize;
  uint32_t bridgeId = 0;
  uint32_t linkdExceptId = 0;
  uint32_t myLinkdId = 0;
  uint32_t peerLinkdId = 0;
  uint32_t lanNodataCount = 0;
  uint8_t publicAddrReceived = 0;
  uint8_t connected = 0;
  uint8_t linkdListReceived = 0;
  uint8_t bridgeListReceived = 0;
  uint8_t linkdLogged = 0;
  uint8_t bridgeTcpLogged = 0;
  uint8_t bridgeTcpLoginSent = 0;
  uint8_t linkdTcpLogged = 0;
  uint8_t linkdTcpLoginSent = 0;
  // Receiver: the bridge the sender named, waiting for imlbs to name it too.
  uint8_t awaitingBridgeCheck = 0;
  uint8_t bridgePconn = 0;
  uint8_t bridgeLogged = 0;
  uint8_t fwContextCreated = 0;
  uint8_t udtAgreed = 1;
  uint8_t udtConnected = 0;
  uint8_t ready = 0;
  uint64_t lastDataTick = 0;
  uint64_t lastKeepAliveTick = 0;
  uint8_t udtMask = 3;
  int32_t startPoint = 255;
  std::set<std::string> ioErrorKeys;
  std::array<uint32_t, kTimerKinds> timers{};
};

// Timer names as the log writes them.
const char* XChanTimerName(uint32_t kind);

}  // namespace protocol::p2p
