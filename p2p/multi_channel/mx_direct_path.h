#pragma once
// MxDirectPath: a channel set's direct path, channel by channel (its public
// address from the front server, the peer's local addresses, UDP probes to
// the peer's announced addresses), and the connect/accept handshake on every
// path. The set owns it and hands it the matching rows of its table.

#include <cstdint>
#include <string>

#include "p2p/multi_channel/mx_chan_man.h"
#include "p2p/net/p2p_messages.h"

namespace protocol::p2p {

class MxDirectPath {
 public:
  explicit MxDirectPath(CMxChanMan& t) : t_(t) {}
  MxDirectPath(const MxDirectPath&) = delete;
  MxDirectPath& operator=(const MxDirectPath&) = delete;

  // The rows of the set's table.
  void OnGetPublicAddr(GetPublicAddrRes& res, LinkBase* link);
  void OnPrepareTransmit(PrepareTransmit& req);
  void OnPrepareTransmitRes(PrepareTransmitRes& res);
  void OnTransmitConnect(TransmitConnect& req, LinkBase* link);
  void OnTransmitAccept(TransmitAccept& res, LinkBase* link);
  void OnTransmitUDTConnect(TransmitUDTConnect& req, LinkBase* link);
  void OnTransmitUDTAccept(TransmitUDTAccept& res, LinkBase* link);

  void StartXanProcess(uint16_t chan);
  void DoGetPublicAddr(uint16_t chan);
  // Probes the peer on the channel's path (direct or through its relay).
  void TryConnect(uint16_t chan, uint32_t count, bool useUdt);
  UDTConnection* CreateUDT(uint16_t& port, uint8_t flag, uint32_t kind, uint16_t chan);

 private:
  // Whether `ip` is one the peer announced (its local list or public address).
  bool IsAnnouncedPeerIp(const CXChanMainContext& c, const std::string& ip) const;
  void AddPeerLocalIp(const std::string& ip);

  CMxChanMan& t_;
};

}  // namespace protocol::p2p
