/*
 * Keeps the current user's contact records in a cache keyed by uid and a set of uids for each
 * slim-list type, sends contact requests on `link_`, and handles the answers routed to it through
 * its form table. A lookup answers cached uids at once and asks the server only for the rest.
 * Adding or dropping a fan changes the local cache and lists before any answer comes. An accepted
 * add is forwarded to the peer as a fans-added notice, and an incoming notice is checked against
 * the forwarding peer. Changing the user id empties both the cache and the lists.
 */
#include "buddies/contact.h"

#include <utility>

#include "buddies/link_send.h"
#include "engine/module_log.h"
#include "engine/packet_header.h"
#include "login/forward_to_peer.h"

namespace protocol::im {

// Maps each answer uri to its handler; the static table is built once and shared by every
// instance.
const FormTable<CImContact>& CImContact::GetFormTable() {
  using T = FormTable<CImContact>;
  static const T table{
      T::row<fpt_fun_vc, &CImContact::OnGetSlimContactList>(PCS_GetSlimContactListRes::kUri),
      T::row<fpt_fun_vc, &CImContact::OnGetContactInfoList>(PCS_GetContactInfoRes::kUri),
      T::row<fpt_fun_vc, &CImContact::OnAddContactRes>(PCS_AddContactRes::kUri),
      T::row<fpt_fun_vc, &CImContact::OnDeleteContactRes>(PCS_DeleteContactRes::kUri),
      T::row<fpt_fun_vc, &CImContact::OnFansAdded>(PCS_ContactPair::kFansAddedUri),
  };
  return table;
}

// A forwarder also lets fans-added notices arrive from peers; a null forwarder turns off
// forwarding and the check on the sender.
void CImContact::SetForwardToPeer(CImForwardToPeer* forwarder) {
  forwarder_ = forwarder;
  if (forwarder_) forwarder_->AllowPeerUri(PCS_ContactPair::kFansAddedUri);
}

// Only a change of user drops the cached records and slim lists; setting the same uid again keeps
// them.
void CImContact::SetMyUid(uint32_t uid) {
  if (uid != myUid_) {
    cache_.clear();
    slimLists_.clear();
  }
  myUid_ = uid;
}

// Replaces any existing record with one that holds only the uid and name, so every other field
// falls back to its default.
void CImContact::StorePlaceholder(uint32_t uid, const std::string& name) {
  ContactRecord record;
  record.uid = uid;
  record.name = name;
  cache_[uid] = std::move(record);
}

void CImContact::GetSlimContactList(uint32_t property) {
  PCS_GetSlimContactList req;
  req.uid = myUid_;
  // Narrowed to 8 bits, so a property above 255 wraps around.
  req.property = static_cast<uint8_t>(property);
  SendOnLink(link_, PCS_GetSlimContactList::kUri, req);
  ModuleLog::Write(1, "[GetSlimContactList] ok. ContactProperty=%u", property);
}

// Cached uids are told to watchers at once, and only misses are requested. For example, {1, 2}
// with 1 cached sends a request for 2 and tells record 1. An empty list only logs, and a repeated
// missing uid is requested twice.
void CImContact::GetContactInfo(const std::vector<uint32_t>& uids) {
  std::vector<ContactRecord> cached;
  PCS_GetContactInfo req;
  req.uid = myUid_;
  for (uint32_t uid : uids) {
    auto it = cache_.find(uid);
    if (it != cache_.end()) {
      cached.push_back(it->second);
    } else {
      req.uids.push_back(uid);
    }
  }
  if (!req.uids.empty()) SendOnLink(link_, PCS_GetContactInfo::kUri, req);
  if (!cached.empty()) forEachWatcherRef1(watchers_, &IContactWatcher::onContactInfo, cached);
  ModuleLog::Write(1, "[GetContactInfo] ok. contactIDs.size()=%u;vtSenderId.size()=%u;vtCached.size()=%u",
                   static_cast<uint32_t>(uids.size()), static_cast<uint32_t>(req.uids.size()),
                   static_cast<uint32_t>(cached.size()));
}

void CImContact::AddFans(uint32_t peerId, const std::string& name) {
  PCS_ContactPair req;
  req.uid = myUid_;
  req.peerId = peerId;
  SendOnLink(link_, PCS_ContactPair::kAddUri, req);
  // The cache and the added list change before the server answers, and the placeholder replaces
  // any full record already held.
  StorePlaceholder(peerId, name);
  slimLists_[kAddedList].insert(peerId);
  ModuleLog::Write(1, "[AddFans] ok. peerId=%u", peerId);
}

void CImContact::DelFans(uint32_t peerId) {
  // The local record and its added-list entry go before the request is sent; other lists are left
  // untouched.
  cache_.erase(peerId);
  auto list = slimLists_.find(kAddedList);
  if (list != slimLists_.end()) list->second.erase(peerId);
  PCS_ContactPair req;
  req.uid = myUid_;
  req.peerId = peerId;
  SendOnLink(link_, PCS_ContactPair::kDelUri, req);
  ModuleLog::Write(1, "[DelFans] ok. peerId=%u", peerId);
}

bool CImContact::IsInSlimContactList(uint32_t uid, uint32_t type) {
  // An unknown type gives false without creating a list, unlike `operator[]`.
  auto list = slimLists_.find(type);
  return list != slimLists_.end() && list->second.count(uid) != 0;
}

void CImContact::OnGetSlimContactList(PCS_GetSlimContactListRes& res) {
  const uint32_t type = res.type;
  // `operator[]` creates the list for a new type; clearing it makes each answer replace that
  // type's list instead of adding to it.
  std::set<uint32_t>& list = slimLists_[type];
  list.clear();
  for (const auto& [uid, name] : res.contacts) {
    list.insert(uid);
    auto it = cache_.find(uid);
    if (it == cache_.end()) {
      StorePlaceholder(uid, name);
    } else {
      // A known contact keeps its other fields, and only its name is updated.
      it->second.name = name;
    }
  }
  forEachWatcherRef2(watchers_, &IContactWatcher::onSlimContactList, type, res.contacts);
  ModuleLog::Write(1, "[OnGetSlimContactList] ok. size=%u;type=%u", static_cast<uint32_t>(res.contacts.size()),
                   type);
}

void CImContact::OnGetContactInfoList(PCS_GetContactInfoRes& res) {
  std::vector<ContactRecord> records;
  records.reserve(res.contacts.size());
  for (const ContactItem& item : res.contacts) {
    ContactRecord record{item.uid, item.name, item.value, item.flag, 1};
    // Each item overwrites the cached record in full, and watchers get the batch even when it is
    // empty.
    cache_[item.uid] = record;
    records.push_back(std::move(record));
  }
  forEachWatcherRef1(watchers_, &IContactWatcher::onContactInfo, records);
  ModuleLog::Write(1, "[OnGetContactInfoList] ok. size=%u", static_cast<uint32_t>(records.size()));
}

void CImContact::OnAddContactRes(PCS_AddContactRes& res) {
  const uint32_t bid = res.added.uid;
  // Watchers hear every result, failures included.
  forEachWatcherRef2(watchers_, &IContactWatcher::onAddContact, bid, res.result);
  // Only a contact the server took is told that he has a new fan.
  if (forwarder_ && IsResSuccess(res.result)) {
    PCS_ContactPair notice;
    notice.uid = myUid_;
    notice.peerId = bid;
    forwarder_->DispatchPacket(PCS_ContactPair::kFansAddedUri, notice, kForwardSvid, bid, 1);
  }
  ModuleLog::Write(1, "[OnAddContactRes] ok. bid=%u, result=%u", bid, res.result);
}

void CImContact::OnDeleteContactRes(PCS_DeleteContactRes& res) {
  forEachWatcherRef2(watchers_, &IContactWatcher::onDeleteContact, res.bid, res.result);
  ModuleLog::Write(1, "[OnDeleteContactRes] ok. bid=%u, result=%u", res.bid, res.result);
}

void CImContact::OnFansAdded(PCS_ContactPair& res) {
  const uint32_t bid = res.uid;
  // Forwarded by another user: only he can say that he added us.
  const uint32_t sender = forwarder_ ? forwarder_->CurrentPeerUid() : CImForwardToPeer::kNoPeer;
  if (sender != CImForwardToPeer::kNoPeer && sender != bid) {
    ModuleLog::Write(2, "[OnFansAdded] bid=%u sent by user %u, dropped.", bid, sender);
    return;
  }
  // Any cached record for this uid is replaced by a placeholder named `kReadingName`.
  StorePlaceholder(bid, kReadingName);
  slimLists_[kFansList].insert(bid);
  forEachWatcherRef1(watchers_, &IContactWatcher::onFansAdded, bid);
  ModuleLog::Write(1, "[OnFansAdded] ok. bid=%u", bid);
}

}  // namespace protocol::im
