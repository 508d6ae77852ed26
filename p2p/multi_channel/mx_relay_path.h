#pragma once
// MxRelayPath: a channel set's ways through a relay, channel by channel:
// asking imlbs for a p2pbridge or a p2plinkd, logging in to it over TCP and
// UDP, telling the peer, the linkd forwarding context and probing through the
// relay. The set owns it and hands it the relay rows of its table; it works
// on the set's channel contexts.

#include <cstdint>
#include <string>

#include "p2p/multi_channel/mx_chan_man.h"
#include "p2p/net/p2p_messages.h"
#include "p2p/net/relay_login.h"

namespace protocol::p2p {

class MxRelayPath {
 public:
  explicit MxRelayPath(CMxChanMan& t) : t_(t) {}
  MxRelayPath(const MxRelayPath&) = delete;
  MxRelayPath& operator=(const MxRelayPath&) = delete;

  // The relay rows of the set's table.
  void OnGetBridge(const GetBridgeRes& answer);
  void OnGetP2PLinkd(const GetP2PLinkdRes& answer, uint32_t fromPeer);
  void OnTransmitViaBridge(TransmitViaBridge& req);
  void OnTransmitViaBridgeRes(TransmitViaBridgeRes& res);
  void OnTcpBridgeLogin(TcpBridgeLoginRes& res, LinkBase* link);
  void OnUdpBridgeLogin(UdpBridgeLoginRes& res, LinkBase* link);
  void OnTcpLinkdLogin(TcpLinkdLoginRes& res, LinkBase* link);
  void OnUdpLinkdLogin(UdpLinkdLoginRes& res, LinkBase* link);
  void OnTransmitViaLinkd(TransmitViaLinkd& req);
  void OnTransmitViaLinkdRes(TransmitViaLinkdRes& res);
  void OnTcpCreateFwContextRes(TcpCreateFwContextRes& res, LinkBase* link);
  void OnUdpCreateFwContextRes(UdpCreateFwContextRes& res, LinkBase* link);

  // What the set's start, timers and handshake ask of the relays.
  void DoGetP2PBridgeFrmImlbs(uint16_t chan);
  void DoGetP2PLinkdFrmImlbs(uint16_t chan);
  void DoBridgeUdpLoginRetry(uint16_t chan);
  void DoLinkdUdpLoginRetry(uint16_t chan);
  void DoRequestCreateFwContext(uint16_t chan);
  void TryConnectBridge(uint16_t chan, uint32_t count, bool useUdt);
  void TryConnectLinkd(uint16_t chan, uint32_t count, bool useUdt);
  bool IsForceBridgeTcp(uint16_t chan) const;
  void UpdateTarget(CXChanMainContext& c, const std::string& redirectIp, LinkBase* link);

 private:
  void RecreateAllTcpConns(uint16_t chan);
  void RecreateAllUdtConns(uint16_t chan);
  // One relay login on the channel's connection of that address.
  void LoginTcp(uint16_t chan, const RelayLogin& login);
  void LoginUdp(uint16_t chan, const RelayLogin& login);
  RelayLoginLog LoginLog(uint16_t chan) const;
  void SendBridgeTcpPair(uint16_t chan, bool pconn);
  void SendBridgeUdpPair(uint16_t chan, bool pconn);
  // Logs in to the bridge a sender named, once imlbs named it too.
  void ReceiverBridgeLogin(uint16_t chan);
  void SendLinkdUdpLogin(uint16_t chan);
  void SendLinkdTcpLogin(uint16_t chan);
  void OnFwContextRes(uint16_t chan, bool udp);
  // The first TCP login answer of a relay (bridge or linkd): false when one
  // came before.
  bool TakeTcpLogin(uint16_t chan, uint8_t& logged, const char* handler, const char* relay, LinkBase* link);
  // The linkd address this user's carrier selects.
  void SelectedLinkd(const CXChanMainContext& c, std::string& ip, uint16_t& port, bool& ctl) const;
  // Relay addresses imlbs answered with this session: the only ones that
  // get the user's login.
  bool NamedByImlbs(const RelayInfo& relay) const;

  CMxChanMan& t_;
};

}  // namespace protocol::p2p
