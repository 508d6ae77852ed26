/*
 * Runs group chats for the local user: it builds create, invite, leave, topic, status and message
 * requests and handles the answers and notices that the form table routes in. Most operations come
 * in two Versions, whose ansi flag picks the system code page over UTF-8 for names and topics and
 * whose suffix tags the log lines; the public pair only picks the Version and uri for a shared
 * helper. store_ holds each chat's members; it is read before sending and updated by incoming
 * packets. tracker_ waits for members to acknowledge sent messages and reports expired ones
 * through onUndelivered.
 */
#include "chat/mul_chat_manager.h"

#include <algorithm>
#include <cinttypes>

#include "buddies/link_send.h"
#include "chat/chat_records.h"
#include "engine/module_log.h"
#include "engine/seconds_clock.h"
#include "engine/text_convert.h"
#include "login/dispatch_to_user_list.h"

namespace protocol::im {
namespace {

constexpr int kInfo = 1;
// Only the low byte of a status is sent: 0x1FF goes out as 0xFF.
constexpr uint32_t kStatusMask = 0xFF;

// ",uid,uid...": each uid behind a comma.
std::string Uids(const MulChatMembers& list) {
  std::string text;
  // An empty list gives an empty string; otherwise every uid has a comma before it, as in ",7,9".
  for (const UintStringPacket& m : list) text.append(",").append(std::to_string(m.value));
  return text;
}

// Keeps the list order and any repeats, dropping only entries equal to uid.
std::vector<uint32_t> OthersThan(uint32_t uid, const MulChatMembers& members) {
  std::vector<uint32_t> others;
  for (const UintStringPacket& m : members) {
    if (m.value != uid) others.push_back(m.value);
  }
  return others;
}

}  // namespace

// Chat ids use the system code page in both Versions, so both conversions must stay in step.
std::string ChatIdToWire(const std::u16string& chat) { return WStringToString(chat, kCodePageSystem); }

std::u16string ChatIdToHost(const std::string& chat) { return StringToWString(chat, kCodePageSystem); }

std::string MulChatMessageId(uint32_t seconds, uint32_t subSecond) {
  // Widened to 64 bits before multiplying, since seconds times a million overflows 32 bits:
  // 1700000000 and 250 give "1700000000000250".
  return std::to_string(static_cast<int64_t>(uint64_t{seconds} * 1000000 + subSecond));
}

const FormTable<CMulChatManager>& CMulChatManager::GetFormTable() {
  using T = FormTable<CMulChatManager>;
  static const T table{
      T::row<fpt_fun_vc, &CMulChatManager::OnCreateMulChatRes>(kUriMulChatCreateRes),
      T::row<fpt_fun_vc, &CMulChatManager::OnInviteMulChatRes>(kUriMulChatInviteRes),
      T::row<fpt_fun_vc, &CMulChatManager::OnInviteMulChat>(kUriMulChatInvited),
      T::row<fpt_fun_vc, &CMulChatManager::OnLeaveMulChatToClient>(kUriMulChatLeft),
      T::row<fpt_fun_vc, &CMulChatManager::OnMulChatMessage>(kUriMulChatMessage),
      T::row<fpt_fun_vc, &CMulChatManager::OnMulChatMessageMemberRes>(kUriMulChatMessageAck),
      T::row<fpt_fun_vc, &CMulChatManager::OnMulChatMemberOffline>(kUriMulChatOffline),
      T::row<fpt_fun_vc, &CMulChatManager::OnSetMulChatTopic>(kUriMulChatTopic),
      T::row<fpt_fun_vc, &CMulChatManager::OnMulChatMessageGuidRes>(kUriMulChatMessageId),
      T::row<fpt_fun_vc, &CMulChatManager::OnMulChatMemberStatusNotify>(kUriMulChatMemberStatus),
      T::row<fpt_fun_vc, &CMulChatManager::OnMulChatMemberStatus>(kUriMulChatStatusRes),
      T::row<fpt_fun_vc, &CMulChatManager::OnCreateMulChatRes2>(kUriMulChatCreateRes2),
      T::row<fpt_fun_vc, &CMulChatManager::OnInviteMulChatRes2>(kUriMulChatInviteRes2),
      T::row<fpt_fun_vc, &CMulChatManager::OnInviteMulChat2>(kUriMulChatInvited2),
      T::row<fpt_fun_vc, &CMulChatManager::OnLeaveMulChatToClient2>(kUriMulChatLeft2),
      T::row<fpt_fun_vc, &CMulChatManager::OnMulChatMessage2>(kUriMulChatMessage2),
      T::row<fpt_fun_vc, &CMulChatManager::OnMulChatMemberOffline2>(kUriMulChatOffline2),
      T::row<fpt_fun_vc, &CMulChatManager::OnSetMulChatTopic2>(kUriMulChatTopic2),
  };
  return table;
}

CMulChatManager::CMulChatManager()
    : tracker_([this](const std::string& chat, uint32_t uid, const TextChat& text, uint32_t seqId) {
        onUndelivered(chat, uid, text, seqId);
      }) {}

void CMulChatManager::SetMyUid(uint32_t uid) {
  uid_ = uid;
  store_.SetMyUid(uid);
}

void CMulChatManager::Reset() {
  // The tracker keeps its timer running until the next, empty tick stops it.
  store_.Clear();
  tracker_.Clear();
}

// Returns what SendOnLink reports; none of the callers here look at it.
bool CMulChatManager::send(uint32_t uri, const sox::Marshallable& body) { return SendOnLink(link_, uri, body); }

MulChatMembers CMulChatManager::toWire(const Version& v, const std::vector<UidText>& list) const {
  MulChatMembers wire;
  for (const UidText& m : list) {
    // Names go to the system code page when the Version is ansi and to UTF-8 otherwise; toHost
    // reverses the same choice.
    wire.emplace_back(m.uid, WStringToString(m.text, v.ansi ? kCodePageSystem : kCodePageUtf8));
  }
  return wire;
}

UidText CMulChatManager::toHost(const Version& v, const UintStringPacket& member) const {
  return UidText{member.value, StringToWString(member.text, v.ansi ? kCodePageSystem : kCodePageUtf8)};
}

std::vector<UidText> CMulChatManager::toHost(const Version& v, const MulChatMembers& list) const {
  std::vector<UidText> host;
  for (const UintStringPacket& m : list) host.push_back(toHost(v, m));
  return host;
}

void CMulChatManager::SetMyNick(const std::u16string& nick) {
  // Converted with the default code page, not a Version's.
  nick_ = WStringToString(nick);
  store_.SetMyNick(nick_);
  ModuleLog::Write(kInfo, "[CMulChatManager::SetMyNick] Owner:%d Nick:%s", uid_, nick_.c_str());
}

void CMulChatManager::CreateMulChat(uint64_t key, const std::vector<UidText>& invitees) {
  createMulChat(kV1, kUriMulChatCreate, key, invitees);
}

void CMulChatManager::CreateMulChat2(uint64_t key, const std::vector<UidText>& invitees) {
  createMulChat(kV2, kUriMulChatCreate2, key, invitees);
}

void CMulChatManager::createMulChat(const Version& v, uint32_t uri, uint64_t key,
                                    const std::vector<UidText>& invitees) {
  MulChatCreateReq req;
  req.key = key;
  req.invitees = toWire(v, invitees);
  ModuleLog::Write(kInfo, "[CMulChatManager::CreateMulChat%s] Owner:%d uKey:%" PRId64 " vecInvites(%s)", v.suffix,
                   uid_, static_cast<int64_t>(key), Uids(req.invitees).c_str());
  // The creator is counted with the invitees, so one invitee makes two members.
  const size_t count = req.invitees.size() + 1;
  if (count < kMinMembers || count > kMaxMembers) {
    const uint32_t reason = count < kMinMembers ? ENUM_MULCHAT_MEMBER_LESS : ENUM_MULCHAT_MEMBER_LIMIT;
    // A refused creation sends nothing; watchers get the caller's key and the reason.
    forEachWatcher2(watchers_, &MulChatWatcher::onCreateMulChatRefused, key, reason);
    ModuleLog::Write(kInfo, "[CMulChatManager::CreateMulChat%s] %s", v.suffix,
                     reason == ENUM_MULCHAT_MEMBER_LESS ? "ENUM_MULCHAT_MEMBER_LESS" : "ENUM_MULCHAT_MEMBER_LIMIT");
    return;
  }
  // The creator entry is filled only once the size check has passed.
  req.creator = store_.Me(v.ansi);
  send(uri, req);
  ModuleLog::Write(kInfo, "[CMulChatManager::CreateMulChat%s] ok", v.suffix);
}

void CMulChatManager::InviteMembers(const std::u16string& chat, const std::vector<UidText>& invitees) {
  inviteMembers(kV1, kUriMulChatInvite, chat, invitees);
}

void CMulChatManager::InviteMembers2(const std::u16string& chat, const std::vector<UidText>& invitees) {
  inviteMembers(kV2, kUriMulChatInvite2, chat, invitees);
}

void CMulChatManager::inviteMembers(const Version& v, uint32_t uri, const std::u16string& chat,
                                    const std::vector<UidText>& invitees) {
  MulChatInviteReq req;
  req.chatId = ChatIdToWire(chat);
  const MulChatMembers wanted = toWire(v, invitees);
  ModuleLog::Write(kInfo, "[CMulChatManager::InviteMembers%s] Owner:%d strGuid:%s vecInvites(%s)", v.suffix, uid_,
                   req.chatId.c_str(), Uids(wanted).c_str());
  // Only what NewInvitees keeps of the wanted list goes out; when it keeps nothing, no request is
  // sent and no watcher is told.
  store_.NewInvitees(req.chatId, wanted, req.invitees);
  if (req.invitees.empty()) {
    ModuleLog::Write(kInfo, "[CMulChatManager::InviteMembers%s] Owner:%d strGuid:%s vecInvites empty, return",
                     v.suffix, uid_, req.chatId.c_str());
    return;
  }
  store_.GetMembers(req.chatId, req.members, v.ansi);
  // Unlike creation, no extra one is added here: the count is the stored members plus the kept
  // invitees.
  const size_t count = req.members.size() + req.invitees.size();
  if (count < kMinMembers || count > kMaxMembers) {
    const uint32_t reason = count < kMinMembers ? ENUM_MULCHAT_MEMBER_LESS : ENUM_MULCHAT_MEMBER_LIMIT;
    // Refused invitations are not logged, unlike refused creations.
    forEachWatcher2(watchers_, &MulChatWatcher::onInviteMembersRefused, chat, reason);
    return;
  }
  req.inviter = store_.Me(v.ansi);
  send(uri, req);
  ModuleLog::Write(kInfo, "[CMulChatManager::InviteMembers%s] ok. vecMembersLocal(%s)", v.suffix,
                   Uids(req.members).c_str());
}

void CMulChatManager::LeaveMulChat(const std::u16string& chat) { leaveMulChat(kV1, kUriMulChatLeave, chat); }

void CMulChatManager::LeaveMulChat2(const std::u16string& chat) { leaveMulChat(kV2, kUriMulChatLeave2, chat); }

void CMulChatManager::leaveMulChat(const Version& v, uint32_t uri, const std::u16string& chat) {
  MulChatLeaveReq req;
  req.chatId = ChatIdToWire(chat);
  ModuleLog::Write(kInfo, "[CMulChatManager::LeaveMulChat%s] Owner:%d strGuid:%s", v.suffix, uid_,
                   req.chatId.c_str());
  // The leave request goes out only for a chat the store knows, but the local chat and its pending
  // messages are dropped either way, so no undelivered reports follow for it.
  if (store_.GetMembers(req.chatId, req.members, v.ansi)) {
    req.member = store_.Me(v.ansi);
    send(uri, req);
  }
  store_.RemoveChat(req.chatId);
  tracker_.DropChat(req.chatId);
  ModuleLog::Write(kInfo, "[CMulChatManager::LeaveMulChat%s] ok. vecMembers.size:%d (%s)", v.suffix,
                   static_cast<int>(req.members.size()), Uids(req.members).c_str());
}

void CMulChatManager::SetTopic(const std::u16string& chat, const std::u16string& topic) {
  setTopic(kV1, kUriMulChatTopic, chat, topic);
}

void CMulChatManager::SetTopic2(const std::u16string& chat, const std::u16string& topic) {
  setTopic(kV2, kUriMulChatTopic2, chat, topic);
}

void CMulChatManager::setTopic(const Version& v, uint32_t uri, const std::u16string& chat,
                               const std::u16string& topic) {
  MulChatTopicPacket packet;
  packet.chatId = ChatIdToWire(chat);
  packet.topic = WStringToString(topic, v.ansi ? kCodePageSystem : kCodePageUtf8);
  // The log line converts the topic with the default conversion, not the Version's code page.
  ModuleLog::Write(kInfo, "[CMulChatManager::SetTopic%s] Owner:%d Guid:%s, Topic:%s", v.suffix, uid_,
                   packet.chatId.c_str(), WStringToString(topic).c_str());
  // For an unknown chat nothing is sent, yet the ok line below is still written.
  if (store_.GetMembers(packet.chatId, packet.members, v.ansi)) send(uri, packet);
  ModuleLog::Write(kInfo, "[CMulChatManager::SetTopic%s] ok. vecMembers(%s)", v.suffix, Uids(packet.members).c_str());
}

void CMulChatManager::ChangeMyStatus(const std::u16string& chat, uint32_t status) {
  MulChatMemberStatusPacket packet;
  packet.chatId = ChatIdToWire(chat);
  packet.uid = uid_;
  packet.status = static_cast<uint8_t>(status & kStatusMask);
  ModuleLog::Write(kInfo, "[CMulChatManager::ChangeMyStatus] Owner:%d Guid:%s, emStatus:%u", uid_,
                   packet.chatId.c_str(), status);
  MulChatMembers members;
  // Nothing happens for an unknown chat; only the uids of the list are used.
  if (!store_.GetMembers(packet.chatId, members, true)) return;
  const std::vector<uint32_t> others = OthersThan(uid_, members);
  // The status goes to each other member through DispatchToUserList rather than the link, and to
  // nobody when the user is alone.
  if (!others.empty()) DispatchToUserList(uid_, others, kUriMulChatMemberStatus, packet);
}

void CMulChatManager::GetMemberStatus(const std::u16string& chat) {
  MulChatStatusQuery query;
  query.chatId = ChatIdToWire(chat);
  ModuleLog::Write(kInfo, "[CMulChatManager::GetMemberStatus] Owner:%d Guid:%s", uid_, query.chatId.c_str());
  MulChatMembers members;
  if (!store_.GetMembers(query.chatId, members, true)) return;
  // Only the other members are asked about, and no query goes out when there are none.
  query.uids = OthersThan(uid_, members);
  if (!query.uids.empty()) send(kUriMulChatStatusQuery, query);
}

void CMulChatManager::SayToMembers(const std::u16string& chat, const TextChat& text, uint32_t seqId, uint64_t guid) {
  MulChatMessage msg;
  msg.chatId = ChatIdToWire(chat);
  ModuleLog::Write(kInfo, "[CMulChatManager::SayToMembers] Owner:%d Guid:%s, SeqId:%d, Guid:%" PRId64, uid_,
                   msg.chatId.c_str(), seqId, static_cast<int64_t>(guid));
  if (store_.GetMembers(msg.chatId, msg.members, true)) {
    msg.sender = store_.Me(true);
    // The text travels as a serialized TextChatPacket inside the message.
    msg.body = sox::PacketToString(TextChatPacket(text));
    msg.seqId = seqId;
    msg.sendTime = UnixSeconds();
    // Only this message carries a client guid; receivers use it as the message id.
    msg.clientGuid = guid;
    send(kUriMulChatMessage, msg);
    // Waits for an acknowledgment from every member but the user: members 1, 2 and 3 with uid_ 1
    // wait for 2 and 3.
    tracker_.Add(msg.chatId, text, seqId, OthersThan(uid_, msg.members));
  }
  // The ok line is written even when the chat is unknown and nothing was sent.
  ModuleLog::Write(kInfo, "[CMulChatManager::SayToMembers] ok. vecMembers(%s)", Uids(msg.members).c_str());
}

void CMulChatManager::SayToMembers2(const std::u16string& chat, const TextChat& text, uint32_t seqId) {
  MulChatMessage2 msg;
  msg.chatId = ChatIdToWire(chat);
  ModuleLog::Write(kInfo, "[CMulChatManager::SayToMembers2] Owner:%d Guid:%s, SeqId:%d", uid_, msg.chatId.c_str(),
                   seqId);
  // This variant reads the members and the sender without the ansi flag and carries no guid.
  if (store_.GetMembers(msg.chatId, msg.members, false)) {
    msg.sender = store_.Me(false);
    msg.body = sox::PacketToString(TextChatPacket(text));
    msg.seqId = seqId;
    msg.sendTime = UnixSeconds();
    send(kUriMulChatMessage2, msg);
    tracker_.Add(msg.chatId, text, seqId, OthersThan(uid_, msg.members));
  }
  ModuleLog::Write(kInfo, "[CMulChatManager::SayToMembers2] ok. vecMembers(%s)", Uids(msg.members).c_str());
}

void CMulChatManager::OnMulChatMessage(MulChatMessage& msg) {
  ModuleLog::Write(kInfo,
                   "[CMulChatManager::OnMulChatMessage] Owner:%d strGuid:%s uSenderId:%d uSeqId:%d "
                   "uClientGuid:%" PRId64,
                   uid_, msg.chatId.c_str(), msg.sender.value, msg.seqId, static_cast<int64_t>(msg.clientGuid));
  // The id handed to watchers is the client guid in decimal; OnMulChatMessage2 derives its id from
  // the send time and subSecond instead.
  onMessage(kV1, msg, std::to_string(static_cast<int64_t>(msg.clientGuid)));
}

void CMulChatManager::OnMulChatMessage2(MulChatMessage2& msg) {
  ModuleLog::Write(kInfo, "[CMulChatManager::OnMulChatMessage2] Owner:%d strGuid:%s uSenderId:%d uSeqId:%d", uid_,
                   msg.chatId.c_str(), msg.sender.value, msg.seqId);
  onMessage(kV2, msg, MulChatMessageId(msg.sendTime, msg.subSecond));
}

void CMulChatManager::onMessage(const Version& v, const MulChatMessage2& msg, const std::string& msgId) {
  StringUintUintPacket ack;
  ack.text = msg.chatId;
  ack.first = msg.sender.value;
  ack.second = msg.seqId;
  // Acknowledges before anything else: the chat id, sender uid and seqId fill the text, first and
  // second fields that OnMulChatMessageMemberRes reads from an incoming acknowledgment.
  send(kUriMulChatMessageAck, ack);
  // A body that does not read ends here, at the dispatcher, after the ack.
  TextChat4Im text;
  const sox::Unpack up(msg.body.data(), msg.body.size());
  text.unmarshal(up);

  const std::u16string chat = ChatIdToHost(msg.chatId);
  // Members are merged before the sender check, so a sender listed in the packet counts as a
  // member.
  updateMembers(v, msg.chatId, msg.members);
  // Only the ansi Version drops messages from senders the store does not hold; these are logged
  // and not shown.
  if (v.ansi && !store_.IsMember(msg.chatId, msg.sender.value)) {
    ModuleLog::Write(kInfo,
                     "[CMulChatManager::OnMulChatMessage] Owner:%d strGuid:%s uSenderId:%d uSeqId:%d, but not in the "
                     "mulchat, may SenderId:%d online statues error!!!!",
                     uid_, msg.chatId.c_str(), msg.sender.value, msg.seqId, msg.sender.value);
  } else {
    // The sender goes through the Version's code page, and the message id is widened for the
    // watchers.
    forEachWatcher6(watchers_, &MulChatWatcher::onMulChatMessage, chat, toHost(v, msg.sender), text.chat,
                    msg.sendTime, msg.seqId, StringToWString(msgId));
  }
  ModuleLog::Write(kInfo, "[CMulChatManager::OnMulChatMessage%s] ok", v.suffix);
}

void CMulChatManager::updateMembers(const Version& v, const std::string& chatId, const MulChatMembers& members) {
  const std::u16string chat = ChatIdToHost(chatId);
  if (!store_.HasChat(chatId)) {
    // An unknown chat is created only from a list of at least kMinMembers; a shorter list is
    // ignored.
    if (members.size() < kMinMembers) return;
    store_.AddMembers(chatId, members, v.ansi);
    // A new chat reports its whole list as added; a known one reports only the members the store
    // did not have.
    forEachWatcher2(watchers_, &MulChatWatcher::onMembersAdded, chat, toHost(v, members));
    return;
  }
  MulChatMembers added;
  store_.AddMembersReporting(chatId, members, added, v.ansi);
  if (!added.empty()) forEachWatcher2(watchers_, &MulChatWatcher::onMembersAdded, chat, toHost(v, added));
}

void CMulChatManager::OnMulChatMessageMemberRes(StringUintUintPacket& ack) {
  ModuleLog::Write(kInfo, "[CMulChatManager::OnMulChatMessageMemberRes] Owner:%d strGuid:%s uSenderId:%d uSeqId:%d",
                   uid_, ack.text.c_str(), ack.first, ack.second);
  // The member name comes from the store, read without the ansi flag and converted as for the kV2
  // Version.
  const UidText member = toHost(kV2, store_.FindMember(ack.text, ack.first, false));
  // Watchers hear of the delivery before the tracker stops waiting for this member.
  forEachWatcher3(watchers_, &MulChatWatcher::onMessageDelivered, ChatIdToHost(ack.text), member, ack.second);
  // first is the member's uid and second the sequence id, matching the ack built in onMessage.
  tracker_.Acknowledge(ack.text, ack.second, ack.first);
  ModuleLog::Write(kInfo, "[CMulChatManager::OnMulChatMessageMemberRes] ok");
}

void CMulChatManager::OnMulChatMessageGuidRes(MulChatMessageIdRes& res) {
  ModuleLog::Write(kInfo, "[CMulChatManager::OnMulChatMessageGuidRes] Owner:%d strGuid:%s uSeqId:%d", uid_,
                   res.chatId.c_str(), res.seqId);
  // The id uses the same formula as OnMulChatMessage2, applied to the assigned seconds and
  // subSecond.
  forEachWatcher4(watchers_, &MulChatWatcher::onMessageIdAssigned, ChatIdToHost(res.chatId), res.seqId, res.seconds,
                  StringToWString(MulChatMessageId(res.seconds, res.subSecond)));
}

void CMulChatManager::onUndelivered(const std::string& chat, uint32_t uid, const TextChat& text, uint32_t seqId) {
  // Called from the tracker's Tick after the message has been taken out, so watchers may change
  // the tracker or leave the chat here.
  const UidText member = toHost(kV2, store_.FindMember(chat, uid, false));
  forEachWatcher4(watchers_, &MulChatWatcher::onMessageUndelivered, ChatIdToHost(chat), member, text, seqId);
}

void CMulChatManager::OnCreateMulChatRes(MulChatCreateRes& res) { onCreateMulChatRes(kV1, res); }
void CMulChatManager::OnCreateMulChatRes2(MulChatCreateRes& res) { onCreateMulChatRes(kV2, res); }

void CMulChatManager::onCreateMulChatRes(const Version& v, const MulChatCreateRes& res) {
  ModuleLog::Write(kInfo, "[CMulChatManager::OnCreateMulChatRes%s] Owner:%d uKey:%" PRId64 " ResCode:%d", v.suffix,
                   uid_, static_cast<int64_t>(res.key), res.result);
  // Only a successful creation stores the online members; watchers are told either way, and only
  // success is logged below.
  if (res.result == 0) store_.AddMembers(res.chatId, res.online, v.ansi);
  forEachWatcher5(watchers_, &MulChatWatcher::onCreateMulChatRes, res.key, res.result, ChatIdToHost(res.chatId),
                  toHost(v, res.online), toHost(v, res.offline));
  if (res.result != 0) return;
  ModuleLog::Write(kInfo,
                   "[CMulChatManager::OnCreateMulChatRes%s] ok. uKey:%" PRId64
                   ", guid:%s vecInviteOnline(%s) vecInviteOffline(%s)",
                   v.suffix, static_cast<int64_t>(res.key), res.chatId.c_str(), Uids(res.online).c_str(),
                   Uids(res.offline).c_str());
}

void CMulChatManager::OnInviteMulChatRes(MulChatInviteRes& res) { onInviteMulChatRes(kV1, res); }
void CMulChatManager::OnInviteMulChatRes2(MulChatInviteRes& res) { onInviteMulChatRes(kV2, res); }

void CMulChatManager::onInviteMulChatRes(const Version& v, const MulChatInviteRes& res) {
  ModuleLog::Write(kInfo, "[CMulChatManager::OnInviteMulChatRes%s] Owner:%d strGuid:%s ResCode:%d", v.suffix, uid_,
                   res.chatId.c_str(), res.result);
  const std::u16string chat = ChatIdToHost(res.chatId);
  if (res.result != 0) {
    // A failed invitation passes the server's online and offline lists on unchanged.
    forEachWatcher4(watchers_, &MulChatWatcher::onInviteMembersRes, chat, res.result, toHost(v, res.online),
                    toHost(v, res.offline));
    return;
  }
  // A success for a chat the store no longer has, such as one already left, is logged and goes to
  // no watcher.
  if (!store_.HasChat(res.chatId)) {
    ModuleLog::Write(kInfo, "[CMulChatManager::OnInviteMulChatRes%s] Owner:%d strGuid:%s isnot existing", v.suffix,
                     uid_, res.chatId.c_str());
    return;
  }
  MulChatMembers added;
  // Only online members new to the store are reported; now is read just for the log line.
  store_.AddMembersReporting(res.chatId, res.online, added, v.ansi);
  MulChatMembers now;
  store_.GetMembers(res.chatId, now, false);
  forEachWatcher4(watchers_, &MulChatWatcher::onInviteMembersRes, chat, res.result, toHost(v, added),
                  toHost(v, res.offline));
  ModuleLog::Write(kInfo, "[CMulChatManager::OnInviteMulChatRes%s] ok AddMembers(%s, %s),now Members(%s)", v.suffix,
                   res.chatId.c_str(), Uids(added).c_str(), Uids(now).c_str());
}

void CMulChatManager::OnInviteMulChat(MulChatInviteReq& req) { onInviteMulChat(kV1, req); }
void CMulChatManager::OnInviteMulChat2(MulChatInviteReq& req) { onInviteMulChat(kV2, req); }

void CMulChatManager::onInviteMulChat(const Version& v, const MulChatInviteReq& req) {
  ModuleLog::Write(kInfo, "[CMulChatManager::OnInviteMulChat%s] Owner:%d Guid:%s Inviter:%d vecMembers:%s vecInvite:%s",
                   v.suffix, uid_, req.chatId.c_str(), req.inviter.value, Uids(req.members).c_str(),
                   Uids(req.invitees).c_str());
  const std::u16string chat = ChatIdToHost(req.chatId);
  const UidText inviter = toHost(v, req.inviter);
  // First news of this chat: both lists are stored before any watcher runs.
  if (!store_.HasChat(req.chatId)) {
    store_.AddMembers(req.chatId, req.members, v.ansi);
    store_.AddMembers(req.chatId, req.invitees, v.ansi);
    MulChatMembers others = req.invitees;
    auto me = std::find_if(others.begin(), others.end(), [this](const UintStringPacket& m) { return m.value == uid_; });
    // The own uid among the invitees means this client was invited: watchers get
    // onInvitedToMulChat with the inviter and members; otherwise they get onMembersAdded.
    const bool invited = me != others.end();
    if (invited) {
      // Only the first entry with the own uid is erased, so the rest are the other invitees.
      others.erase(me);
      forEachWatcher3(watchers_, &MulChatWatcher::onInvitedToMulChat, chat, inviter, toHost(v, req.members));
    } else {
      forEachWatcher2(watchers_, &MulChatWatcher::onMembersAdded, chat, toHost(v, req.members));
    }
    // The observer may have left the chat meanwhile.
    if (!others.empty() && store_.HasChat(req.chatId)) {
      // The last argument is 1 on this first-news path and 0 on the known-chat path.
      forEachWatcher4(watchers_, &MulChatWatcher::onMembersInvited, chat, inviter, toHost(v, others), uint8_t{1});
    }
  } else {
    MulChatMembers added;
    // For a known chat, members the store lacked are reported as added; then, if the chat survived
    // those watchers, new invitees are reported as invited.
    store_.AddMembersReporting(req.chatId, req.members, added, v.ansi);
    if (!added.empty()) forEachWatcher2(watchers_, &MulChatWatcher::onMembersAdded, chat, toHost(v, added));
    if (store_.HasChat(req.chatId)) {
      store_.AddMembersReporting(req.chatId, req.invitees, added, v.ansi);
      if (!added.empty()) {
        forEachWatcher4(watchers_, &MulChatWatcher::onMembersInvited, chat, inviter, toHost(v, added), uint8_t{0});
      }
    }
  }
  ModuleLog::Write(kInfo, "[CMulChatManager::OnInviteMulChat%s] ok", v.suffix);
}

void CMulChatManager::OnLeaveMulChatToClient(MulChatMemberPacket& packet) { onLeaveMulChatToClient(kV1, packet); }
void CMulChatManager::OnLeaveMulChatToClient2(MulChatMemberPacket& packet) { onLeaveMulChatToClient(kV2, packet); }

void CMulChatManager::onLeaveMulChatToClient(const Version& v, const MulChatMemberPacket& packet) {
  ModuleLog::Write(kInfo, "[CMulChatManager::OnLeaveMulChatToClient%s] Owner:%d strGuid:%s uMemberId:%d", v.suffix,
                   uid_, packet.chatId.c_str(), packet.member.value);
  const std::u16string chat = ChatIdToHost(packet.chatId);
  // Watchers hear of the departure before the store drops the member.
  forEachWatcher2(watchers_, &MulChatWatcher::onMemberLeft, chat, toHost(v, packet.member));
  bool dissolved = false;
  UintStringPacket remaining;
  // RemoveMember fills dissolved and remaining as outputs.
  store_.RemoveMember(packet.chatId, packet.member.value, dissolved, remaining, v.ansi);
  // The member's pending acknowledgments are forgotten without reports; a dissolved chat loses all
  // of its pending messages.
  tracker_.RemoveUid(packet.chatId, packet.member.value);
  if (dissolved) {
    tracker_.DropChat(packet.chatId);
    // remaining is the member that RemoveMember hands back for a dissolved chat.
    forEachWatcher2(watchers_, &MulChatWatcher::onMulChatDissolved, chat, toHost(v, remaining));
  }
  ModuleLog::Write(kInfo, "[CMulChatManager::OnLeaveMulChatToClient%s] ok", v.suffix);
}

void CMulChatManager::OnMulChatMemberOffline(MulChatMemberList& list) { onMulChatMemberOffline(kV1, list); }
void CMulChatManager::OnMulChatMemberOffline2(MulChatMemberList& list) { onMulChatMemberOffline(kV2, list); }

void CMulChatManager::onMulChatMemberOffline(const Version& v, const MulChatMemberList& list) {
  ModuleLog::Write(kInfo, "[CMulChatManager::OnMulChatMemberOffline%s] Owner:%d strGuid:%s vecMembersOffline:%s",
                   v.suffix, uid_, list.chatId.c_str(), Uids(list.members).c_str());
  const std::u16string chat = ChatIdToHost(list.chatId);
  // Each offline member is reported and removed in list order; the loop stops at the member whose
  // removal dissolves the chat, so later ones are not reported.
  for (const UintStringPacket& member : list.members) {
    forEachWatcher2(watchers_, &MulChatWatcher::onMemberLeft, chat, toHost(v, member));
    bool dissolved = false;
    UintStringPacket remaining;
    store_.RemoveMember(list.chatId, member.value, dissolved, remaining, v.ansi);
    if (!dissolved) continue;
    forEachWatcher2(watchers_, &MulChatWatcher::onMulChatDissolved, chat, toHost(v, remaining));
    break;
  }
  ModuleLog::Write(kInfo, "[CMulChatManager::OnMulChatMemberOffline%s] ok", v.suffix);
}

void CMulChatManager::OnSetMulChatTopic(MulChatTopicPacket& packet) { onSetMulChatTopic(kV1, packet); }
void CMulChatManager::OnSetMulChatTopic2(MulChatTopicPacket& packet) { onSetMulChatTopic(kV2, packet); }

void CMulChatManager::onSetMulChatTopic(const Version& v, const MulChatTopicPacket& packet) {
  // A topic packet also carries the members, merged as for a message before the topic is reported.
  updateMembers(v, packet.chatId, packet.members);
  forEachWatcher2(watchers_, &MulChatWatcher::onTopicChanged, ChatIdToHost(packet.chatId),
                  StringToWString(packet.topic, v.ansi ? kCodePageSystem : kCodePageUtf8));
  ModuleLog::Write(kInfo, "[CMulChatManager::OnSetMulChatTopic%s] ok", v.suffix);
}

void CMulChatManager::OnMulChatMemberStatusNotify(MulChatMemberStatusPacket& packet) {
  // Status notices go straight to watchers, unlogged and without touching the store.
  forEachWatcher3(watchers_, &MulChatWatcher::onMemberStatus, ChatIdToHost(packet.chatId), packet.uid,
                  packet.status);
}

void CMulChatManager::OnMulChatMemberStatus(MulChatStatusRes& res) {
  ModuleLog::Write(kInfo, "[CMulChatManager::OnMulChatMemberStatus] Owner:%u strGuid:%s Member size:%u", uid_,
                   res.chatId.c_str(), static_cast<uint32_t>(res.statuses.statuses.size()));
  const std::u16string chat = ChatIdToHost(res.chatId);
  for (const auto& [uid, record] : res.statuses.statuses) {
    // Each record's clientType is what watchers receive as the member status.
    forEachWatcher3(watchers_, &MulChatWatcher::onMemberStatus, chat, uid, record.clientType);
  }
}

}  // namespace protocol::im
