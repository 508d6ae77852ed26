#pragma once
// CImLbsLogin, the load-balancer login: asks the load-balancing service for
// IM link servers over a CTL-side TCP link, a CNC-side TCP link and UDP at
// once, queues the servers of the answers and hands the login controller one
// at a time. It also names the network carrier and obeys the service's
// instruction to move the login to other link servers. Host names are
// resolved on the network thread. Host thread only.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "chatcore/im_login.h"
#include "engine/auto_timer.h"
#include "engine/form_table.h"
#include "engine/link_event_sink.h"
#include "engine/proxy_multi_port_link.h"
#include "engine/timer_sense.h"
#include "login/host_resolver.h"
#include "login/lbs_packets.h"
#include "login/lbs_settings.h"
#include "udp/udp_route_pool.h"

namespace protocol {

class WinDataHandler;
class WinEventHandler;
class IProxySettingsProvider;

namespace im {

class imLogin;

// The addresses one start asks: one for each TCP side (empty when that side
// has none) and the UDP list, network order.
struct LbsAddresses {
  std::string ctl;
  std::string cnc;
  std::vector<uint32_t> udp;
};

class CImLbsLogin final : public IImLbsLoginHost, public LinkEventSink, public autoTimer {
 public:
  enum LbsState : uint32_t { kIdle = 0, kWaiting = 1, kListReceived = 2 };

  static constexpr uint32_t kOwnerTag = 5380;
  static constexpr uint32_t kTcpWaitMs = 30000;
  static constexpr uint32_t kUdpWaitMs = 5000;
  static constexpr uint32_t kUdpConnectTimeoutMs = 2000;
  static constexpr uint32_t kLoginKpiMs = 3000;

  CImLbsLogin(WinEventHandler* eventHandler, WinDataHandler* dataHandler, IProxySettingsProvider* proxy,
              LbsSettings settings = LbsSettings::FromEnvironment());
  ~CImLbsLogin() override;
  CImLbsLogin(const CImLbsLogin&) = delete;
  CImLbsLogin& operator=(const CImLbsLogin&) = delete;

  static const FormTable<CImLbsLogin>& GetFormTable();

  void SetImLogin(imLogin* login) { imLogin_ = login; }
  // The UDP link manager's pool of front-server routes; null: none is kept.
  void SetUdpRoutePool(channel::IUdpRoutePool* pool) { routePool_ = pool; }

  uint32_t getReloginInterval() override { return static_cast<uint32_t>(GetInterval()); }

  void StartLoginImLbs();
  void NotifyImlinkdLogin();
  void OnImlinkdLogined();
  void Reset();
  // 1 CTL, 2 CNC.
  uint32_t getISP();

  // Picks from `found` (the resolver's answer): the address for a TCP side,
  // and two more for the UDP list. False, with its log lines, when empty.
  static bool MyGetHostByName(const std::string& name, std::vector<uint32_t> found, std::string& address,
                              std::vector<uint32_t>& list, uint32_t now);
  // Three consecutive entries of each list counted down from (now + 2) mod n,
  // shuffled; the first of each for TCP, the others for UDP (CTL ones first).
  // An empty list gives no address for its side.
  static LbsAddresses PickBuiltInAddresses(const std::vector<std::string>& ctl, const std::vector<std::string>& cnc,
                                           uint32_t now);

  // Handlers.
  void OnGetLinkdList(const LbsLinkdList& list);
  void OnEnterpriseLinkdList(const LbsEnterpriseList& list);

  // The TCP links' events.
  void onKeepAlive(LinkBase*) override {}
  void onReconnecting(LinkBase* link) override { onLbsLinkReconnecting(link); }
  void onClosed(LinkBase* link) override { onLbsLinkClosed(link); }
  void onLbsLinkReconnecting(LinkBase* link);
  void onLbsLinkClosed(LinkBase* link);

  // Expiry of the back-off timer.
  void OnTimerSense() override { onLbsTimeout(); }
  void onLbsTimeout();
  void onLbsUdpTimeout();

  uint32_t lbsState() const { return lbsState_; }
  bool useDns() const { return useDns_; }
  size_t queued() const { return linkdQueue_.size(); }
  uint32_t requestSeq() const { return requestSeq_; }

 private:
  // The UDP side: unconnected, so each datagram names its destination; it
  // counts as connected as soon as its socket exists. It passes on only the
  // load balancer's answers: any other packet a datagram carries is dropped.
  class UdpLink final : public MultiPortLink {
   public:
    using MultiPortLink::MultiPortLink;
    void onConnected(strand::Packet* packet) override;
    void onData(strand::Packet* packet) override;
  };

  void resolveHosts(uint64_t round);
  void openChannels(const LbsAddresses& addresses);
  bool openTcp(MultiPortLink& link, const std::string& address, uint16_t channel, const LbsLinkdRequest& request);
  bool openUdp(const std::vector<uint32_t>& addresses, const LbsLinkdRequest& request);
  void sendRequest(MultiPortLink& link, uint16_t channel, uint32_t seq);
  void closeChannels();
  void stopTimers();
  void idle(const char* line);
  bool allDown() const { return ctlDown_ && cncDown_ && udpDown_; }
  // Remembers what a start asks, for the host's report of a login that
  // reaches no server; tellNoServer makes that report.
  void noteTried(const LbsAddresses& addresses);
  void tellNoServer(int error);
  // Queues servers (at most kMaxLbsServers in all) and offers each queued one
  // to the UDP link manager's route pool.
  void queueServers(std::vector<LinkdEntry> entries);
  // How many entries of an answer are taken: at most kMaxLbsServers.
  template <class Entry>
  static size_t takenCount(const std::vector<Entry>& entries);
  bool acceptable(const std::string& ip, const std::vector<uint16_t>& ports) const;
  void tellLogin(uint32_t code);

  WinEventHandler* eventHandler_;
  LbsSettings settings_;
  uint32_t lbsState_ = kIdle;
  bool useDns_ = true;
  bool ctlDown_ = true;
  bool cncDown_ = true;
  bool udpDown_ = true;
  uint32_t requestSeq_ = 0;
  // Counts starts and resets, so that a resolution that comes back late is dropped.
  uint64_t round_ = 0;
  std::string tried_;
  std::deque<LinkdEntry> linkdQueue_;
  std::unique_ptr<ProxyMultiPortLink> ctlLink_;
  std::unique_ptr<ProxyMultiPortLink> cncLink_;
  std::unique_ptr<UdpLink> udpLink_;
  TimerSense tcpTimer_;
  TimerSense udpTimer_;
  HostResolver resolver_;
  imLogin* imLogin_ = nullptr;
  channel::IUdpRoutePool* routePool_ = nullptr;
};

}  // namespace im
}  // namespace protocol
