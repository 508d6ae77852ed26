#pragma once
// CImForwardToPeer: sends packets to other users through the IM server
// (URI 2340) over every channel that is up, resends them until they are
// answered (URI 2596), and receives what other users forward to this one.
//
// Packets from other users reach only the inner URIs that the services which
// accept peer packets have allowed with AllowPeerUri; anything else is
// answered (so that the sender stops resending), logged and dropped. While an
// accepted packet is dispatched, CurrentPeerUid names the sender the server
// stamped on it. Host thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "chatcore/forward_to_peer.h"
#include "engine/form_table.h"
#include "engine/win_timer_registry.h"
#include "login/broadcast_timer.h"
#include "login/forward_packets.h"
#include "login/im_msg_manager.h"

namespace protocol {

class IPeerRoutes;
class LinkBase;
namespace im {
class imLogin;
}
class WinDataHandler;

class CImForwardToPeer final : public IForwardToPeerHost, public WinTimerReceiver {
 public:
  static constexpr uint32_t kNoPeer = 0xFFFFFFFF;
  static constexpr uint32_t kUserFilterCap = 1024;
  static constexpr uint32_t kServerFilterCap = 600;
  static constexpr uint32_t kMultiDispatchMs = 1000;
  static constexpr int64_t kMultiDispatchSeconds = 3;

  static const FormTable<CImForwardToPeer>& GetFormTable();

  explicit CImForwardToPeer(WinDataHandler* dispatcher);
  ~CImForwardToPeer();
  CImForwardToPeer(const CImForwardToPeer&) = delete;
  CImForwardToPeer& operator=(const CImForwardToPeer&) = delete;

  // The login controller's own uid, channel test and senders.
  void SetLogin(im::imLogin* login);
  void SetRoutes(IPeerRoutes* routes) { routes_ = routes; }

  // Sends `copies` copies over the UDP links (or one over the encrypted UDP
  // channel) and one over TCP, and resends until answered. The seqId, or
  // nothing when the packet could not be marshalled (nothing is sent then).
  std::optional<uint32_t> DispatchPacket(uint32_t uri, const sox::Marshallable& packet, uint32_t svid, uint32_t to,
                                         uint32_t copies);
  // Sends `copies` copies over each UDP channel that is up and one over TCP,
  // and the UDP copies again every second for about four seconds.
  std::optional<uint32_t> MultiDispatchPacket(uint32_t uri, const sox::Marshallable& packet, uint32_t svid,
                                              uint32_t to, uint32_t copies);

  void OnTimer(uint32_t id) override;
  void AddAckListener(IForwardAckListener* listener) override { listeners_.insert(listener); }
  void RemoveAckListener(IForwardAckListener* listener) override { listeners_.erase(listener); }

  // Services that take packets from other users allow their inner URIs.
  void AllowPeerUri(uint32_t uri) { peerUris_.insert(uri); }
  bool IsPeerUriAllowed(uint32_t uri) const { return peerUris_.count(uri) != 0; }
  // The sender of the forwarded packet being dispatched, kNoPeer outside.
  uint32_t CurrentPeerUid() const { return currentPeer_; }

  void OnForwardToPeer(PCS_ForwardToPeer& packet, LinkBase* link);
  void OnForwardToPeerRes(PCS_ForwardToPeerRes& answer);

  // Forgets what both duplicate filters have seen.
  void Reset();

  // Called by the broadcast timer for a packet that is due again.
  void ResendPacket(BroadcastEntry& entry, uint64_t now);
  void DoCheckFowradList();

  size_t pendingResends() const { return broadcast_.size(); }
  size_t pendingMultiDispatch() const { return multiList_.size(); }
  // Whether a MultiDispatchPacket's packet is still resent: false once it was
  // answered or given up.
  bool IsMultiDispatchPending(uint32_t seqId) const { return multiList_.count(seqId) != 0; }

 private:
  struct MultiEntry {
    PCS_ForwardToPeer packet;
    int64_t sendTime = 0;  // seconds
    uint32_t copies = 0;
  };
  enum class Route { kMultiUdp, kUdp, kTcpOnly };

  std::optional<PCS_ForwardToPeer> MakePacket(uint32_t uri, const sox::Marshallable& packet, uint32_t svid,
                                              uint32_t to);
  // DispatchPacket's sends; the UDP-link copies are those with index below
  // `udpCopiesEnd`, starting at `firstUdpCopy`.
  Route SendCopies(PCS_ForwardToPeer& packet, uint32_t firstUdpCopy, uint32_t udpCopiesEnd);
  void __DispatchPacketMultiChans(PCS_ForwardToPeer& packet, uint32_t copies, bool withTcp);
  void SendCopy(uint32_t kind, PCS_ForwardToPeer& packet, uint32_t bits);
  void SendAnswer(const PCS_ForwardToPeer& packet);
  // Whether a packet of this source was seen before (logged).
  bool IsDuplicate(const PCS_ForwardToPeer& packet, uint32_t source);
  void Redispatch(const PCS_ForwardToPeer& packet);

  std::set<IForwardAckListener*> listeners_;
  uint32_t counter_ = 0;
  CImMsgManager userFilter_{kUserFilterCap};
  CImMsgManager serverFilter_{kServerFilterCap};
  CImBroadcastTimer broadcast_{this};
  uint32_t multiTimerId_ = 0;
  std::map<uint32_t, MultiEntry> multiList_;
  uint32_t firstResendUdpCopies_ = 5;
  IPeerRoutes* routes_ = nullptr;
  std::unique_ptr<IPeerRoutes> loginRoutes_;
  WinDataHandler* dispatcher_;
  std::set<uint32_t> peerUris_;
  uint32_t currentPeer_ = kNoPeer;
};

}  // namespace protocol
