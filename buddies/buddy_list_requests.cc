// The requests the buddy list sends; its state changes only with the answers.
#include <string>

#include "buddies/buddy_list.h"
#include "buddies/buddy_list_packets.h"
#include "engine/compress_packet.h"
#include "engine/module_log.h"
#include "engine/node_key.h"
#include "engine/request_packet.h"
#include "engine/shared_packets.h"
#include "engine/text_convert.h"
#include "login/login_packets.h"
#include "login/request_sender.h"
#include "login/retry_manager.h"
#include "engine/seconds_clock.h"
#include "platform/host_loop.h"

namespace protocol::im {
namespace {

// Pending folder orders older than this are dropped at the next request.
constexpr int64_t kFolderOrderLifeSeconds = 600;

// Builds the one-field body shared by removeFolder, deleteBuddy and sendBuddyRequests; for
// example, value 2 goes out as the little-endian bytes 02 00 00 00.
PCS_Uint32 Uint32Body(uint32_t value) {
  PCS_Uint32 body;
  body.value = value;
  return body;
}

}  // namespace

// Gets the link from LinkHolder each time and returns false when there is none. A body that cannot
// be packed, such as a 70000-character name, is logged at level 3 and also gives false. The log
// splits the uri into uri >> 8 and its low byte, so 14877 prints as 58|29.
bool BuddyList::send(uint32_t uri, const sox::Marshallable& body) {
  IRequestSender* link = LinkHolder::get();
  if (!link) return false;
  try {
    RequestPacket packet(uri, body);
    return link->send(packet);
  } catch (const sox::PackError& e) {
    ModuleLog::Write(3, "[BuddyList::send] uri:%u|%u pack error: %s", uri >> 8, uri & 0xFF, e.what());
    return false;
  }
}

// Sends the name converted to a narrow string without checking for duplicates; the folder appears
// only when the answer arrives.
void BuddyList::addFolder(const std::u16string& name) {
  StringPacket body;
  body.text = WStringToString(name);
  send(buddy_uri::kAddFolder, body);
}

// Only a folder already in folders_ is asked for; an unknown key sends nothing.
void BuddyList::removeFolder(const std::u16string& folderKey) {
  const uint32_t folderId = KeyId(folderKey);
  if (folders_.count(folderId) == 0) return;
  send(buddy_uri::kRemoveFolder, Uint32Body(folderId));
}

// Whether the uid is a buddy is not checked, so a stranger's move still goes out; only a move into
// the same folder is dropped.
void BuddyList::moveBuddy(const std::u16string& key, const std::u16string& oldFolderKey,
                          const std::u16string& newFolderKey) {
  PCS_MoveBuddy body;
  body.uid = KeyId(key);
  body.oldFolderId = KeyId(oldFolderKey);
  body.newFolderId = KeyId(newFolderKey);
  if (body.oldFolderId == body.newFolderId) return;
  send(buddy_uri::kMoveBuddy, body);
}

// The folder key is ignored; only the uid goes out, and only for a known buddy.
void BuddyList::deleteBuddy(const std::u16string& key, const std::u16string& /*folderKey*/) {
  const uint32_t uid = KeyId(key);
  if (!IsBuddy(uid)) return;
  send(buddy_uri::kDeleteBuddy, Uint32Body(uid));
}

// The buddy check comes before the folder key is read, so a stranger sends nothing at all.
void BuddyList::deleteBuddyEx(const std::u16string& key, const std::u16string& folderKey, bool flag) {
  PCS_DeleteBuddyEx body;
  body.uid = KeyId(key);
  if (!IsBuddy(body.uid)) return;
  body.folderId = KeyId(folderKey);
  body.flag = flag ? 1 : 0;
  send(buddy_uri::kDeleteBuddyEx, body);
}

void BuddyList::setOwnStatus(uint32_t status) {
  PCS_SetOwnStatus body;
  // Only the low byte is kept: 258 goes out as 02.
  body.status = static_cast<uint8_t>(status);
  send(buddy_uri::kSetOwnStatus, body);
}

void BuddyList::setBuddyRemark(const std::u16string& key, const std::u16string& remark) { setRemark(key, 0, remark); }

void BuddyList::renameFolder(const std::u16string& folderKey, const std::u16string& name) {
  setRemark(folderKey, 1, name);
}

// Type 0 is used for a buddy remark and 1 for a folder name. The id is neither checked against
// buddies nor folders, and KeyId of "-2147483648_@F" yields 0x80000000.
void BuddyList::setRemark(const std::u16string& key, uint8_t type, const std::u16string& text) {
  PCS_SetRemark body;
  body.type = type;
  body.id = KeyId(key);
  body.text = WStringToString(text);
  send(buddy_uri::kSetRemark, body);
}

// Drops moves of non-buddies but still sends when none are left, giving an empty list whose count
// is zero.
void BuddyList::moveBuddies(const std::vector<BuddyMove>& moves) {
  PCS_MoveBuddies body;
  for (const BuddyMove& move : moves) {
    if (!IsBuddy(move.uid)) continue;
    PCS_MoveBuddy& kept = body.moves.emplace_back();
    kept.uid = move.uid;
    kept.oldFolderId = move.oldFolderId;
    kept.newFolderId = move.newFolderId;
  }
  send(buddy_uri::kMoveBuddies, body);
}

// The answer carries only the operation id, so the order is kept until then.
void BuddyList::setFolderOrder(const std::vector<uint32_t>& order, bool notify) {
  const int64_t now = MonotonicSeconds();
  // Purges entries whose age is strictly more than kFolderOrderLifeSeconds, so an entry exactly
  // 600 s old survives this call.
  std::erase_if(pendingFolderOrders_,
                [now](const auto& entry) { return now - entry.second.created > kFolderOrderLifeSeconds; });
  PCS_SetFolderOrder body;
  body.order = order;
  // The answer names only the id, so two pending orders never share one.
  body.opId = hostloop::GetTickCount();
  while (pendingFolderOrders_.count(body.opId) != 0) ++body.opId;
  body.notify = notify ? 1 : 0;
  // The order is stored before sending so the answer, which names only opId, can find it;
  // folderOrder itself is left untouched here.
  pendingFolderOrders_[body.opId] = PendingFolderOrder{order, now};
  send(buddy_uri::kSetFolderOrder, body);
}

void BuddyList::RequestShenQinResultList() { send(buddy_uri::kShenQinResultList, EmptyPacket()); }

// Three separate requests share one body, and their send results are not checked.
void BuddyList::sendBuddyRequests(uint32_t uid) {
  const PCS_Uint32 body = Uint32Body(uid);
  send(buddy_uri::kBuddyChannel, body);
  send(buddy_uri::kBuddyGame, body);
  send(buddy_uri::kBuddyHeadPhoto, body);
}

void BuddyList::GetBuddyRemart() {
  // The start line is logged before the checks, so it appears even when nothing is sent.
  ModuleLog::Write(1, "[BuddyList::GetBuddyRemart]: start.");
  CImRetryManager* retry = CImRetryManager::Instance();
  // Without buddies there is nothing to ask remarks for; without a retry manager instance there is
  // no route.
  if (buddies_.empty() || !retry) return;
  const PCS_CompressPacket envelope(buddy_uri::kRemarkList, EmptyPacket(), PCS_CompressPacket::STORE_METHOD);
  // The empty remark-list request is stored uncompressed in a compress envelope and handed to the
  // retry manager with the own uid as the target id.
  retry->SlotDispatchAuto(buddy_uri::kBuddyCache, envelope, ownUid_, buddy_uri::kBuddyCacheService);
}

}  // namespace protocol::im
