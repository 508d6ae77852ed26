/*
 * Forwards the host's user-information commands to five services fetched from the module and
 * prints one line per answer. attach registers this object as a watcher on four of them; the
 * recent list is only read. uinfo and photo asks are recorded in asked_ with a deadline. An answer
 * for that kind and uid clears the entry, and expire reports an error for each entry still there
 * once its deadline passes. nextDeadline tells the caller how long it may wait before calling
 * expire again.
 */
#include "host/info_view.h"

#include "host/buddy_view.h"
#include "host/host_text.h"

namespace chatcore_host {
namespace {

std::string Field(const char* key, uint64_t value) { return std::string(" ") + key + "=" + std::to_string(value); }

std::u16string Utf16Digits(uint32_t value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

}  // namespace

void InfoView::attach(protocol::ImModule* module) {
  uinfo_ = module->getUInfo();
  photos_ = module->getHeadPhoto();
  privilege_ = module->getVipOnlinePrivilege();
  recent_ = module->getRecentConnList();
  others_ = module->getWorkOther();
  if (others_) others_->addWatcher(this);
  if (uinfo_) uinfo_->addWatcher(this);
  if (photos_) photos_->addWatcher(this);
  if (privilege_) privilege_->addWatcher(this);
}

void InfoView::detach() {
  if (others_) others_->removeWatcher(this);
  if (uinfo_) uinfo_->removeWatcher(this);
  if (photos_) photos_->removeWatcher(this);
  if (privilege_) privilege_->removeWatcher(this);
  // Pending asks are dropped without any error lines, so a later attach starts with none.
  asked_.clear();
  uinfo_ = nullptr;
  photos_ = nullptr;
  privilege_ = nullptr;
  recent_ = nullptr;
  others_ = nullptr;
}

// Before the call: a cached answer comes inside it.
bool InfoView::askUInfo(uint32_t uid) {
  if (!uinfo_) return false;
  awaitAnswer("uinfo", uid);
  uinfo_->GetDetailImUInfo({uid});
  return true;
}

bool InfoView::askPhoto(uint32_t uid) {
  if (!photos_) return false;
  awaitAnswer("photo", uid);
  photos_->GetImHeadPhotoInfo({uid});
  return true;
}

// Asking again for the same kind and uid overwrites the entry, pushing its deadline to now plus 10
// s.
void InfoView::awaitAnswer(const std::string& what, uint32_t uid) { asked_[{what, uid}] = Clock::now() + kAnswerWait; }

void InfoView::expire(Clock::time_point now) {
  // Deadlines at or before now expire; erase returns the next iterator, which keeps the walk valid
  // while entries are removed.
  for (auto it = asked_.begin(); it != asked_.end();) {
    if (it->second > now) {
      ++it;
      continue;
    }
    out_("error no " + it->first.first + " for uid=" + std::to_string(it->first.second) + " in " +
         std::to_string(kAnswerWait.count()) + " s: the server does not know the user, or did not answer");
    it = asked_.erase(it);
  }
}

// Earliest deadline among the pending asks, or empty when none is pending.
std::optional<InfoView::Clock::time_point> InfoView::nextDeadline() const {
  std::optional<Clock::time_point> next;
  for (const auto& [ask, until] : asked_) {
    if (!next || until < *next) next = until;
  }
  return next;
}

bool InfoView::setPrivilege(uint32_t uid, uint32_t op) {
  if (!privilege_) return false;
  privilege_->setOnlinePrivilege(uid, op);
  return true;
}

bool InfoView::askOther(uint32_t uid) {
  if (!others_) return false;
  // The key is the uid's decimal digits followed by _@U: uid 42 asks for u"42_@U".
  others_->Ansy_GetUserInfo(Utf16Digits(uid) + u"_@U", false);
  return true;
}

void InfoView::onUserInfo(const std::u16string&, const protocol::OtherUserInfo& info) {
  uint32_t uid = 0;
  // Reads the leading digits of the answer's key back into a uid: "42_@U" gives 42, a key starting
  // with a non-digit gives 0, and a longer run of digits wraps modulo 2^32.
  for (char16_t c : info.key) {
    if (c < u'0' || c > u'9') break;
    uid = uid * 10 + static_cast<uint32_t>(c - u'0');
  }
  out_("other" + Field("uid", uid) + Field("status", info.status) + " nick=" + Utf16ToUtf8(info.nick));
}

bool InfoView::printRecent() {
  if (!recent_) return false;
  const protocol::TreeItems items = recent_->getTreeData();
  if (items.empty()) out_("recent n=0");
  for (const protocol::TreeItem& item : items) {
    // Keys ending in _@F print as folders, all others as buddies.
    const bool folder = item.first.ends_with(u"_@F");
    out_("recent key=" + Utf16ToUtf8(item.first) + (folder ? " kind=folder" : " kind=buddy"));
  }
  return true;
}

// Only the detailed answers carry the sign; `uinfo` asks for those.
void InfoView::OnSimpleImUInfo(const std::vector<const protocol::UserSimpleInfo*>&) {}

void InfoView::OnDetailImUInfo(const std::vector<const protocol::UserDetailInfo*>& infos) {
  for (const protocol::UserDetailInfo* info : infos) {
    // Clears the pending ask before printing; an answer nobody asked for erases nothing and is
    // still printed.
    answered("uinfo", info->uid);
    out_("uinfo" + Field("uid", info->uid) + " nick=" + Utf16ToUtf8(info->nick) + " sign=" + Utf16ToUtf8(info->text1));
  }
}

void InfoView::OnHeadPhotoInfo(const std::vector<const protocol::HeadPhotoInfo*>& infos) {
  for (const protocol::HeadPhotoInfo* info : infos) {
    answered("photo", info->id);
    out_("photo" + Field("uid", info->id) + Field("index", info->photoIndex) + " custom=" + Utf16ToUtf8(info->customPath));
  }
}

void InfoView::onOnlinePrivilegeSet(const uint32_t& bid, const uint32_t& op, const uint32_t& result) {
  out_("privilege" + Field("bid", bid) + Field("op", op) + Field("result", result));
}

}  // namespace chatcore_host
