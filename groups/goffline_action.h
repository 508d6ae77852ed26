#pragma once
// CGofflineAction: the group notifications the user missed while offline
// (the module object's getGofflineAction). The server keeps them as the very
// packets an online user would have received; each is handed to the module's
// dispatcher with the offline-action flag set around the hand-over, and one
// posted host message may run between two of them. Only group notifications
// are replayed: the group information manager's service-70 rows and the
// change notifications 3913, 4169, 12105 and 1854; anything else a stored
// record names is skipped, so it can never reach the login or transfer
// handlers. Host thread only.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "chatcore/goffline_action.h"
#include "engine/form_table.h"
#include "engine/req_timeout_holder.h"
#include "groups/gchat_routes.h"

namespace protocol {
class WinDataHandler;
}

namespace protocol::goffline {

struct OfflineAction : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t value = 0;
  uint32_t receiver = 0;
  uint32_t uri = 0;
  uint32_t length = 0;
  std::string body;
};

struct OfflineActionRes : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t resCode = 200;
  std::vector<OfflineAction> actions;
};

class CGofflineAction final : public IGofflineActionHost {
 public:
  static constexpr uint32_t kUriGet = 2876;     // (11, 60)
  static constexpr uint32_t kUriRes = 572;      // (2, 60)
  static constexpr uint32_t kUriDelete = 828;   // (3, 60)
  static constexpr uint32_t kCountdownSeconds = 60;

  explicit CGofflineAction(WinDataHandler* dispatcher) : dispatcher_(dispatcher) {}
  CGofflineAction(const CGofflineAction&) = delete;
  CGofflineAction& operator=(const CGofflineAction&) = delete;

  static const FormTable<CGofflineAction>& GetFormTable();
  // The URIs a stored record may carry.
  static const std::set<uint32_t>& ReplayableUris();

  void SetRoutes(IGChatRoutes* routes) { routes_ = routes; }
  ReqTimeoutHolder& reqTimeout() { return monitor_; }

  // IGofflineActionHost.
  void Get() override;

  void OnGetOfflineActionRes(const OfflineActionRes* res, LinkBase* link, uint16_t resCode);
  void DelOfflineActions();

 private:
  void replay(const OfflineAction& action);

  IGChatRoutes* routes_ = nullptr;
  ReqTimeoutHolder monitor_;
  WinDataHandler* dispatcher_;
  // Fetches whose answer has not come: an answer nobody asked for replays
  // nothing.
  uint32_t pendingGets_ = 0;
};

}  // namespace protocol::goffline
