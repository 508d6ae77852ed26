/*
 * Keeps one task's TCP link and UDP channel aimed at a data link server of one role and reacts to
 * their events. RandomSelectAddr picks the current server from addrs_. onClosed re-sends the
 * task's request at once for the first kImmediateRetries closures and then from the retry timer.
 * OnConnectFail picks a new server and asks for the role's list unless the hold-off timer is
 * running. Kill zeroes a timer id, so a stored 0 means no timer.
 */
#include "services/imdata/im_data_dispatcher.h"

#include "engine/module_log.h"
#include "engine/request_packet.h"
#include "platform/strand/strand.h"
#include "services/imdata/im_data_service.h"
#include "services/imdata/im_data_service_task.h"

namespace protocol::imdatasv {
namespace {

constexpr int kInfo = 1;
constexpr int kWarn = 2;
constexpr int kError = 3;

}  // namespace

// Packing errors surface as sox::PackError while the packet is built; they are logged and reported
// as a false send.
bool SendOnDataLink(MultiPortLink& link, uint32_t uri, const sox::Marshallable& body) {
  try {
    RequestPacket packet(uri, body);
    return link.send(packet);
  } catch (const sox::PackError& e) {
    ModuleLog::Write(kError, "[ImDataDispatcher::%s] uri %u not packed: %s", "protocol::imdatasv::SendOnDataLink",
                     uri, e.what());
    return false;
  }
}

// addrs_ starts as a copy of the service's map for the role; newer lists arrive through
// SetAddrMap.
ImDataDispatcher::ImDataDispatcher(bool master, ImDataServiceTask* task, CImDataService* service)
    : master_(master),
      task_(task),
      service_(service),
      tcp_(std::make_unique<ProxyMultiPortLink>(kOwnerTag, this, service->dataHandler(), service->eventHandler())),
      udp_(std::make_unique<DataLinkdUdpChannel>(this, service->dataHandler(), service->eventHandler())),
      addrs_(master ? service->masterMap() : service->slaveMap()) {}

ImDataDispatcher::~ImDataDispatcher() {
  KillTimers();
  DestroyTcpConn();
  DestroyUdpConn();
}

void ImDataDispatcher::AskForList() {
  if (master_) {
    service_->GetMasterDataLinkd();
  } else {
    service_->GetSlaveDataLinkd();
  }
}

bool ImDataDispatcher::CheckAddr() {
  if (!addrs_.empty()) return true;
  currentIp_ = 0;
  currentPorts_.clear();
  ModuleLog::Write(kWarn, "[ImDataDispatcher::%s] No %s address (IP=%d, PortSize=%d)",
                   "protocol::imdatasv::ImDataDispatcher::CheckAddr", RoleName(), 0, 0);
  AskForList();
  return false;
}

bool ImDataDispatcher::RandomSelectAddr() {
  if (!CheckAddr()) return false;
  auto it = addrs_.begin();
  // Steps NextRandom() % size entries from the start: with three addresses and a random value of 7
  // it lands on the second.
  for (uint32_t r = service_->NextRandom() % static_cast<uint32_t>(addrs_.size()); r > 0; --r) ++it;
  // Moves off the current server when another exists: with {A, B}, current A and a pick of A, the
  // choice becomes B; past the end it wraps to the first entry.
  if (it->first == currentIp_ && addrs_.size() > 1) {
    ++it;
    if (it == addrs_.end()) it = addrs_.begin();
  }
  currentIp_ = it->first;
  currentPorts_ = it->second;
  ModuleLog::Write(kInfo, "[ImDataDispatcher::%s] Random select %s connect IP(%s)",
                   "protocol::imdatasv::ImDataDispatcher::RandomSelectAddr", RoleName(),
                   strand::IpToText(currentIp_).c_str());
  return true;
}

void ImDataDispatcher::ConnectTcp() {
  if (!CheckAddr()) return;
  tcp_->close();
  tcp_->connect(currentIp_, currentPorts_, service_->eventHandler());
}

void ImDataDispatcher::ConnectUdp() {
  if (!CheckAddr()) return;
  udp_->close();
  // The channel gets the ports in reverse: {80, 443} becomes {443, 80}.
  udp_->connect(currentIp_, std::vector<uint16_t>(currentPorts_.rbegin(), currentPorts_.rend()),
                service_->eventHandler());
}

void ImDataDispatcher::DestroyTcpConn() {
  if (!tcp_) return;
  ModuleLog::Write(kInfo, "[ImDataDispatcher::%s] %s, ConnId=%u", "protocol::imdatasv::ImDataDispatcher::DestroyTcpConn",
                   master_ ? "Master" : "Slave", tcp_->getConnId());
  tcp_->close();
}

void ImDataDispatcher::DestroyUdpConn() {
  if (!udp_) return;
  ModuleLog::Write(kInfo, "[ImDataDispatcher::%s] %s, ConnId=%u", "protocol::imdatasv::ImDataDispatcher::DestroyUdpConn",
                   master_ ? "Master" : "Slave", udp_->getConnId());
  udp_->close();
}

void ImDataDispatcher::Kill(uint32_t& timer) {
  if (timer != 0) WinTimerRegistry::KillTimer(timer);
  timer = 0;
}

void ImDataDispatcher::KillTimers() {
  Kill(holdOffTimer_);
  Kill(retryTimer_);
}

bool ImDataDispatcher::SendTcp(uint32_t uri, const sox::Marshallable& body) { return SendOnDataLink(*tcp_, uri, body); }

bool ImDataDispatcher::SendUdp(uint32_t uri, const sox::Marshallable& body) { return SendOnDataLink(*udp_, uri, body); }

// When the task makes no request, the link is left as it is.
void ImDataDispatcher::ResendRequest() {
  RequestPacket packet;
  if (!task_->MakeRequest(packet)) return;
  tcp_->close();
  tcp_->connect(currentIp_, currentPorts_, service_->eventHandler());
  tcp_->send(packet);
}

void ImDataDispatcher::onClosed(LinkBase*) {
  // With no address nothing is retried; CheckAddr has already asked for the list.
  if (!RandomSelectAddr()) return;
  // retryCount_ also counts timer retries and the dispatcher never resets it, so only the first
  // two closures re-send at once; the third arms the timer.
  if (retryCount_ < kImmediateRetries) {
    ModuleLog::Write(kInfo, "[%s] Immediately retry (Count=%u, Task=%u)", "protocol::imdatasv::ImDataDispatcher::onClosed",
                     retryCount_, task_->id());
    ResendRequest();
    ++retryCount_;
  } else {
    Kill(retryTimer_);
    retryTimer_ = WinTimerRegistry::SetTimer(kRetryMs, this);
  }
  AskForList();
}

void ImDataDispatcher::OnTimer(uint32_t id) {
  if (id == 0) return;
  if (id == holdOffTimer_) {
    reRequestAllowed_ = true;
    Kill(holdOffTimer_);
  } else if (id == retryTimer_) {
    Kill(retryTimer_);
    ModuleLog::Write(kInfo, "[%s] Ontimer retry (Count=%u, IPs=%u, Task=%u)", "protocol::imdatasv::ImDataDispatcher::OnTimer",
                     retryCount_, static_cast<uint32_t>(addrs_.size()), task_->id());
    ++retryCount_;
    // Timer retries stop once the count reaches twice the address count: with three addresses, the
    // retry that brings it to 6 sends nothing.
    if (retryCount_ < 2 * addrs_.size()) ResendRequest();
  }
}

void ImDataDispatcher::OnConnectFail() {
  if (!RandomSelectAddr()) return;
  // During the hold-off a failure still moves to a new server but does not ask for the list again;
  // the hold-off timer lifts this.
  if (!reRequestAllowed_) return;
  reRequestAllowed_ = false;
  Kill(holdOffTimer_);
  holdOffTimer_ = WinTimerRegistry::SetTimer(kHoldOffMs, this);
  AskForList();
}

}  // namespace protocol::imdatasv
