/*
 * Implements the emoticon host. Each request method builds a packet, passes it to Send and then
 * logs a level-1 "start" line. Each handler is reached through the form table by answer URI; it
 * forwards the answer's fields to the watchers and logs them. Send needs a route set by SetLogin
 * or SetRoute; the route supplies the own uid and wraps the packet for service 244. Without a
 * route the request is dropped with a level-2 log, yet the caller still logs its start line.
 */
#include "buddies/vip_expression.h"

#include "buddies/login_service_route.h"
#include "engine/module_log.h"
#include "engine/shared_packets.h"
#include "login/login_packets.h"

namespace protocol::vip {

const FormTable<VipExpression>& VipExpression::GetFormTable() {
  using T = FormTable<VipExpression>;
  // Built once, on the first call. Each row binds an answer URI to a handler that takes that
  // packet type. The three batch answers share one packet type and are told apart only by their
  // URI.
  static const T table{
      T::row<fpt_fun_vc, &VipExpression::onAddExpGrpRes>(PCS_AddExpGroupRes::kUri),
      T::row<fpt_fun_vc, &VipExpression::onDelExpGrpRes>(PCS_DelExpGroupRes::kUri),
      T::row<fpt_fun_vc, &VipExpression::onRenameGrpRes>(PCS_RenameExpGroupRes::kUri),
      T::row<fpt_fun_vc, &VipExpression::onBatchAddExpRes>(PCS_BatchExpRes::kAddUri),
      T::row<fpt_fun_vc, &VipExpression::onBatchDelExpRes>(PCS_BatchExpRes::kDelUri),
      T::row<fpt_fun_vc, &VipExpression::onBatchUpdateExpRes>(PCS_BatchExpRes::kUpdateUri),
      T::row<fpt_fun_vc, &VipExpression::onGetExpVersionRes>(PCS_ExpVersionRes::kUri),
      T::row<fpt_fun_vc, &VipExpression::onSyncExpInfoRes>(PCS_SyncExpInfoRes::kUri),
  };
  return table;
}

void VipExpression::SetLogin(im::imLogin* login) {
  // A null login clears both the owned route and route_, so later sends log and fail. A non-null
  // login replaces any route given earlier through SetRoute.
  loginRoute_ = login ? std::make_unique<LoginServiceRoute>(login) : nullptr;
  route_ = loginRoute_.get();
}

bool VipExpression::Send(uint32_t uri, const sox::Marshallable& packet) {
  if (!route_) {
    // The URI is logged as its high part and low byte; 500 logs as 1|244.
    ModuleLog::Write(2, "[VipExpression] uri %u|%u not sent: no login", uri >> 8, uri & 0xff);
    return false;
  }
  // Every request is addressed to the own user on the emoticon service. The bool is returned, but
  // the public request methods discard it.
  return route_->SendToService(route_->OwnUid(), kExpressionService, uri, packet);
}

void VipExpression::addExpGroup(const std::string& name) {
  StringPacket req;
  req.text = name;
  // Sending comes before logging, so the start line is written whether or not a route existed.
  Send(kAddExpGroupUri, req);
  ModuleLog::Write(1, "[VipExpression::%s] start. name:%s", "protocol::vip::VipExpression::addExpGroup",
                   name.c_str());
}

void VipExpression::delExpGroup(uint32_t groupId) {
  Send(kDelExpGroupUri, Uint32Packet(groupId));
  ModuleLog::Write(1, "[VipExpression::%s] start. grp:%u", "protocol::vip::VipExpression::delExpGroup", groupId);
}

void VipExpression::renameExpGroup(uint32_t groupId, const std::string& name) {
  Send(kRenameExpGroupUri, UintStringPacket(groupId, name));
  ModuleLog::Write(1, "[VipExpression::%s] start. grp:%u name:%s", "protocol::vip::VipExpression::renameExpGroup",
                   groupId, name.c_str());
}

// Shared by the three batch calls, which differ only in URI and in the name put into the log. The
// items are copied into the request, and an empty list is still sent.
void VipExpression::SendBatch(uint32_t uri, const std::vector<VipExpItem>& items, const char* name) {
  PCS_BatchExp req;
  req.items = items;
  Send(uri, req);
  ModuleLog::Write(1, "[VipExpression::%s] start. num:%u", name, static_cast<uint32_t>(items.size()));
}

void VipExpression::batchAddExp(const std::vector<VipExpItem>& items) {
  SendBatch(PCS_BatchExp::kAddUri, items, "protocol::vip::VipExpression::batchAddExp");
}

void VipExpression::batchDelExp(const std::vector<VipExpItem>& items) {
  SendBatch(PCS_BatchExp::kDelUri, items, "protocol::vip::VipExpression::batchDelExp");
}

void VipExpression::batchUpdateExp(const std::vector<VipExpItem>& items) {
  SendBatch(PCS_BatchExp::kUpdateUri, items, "protocol::vip::VipExpression::batchUpdateExp");
}

void VipExpression::getExpVersion() {
  Send(kGetExpVersionUri, EmptyPacket());
  ModuleLog::Write(1, "[VipExpression::%s] start", "protocol::vip::VipExpression::getExpVersion");
}

void VipExpression::syncExpression() {
  Send(kSyncExpressionUri, EmptyPacket());
  ModuleLog::Write(1, "[VipExpression::%s] start", "protocol::vip::VipExpression::syncExpression");
}

void VipExpression::onAddExpGrpRes(PCS_AddExpGroupRes& res) {
  // The watcher gets version, group id, name and result, the same order the add answer has on the
  // wire.
  forEachWatcher4(watchers_, &IVipExpressionWatcher::onAddExpGroup, res.version, res.groupId, res.name,
                  res.result);
  ModuleLog::Write(1, "[VipExpression::%s] ver:%u grp:%u res:%u name:%s",
                   "protocol::vip::VipExpression::onAddExpGrpRes", res.version, res.groupId, res.result,
                   res.name.c_str());
}

void VipExpression::onDelExpGrpRes(PCS_DelExpGroupRes& res) {
  forEachWatcherRef3(watchers_, &IVipExpressionWatcher::onDelExpGroup, res.version, res.groupId, res.result);
  ModuleLog::Write(1, "[VipExpression::%s] ver:%u grp:%u res:%u", "protocol::vip::VipExpression::onDelExpGrpRes",
                   res.version, res.groupId, res.result);
}

void VipExpression::onRenameGrpRes(PCS_RenameExpGroupRes& res) {
  // The watcher gets the version first, although the rename answer carries the group id and name
  // before it on the wire.
  forEachWatcher4(watchers_, &IVipExpressionWatcher::onRenameExpGroup, res.version, res.groupId, res.name,
                  res.result);
  ModuleLog::Write(1, "[VipExpression::%s] ver:%u grp:%u res:%u name:%s",
                   "protocol::vip::VipExpression::onRenameGrpRes", res.version, res.groupId, res.result,
                   res.name.c_str());
}

// Shared by the three batch handlers. Size is the number of items in the answer.
void VipExpression::LogBatchRes(const char* name, const PCS_BatchExpRes& res) {
  ModuleLog::Write(1, "[VipExpression::%s] ver:%u res:%u size:%u", name, res.version, res.result,
                   static_cast<uint32_t>(res.items.size()));
}

void VipExpression::onBatchAddExpRes(PCS_BatchExpRes& res) {
  // The watcher's arguments are items, result, version: the reverse of the wire order version,
  // result, items. The same holds for the delete and update handlers below.
  forEachWatcherRef3(watchers_, &IVipExpressionWatcher::onBatchAddExp, res.items, res.result, res.version);
  LogBatchRes("protocol::vip::VipExpression::onBatchAddExpRes", res);
}

void VipExpression::onBatchDelExpRes(PCS_BatchExpRes& res) {
  forEachWatcherRef3(watchers_, &IVipExpressionWatcher::onBatchDelExp, res.items, res.result, res.version);
  LogBatchRes("protocol::vip::VipExpression::onBatchDelExpRes", res);
}

void VipExpression::onBatchUpdateExpRes(PCS_BatchExpRes& res) {
  forEachWatcherRef3(watchers_, &IVipExpressionWatcher::onBatchUpdateExp, res.items, res.result, res.version);
  LogBatchRes("protocol::vip::VipExpression::onBatchUpdateExpRes", res);
}

void VipExpression::onGetExpVersionRes(PCS_ExpVersionRes& res) {
  forEachWatcherRef2(watchers_, &IVipExpressionWatcher::onExpVersion, res.version, res.limit);
  ModuleLog::Write(1, "[VipExpression::%s] version:%u limit:%u", "protocol::vip::VipExpression::onGetExpVersionRes",
                   res.version, res.limit);
}

void VipExpression::onSyncExpInfoRes(PCS_SyncExpInfoRes& res) {
  // Groups are passed before items, although the sync answer carries its items first.
  forEachWatcherRef3(watchers_, &IVipExpressionWatcher::onSyncExpression, res.version, res.groups, res.items);
  ModuleLog::Write(1, "[VipExpression::%s] version:%u grp-num:%u exp-num:%u",
                   "protocol::vip::VipExpression::onSyncExpInfoRes", res.version,
                   static_cast<uint32_t>(res.groups.size()), static_cast<uint32_t>(res.items.size()));
}

}  // namespace protocol::vip
