#include "host/buddy_view.h"

#include <map>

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

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string Utf8Of(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    const bool high = cp >= 0xD800 && cp < 0xDC00;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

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

bool BuddyView::printTree() {
  if (!buddyList_) return false;
  for (const protocol::TreeItem& item : buddyList_->getTreeData()) {
    const std::u16string& key = item.first;
    if (!IsUserKey(key)) {
      out_("folder" + Field("id", KeyNumber(key)) + " name=" + Utf8Of(buddyList_->getName(key)));
      continue;
    }
    out_("buddy" + Field("uid", KeyNumber(key)) + Field("folder", KeyNumber(item.second)) +
         Field("status", buddyList_->getShownStatus(key)) + " imid=" + Utf8Of(buddyList_->getBuddyImIdText(key)) +
         " nick=" + Utf8Of(buddyList_->getName(key)));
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

void BuddyView::onLogout(bool&) { out_("logout-notice"); }

}  // namespace chatcore_host
