#pragma once
// AcctSafe: fetches the logged-in user's account-safety score with its
// description and prompt (370 -> 626), and passes on score changes the server
// pushes, as a packet (882) or as a peer message routed to the login
// controller's AppPeer observers. Stateless; host thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "buddies/acct_safe_packets.h"
#include "buddies/service_route.h"
#include "chatcore/acct_safe.h"
#include "chatcore/im_login.h"
#include "engine/form_table.h"
#include "engine/link_holder.h"
#include "engine/watcher_list.h"

namespace protocol::im {

class imLogin;

class AcctSafe final : public IAcctSafeHost, public AppPeerWatcher {
 public:
  static constexpr uint32_t kGetSafeScoreUri = 370;  // (1, 114)

  static const FormTable<AcctSafe>& GetFormTable();

  AcctSafe() = default;
  ~AcctSafe() = default;
  AcctSafe(const AcctSafe&) = delete;
  AcctSafe& operator=(const AcctSafe&) = delete;

  LinkHolder& link() { return link_; }
  // The login controller tells the own uid, which peers must send from.
  void SetLogin(imLogin* login);
  void SetRoute(IServiceRoute* route) { route_ = route; }

  // IAcctSafeHost.
  void addWatcher(IAcctSafeWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(IAcctSafeWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  void GetSafeScore() override;

  // AppPeerWatcher: only 882, from the server or the own account; the save
  // flag is not read.
  void onAppPeerMsg(uint32_t& from, uint32_t& uri, std::string& body, bool& save) override;

  // Handlers.
  void OnGetSafeScoreRes(PCS_AcctSafeRes& res);
  void OnSafeScoreChanged(PCS_AcctSafeChange& change);

 private:
  WatcherList<IAcctSafeWatcher> watchers_;
  LinkHolder link_;
  IServiceRoute* route_ = nullptr;
  std::unique_ptr<IServiceRoute> loginRoute_;
};

}  // namespace protocol::im
