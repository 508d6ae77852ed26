/*
 * Broadcasts the own profile when the SelfInfoStore refreshes. onRefresh compares five fields with
 * the values it last sent: if any differs, it sends a buddy-info block to its own uid through the
 * retry manager. After the first refresh since ClearRefreshedOnce, every refresh also sends the
 * user-cache record. An account change alone is broadcast to each group, at most once per
 * kGroupPeriodSeconds; a change that comes sooner is kept as pending and sent by TimeArrive. The
 * file also holds the wire format of the two packets.
 */
#include "buddies/work_my_uinfo.h"

#include <algorithm>

#include "buddies/buddy_list_packets.h"
#include "buddies/im_uinfo.h"
#include "engine/module_log.h"
#include "engine/shared_packets.h"
#include "login/im_login.h"
#include "login/retry_manager.h"
#include "platform/host_loop.h"

namespace protocol::im {
namespace {

// Milliseconds from the host loop clock, divided down to whole seconds and truncated to 32 bits.
uint32_t NowSeconds() { return static_cast<uint32_t>(hostloop::UnixTimeMs() / 1000); }

// Adapts imLogin to GroupBroadcastRoute; SetLogin owns this adapter and points route_ at it.
class LoginGroupRoute final : public GroupBroadcastRoute {
 public:
  explicit LoginGroupRoute(imLogin* login) : login_(login) {}
  bool SendToServices(const std::vector<uint32_t>& ids, const std::vector<uint32_t>& serviceIds, uint32_t uri,
                      const sox::Marshallable& packet) override {
    return login_->SendToServices(ids, serviceIds, uri, packet);
  }

