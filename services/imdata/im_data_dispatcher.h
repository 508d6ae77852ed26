#pragma once
// ImDataDispatcher: one task's TCP link and UDP channel to one data link
// server of a role (master or slave), chosen at random from the role's
// address list. A closed connection re-sends the task's request to a newly
// chosen server, twice at once and then from a 500 ms retry timer; a failed
// port chooses a new server and asks for the role's list, at most once per
// 2000 ms. Every timer is a single shot, killed before it is armed again.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "engine/link_event_sink.h"
#include "engine/packet.h"
#include "engine/proxy_multi_port_link.h"
#include "engine/win_timer_registry.h"
#include "services/imdata/datalinkd_udp_channel.h"

namespace protocol::imdatasv {

class CImDataService;
class ImDataServiceTask;

// Server address (u32 as received, network order) -> its ports.
using DataLinkdAddrMap = std::map<uint32_t, std::vector<uint16_t>>;

class ImDataDispatcher final : public LinkEventSink, public WinTimerReceiver {
 public:
  static constexpr uint32_t kOwnerTag = 5380;
  static constexpr uint32_t kHoldOffMs = 2000;
  static constexpr uint32_t kRetryMs = 500;
  static constexpr uint32_t kImmediateRetries = 2;

  ImDataDispatcher(bool master, ImDataServiceTask* task, CImDataService* service);
  ~ImDataDispatcher() override;
  ImDataDispatcher(const ImDataDispatcher&) = delete;
  ImDataDispatcher& operator=(const ImDataDispatcher&) = delete;

  // False (with the current address cleared and the role's list asked for)
  // when the role has no address.
  bool CheckAddr();
  bool RandomSelectAddr();
  void ConnectTcp();
  void ConnectUdp();
  void DestroyTcpConn();
  void DestroyUdpConn();
  void KillTimers();
  // False when not sent or buffered; a body that cannot be packed is logged.
  bool SendTcp(uint32_t uri, const sox::Marshallable& body);
  bool SendUdp(uint32_t uri, const sox::Marshallable& body);
  void SetAddrMap(const DataLinkdAddrMap& map) { addrs_ = map; }

  // LinkEventSink.
  void onKeepAlive(LinkBase*) override {}
  void onReconnecting(LinkBase*) override { OnConnectFail(); }
  void onClosed(LinkBase* link) override;
  // WinTimerReceiver.
  void OnTimer(uint32_t id) override;
  void OnConnectFail();

  bool master() const { return master_; }
  uint32_t currentIp() const { return currentIp_; }
  const std::vector<uint16_t>& currentPorts() const { return currentPorts_; }
  uint32_t retryCount() const { return retryCount_; }
  const DataLinkdAddrMap& addrs() const { return addrs_; }
  ProxyMultiPortLink& tcp() { return *tcp_; }
  DataLinkdUdpChannel& udp() { return *udp_; }

 private:
  const char* RoleName() const { return master_ ? "master" : "slave"; }
  void AskForList();
  // The task's request, on a TCP link connected anew to the current server.
  void ResendRequest();
  void Kill(uint32_t& timer);

  bool master_;
  ImDataServiceTask* task_;
  CImDataService* service_;
  std::unique_ptr<ProxyMultiPortLink> tcp_;
  std::unique_ptr<DataLinkdUdpChannel> udp_;
  DataLinkdAddrMap addrs_;
  uint32_t currentIp_ = 0;
  std::vector<uint16_t> currentPorts_;
  uint32_t holdOffTimer_ = 0;
  bool reRequestAllowed_ = true;
  uint32_t retryTimer_ = 0;
  uint32_t retryCount_ = 0;
};

// Marshals and sends on the link; a body that cannot be packed is logged and
// not sent.
bool SendOnDataLink(MultiPortLink& link, uint32_t uri, const sox::Marshallable& body);

}  // namespace protocol::imdatasv
