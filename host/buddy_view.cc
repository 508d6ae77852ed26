/*
 * Prints the buddy tree, each buddy status change and the IM ids it asked for as one output line
 * each, and reports the login worker's logout notice. attach takes the module's buddy list, IM-id
 * and login-start services and registers this object as watcher of each one the module has. detach
 * unregisters from them and clears the pointers, after which printTree and askImIds return false.
 * Tree keys hold the number each line prints, and a key ending in the user suffix stands for a
 * buddy.
 */
#include "host/buddy_view.h"

#include <map>

#include "host/host_text.h"

namespace chatcore_host {
namespace {

constexpr char16_t kUserSuffix[] = u"_@U";

// The number a node key starts with.
uint32_t KeyNumber(const std::u16string& key) {
  uint32_t value = 0;
  for (char16_t c : key) {
    if (c < u'0' || c > u'9') break;
    value = value * 10 + static_cast<uint32_t>(c - u'0');
  }
  return value;
}

bool IsUserKey(const std::u16string& key) { return key.ends_with(kUserSuffix); }

std::string Field(const char* key, uint64_t value) { return std::string(" ") + key + "=" + std::to_string(value); }


}  // namespace


void BuddyView::attach(protocol::ImModule* module) {
  buddyList_ = module->getBuddyList();
  imIds_ = module->getGetImId();
  workLogin_ = module->getWorkLogin();
  if (buddyList_) buddyList_->addWatcher(this);
  if (imIds_) imIds_->addWatcher(this);
  if (workLogin_) workLogin_->addWatcher(this);
}

void BuddyView::detach() {
  if (buddyList_) buddyList_->removeWatcher(this);
  if (imIds_) imIds_->removeWatcher(this);
  if (workLogin_) workLogin_->removeWatcher(this);
  buddyList_ = nullptr;
  imIds_ = nullptr;
  workLogin_ = nullptr;
}

// An empty tree prints one line and still returns true; keys without the user suffix print as
// folders, the others as buddies whose folder number comes from the item's second key.
bool BuddyView::printTree() {
  if (!buddyList_) return false;
  const protocol::TreeItems items = buddyList_->getTreeData();
  if (items.empty()) out_("buddies n=0");
  for (const protocol::TreeItem& item : items) {
    const std::u16string& key = item.first;
    if (!IsUserKey(key)) {
      out_("folder" + Field("id", KeyNumber(key)) + " name=" + Utf16ToUtf8(buddyList_->getName(key)));
      continue;
    }
    out_("buddy" + Field("uid", KeyNumber(key)) + Field("folder", KeyNumber(item.second)) +
         Field("status", buddyList_->getShownStatus(key)) + " imid=" + Utf16ToUtf8(buddyList_->getBuddyImIdText(key)) +
         " nick=" + Utf16ToUtf8(buddyList_->getName(key)));
  }
  return true;
}

bool BuddyView::askImIds(const std::vector<uint32_t>& uids) {
  if (!imIds_) return false;
  imIds_->GetImIdInfo(uids);
  return true;
}

void BuddyView::printStatus(const std::u16string& key) {
  if (!buddyList_ || !IsUserKey(key)) return;
  out_("buddystatus" + Field("uid", KeyNumber(key)) + Field("status", buddyList_->getShownStatus(key)));
}

// Only status changes print; the parent key and every other kind are ignored.
void BuddyView::onNodeChanged(const std::u16string& key, const std::u16string&, int kind) {
  if (kind == protocol::kNodeStatus) printStatus(key);
}

void BuddyView::onNodesChanged(const std::vector<std::u16string>& keys, int kind) {
  if (kind != protocol::kBatchOnlineStates) return;
  for (const std::u16string& key : keys) printStatus(key);
}

void BuddyView::OnImIdInfo(const std::map<uint32_t, uint32_t>& imIds) {
  for (const auto& [uid, imid] : imIds) out_("imid" + Field("uid", uid) + Field("imid", imid));
}

// The flag is left as it came in.
void BuddyView::onLogout(bool&) { out_("logout-notice"); }

}  // namespace chatcore_host