 private:
  imLogin* login_;
};

}  // namespace

// The field order here is the wire order, and unmarshal must read the same order: int4 down to
// int1, then text2, then int6 before int5.
void PCS_BuddyChangedInfoEx::marshal(sox::Pack& pk) const {
  pk << uid << account << int4 << int3 << int2 << int1 << text2 << int6 << int5 << text1 << text3 << value;
}
void PCS_BuddyChangedInfoEx::unmarshal(const sox::Unpack& up) {
  up >> uid >> account >> int4 >> int3 >> int2 >> int1 >> text2 >> int6 >> int5 >> text1 >> text3 >> value;
}

void PCS_GroupBroadcast::marshal(sox::Pack& pk) const { pk << uid << gid << fid << flag << innerUri << inner; }
void PCS_GroupBroadcast::unmarshal(const sox::Unpack& up) { up >> uid >> gid >> fid >> flag >> innerUri >> inner; }

const FormTable<CCDoWorkMyUinfo>& CCDoWorkMyUinfo::GetFormTable() {
  // The form table is empty, so the dispatcher routes no incoming uri to this class.
  static const FormTable<CCDoWorkMyUinfo> table{};
  return table;
}

CCDoWorkMyUinfo::CCDoWorkMyUinfo(SelfInfoStore* store) : store_(store) {
  // The timer is armed at construction; TimeArrive does nothing unless a group broadcast is
  // pending.
  timer_.setTarget(this, &CCDoWorkMyUinfo::TimeArrive);
  timer_.restart(kTimerMs);
}

CCDoWorkMyUinfo::~CCDoWorkMyUinfo() { timer_.stopTimer(); }

void CCDoWorkMyUinfo::SetLogin(imLogin* login) {
  // A null login clears both the owned route and route_, which replaces any route set earlier
  // through SetGroupRoute.
  loginRoute_ = login ? std::make_unique<LoginGroupRoute>(login) : nullptr;
  route_ = loginRoute_.get();
}

void CCDoWorkMyUinfo::RegisterSelfInfo() {
  // Without a uid or a store nothing is observed. addWatcherAndNotify runs onRefresh at once, so
  // the first broadcasts go out during this call.
  if (uid_ == kNoUid || !store_) return;
  store_->addWatcherAndNotify(this);
}

// What waits for the timer belongs to this user and goes with him.
void CCDoWorkMyUinfo::UnregisterSelfInfo() {
  // The pending state is dropped even when no uid is set, so a later timer tick sends nothing for
  // the departed user.
  pending_ = false;
  pendingRecord_ = UInfoRecord{};
  if (uid_ == kNoUid || !store_) return;
  store_->removeWatcher(this);
}

void CCDoWorkMyUinfo::BroadcastPacket(uint32_t uid, uint32_t innerUri, const sox::Marshallable& packet) {
  CImRetryManager* retry = CImRetryManager::Instance();
  if (!retry) return;
  // The envelope carries the inner uri in first, the uid in second and the marshalled packet as
  // text; it goes to the own uid only, through service 36.
  UintPairStringPacket envelope;
  envelope.first = innerUri;
  envelope.second = uid;
  envelope.text = sox::PacketToString(packet);
  retry->SlotDispatchTCP(kBroadcastUri, envelope, std::vector<uint32_t>{uid}, kBroadcastService, 0);
}

void CCDoWorkMyUinfo::BroadcastToGroups(const PCS_ImUInfoChange& change, const char* tag) {
  if (!groups_ || !route_) {
    ModuleLog::Write(2, "[%s] uid:%u, no group list: group broadcast skipped", tag, uid_);
    return;
  }
  std::vector<uint32_t> gids = groups_->GetGroupList();
  // Sorted so that the send order does not depend on the list's order: gids {10, 5} go out as 5
  // and then 10.
  std::sort(gids.begin(), gids.end());
  for (uint32_t gid : gids) {
    PCS_GroupBroadcast packet;
    packet.uid = uid_;
    packet.gid = gid;
    packet.fid = gid;
    packet.innerUri = PCS_ImUInfoChange::uri;
    packet.inner = sox::PacketToString(change);
    // The route's result is ignored; every gid is logged as sent either way.
    route_->SendToServices({gid}, {kGroupService}, PCS_GroupBroadcast::uri, packet);
    ModuleLog::Write(1, "[%s] uid:%u,gid:%u,after BroadcastPacket to GChat", tag, uid_, gid);
  }
}

void CCDoWorkMyUinfo::onRefresh() {
  // A profile stamp of UINT64_MAX makes the whole refresh a no-op. Otherwise its low 32 bits are
  // used only in the log lines.
  if (!store_ || store_->getProfileStamp() == UINT64_MAX) return;
  const uint32_t stampUid = static_cast<uint32_t>(store_->getProfileStamp());
  const std::string account = store_->getAccountText();
  const std::string text1 = store_->getProfileText1();
  const uint32_t value = store_->getProfileValue();
  const uint32_t int5 = store_->getProfileInt5();
  const uint32_t int6 = store_->getProfileInt6();
  // The previously sent account is saved before the comparison below overwrites sentAccount_; the
  // group decision further down needs the old value.
  const std::string oldAccount = sentAccount_;
  // Only these five fields trigger the buddy-info block. A change to the other profile fields
  // alone skips it.
  if (account != sentAccount_ || value != sentValue_ || text1 != sentText1_ || int5 != sentInt5_ ||
      int6 != sentInt6_) {
    sentAccount_ = account;
    sentText1_ = text1;
    sentValue_ = value;
    sentInt5_ = int5;
    sentInt6_ = int6;
    BuddyInfoBlock block;
    block.uid = uid_;
    block.nick = account;
    block.number = int5;
    block.text = text1;
    block.stamp = int6;
    block.flag = static_cast<uint8_t>(value);
    block.status = 2;
    BroadcastPacket(uid_, kBuddyInfoUri, block);
    ModuleLog::Write(1, "[CCDoWorkMyUinfo::onRefresh] uid:%u,after BroadcastPacket to imtransfer", uid_);
  }
  // The first refresh after ClearRefreshedOnce skips the cache record. Every later refresh sends
  // it, even when nothing changed.
  if (refreshedOnce_) {
    PCS_BuddyChangedInfoEx record;
    record.uid = uid_;
    record.account = account;
    record.int4 = store_->getProfileInt4();
    record.int3 = store_->getProfileInt3();
    record.int2 = store_->getProfileInt2();
    record.int1 = store_->getProfileInt1();
    record.text2 = store_->getProfileText2();
    record.int6 = int6;
    record.int5 = int5;
    record.text1 = text1;
    record.text3 = store_->getProfileText3();
    record.value = static_cast<uint8_t>(value);
    if (CImRetryManager* retry = CImRetryManager::Instance()) {
      retry->SlotDispatchTCP(PCS_BuddyChangedInfoEx::uri, record, std::vector<uint32_t>{uid_}, kCacheService, 0);
    }
    ModuleLog::Write(1, "[CCDoWorkMyUinfo::onRefresh] uid:%u dispatch PCS_BuddyChangedInfoEx to imcache", uid_);
  }
  refreshedOnce_ = true;
  // Only an account change reaches the groups; a change to text1 alone ends here once the block
  // and the record are sent.
  if (account == oldAccount) {
    ModuleLog::Write(1, "[CCDoWorkMyUinfo::onRefresh] uid:%u,ok", stampUid);
    return;
  }
  PCS_ImUInfoChange change;
  UInfoRecord& r = change.info;
  r.uid = uid_;
  r.nick = account;
  r.attr = static_cast<uint8_t>(value);
  r.value1 = store_->getProfileInt4();
  r.value2 = store_->getProfileInt3();
  r.value3 = store_->getProfileInt2();
  r.value4 = store_->getProfileInt1();
  r.value5 = int5;
  r.text1 = store_->getProfileText2();
  r.text2 = store_->getProfileText3();
  const uint32_t now = NowSeconds();
  // lastGroupBroadcast_ starts at 0, so the first broadcast goes through. Worked example:
  // broadcast at T, rename at T+30 gives 30 < 60, so the change is pending. A second rename before
  // the timer overwrites pendingRecord_, so only the latest name is sent.
  if (now - lastGroupBroadcast_ < kGroupPeriodSeconds) {
    pending_ = true;
    pendingRecord_ = r;
    // The local CImUInfo gets the change at once, even though the groups get it only from the
    // timer.
    if (uinfo_) uinfo_->OnImUInfoBeChanged(uid_, change);
    ModuleLog::Write(1, "[CCDoWorkMyUinfo::onRefresh] uid:%u,refresh frequently, fail ", stampUid);
    return;
  }
  lastGroupBroadcast_ = now;
  pending_ = false;
  BroadcastToGroups(change, "CCDoWorkMyUinfo::onRefresh");
  ModuleLog::Write(1, "[CCDoWorkMyUinfo::onRefresh] uid:%u,ok", stampUid);
}

void CCDoWorkMyUinfo::TimeArrive() {
  if (!pending_) return;
  PCS_ImUInfoChange change;
  change.info = pendingRecord_;
  BroadcastToGroups(change, "CCDoWorkMyUinfo::TimeArrive");
  // The timer's send restarts the period, so a change right after it waits a full
  // kGroupPeriodSeconds.
  lastGroupBroadcast_ = NowSeconds();
  pending_ = false;
}

}  // namespace protocol::im
