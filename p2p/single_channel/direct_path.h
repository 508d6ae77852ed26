#pragma once
// DirectPath: a single-channel transfer's direct path (its public address
// from the front server, the peer's local addresses, UDP probes to the
// peer's announced addresses) and the connect/accept handshake on every path.
// The transfer owns it and hands it the matching rows of its table.

#include <cstdint>
#include <string>

#include "p2p/net/p2p_messages.h"
#include "p2p/single_channel/p2p_transmission.h"

namespace protocol::p2p {

class DirectPath {
 public:
  explicit DirectPath(P2PTransmission& t) : t_(t) {}
  DirectPath(const DirectPath&) = delete;
  DirectPath& operator=(const DirectPath&) = delete;

  // The rows of the transfer's table.
  void OnGetPublicAddr(GetPublicAddrRes& res, LinkBase* link);
  void PreTransmit(PrepareTransmit& req);
  void PreTransmitRes(PrepareTransmitRes& res);
  void OnTransmitConnect(TransmitConnect& req, LinkBase* link);
  void OnTransmitAccept(TransmitAccept& res, LinkBase* link);
  void OnTransmitUDTConnect(TransmitUDTConnect& req, LinkBase* link);
  void OnTransmitUDTAccept(TransmitUDTAccept& res, LinkBase* link);

  // Starts the direct attempt on a context.
  void StartXanProcess(ConnContext& c);
  void DoGetPublicAddr(ConnContext& c);
  // Probes the peer on the context's path (direct or through its relay).
  void TryConnect(ConnContext& c, uint32_t count);

 private:
  bool PublicAddrCheck(ConnContext& c, const char* handler);
  // Whether `ip` is one the peer announced (its local list or public address).
  bool IsAnnouncedPeerIp(const ConnContext& c, const std::string& ip) const;
  void AddPeerLocalIp(const std::string& ip);
  void StartDataPhase(ConnContext& c, const char* how);

  P2PTransmission& t_;
};

}  // namespace protocol::p2p
