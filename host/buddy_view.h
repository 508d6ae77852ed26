#pragma once
// The example host's view of the buddy list, the IM ids and the login start
// worker: prints the tree on demand, every status change the buddy list's
// observers hear, the IM ids it asked for, and the logout notice.
//
// Output lines:
//   folder id=<id> name=<name>                             `buddies`, per folder
//   buddy uid=<n> folder=<id> status=<s> imid=<n> nick=<nick>   `buddies`, per buddy
//   buddies n=0                                            `buddies` with an empty list
//   buddystatus uid=<n> status=<s>                         a buddy's shown status changed
//   imid uid=<n> imid=<n>                                  an answer to `imid`, per user
//   logout-notice                                          the login start worker told of a logout
// Names and nicks are printed as UTF-8; a status is the one the host shows.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "chatcore/buddy_list.h"
#include "chatcore/get_im_id.h"
#include "chatcore/im_module.h"
#include "chatcore/work_login.h"

namespace chatcore_host {

class BuddyView final : public protocol::TreeDataWatcher,
                        public protocol::IGetImIdWatcher,
                        public protocol::IWorkLoginWatcher {
 public:
  using Output = std::function<void(const std::string& line)>;

  explicit BuddyView(Output output) : out_(std::move(output)) {}
  BuddyView(const BuddyView&) = delete;
  BuddyView& operator=(const BuddyView&) = delete;

  // Observes the module's services that exist; detach before the module goes.
  void attach(protocol::ImModule* module);
  void detach();

  // `buddies`: the whole tree; false when the module has no buddy list.
  bool printTree();
  // `imid UID...`: false when the module has no IM-id service.
  bool askImIds(const std::vector<uint32_t>& uids);

  void onNodeChanged(const std::u16string& key, const std::u16string& parent, int kind) override;
  void onNodesChanged(const std::vector<std::u16string>& keys, int kind) override;
  void OnImIdInfo(const std::map<uint32_t, uint32_t>& imIds) override;
  void onLogout(bool& loggedOut) override;

 private:
  void printStatus(const std::u16string& key);

  Output out_;
  protocol::IBuddyListHost* buddyList_ = nullptr;
  protocol::IGetImIdHost* imIds_ = nullptr;
  protocol::IWorkLoginHost* workLogin_ = nullptr;
};

}  // namespace chatcore_host
