/*
 * Fetches the group notifications stored while the user was offline and replays each one through
 * the module dispatcher as if it had just arrived. Get counts an outstanding fetch and starts a
 * reply timeout. OnGetOfflineActionRes takes one count per answer, stops the timeout and replays
 * the records in order. It then asks the server to delete them when the list was not empty. replay
 * admits only records whose URI is in ReplayableUris and whose stated length fits the stored body.
 */
#include "groups/goffline_action.h"

#include "engine/containers.h"
#include "engine/module_log.h"
#include "engine/packet_header.h"
#include "engine/win_data_handler.h"
#include "groups/ginfo_manager.h"
#include "groups/ginfo_store.h"
#include "login/login_packets.h"
#include "login/req_timeout.h"
#include "platform/host_loop.h"
#include "platform/host_loop_step.h"

namespace protocol::goffline {
namespace {

constexpr const char* kRes = "protocol::goffline::CGofflineAction::OnGetOfflineActionRes";
// The low byte of a URI is its service (572 & 0xFF is 60), so the group manager's rows are picked
// by a low byte of 70.
constexpr uint32_t kGroupService = 70;
// Change notifications of the group's neighbours that a stored record may carry.
constexpr uint32_t kChangeNotifications[] = {3913, 4169, 12105, 1854};

}  // namespace

void OfflineAction::marshal(sox::Pack& pk) const { pk << value << receiver << uri << length;
  pk.push_varstr32(body); }

void OfflineAction::unmarshal(const sox::Unpack& up) {
  up >> value >> receiver >> uri >> length;
  body = std::string(up.pop_varstr32_ptr());
}

void OfflineActionRes::marshal(sox::Pack& pk) const { pk << resCode << actions; }
void OfflineActionRes::unmarshal(const sox::Unpack& up) { up >> resCode >> actions; }

const FormTable<CGofflineAction>& CGofflineAction::GetFormTable() {
  using T = FormTable<CGofflineAction>;
  static const T table{
      T::row<fpt_fun_vccr, &CGofflineAction::OnGetOfflineActionRes>(kUriRes),
  };
  return table;
}

const std::set<uint32_t>& CGofflineAction::ReplayableUris() {
  // The set is built once, on first use, from the group manager's form table and is shared by
  // every instance.
  static const std::set<uint32_t> uris = [] {
    // No change notification is in service 70 (3913 & 0xFF is 73, 1854 & 0xFF is 62), so they are
    // seeded by hand before the manager's rows are scanned.
    std::set<uint32_t> out(std::begin(kChangeNotifications), std::end(kChangeNotifications));
    for (const FormEntry& row : ginfo::CGInfoManager::GetFormTable().rows()) {
      if ((row.uri & 0xFF) == kGroupService) out.insert(row.uri);
    }
    return out;
  }();
  return uris;
}

void CGofflineAction::Get() {
  // Each Get lets exactly one answer through OnGetOfflineActionRes, so two Gets accept two
  // answers.
  ++pendingGets_;
  if (routes_ != nullptr) routes_->SendByTcp(kUriGet, EmptyPacket());
  ModuleLog::Write(1, "[CGofflineAction::%s] ok", "protocol::goffline::CGofflineAction::Get");
  if (imreqtimeout::CIMReqTimeout* m = monitor_.get()) m->AddUriTimeout(kUriRes, kCountdownSeconds);
}

void CGofflineAction::DelOfflineActions() {
  if (routes_ != nullptr) routes_->SendByTcp(kUriDelete, EmptyPacket());
  ModuleLog::Write(1, "[CGofflineAction::%s] ok", "protocol::goffline::CGofflineAction::DelOfflineActions");
}

void CGofflineAction::OnGetOfflineActionRes(const OfflineActionRes* res, LinkBase*, uint16_t resCode) {
  if (pendingGets_ == 0) {
    ModuleLog::WriteRepeatable(3, "[CGofflineAction::%s] Not asked for, dropped (URI=%u)", kRes, kUriRes);
    return;
  }
  --pendingGets_;
  ModuleLog::Write(1, "[CGofflineAction::%s] start", kRes);
  if (imreqtimeout::CIMReqTimeout* m = monitor_.get()) m->RemoveUriTimeout(kUriRes);
  // A transport failure, a missing body or a server code other than 200 replays nothing and sends
  // no delete, yet the fetch still counts as answered.
  if (resCode != 200 || res == nullptr || res->resCode != 200) {
    ModuleLog::Write(1, "[CGofflineAction::%s] failed", kRes);
    return;
  }
  // A copy: the host message pumped between two records may run anything.
  const std::vector<OfflineAction> actions = res->actions;
  for (const OfflineAction& action : actions) replay(action);
  // The delete goes out whenever the list was non-empty, even if every record in it was skipped.
  if (!actions.empty()) {
    ModuleLog::Write(1, "[CGofflineAction::%s] need to delete offline action after getting", kRes);
    DelOfflineActions();
  }
  ModuleLog::Write(1, "[CGofflineAction::%s] ok", kRes);
}

void CGofflineAction::replay(const OfflineAction& action) {
  if (ReplayableUris().count(action.uri) == 0) {
    ModuleLog::Write(1, "offline action uri %u not replayable", action.uri);
    return;
  }
  // A record whose stated length exceeds its body is dropped and later records still run; a
  // shorter length replays only that prefix, so length 3 of "abcdef" gives "abc".
  if (action.length > action.body.size()) {
    ModuleLog::Write(1, "offline action uri %u length %u beyond its body of %u", action.uri, action.length,
                     static_cast<uint32_t>(action.body.size()));
    return;
  }
  const std::string bytes = FramePacket(action.uri, std::string_view(action.body).substr(0, action.length));
  // The flag is on only while the dispatcher runs the record, so handlers can tell a replay from a
  // live notification.
  ginfo::SetOfflineAction(true);
  if (dispatcher_ != nullptr) dispatcher_->onRawData(bytes.data(), bytes.size(), nullptr);
  ginfo::SetOfflineAction(false);
  ModuleLog::Write(1, "[CGofflineAction::%s]  trigger offline action for Receiver:%u", kRes, action.receiver);
  // One host message is pumped after each replayed record; skipped records return earlier and pump
  // nothing.
  hostloop::DispatchOne();
}

}  // namespace protocol::goffline
