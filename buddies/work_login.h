#pragma once
// CCDoWorkLogin: turns every successful login into the burst of requests that
// fills the client (own logo and game, add-buddy results, pending
// verifications, the start-IM notice, own profile, data servers) and starts
// the request pacing of the buddy services; tells the host's observers when
// the user logged out; hands the own IM id from the prepared buddy list to
// the add-buddy policy service. The only observer the module attaches to the
// login controller. Host thread only.

#include <cstdint>

#include "buddies/work_login_peers.h"
#include "chatcore/im_login.h"
#include "chatcore/work_login.h"
#include "engine/form_table.h"
#include "engine/link_holder.h"
#include "engine/watcher_list.h"
#include "login/login_peer_services.h"

namespace protocol::im {

class BuddyList;
class CCDoWorkChanel;
class CCDoWorkSet;
class CImId;
class WaitCheckList;
struct PCS_RequestImidRes;

class CCDoWorkLogin final : public ImLoginWatcher, public IWorkLoginHost, public LoginStartWorker {
 public:
  static constexpr uint32_t kStartImUri = 4127;  // (16, 31), empty body

  // None is owned; a null one is skipped.
  CCDoWorkLogin(BuddyList* buddyList, WaitCheckList* waitCheckList, CCDoWorkSet* workSet, CCDoWorkChanel* workChanel,
                WorkLoginSelfInfo* selfInfo);
  ~CCDoWorkLogin() = default;
  CCDoWorkLogin(const CCDoWorkLogin&) = delete;
  CCDoWorkLogin& operator=(const CCDoWorkLogin&) = delete;

  static const FormTable<CCDoWorkLogin>& GetFormTable();

  LinkHolder& link() { return link_; }
  void SetImId(CImId* imId) { imId_ = imId; }
  void SetDataService(WorkLoginDataService* dataService) { dataService_ = dataService; }

  // The login controller's observer.
  void onLoginCode(uint32_t code) override { onNotifyIMLoginResult(code); }
  void onStatusChanged(uint32_t&) override {}
  void onServerTime(int64_t&) override {}
  void onNotifyIMLoginResult(uint32_t status);

  // IWorkLoginHost.
  void addWatcher(IWorkLoginWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(IWorkLoginWatcher* watcher) override { watchers_.removeWatcher(watcher); }

  // The own IM id of the prepared buddy list, kept by CCDoWorkSet.
  void SetMyImId(uint32_t imid) override;

  void OnRequestImidRes(uint32_t uid, const PCS_RequestImidRes& res, uint16_t resCode);

 private:
  void Ansy_StartPlayIM();

  WatcherList<IWorkLoginWatcher> watchers_;
  LinkHolder link_;
  BuddyList* buddyList_;
  WaitCheckList* waitCheckList_;
  CCDoWorkSet* workSet_;
  CCDoWorkChanel* workChanel_;
  WorkLoginSelfInfo* selfInfo_;
  CImId* imId_ = nullptr;
  WorkLoginDataService* dataService_ = nullptr;
};

}  // namespace protocol::im
