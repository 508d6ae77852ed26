/*
 * Keeps a per-user cache of people who are not buddies and answers the host from it or from the
 * server. Ansy_GetUserInfo serves a cached entry when all four value maps hold the user and the
 * fetch is at most kFreshSeconds old; otherwise it sends PCS_GetUserInfo3 through the retry
 * manager. OnGetUserInfo3Res fills every map, stamps the fetch second with Touch and tells the
 * watchers. fetchTimes_ and fetchIndex_ index the same users by second, and Evict relies on that
 * to drop the oldest second. Change notices from the buddy list update only users already cached,
 * and shown statuses pass through ShownStatus or the privileges.
 */
#include "buddies/work_other.h"

#include "buddies/black_list.h"
#include "buddies/buddy_list.h"
#include "engine/compress_packet.h"
#include "engine/module_log.h"
#include "engine/node_key.h"
#include "engine/packet_header.h"
#include "engine/text_convert.h"
#include "login/req_timeout.h"
#include "login/retry_manager.h"
#include "login/tmp_status_tracker.h"
#include "platform/host_loop.h"

namespace protocol::im {
namespace {

// Returned by GetUserStatus and GetOtherStatus for a user with no cached status; the tests expect
// 2 for a user never answered or after Reset.
constexpr uint32_t kNoStatus = 2;

// Whole seconds since the epoch, cut to 32 bits; cache ages are unsigned differences of these
// values.
uint32_t NowSeconds() { return static_cast<uint32_t>(hostloop::UnixTimeMs() / 1000); }

// The host's record of a cached user; extraText and extraValue stay empty.
OtherUserInfo InfoOf(const UserDetailInfo& d) {
  OtherUserInfo info;
  info.key = MakeBuddyKey(d.uid);
  info.nick = d.nick;
  info.attr = d.attr;
  info.value1 = d.value1;
  info.value2 = d.value2;
  info.value3 = d.value3;
  info.value4 = d.value4;
  info.value5 = d.value5;
  info.text1 = d.text1;
  info.text2 = d.text2;
  return info;
}

}  // namespace

// Binds the user-info answer uri to OnGetUserInfo3Res; the table is built once on the first call
// and shared by every instance.
const FormTable<CCDoWorkOther>& CCDoWorkOther::GetFormTable() {
  using T = FormTable<CCDoWorkOther>;
  static const T table{
      T::row<fpt_fun_vucr, &CCDoWorkOther::OnGetUserInfo3Res>(PCS_GetUserInfo3Res::uri),
  };
  return table;
}

// Clears all six maps together. Afterwards every lookup misses, status queries return kNoStatus,
// and the next Ansy_GetUserInfo goes to the server.
void CCDoWorkOther::Reset() {
  photos_.clear();
  value6_.clear();
  details_.clear();
  statuses_.clear();
  fetchTimes_.clear();
  fetchIndex_.clear();
}

// 0 while the user has just been seen acting, else as the privileges allow.
uint32_t CCDoWorkOther::ShownStatus(uint32_t uid, uint32_t status) {
  // The temporary tracker wins over the privileges: a tracked uid shows 0 whatever status was
  // received. Without a privilege object the received status is shown unchanged.
  if (TmpStatusTracker::GetInstance()->isTracked(uid)) return 0;
  return privilege_ ? privilege_->GetShownStatus(uid, status) : status;
}

void CCDoWorkOther::Ansy_GetUserInfo(const std::u16string& key, bool force) {
  // The key's id is cut to 32 bits, the width every cache map uses as its key.
  const uint32_t uid = static_cast<uint32_t>(UiKeyToId(key));
  // force skips the cache entirely and always asks the server.
  if (!force) {
    auto fetched = fetchTimes_.find(uid);
    auto status = statuses_.find(uid);
    auto photo = photos_.find(uid);
    auto detail = details_.find(uid);
    auto value6 = value6_.find(uid);
    // A hit needs a fetch time no older than kFreshSeconds, entries in all four value maps, and
    // detailValid set; missing any one falls through to a server request. The age is unsigned, so
    // a fetch time later than now wraps to a huge age and counts as stale. Example: fetched at
    // 1000 and asked at 2800 gives age 1800, which still hits; asked at 2801, it refetches.
    if (fetched != fetchTimes_.end() && NowSeconds() - fetched->second <= kFreshSeconds && status != statuses_.end() &&
        photo != photos_.end() && detail != details_.end() && detail->second.detailValid && value6 != value6_.end()) {
      // The cached answer has empty extraText and extraValue because only the server answer
      // carries them; the test sees "nine extra" from the answer and "nine " from the cache.
      OtherUserInfo info = InfoOf(detail->second);
      info.status = ShownStatus(uid, status->second);
      info.photoIndex = photo->second;
      info.value6 = value6->second;
      forEachWatcherRef2(watchers_, &IWorkOtherWatcher::onUserInfo, info.key, info);
      ModuleLog::Write(1, "[CCDoWorkOther::Ansy_GetUserInfo] bid:%u,ok", uid);
      return;
    }
  }
  // Without a retry manager nothing is sent, yet the log line and the timeout watch below still
  // happen.
  if (CImRetryManager* retry = CImRetryManager::Instance()) {
    PCS_GetUserInfo3 request;
    request.uid = uid;
    // The request is compressed and wrapped in the kCacheUri envelope for service kCacheService,
    // with the uid passed along.
    retry->SlotDispatchAuto(kCacheUri, PCS_CompressPacket(PCS_GetUserInfo3::uri, request, PCS_CompressPacket::STORE_METHOD),
                            uid, kCacheService);
  }
  ModuleLog::Write(1, "[CCDoWorkOther::Ansy_GetUserInfo] bid:%u -> imcache,ok", uid);
  // The timeout is kept per uri, not per user; OnGetUserInfo3Res removes it for any answer,
  // whether it succeeds or not.
  if (monitor_) monitor_->AddUriTimeout(PCS_GetUserInfo3::uri, kTimeoutSeconds);
}

// Applies the privileges but not the temporary tracker, unlike ShownStatus. GetOtherStatus, in
// contrast, returns the raw cached value.
uint32_t CCDoWorkOther::GetUserStatus(uint32_t uid) {
  auto it = statuses_.find(uid);
  if (it == statuses_.end()) return kNoStatus;
  return privilege_ ? privilege_->GetShownStatus(uid, it->second) : it->second;
}

bool CCDoWorkOther::GetBuddyBrief(const std::u16string& key, BuddyBrief& out, bool force) {
  // For a non-user key, or when there is no buddy list, it only starts a fetch, leaves out
  // untouched and returns false; the result reaches the watchers later through onUserInfo.
  // Otherwise out is filled from the buddy list, not from this cache.
  if (!NodeKey::IsUserKey(key) || !buddyList_) {
    Ansy_GetUserInfo(key, force);
    return false;
  }
  out.key = key;
  out.nick = buddyList_->getName(key);
  out.imIdText = buddyList_->getBuddyImIdText(key);
  out.infoFlag = buddyList_->getBuddyInfoFlag(key);
  out.infoText = buddyList_->getBuddyInfoText(key);
  return true;
}

uint32_t CCDoWorkOther::GetOtherStatus(uint32_t uid) {
  auto it = statuses_.find(uid);
  return it == statuses_.end() ? kNoStatus : it->second;
}

void CCDoWorkOther::SetOtherPhotoIndex(uint32_t uid, uint32_t index) {
  // Updates only a cached user; an unknown uid creates no entry.
  if (auto it = photos_.find(uid); it != photos_.end()) it->second = index;
}

void CCDoWorkOther::OnOtherInfoChanged(uint32_t uid, const std::string& nick, const std::string& text, uint8_t flag,
                                       uint32_t) {
  // Changes only a user already in details_. The last argument is ignored, and the fetch time
  // stays as it was, so the entry keeps ageing.
  auto it = details_.find(uid);
  if (it == details_.end()) return;
  it->second.attr = flag;
  it->second.nick = StringToWString(nick);
  it->second.text1 = StringToWString(text);
}

void CCDoWorkOther::UpdateOtherUserInfo(const UserDetailInfo& info) {
  // Replaces the whole cached detail and marks it valid, but only for a cached uid; photo, status
  // and fetch time are left untouched.
  auto it = details_.find(info.uid);
  if (it == details_.end()) return;
  it->second = info;
  it->second.detailValid = true;
}

// Watchers are told for each handled kind whether or not the user is cached; only the cache update
// depends on an existing entry.
void CCDoWorkOther::NotifyUserInfoChange(uint32_t uid, const BuddyChangeInfo& info, uint32_t kind, bool fromRecord) {
  const std::u16string key = MakeBuddyKey(uid);
  switch (kind) {
    case kChangeStatus: {
      // Only a change taken from the record stores the new status and ends the temporary tracking,
      // so later ShownStatus calls go through the privileges again.
      if (fromRecord) {
        if (auto it = statuses_.find(uid); it != statuses_.end()) it->second = info.status;
        TmpStatusTracker::GetInstance()->remove(uid);
      }
      // onUserStatus takes a non-const reference, so the shown value is held in a local.
      uint32_t shown = privilege_ ? privilege_->GetShownStatus(uid, info.status) : info.status;
      forEachWatcherRef2(watchers_, &IWorkOtherWatcher::onUserStatus, key, shown);
      return;
    }
    case kChangePhoto: {
      SetOtherPhotoIndex(uid, info.photoIndex);
      // Copied to a local because onUserPhoto takes a non-const reference.
      uint32_t index = info.photoIndex;
      forEachWatcherRef2(watchers_, &IWorkOtherWatcher::onUserPhoto, key, index);
      return;
    }
    case kChangeNick: {
      const std::u16string nick = StringToWString(info.nick);
      if (auto it = details_.find(uid); it != details_.end()) it->second.nick = nick;
      forEachWatcherRef2(watchers_, &IWorkOtherWatcher::onUserNick, key, nick);
      return;
    }
    case kChangeText: {
      const std::u16string text = StringToWString(info.text);
      if (auto it = details_.find(uid); it != details_.end()) it->second.text1 = text;
      forEachWatcherRef2(watchers_, &IWorkOtherWatcher::onUserText, key, text);
      return;
    }
    // Any other kind is ignored: no cache change and no event.
    default:
      return;
  }
}

// One whole second's users go, however many they are.
void CCDoWorkOther::Evict() {
  // Runs only when more than kEvictAbove users are cached, and removes one bucket per call.
  // Example: with 31 users cached and 3 in the oldest second, 28 remain, and the answer that
  // called it then adds one, making 29.
  if (fetchTimes_.size() <= kEvictAbove || fetchIndex_.empty()) return;
  auto oldest = fetchIndex_.begin();
  for (uint32_t uid : oldest->second) {
    photos_.erase(uid);
    value6_.erase(uid);
    details_.erase(uid);
    statuses_.erase(uid);
    fetchTimes_.erase(uid);
  }
  fetchIndex_.erase(oldest);
}

// Keeps fetchTimes_ and fetchIndex_ in step. A refetched uid leaves its old second's bucket, and
// an emptied bucket is erased, so the first bucket Evict takes always names users. Example: uid 9
// stamped at 100 and again at 160 moves from bucket 100 to bucket 160.
void CCDoWorkOther::Touch(uint32_t uid, uint32_t now) {
  auto [it, added] = fetchTimes_.try_emplace(uid, now);
  if (!added) {
    if (auto bucket = fetchIndex_.find(it->second); bucket != fetchIndex_.end()) {
      bucket->second.erase(uid);
      if (bucket->second.empty()) fetchIndex_.erase(bucket);
    }
    it->second = now;
  }
  fetchIndex_[now].insert(uid);
}

void CCDoWorkOther::OnGetUserInfo3Res(uint32_t uid, const PCS_GetUserInfo3Res& res, uint16_t resCode) {
  ModuleLog::Write(1, "[CCDoWorkOther::OnGetUserInfo3Res] uid %u,start", uid);
  // The timeout is dropped before the result check, so a refused answer also ends the watch.
  if (monitor_) monitor_->RemoveUriTimeout(PCS_GetUserInfo3::uri);
  // Both the header code and the body's own code must pass; on failure the cache is left
  // unchanged.
  if (!IsResSuccess(resCode) || !IsResSuccess(res.resCode)) {
    ModuleLog::Write(1, "[CCDoWorkOther::OnGetUserInfo3Res] failed");
    return;
  }
  // Eviction happens before the new user is stored, so the answer just received always stays in
  // the cache.
  Evict();
  const UserInfo3& r = res.info;
  // Entries are keyed by the uid inside the answer, not by the uid the dispatcher passed.
  photos_[r.uid] = r.photoIndex;
  UserDetailInfo& d = details_[r.uid];
  // Reset first so that no field of an earlier entry survives into the new one.
  d = UserDetailInfo{};
  d.uid = r.uid;
  d.nick = StringToWString(r.nick);
  d.attr = r.attr;
  d.detailValid = true;
  d.value1 = r.value1;
  d.value2 = r.value2;
  d.value3 = r.value3;
  d.value4 = r.value4;
  d.value5 = r.value5;
  d.text1 = StringToWString(r.text1);
  d.text2 = StringToWString(r.text2);
  value6_[r.uid] = r.value6;
  statuses_[r.uid] = r.status;
  // The fetch time is stamped only here, so only a server answer renews the freshness window.
  Touch(r.uid, NowSeconds());

  OtherUserInfo info = InfoOf(d);
  info.extraText = StringToWString(r.extraText);
  info.extraValue = r.extraValue;
  info.status = ShownStatus(r.uid, r.status);
  info.photoIndex = r.photoIndex;
  info.value6 = r.value6;
  // The black list receives the full info, including extraText and extraValue.
  if (blackList_) blackList_->UpdateUInfo(r.uid, info);
  forEachWatcherRef2(watchers_, &IWorkOtherWatcher::onUserInfo, info.key, info);
  ModuleLog::Write(1, "[CCDoWorkOther::OnGetUserInfo3Res] bid:%u ok", r.uid);
}

}  // namespace protocol::im
