#pragma once
// One encrypted UDP link to an IM front server. It takes an address of its
// own server group from the UDP link manager, exchanges a session key (our
// RSA public key and a Blowfish token out, the key back under RSA), logs in,
// goes online on request, keeps itself alive with pings and carries packets
// in TEA-enciphered router packets. Packets handed to it before its login
// wait in a cache of at most 500.
//
// States: 0 closed, 1 connecting (key exchange asked for), 2 key exchanged
// (login sent), 3 logged in, 4 online requested, 5 online. Answers are taken
// only in the state that waits for them; a late or repeated one is logged
// and ignored. Host thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "udp/rsa_helper.h"
#include "udp/udp_channel_link.h"
#include "udp/udp_link_dispatcher.h"
#include "udp/udp_packets.h"

namespace protocol::channel {

class CUdpLinkManager;

class CUdpLinkChannel : public UdpChannelLink {
 public:
  static constexpr uint32_t kConnectTimeoutMs = 1000000;
  static constexpr size_t kMaxCachedPackets = 500;

  enum State : uint32_t {
    kStateClosed = 0,
    kStateConnecting = 1,
    kStateKeyExchanged = 2,
    kStateLoggedIn = 3,
    kStateOnlineRequested = 4,
    kStateOnline = 5,
  };

  // The link's sink is the login controller's link-event interface; received
  // packets that are not the link's own go to moduleDispatcher.
  CUdpLinkChannel(WinEventHandler* eventHandler, WinDataHandler* moduleDispatcher, LinkEventSink* linkEvents,
                  CUdpLinkManager* manager);
  ~CUdpLinkChannel() override;

  // Retries are the link's own timers' business.
  void onConnectFailed() override {}

  void SetRouteNumber(uint32_t route) { route_ = route; }
  uint32_t GetRouteNumber() const { return route_; }
  void SetUserInfo(uint32_t uid, const std::string& cred3, const std::string& cred2, const std::string& cred1);
  void Connect();
  void Online();
  void Close();
  // Sends when logged in, else caches; false when neither happened.
  bool Send(uint32_t uri, const sox::Marshallable& packet);
  void ClearCache() { cache_.clear(); }
  bool IsLoggedIn() const { return linkState_ >= kStateLoggedIn; }
  // Share of this window's pings left unanswered, 0 to 1; 0 below login.
  float GetLossRate() const;
  const std::string& GetIp() const { return addr_; }
  uint32_t GetState() const { return linkState_; }
  size_t CachedPackets() const { return cache_.size(); }
  const RSA_Helper& GetRsaHelper() const { return rsa_; }

  // The private table's handlers.
  void OnUdpExchangeKeyRes(PCS_UdpExchangeKeyRes& res);
  void OnEncryptUdpRouter(PCS_UdpRouter& router);
  void OnUdpLoginRes(PCS_UdpLoginRes& res);
  void OnUdpLoginResV2(PCS_UdpLoginResV2& res);
  void OnUdpOnlineResV2(PCS_UdpOnlineResV2& res);
  void OnUdpPing(PCS_UdpPing& ping);

 private:
  void SetState(uint32_t state);
  void __ConnectHandler();
  // Takes an address from the manager; false (and counted) when none is free.
  bool TakeAddress();
  void ReleaseAddress(bool disable);
  void SendExchangeKey();
  std::string MakeToken(const std::string& modulus, const std::string& exponent) const;
  void SendLogin();
  void SendOnline();
  void SendPing();
  void CheckAlive();
  void SendRouterCommon(uint32_t uri, const sox::Marshallable& packet);
  void SendRecord(const UdpRouterRecord& record);
  void FlushCache();
  void ResetPingStats();
  // The answer is for the state the link waits in; otherwise logged.
  bool Expecting(uint32_t state, const char* handler) const;

  UdpLinkDispatcher dispatcher_;
  uint32_t route_ = 3;
  CUdpLinkManager* manager_;
  uint32_t uid_ = 0;
  std::string cred3_;
  std::string cred2_;
  std::string cred1_;
  int32_t addrFailures_ = 0;
  std::string addr_;
  std::vector<uint16_t> addrPorts_;
  int32_t portIndex_ = 0;
  int32_t attempts_ = 0;
  bool connectStarted_ = false;
  RSA_Helper rsa_;
  std::string sessionKey_;
  uint32_t cookie_ = 0;
  uint32_t linkState_ = kStateClosed;
  uint32_t lastAliveSec_ = 0;  // monotonic seconds
  bool onlineRequested_ = false;
  TimerSense connectHandlerTimer_;
  TimerSense loginTimer_;
  TimerSense pingTimer_;
  TimerSense aliveTimer_;
  TimerSense onlineTimer_;
  std::vector<UdpRouterRecord> cache_;
  float lossRate_ = 0.0f;
  uint32_t pingsSent_ = 0;
  uint32_t pingAnswers_ = 0;
  // Each link measures its own window (monotonic seconds), so the rates of
  // two links always cover spans of the same length.
  std::optional<uint32_t> pingWindowStart_;
};

}  // namespace protocol::channel
