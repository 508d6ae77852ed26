#pragma once
// VipExpression: a VIP user's custom emoticons on the emoticon service
// (backend service 244): groups added, deleted and renamed, emoticons added,
// deleted and updated in batches, the store's version and limit, and a full
// synchronisation. It keeps nothing: each host call is one request in the
// service envelope, each answer goes to the observers. Host thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "buddies/service_route.h"
#include "buddies/vip_expression_packets.h"
#include "chatcore/vip_expression.h"
#include "engine/form_table.h"
#include "engine/watcher_list.h"

namespace protocol {

namespace im {
class imLogin;
}

namespace vip {

class VipExpression final : public IVipExpressionHost, public IVipExpressionWatchers {
 public:
  static constexpr uint32_t kAddExpGroupUri = 500;      // (1, 244)
  static constexpr uint32_t kDelExpGroupUri = 1012;     // (3, 244)
  static constexpr uint32_t kRenameExpGroupUri = 1524;  // (5, 244)
  static constexpr uint32_t kGetExpVersionUri = 3572;   // (13, 244)
  static constexpr uint32_t kSyncExpressionUri = 4084;  // (15, 244)

  static const FormTable<VipExpression>& GetFormTable();

  VipExpression() = default;
  ~VipExpression() = default;
  VipExpression(const VipExpression&) = delete;
  VipExpression& operator=(const VipExpression&) = delete;

  // The login controller supplies the own uid and the service envelope.
  void SetLogin(im::imLogin* login);
  void SetRoute(IServiceRoute* route) { route_ = route; }

  // IVipExpressionWatchers.
  void addWatcher(IVipExpressionWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(IVipExpressionWatcher* watcher) override { watchers_.removeWatcher(watcher); }

  // IVipExpressionHost.
  void addExpGroup(const std::string& name) override;
  void delExpGroup(uint32_t groupId) override;
  void renameExpGroup(uint32_t groupId, const std::string& name) override;
  void batchAddExp(const std::vector<VipExpItem>& items) override;
  void batchDelExp(const std::vector<VipExpItem>& items) override;
  void batchUpdateExp(const std::vector<VipExpItem>& items) override;
  void getExpVersion() override;
  void syncExpression() override;

  // Handlers.
  void onAddExpGrpRes(PCS_AddExpGroupRes& res);
  void onDelExpGrpRes(PCS_DelExpGroupRes& res);
  void onRenameGrpRes(PCS_RenameExpGroupRes& res);
  void onBatchAddExpRes(PCS_BatchExpRes& res);
  void onBatchDelExpRes(PCS_BatchExpRes& res);
  void onBatchUpdateExpRes(PCS_BatchExpRes& res);
  void onGetExpVersionRes(PCS_ExpVersionRes& res);
  void onSyncExpInfoRes(PCS_SyncExpInfoRes& res);

 private:
  bool Send(uint32_t uri, const sox::Marshallable& packet);
  void SendBatch(uint32_t uri, const std::vector<VipExpItem>& items, const char* name);
  void LogBatchRes(const char* name, const PCS_BatchExpRes& res);

  WatcherList<IVipExpressionWatcher> watchers_;
  IServiceRoute* route_ = nullptr;
  std::unique_ptr<IServiceRoute> loginRoute_;
};

}  // namespace vip
}  // namespace protocol
