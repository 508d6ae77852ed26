/*
 * Takes system messages either from the dispatcher's form table or from the login's app-peer
 * channel, decodes them and fans them out to SysMsgWatcher watchers. On the app-peer path, a
 * sender other than 0 or the own uid counts as a user. Users may only reach pop-up notices and
 * invitations; anything else they send is logged and dropped. Numbered V1 messages are
 * deduplicated through seen_ and acknowledged over routes_. routes_ is either set directly or is a
 * wrapper around the login that this object owns.
 */
#include "chat/sys_msg.h"

#include <algorithm>

#include "engine/module_log.h"
#include "engine/text_convert.h"
#include "login/forward_to_peer.h"
#include "login/login_peer_routes.h"

namespace protocol::im {
namespace {

template <class Packet>
bool Read(const std::string& body, Packet& packet) {
  return sox::StringToPacket(body, packet);
}

}  // namespace

const FormTable<sysMsg>& sysMsg::GetFormTable() {
  using T = FormTable<sysMsg>;
  static const T table{
      T::row<fpt_fun_vc, &sysMsg::onGetSysMsg>(sys_uri::kNotice),
      T::row<fpt_fun_vc, &sysMsg::onGetSysRecord>(sys_uri::kRecord),
      T::row<fpt_fun_vc, &sysMsg::OnPSnsInviteMsgArrive>(sys_uri::kSnsInvite),
      T::row<fpt_fun_vc, &sysMsg::OnVipLoginSysMsg>(sys_uri::kVipLogin),
      T::row<fpt_fun_vc, &sysMsg::OnGetSysMsgV1>(sys_uri::kV1),
  };
  return table;
}

void sysMsg::SetLogin(imLogin* login) {
  // SetLogin replaces whatever SetRoutes set, and a null login leaves no routes at all. With no
  // routes, ownUid is 0 and no acknowledgement is sent.
  loginRoutes_ = login ? std::make_unique<LoginPeerRoutes>(login) : nullptr;
  routes_ = loginRoutes_.get();
}

void sysMsg::SetForwardToPeer(CImForwardToPeer* forwarder) {
  forwarder_ = forwarder;
  // Allowing kNotice on the forwarder is what lets a user's pop-up notice arrive through it and
  // reach onGetSysMsg.
  if (forwarder_) forwarder_->AllowPeerUri(sys_uri::kNotice);
}

uint32_t sysMsg::ownUid() { return routes_ ? routes_->OwnUid() : 0; }

void sysMsg::sendPopMessageNotify(uint32_t target, const std::u16string& text) {
  ModuleLog::Write(1, "[sysMsg::sendPopMessageNotify] toid:%u", target);
  SysMsgNotice notice;
  notice.type = SysMsgNotice::kPopNotifyType;
  notice.text = WStringToString(text);
  if (forwarder_) forwarder_->DispatchPacket(sys_uri::kNotice, notice, kPopService, target, kExtraCopies);
}

void sysMsg::onAppPeerMsg(uint32_t& from, uint32_t& uri, std::string& body, bool&) {
  // An undecodable body returns at once, with no log line.
  const bool fromServer = from == 0 || from == ownUid();
  switch (uri) {
    case sys_uri::kNotice: {
      SysMsgNotice packet;
      if (!Read(body, packet)) return;
      // break falls through to the drop log below; return skips it. Example: from user 300, type 5
      // breaks and is logged, while type 101 is shown as a pop-up.
      if (!fromServer && packet.type < SysMsgNotice::kFirstPopType) break;
      return notice(packet);
    }
    case sys_uri::kSnsInvite: {
      UintStringPacket packet;
      // Invitations are taken from anyone, and the sender's uid is passed to the watchers.
      if (Read(body, packet)) invite(packet, from);
      return;
    }
    case sys_uri::kRecord: {
      SysMsgRecord packet;
      if (!Read(body, packet)) return;
      if (!fromServer) break;
      return onGetSysRecord(packet);
    }
    case sys_uri::kV1: {
      UintPairStringPacket packet;
      if (!Read(body, packet)) return;
      if (!fromServer) break;
      return OnGetSysMsgV1(packet);
    }
    // kVipLogin and any other uri end here silently, so VIP notices arrive only through the
    // dispatcher.
    default:
      return;
  }
  ModuleLog::Write(3, "[sysMsg::onAppPeerMsg] uri:%u from user %u is the server's, dropped", uri, from);
}

void sysMsg::onGetSysMsg(const SysMsgNotice& packet) {
  // On the dispatcher path, a peer uid other than kNoPeer means the notice came through the
  // forwarder, so it must be a pop-up.
  const uint32_t sender = forwarder_ ? forwarder_->CurrentPeerUid() : CImForwardToPeer::kNoPeer;
  if (sender != CImForwardToPeer::kNoPeer && packet.type < SysMsgNotice::kFirstPopType) {
    ModuleLog::Write(3, "[sysMsg::onGetSysMsg] type:%u forwarded by user %u is no pop message, dropped", packet.type,
                     sender);
    return;
  }
  notice(packet);
}

void sysMsg::notice(const SysMsgNotice& packet) {
  // Types below kFirstPopType go to onSysNotice with all four strings. Any other type goes to
  // onPopMessage with only the text.
  if (packet.type < SysMsgNotice::kFirstPopType) {
    forEachWatcher5(watchers_, &SysMsgWatcher::onSysNotice, packet.type, StringToWString(packet.third),
                    StringToWString(packet.fourth), StringToWString(packet.title), StringToWString(packet.text));
    ModuleLog::Write(1, "[sysMsg::onGetSysMsg] type:%u title:%s", packet.type, packet.title.c_str());
    return;
  }
  forEachWatcher2(watchers_, &SysMsgWatcher::onPopMessage, packet.type, StringToWString(packet.text));
  ModuleLog::Write(1, "[sysMsg::onGetSysMsg] type:%u msg:%s", packet.type, packet.text.c_str());
}

void sysMsg::onGetSysRecord(const SysMsgRecord& record) {
  ModuleLog::Write(1, "[sysMsg::onGetSysMsg] guid:%s seqid:%u sid:%u", record.guid.c_str(), record.seqId, record.sid);
  forEachWatcher6(watchers_, &SysMsgWatcher::onSysRecord, StringToWString(record.guid), record.seqId, record.sid,
                  StringToWString(record.first), StringToWString(record.second), record.value);
}

// An invitation from the dispatcher reports sender 0.
void sysMsg::OnPSnsInviteMsgArrive(const UintStringPacket& packet) { invite(packet, 0); }

void sysMsg::invite(const UintStringPacket& packet, uint32_t from) {
  ModuleLog::Write(1, "[sysMsg::OnPSnsInviteMsgArrive]");
  forEachWatcher2(watchers_, &SysMsgWatcher::onSnsInvite, packet.text, from);
}

void sysMsg::OnVipLoginSysMsg(const UintStringPacket& msg) {
  forEachWatcher2(watchers_, &SysMsgWatcher::onVipLoginSysMsg, StringToWString(msg.text), msg.value);
  ModuleLog::Write(1, "[sysMsg::OnVipLoginSysMsg] type: %u", msg.value);
}

void sysMsg::OnGetSysMsgV1(const UintPairStringPacket& msg) {
  const uint32_t msgId = msg.first;
  ModuleLog::Write(1, "[sysMsg::OnGetSysMsgV1] mid:%u", msgId);
  // A test message is acknowledged even when its id is 0, and it is never shown or remembered.
  if (msg.text == kTestText) return sendAck(msgId);
  // A nonzero second field makes the message quiet: it is acknowledged but not shown or
  // remembered.
  if (msg.second == 0) {
    // Id 0 is shown every time and is never remembered or acknowledged.
    if (msgId != 0) {
      // A repeated id returns before the acknowledgement, so only the first copy is acknowledged.
      if (std::find(seen_.begin(), seen_.end(), msgId) != seen_.end()) return;
      // The oldest id is evicted before the new one is pushed, which keeps at most 1000 ids.
      // Example: after ids 1 to 1001 arrive, id 1 is gone.
      if (seen_.size() >= kSeenCap) seen_.pop_back();
      seen_.push_front(msgId);
    }
    forEachWatcher1(watchers_, &SysMsgWatcher::onSysMsgV1, StringToWString(msg.text));
  }
  if (msgId == 0) return;
  ModuleLog::Write(1, "[sysMsg::OnGetSysMsgV1] send response mid:%u", msgId);
  sendAck(msgId);
}

void sysMsg::sendAck(uint32_t msgId) {
  Uint32PairRecord ack;
  ack.first = msgId;
  // The acknowledgement carries the own uid, or 0 when there are no routes; with no routes nothing
  // is sent.
  ack.second = ownUid();
  if (routes_) routes_->SendByTcp(sys_uri::kV1Ack, ack);
}

}  // namespace protocol::im
