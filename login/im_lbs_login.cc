/*
 * Finds link servers by asking the load balancer over two TCP links (CTL and CNC) and one UDP link
 * at once. StartLoginImLbs either resolves the two host names through resolver_ or picks from the
 * built-in address lists. openChannels then sends the same LbsLinkdRequest on every channel that
 * opens and starts the TCP and UDP waits. OnGetLinkdList queues the servers from an answer, and on
 * the first list NotifyImlinkdLogin hands one server to imLogin_ for login2. lbsState_ (idle,
 * waiting, list received) guards against answers out of turn, and round_ lets DNS answers from an
 * earlier start be ignored. A timeout restarts without DNS. idle() resets everything once a link
 * server logs in, or on Reset.
 */
#include "login/im_lbs_login.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <random>

#include "engine/limits.h"
#include "engine/module_log.h"
#include "engine/os_random.h"
#include "engine/packet_header.h"
#include "engine/perf_scope.h"
#include "engine/request_packet.h"
#include "engine/self_info_store.h"
#include "login/im_login.h"
#include "login/req_timeout.h"
#include "platform/host_loop.h"
#include "platform/strand/strand.h"

namespace protocol::im {
namespace {

// Carrier values that getISP returns and that the self-info store reports.
constexpr uint32_t kCtlCarrier = 1;
constexpr uint32_t kCncCarrier = 2;

// Whole seconds of Unix time. Used as a rotating index, so different starts pick different
// entries.
uint32_t NowSeconds() { return static_cast<uint32_t>(hostloop::UnixTimeMs() / 1000); }

// Three consecutive entries counted down from (now + 2) mod n, shuffled.
std::vector<std::string> ThreePicks(const std::vector<std::string>& list, uint32_t now) {
  std::vector<std::string> picks;
  if (list.empty()) return picks;
  // Example: 5 entries, now = 10 gives indices 12 % 5 = 2, then 1, then 0. A list with fewer than
  // three entries yields repeats, e.g. 2 entries give 0, 1, 0. The widening keeps now + 2 from
  // wrapping.
  for (uint64_t i = 0; i < 3; ++i) picks.push_back(list[(uint64_t{now} + 2 - i) % list.size()]);
  // Shuffled so any of the three may become the TCP address.
  std::shuffle(picks.begin(), picks.end(), OsSeededRandom());
  return picks;
}

// The first pick is the TCP side's address, the rest go to the UDP list.
void TakePicks(const std::vector<std::string>& picks, std::string& address, std::vector<uint32_t>& udp) {
  if (picks.empty()) return;
  // With fewer than three entries the same address can serve as both the TCP address and a UDP
  // target.
  address = picks.front();
  for (size_t i = 1; i < picks.size(); ++i) udp.push_back(strand::TextToIp(picks[i]));
}

}  // namespace

void CImLbsLogin::UdpLink::onConnected(strand::Packet*) {
  state_ = kConnected;
  connectTimer_.stopTimer();
  flushSendBuffer();
}

void CImLbsLogin::UdpLink::onData(strand::Packet* packet) {
  // Packets shorter than a header skip the URI check and go straight to the base handler.
  if (packet && packet->length() >= kPacketHeaderSize) {
    const uint8_t* at = packet->data() + 4;
    // The URI is read little-endian from bytes 4 to 7 of the header. Only URIs in this class's
    // form table (the two list answers) are let through.
    const uint32_t uri = uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
    const auto rows = GetFormTable().rows();
    if (std::none_of(rows.begin(), rows.end(), [uri](const FormEntry& row) { return row.uri == uri; })) {
      ModuleLog::WriteRepeatable(2, "LoginLbs: udp packet of uri %u|%u is no load-balancer answer, dropped",
                                 UriCommand(uri), UriService(uri));
      return;
    }
  }
  MultiPortLink::onData(packet);
}

CImLbsLogin::CImLbsLogin(WinEventHandler* eventHandler, WinDataHandler* dataHandler, IProxySettingsProvider* proxy,
                         LbsSettings settings)
    : eventHandler_(eventHandler),
      settings_(std::move(settings)),
      ctlLink_(std::make_unique<ProxyMultiPortLink>(kOwnerTag, this, dataHandler, eventHandler)),
      cncLink_(std::make_unique<ProxyMultiPortLink>(kOwnerTag, this, dataHandler, eventHandler)),
      udpLink_(std::make_unique<UdpLink>(nullptr, dataHandler, eventHandler)) {
  ctlLink_->setProxyProvider(proxy);
  cncLink_->setProxyProvider(proxy);
  // The UDP link is connected unbound (see openUdp) and gets its own connect timeout.
  udpLink_->setUdp(true);
  udpLink_->setConnectTimeout(kUdpConnectTimeoutMs);
  // Both waits lead to the timeout handlers below. tcpTimer_ covers both TCP sides together.
  tcpTimer_.setTarget(this, &CImLbsLogin::onLbsTimeout);
  udpTimer_.setTarget(this, &CImLbsLogin::onLbsUdpTimeout);
}

CImLbsLogin::~CImLbsLogin() {
  // The timers, whose handlers use the links, are stopped before the links are released.
  stopTimers();
  ctlLink_.reset();
  cncLink_.reset();
  udpLink_.reset();
}

const FormTable<CImLbsLogin>& CImLbsLogin::GetFormTable() {
  using T = FormTable<CImLbsLogin>;
  static const T table{
      T::row<fpt_fun_vc, &CImLbsLogin::OnGetLinkdList>(LbsLinkdList::kUri),
      T::row<fpt_fun_vc, &CImLbsLogin::OnEnterpriseLinkdList>(LbsEnterpriseList::kUri),
  };
  return table;
}

void CImLbsLogin::StartLoginImLbs() {
  PERF_SCOPE("protocol::im::CImLbsLogin::StartLoginImLbs");
  // The KPI monitor restarts its login timeout on every call, even when the call then returns
  // early.
  if (auto* monitor = imreqtimeout::CIMReqTimeout::Instance()) {
    monitor->Reset();
    monitor->SetTimeout(0, "imlogin", kLoginKpiMs);
  }
  // Servers left from an earlier list are tried before the balancer is asked again.
  if (!linkdQueue_.empty()) {
    NotifyImlinkdLogin();
    ModuleLog::Write(1, "LoginLbs: still have imlinkd in queue.");
    return;
  }
  // A round already waiting for answers is not started twice.
  if (lbsState_ == kWaiting) {
    ModuleLog::Write(1, "LoginLbs: imlbs is logining. return");
    return;
  }
  lbsState_ = kWaiting;
  // All channels count as down until openChannels reopens them.
  ctlDown_ = cncDown_ = udpDown_ = true;
  closeChannels();
  stopTimers();
  // Bumping round_ makes any DNS answer from an earlier start fail the check in resolveHosts.
  const uint64_t round = ++round_;
  // DNS is used only while useDns_ holds and at least one host name is set. After a timeout
  // useDns_ is false, so the retry goes to the built-in lists.
  if (useDns_ && !(settings_.ctlHost.empty() && settings_.cncHost.empty())) return resolveHosts(round);
  openChannels(PickBuiltInAddresses(settings_.ctlAddresses, settings_.cncAddresses, NowSeconds()));
}

// Resolves both host names and waits for both answers. Whichever answer arrives second builds the
// addresses and opens the channels, and only if no newer start or idle() has moved round_ on.
void CImLbsLogin::resolveHosts(uint64_t round) {
  struct Answers {
    std::vector<uint32_t> found[2];
    int arrived = 0;
  };
  auto answers = std::make_shared<Answers>();
  const std::string names[2] = {settings_.ctlHost, settings_.cncHost};
  for (int side = 0; side < 2; ++side) {
    resolver_.resolve(names[side], [this, round, answers, side](const std::vector<uint32_t>& found) {
      answers->found[side] = found;
      // The first answer only stores its result. A stale round drops the pair.
      if (++answers->arrived < 2 || round != round_) return;
      LbsAddresses addresses;
      const uint32_t now = NowSeconds();
      const bool ctl = MyGetHostByName(settings_.ctlHost, answers->found[0], addresses.ctl, addresses.udp, now);
      // Both sides append to the same UDP list, so up to four UDP addresses can result.
      const bool cnc = MyGetHostByName(settings_.cncHost, answers->found[1], addresses.cnc, addresses.udp, now);
      // The built-in lists are used only when both names failed. If one side resolved, the other
      // side keeps an empty address and its TCP open fails.
      if (!ctl && !cnc) addresses = PickBuiltInAddresses(settings_.ctlAddresses, settings_.cncAddresses, now);
      openChannels(addresses);
    });
  }
}

bool CImLbsLogin::MyGetHostByName(const std::string& name, std::vector<uint32_t> found, std::string& address,
                                  std::vector<uint32_t>& list, uint32_t now) {
  PERF_SCOPE("protocol::im::CImLbsLogin::MyGetHostByName");
  if (found.empty()) ModuleLog::Write(1, "LoginLbs: %s DNS Error", name.c_str());
  const uint32_t n = static_cast<uint32_t>(found.size());
  ModuleLog::Write(1, "LoginLbs: DNS %s get %u ip.", name.c_str(), n);
  if (n == 0) {
    ModuleLog::Write(4, "get dns empty:%s", name.c_str());
    return false;
  }
  // `found` is a copy, so the shuffle leaves the caller's answer untouched.
  std::shuffle(found.begin(), found.end(), OsSeededRandom());
  // Example: n = 3, now = 10 gives the TCP address at index 11 % 3 = 2 and UDP entries at 0 and 1.
  // With n = 1 all three are the same address.
  address = strand::IpToText(found[(uint64_t{now} + 1) % n]);
  list.push_back(found[(uint64_t{now} + 2) % n]);
  list.push_back(found[(uint64_t{now} + 3) % n]);
  return true;
}

LbsAddresses CImLbsLogin::PickBuiltInAddresses(const std::vector<std::string>& ctl, const std::vector<std::string>& cnc,
                                               uint32_t now) {
  LbsAddresses addresses;
  TakePicks(ThreePicks(ctl, now), addresses.ctl, addresses.udp);
  TakePicks(ThreePicks(cnc, now), addresses.cnc, addresses.udp);
  return addresses;
}

// Each call takes a new request seq. That seq is shared by every channel, and
// onLbsLinkReconnecting resends it as requestSeq_ - 1.
void CImLbsLogin::openChannels(const LbsAddresses& addresses) {
  LbsLinkdRequest request;
  request.uid = imLogin_ ? imLogin_->uid() : 0;
  request.seq = requestSeq_++;
  noteTried(addresses);
  ctlDown_ = !openTcp(*ctlLink_, addresses.ctl, LbsLinkdRequest::kChannelCtl, request);
  if (ctlDown_) ModuleLog::Write(4, "LoginLbs: open Tcp-CTL in %s faild.", addresses.ctl.c_str());
  cncDown_ = !openTcp(*cncLink_, addresses.cnc, LbsLinkdRequest::kChannelCnc, request);
  if (cncDown_) ModuleLog::Write(4, "LoginLbs: open Tcp-CNC in %s faild.", addresses.cnc.c_str());
  // The TCP wait starts only if at least one TCP side opened.
  if (!ctlDown_ || !cncDown_) tcpTimer_.restart(kTcpWaitMs);
  // Success here means the UDP link opened, not that any datagram was sent.
  udpDown_ = !openUdp(addresses.udp, request);
  if (udpDown_) {
    ModuleLog::Write(4, "LoginLbs: open imlbs Udp faild.");
  } else {
    udpTimer_.restart(kUdpWaitMs);
  }
  // When all three channels failed to open, the auto timer is started and both the no-server error
  // and IM_LBS_FAILED are reported.
  if (!allDown()) return;
  startAutoTimer();
  tellNoServer(ECONNREFUSED);
  tellLogin(IM_LBS_FAILED);
}

// Records the addresses and ports of this attempt as text of the form "tcp <addresses> ports
// <ports>; udp <addresses> port <port>". tellNoServer passes it on with the error.
void CImLbsLogin::noteTried(const LbsAddresses& addresses) {
  std::string text = "tcp";
  for (const std::string* side : {&addresses.ctl, &addresses.cnc}) {
    if (!side->empty()) text += " " + *side;
  }
  text += " ports";
  for (uint16_t port : settings_.tcpPorts) text.append(" ").append(std::to_string(port));
  text += "; udp";
  for (uint32_t address : addresses.udp) text.append(" ").append(strand::IpToText(address));
  text += " port " + std::to_string(settings_.udpPort);
  tried_ = std::move(text);
}

void CImLbsLogin::tellNoServer(int error) {
  if (imLogin_) imLogin_->tellNoServer(error, tried_);
}

bool CImLbsLogin::openTcp(MultiPortLink& link, const std::string& address, uint16_t channel,
                          const LbsLinkdRequest& request) {
  // An address that is not dotted IPv4 (a name that did not resolve) fails
  // this side instead of connecting to the broadcast address.
  const uint32_t ip = strand::TextToIp(address);
  // A failed connect leaves the request unsent and marks the side down.
  if (ip == strand::kIpNone || !link.connect(ip, settings_.tcpPorts, eventHandler_)) return false;
  sendRequest(link, channel, request.seq);
  return true;
}

// Builds a fresh request so the uid is read at send time. Only the seq is carried over from
// openChannels.
void CImLbsLogin::sendRequest(MultiPortLink& link, uint16_t channel, uint32_t seq) {
  LbsLinkdRequest request;
  request.uid = imLogin_ ? imLogin_->uid() : 0;
  request.channel = channel;
  request.seq = seq;
  RequestPacket packet(LbsLinkdRequest::kUri, request);
  link.send(packet);
}

bool CImLbsLogin::openUdp(const std::vector<uint32_t>& addresses, const LbsLinkdRequest& request) {
  if (addresses.empty() || settings_.udpPort == 0) return false;
  // The link is opened with no fixed peer. Each datagram below carries its own destination.
  if (!udpLink_->connect(strand::kIpNone, {settings_.udpPort}, eventHandler_)) return false;
  LbsLinkdRequest udpRequest = request;
  udpRequest.channel = LbsLinkdRequest::kChannelUdp;
  RequestPacket packet(LbsLinkdRequest::kUri, udpRequest);
  // The header is written before the raw bytes are copied into the datagram.
  packet.writeHeader();
  strand::Packet* datagram = strand::PacketAlloc(packet.size());
  if (!datagram) return false;
  std::memcpy(datagram->data(), packet.data(), packet.size());
  // One datagram buffer is re-addressed for each server. A send that fails is skipped without a
  // log, and the loop goes on to the next address.
  for (uint32_t address : addresses) {
    datagram->setDest(address, settings_.udpPort);
    if (strand::ConnSend(udpLink_->getConnId(), datagram) != 0) continue;
    ModuleLog::Write(1, "LoginLbs: send udp req to %s ok.", strand::IpToText(address).c_str());
  }
  strand::PacketRelease(datagram);
  return true;
}

void CImLbsLogin::closeChannels() {
  ctlLink_->close();
  cncLink_->close();
  udpLink_->close();
}

void CImLbsLogin::stopTimers() {
  udpTimer_.stopTimer();
  tcpTimer_.stopTimer();
  stopTimer();
}

// Keeps an entry only if its address is dotted IPv4 and it has at least one port.
bool CImLbsLogin::acceptable(const std::string& ip, const std::vector<uint16_t>& ports) const {
  if (strand::TextToIp(ip) == strand::kIpNone) {
    ModuleLog::Write(2, "LoginLbs: link server address %s is not IPv4, dropped", ip.c_str());
    return false;
  }
  if (ports.empty()) {
    ModuleLog::Write(2, "LoginLbs: link server %s has no port, dropped", ip.c_str());
    return false;
  }
  return true;
}

// The cap covers the whole queue, including entries left from earlier lists. Routes are added to
// routePool_ only for entries actually queued.
void CImLbsLogin::queueServers(std::vector<LinkdEntry> entries) {
  size_t dropped = 0;
  for (LinkdEntry& entry : entries) {
    if (linkdQueue_.size() >= kMaxLbsServers) {
      ++dropped;
      continue;
    }
    if (routePool_) routePool_->AddRoute(entry.groupId, entry.ip, entry.ports);
    linkdQueue_.push_back(std::move(entry));
  }
  if (dropped) ModuleLog::Write(2, "LoginLbs: server queue full (%zu), %zu dropped", kMaxLbsServers, dropped);
}

template <class Entry>
size_t CImLbsLogin::takenCount(const std::vector<Entry>& entries) {
  // Truncation happens before filtering, so rejected entries among the first kMaxLbsServers are
  // not replaced by later ones.
  if (entries.size() <= kMaxLbsServers) return entries.size();
  ModuleLog::Write(2, "LoginLbs: answer names %zu link servers, only the first %zu taken", entries.size(),
                   kMaxLbsServers);
  return kMaxLbsServers;
}

void CImLbsLogin::OnGetLinkdList(const LbsLinkdList& list) {
  // Only a round that asked takes servers: an answer out of turn costs nothing.
  if (lbsState_ != kWaiting && lbsState_ != kListReceived) {
    ModuleLog::Write(1, "LoginLbs: res from imlbs but st is %u. drop", lbsState_);
    return;
  }
  std::vector<LinkdEntry> entries;
  const size_t taken = takenCount(list.entries);
  for (size_t i = 0; i < taken; ++i) {
    const LinkdEntry& entry = list.entries[i];
    if (acceptable(entry.ip, entry.ports)) entries.push_back(entry);
  }
  // A list with nothing usable changes no state, and the timers keep running.
  if (entries.empty()) {
    ModuleLog::Write(1, "LoginLbs: get lk info from imlbs empty. %u", list.channel);
    return;
  }
  const uint32_t count = static_cast<uint32_t>(entries.size());
  queueServers(std::move(entries));
  // Only the first usable list starts a login. Later ones in the same round only add servers to
  // the queue.
  if (lbsState_ == kWaiting) {
    lbsState_ = kListReceived;
    NotifyImlinkdLogin();
  }
  switch (list.channel) {
    case LbsLinkdRequest::kChannelCtl:
      // One TCP answer ends the shared TCP wait. The answering TCP link is closed, while the UDP
      // link stays open on a UDP answer.
      tcpTimer_.stopTimer();
      ctlLink_->close();
      ctlDown_ = true;
      ModuleLog::Write(1, "LoginLbs: Get imlk info back from CTL-TCP, area:%u num:%u.", list.area, count);
      break;
    case LbsLinkdRequest::kChannelCnc:
      tcpTimer_.stopTimer();
      cncLink_->close();
      cncDown_ = true;
      ModuleLog::Write(1, "LoginLbs: Get imlk info back from CNC-TCP, area:%u num:%u.", list.area, count);
      break;
    case LbsLinkdRequest::kChannelUdp:
      udpTimer_.stopTimer();
      ModuleLog::Write(1, "LoginLbs: Get imlk info back from UDP, area:%u num:%u.", list.area, count);
      break;
    default:
      ModuleLog::Write(1, "LoginLbs: Get imlk info back, area:%u num:%u retry:%u", list.area, count, requestSeq_);
      break;
  }
}

// Passes one queued server to imLogin_, and only while it is logging in.
void CImLbsLogin::NotifyImlinkdLogin() {
  PERF_SCOPE("protocol::im::CImLbsLogin::NotifyImlinkdLogin");
  if (!imLogin_ || imLogin_->state() != imLogin::kLoggingIn) {
    ModuleLog::Write(1, "LoginLbs: imlink status is %u.", imLogin_ ? imLogin_->state() : 0);
    return;
  }
  std::optional<LinkdEntry> chosen;
  std::map<uint32_t, std::vector<std::string>> used;
  if (routePool_) routePool_->GetUdpUsedInfo(used);
  // Takes entries in order, discarding those whose group already has a UDP route, until one is
  // chosen.
  while (!linkdQueue_.empty() && !chosen) {
    LinkdEntry entry = std::move(linkdQueue_.front());
    linkdQueue_.pop_front();
    if (!used.count(entry.groupId)) {
      chosen = std::move(entry);
    } else if (linkdQueue_.empty()) {
      // Every server's group is held by a UDP link: the links give way.
      routePool_->Stop();
      chosen = std::move(entry);
    }
  }
  if (!chosen) return;
  if (routePool_) routePool_->SetCurrentTcp(static_cast<int32_t>(chosen->groupId), chosen->ip, chosen->ports);
  imLogin_->SetLinkdAddress(chosen->ip, chosen->ports);
  imLogin_->login2();
}

// The UDP wait is over. It becomes a full timeout only if both TCP sides are already down.
void CImLbsLogin::onLbsUdpTimeout() {
  // One wait per start.
  udpTimer_.stopTimer();
  udpDown_ = true;
  if (ctlDown_ && cncDown_) onLbsTimeout();
}

void CImLbsLogin::onLbsTimeout() {
  stopTimers();
  // A list has already arrived, so the login has moved on and the timeout is ignored.
  if (lbsState_ == kListReceived) {
    ModuleLog::Write(1, "LoginLbs: time arrive, but imlbs-stat is logined.");
    return;
  }
  // The retry skips DNS and uses the built-in lists, since lbsState_ is set to idle just before
  // restarting.
  useDns_ = false;
  tellNoServer(ETIMEDOUT);
  tellLogin(IM_LOGIN_FIRST);
  lbsState_ = kIdle;
  StartLoginImLbs();
  // Logged after the restart, so it shows the new round's state.
  ModuleLog::Write(1, "LoginLbs: time arrive imlbs-stat:%u.", lbsState_);
}

void CImLbsLogin::onLbsLinkReconnecting(LinkBase* link) {
  // Once a list arrived, a reconnecting link is not asked again. Otherwise it resends this round's
  // request with the seq from openChannels.
  if (lbsState_ == kListReceived) return;
  if (link == ctlLink_.get()) {
    sendRequest(*ctlLink_, LbsLinkdRequest::kChannelCtl, requestSeq_ - 1);
    ModuleLog::Write(1, "LoginLbs: tcp-ctl reconnect.");
  } else if (link == cncLink_.get()) {
    sendRequest(*cncLink_, LbsLinkdRequest::kChannelCnc, requestSeq_ - 1);
    ModuleLog::Write(1, "LoginLbs: tcp-cnc reconnect.");
  }
}

void CImLbsLogin::onLbsLinkClosed(LinkBase* link) {
  if (link == ctlLink_.get()) {
    ctlDown_ = true;
    ModuleLog::Write(1, "LoginLbs: tcp-ctl channel closed.");
  } else if (link == cncLink_.get()) {
    cncDown_ = true;
    ModuleLog::Write(1, "LoginLbs: tcp-cnc channnel closed.");
  }
  // Once a list arrived, a channel that closes is no failure.
  if (!allDown() || lbsState_ != kWaiting) return;
  tellNoServer(ECONNREFUSED);
  tellLogin(IM_LBS_FAILED);
  startAutoTimer();
}

void CImLbsLogin::OnEnterpriseLinkdList(const LbsEnterpriseList& list) {
  // The instruction moves a login that has a front link; with none it is out of turn.
  const uint32_t loginState = imLogin_ ? imLogin_->state() : imLogin::kIdle;
  // Accepted while logging in, after a list, or online. With no imLogin_ the state counts as idle
  // and the list is dropped.
  if (loginState != imLogin::kLoggingIn && loginState != imLogin::kListReceived && loginState != imLogin::kOnline) {
    ModuleLog::Write(1, "LoginLbs: enterprise list but imlink status is %u. drop", loginState);
    return;
  }
  // Old routes are freed before queueServers adds routes for the new entries.
  if (routePool_) routePool_->FreeLinkInfo();
  ctlDown_ = cncDown_ = udpDown_ = true;
  closeChannels();
  stopTimers();
  // The new list replaces the old queue entirely. lbsState_ is set to list received, so a late
  // balancer answer only adds to it and starts no new login.
  linkdQueue_.clear();
  lbsState_ = kListReceived;
  std::vector<LinkdEntry> entries;
  const size_t taken = takenCount(list.entries);
  for (size_t i = 0; i < taken; ++i) {
    const LbsEnterpriseEntry& element = list.entries[i];
    if (!acceptable(element.ip, element.ports)) continue;
    LinkdEntry& entry = entries.emplace_back();
    entry.ip = element.ip;
    entry.groupId = element.groupId;
    entry.ports = element.ports;
  }
  queueServers(std::move(entries));
  // The front link is closed after the new servers are queued.
  if (imLogin_) imLogin_->closeFrontLink();
  ModuleLog::Write(1, "LoginLbs: re-login as enterprise ok.");
}

void CImLbsLogin::idle(const char* line) {
  ctlDown_ = cncDown_ = udpDown_ = true;
  closeChannels();
  stopTimers();
  lbsState_ = kIdle;
  linkdQueue_.clear();
  // The next start may use DNS again. Bumping round_ voids any DNS answer still on its way.
  useDns_ = true;
  requestSeq_ = 0;
  ++round_;
  ModuleLog::Write(1, "%s", line);
}

void CImLbsLogin::OnImlinkdLogined() { idle("LoginLbs: imlinkd logined."); }

void CImLbsLogin::Reset() { idle("LoginLbs: re-set imlbs ok"); }

uint32_t CImLbsLogin::getISP() {
  const uint32_t choice = imLogin_ ? imLogin_->ispChoice() : 0;
  // An explicit choice of CTL or CNC wins. Any other value falls back to the carrier in the
  // self-info store, and CTL is the default.
  if (choice == kCtlCarrier || choice == kCncCarrier) return choice;
  SelfInfoStore* store = imLogin_ ? imLogin_->selfInfoStore() : nullptr;
  if (!store) {
    ModuleLog::Write(4, "[CImLbsLogin::getISP]: m_isp is AUTO, but pointer is null! Return CTL network!");
    return kCtlCarrier;
  }
  return store->getNetworkCarrier() == kCncCarrier ? kCncCarrier : kCtlCarrier;
}

void CImLbsLogin::tellLogin(uint32_t code) {
  if (imLogin_) imLogin_->notifyWatcher(code);
}

}  // namespace protocol::im
