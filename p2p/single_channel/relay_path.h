#pragma once
// RelayPath: a single-channel transfer's ways through a relay: asking imlbs
// for a p2pbridge or a p2plinkd, logging in to it over UDP and TCP on both
// carriers, telling the peer, the linkd forwarding context and the handshake
// through the relay. The transfer owns it and hands it the relay rows of its
// table; it works on the transfer's connection contexts.

#include <cstdint>
#include <string>

#include "p2p/net/p2p_messages.h"
#include "p2p/net/relay_login.h"
#include "p2p/single_channel/p2p_transmission.h"

namespace protocol::p2p {

class RelayPath {
 public:
  explicit RelayPath(P2PTransmission& t) : t_(t) {}
  RelayPath(const RelayPath&) = delete;
  RelayPath& operator=(const RelayPath&) = delete;

  // The relay rows of the transfer's table.
  void OnGetBridge(const GetBridgeRes& answer);
  void OnGetP2PLinkd(const GetP2PLinkdRes& answer);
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
  // Data envelopes: signalling (seqid 0xFFFFFFFF) is unwrapped, data answered.
  void OnTransmitData(TransmitData& data, LinkBase* link);
  void OnTransmitAck(TransmitAck& ack, LinkBase* link);
  void OnUdpTransmitData(UdpTransmitData& data, LinkBase* link);
  void OnUdpTransmitAck(UdpTransmitAck& ack, LinkBase* link);
  void OnTcpTransmitLinkdData(TcpTransmitLinkdData& data, LinkBase* link);
  void OnTcpTransmitLinkdAck(TcpTransmitLinkdAck& ack, LinkBase* link);
  void OnUdpTransmitLinkdData(UdpTransmitLinkdData& data, LinkBase* link);
  void OnUdpTransmitLinkdAck(UdpTransmitLinkdAck& ack, LinkBase* link);

  // What the transfer's set-up, timers and handshake ask of the relays.
  void DoGetP2PBridgeFrmImlbs(ConnContext& c);
  void DoGetP2PLinkdFrmImlbs(ConnContext& c);
  void DoUdpBridgeRelogin(ConnContext& c);
  void DoUdpLinkdRelogin(ConnContext& c);
  void DoRequestCreateFwContext(ConnContext& c);
  void TryConnectRelay(ConnContext& c, uint32_t count);
  void AnswerRelayConnect(ConnContext& c, TransmitConnect& req, LinkBase* link);
  void AcceptRelay(ConnContext& c, TransmitAccept& res, LinkBase* link);
  void SetRelayTarget(ConnContext& c);
  void DeleteTcpConns(ConnContext& c, bool ctl, bool cnc);
  void DeleteUdtConns(ConnContext& c, bool ctl, bool cnc);
  P2PConnection* GetSingleTcpConn(ConnContext& c);
  P2PConnection* GetSingleUdtConn(ConnContext& c);

 private:
  bool BridgeCheck(const ConnContext& c, const char* handler);
  bool LinkdCheck(const ConnContext& c, const char* handler);
  void RecreateAllTcpConns(ConnContext& c);
  void RecreateAllUdtConns(ConnContext& c);
  // One relay login on the context's connection of that address.
  void LoginUdp(ConnContext& c, const RelayLogin& login);
  void LoginTcp(ConnContext& c, const RelayLogin& login);
  RelayLoginLog LoginLog(const ConnContext& c) const;
  bool CncCarrier() const;
  void LoginUdpBridge(ConnContext& c);
  void LoginTcpBridge(ConnContext& c);
  void LoginUdpLinkd(ConnContext& c);
  void LoginTcpLinkd(ConnContext& c);
  // Logs in to the bridge a sender named, once imlbs named it too.
  void ReceiverBridgeLogin(ConnContext& c);
  void UpdateTarget(ConnContext& c, const std::string& redirectIp, LinkBase* link, const char* handler);
  void OnFwContextRes(ConnContext& c, bool udp);
  // The first TCP login answer of a relay (bridge or linkd): false when one
  // came before.
  bool TakeTcpLogin(ConnContext& c, bool& logged, const char* handler, const char* relay, LinkBase* link);
  void AnswerUdpData(uint32_t ackUri, uint32_t seqId, LinkBase* link, const char* handler);

  P2PTransmission& t_;
};

}  // namespace protocol::p2p
