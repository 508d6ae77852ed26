/*
 * Runs the host's history, voice, message-security and chat-notice commands and prints every
 * callback of the services they use. attach keeps the module's history search, voice manager,
 * message security, system messages and chat service and watches each one present; detach undoes
 * that and nulls the pointers. run picks one of four groups by the first word; each group checks
 * its service, then its arguments, echoes what it hands over and makes the call. Besides the
 * service pointers the only state is the own uid, learned from onVoiceMyUid and sent as the caller
 * of voicecall.
 */
#include "host/chat_service_commands.h"

#include "host/host_text.h"
#include "host/parse_number.h"

namespace chatcore_host {
namespace {

// The smallest type appsay accepts.
constexpr uint8_t kFirstAppType = 17;

struct CommandHelp {
  const char* usage;
  const char* text;
};

// help prints these in this order, one line each in the form "help USAGE: TEXT".
constexpr CommandHelp kCommands[] = {
    {"history UID BUDDY PAGE LEN REQID [CODE]", "ask a page of the chat history between UID and BUDDY"},
    {"delhistory UID BUDDY REQID MSGID...", "delete these messages from the chat history"},
    {"voicecall UID VALUE DATA", "send a voice-call request with VALUE and the bytes DATA to the user"},
    {"voiceanswer UID ANSWER DATA", "answer a voice call of the user"},
    {"voiceexit UID DATA", "tell the user that the voice call ended"},
    {"securecfg", "ask the message-security setting"},
    {"secureset OPEN CODE", "open (1) or close (0) the message security with the verify code"},
    {"pop UID TEXT...", "send the user a pop-up message"},
    {"typing UID", "tell the buddy that the user is typing"},
    {"autoreply UID SEQ TEXT...", "send the user an automatic reply"},
    {"appsay TYPE UID TEXT...", "send the user an app message of TYPE (17 and above)"},
    {"mark UID TEXT...", "send the user a friend mark"},
    {"notice UID", "send the user the own account text"},
};

// F, K and T build " key=value" pieces as the other printers do; T goes last on a line since the
// text runs to its end.
std::string F(const char* key, uint64_t value) { return std::string(" ") + key + "=" + std::to_string(value); }
std::string K(const char* key, const std::u16string& value) { return std::string(" ") + key + "=" + Utf16ToUtf8(value); }
std::string T(const std::u16string& text) { return " text=" + Utf16ToUtf8(text); }

// Writes each byte as two lowercase hex digits, high half first: byte 0xAB gives "ab" (0xAB >> 4 =
// 10 picks 'a', 0xAB & 0x0F = 11 picks 'b'); size 0 gives just " key=".
std::string H(const char* key, const char* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = std::string(" ") + key + "=";
  for (size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
  return out;
}
std::string H(const char* key, const std::string& bytes) { return H(key, bytes.data(), bytes.size()); }

// Uid 100001 gives "100001_@U", the user key the chat and search calls below are given.
std::u16string UserKey(uint32_t uid) { return Utf8ToUtf16(std::to_string(uid) + "_@U"); }

// Only the text is set; every other field keeps its default.
protocol::TextChat Plain(const std::string& text) {
  protocol::TextChat chat;
  chat.text = Utf8ToUtf16(text);
  return chat;
}

}  // namespace

// A service the module lacks stays null, and commands that need it then print an error instead of
// calling it.
void ChatServiceCommands::attach(protocol::ImModule* module) {
  search_ = module->getIMSearch();
  voice_ = module->getVoiceManager();
  secure_ = module->getMsgSecure();
  sys_ = module->getSysMsg();
  chat_ = module->getImChat();
  if (search_) search_->addWatcher(this);
  if (voice_) voice_->addWatcher(this);
  if (secure_) secure_->addWatcher(this);
  if (sys_) sys_->addWatcher(this);
  if (chat_) chat_->addWatcher(this);
}

// Nulling the pointers makes later commands report the service as missing and makes a second
// detach do nothing.
void ChatServiceCommands::detach() {
  if (search_) search_->removeWatcher(this);
  if (voice_) voice_->removeWatcher(this);
  if (secure_) secure_->removeWatcher(this);
  if (sys_) sys_->removeWatcher(this);
  if (chat_) chat_->removeWatcher(this);
  search_ = nullptr;
  voice_ = nullptr;
  secure_ = nullptr;
  sys_ = nullptr;
  chat_ = nullptr;
}

void ChatServiceCommands::help() const {
  for (const CommandHelp& c : kCommands) out_(std::string("help ") + c.usage + ": " + c.text);
}

// words must not be empty. False means the word is no command of this set, so the caller can try
// other sets; a known command returns true even when it only prints an error.
bool ChatServiceCommands::run(const std::vector<std::string>& words, const std::string& line) {
  const std::string& name = words[0];
  if (name == "history" || name == "delhistory") return history(words);
  if (name == "voicecall" || name == "voiceanswer" || name == "voiceexit") return voice(words, line);
  if (name == "securecfg" || name == "secureset") return secure(words);
  if (name == "pop" || name == "typing" || name == "autoreply" || name == "appsay" || name == "mark" ||
      name == "notice") {
    return notices(words, line);
  }
  return false;
}

bool ChatServiceCommands::history(const std::vector<std::string>& words) {
  uint32_t uid = 0;
  uint32_t buddy = 0;
  uint32_t reqId = 0;
  // The comma form prints the error and still returns true; the service is checked before the
  // arguments, so a module without search reports that whatever the arguments are.
  if (!search_) return out_("error this module has no history search"), true;
  if (words[0] == "history") {
    uint32_t page = 0;
    uint32_t len = 0;
    // history takes 6 words, or 7 with CODE, which becomes the last argument of the request and is
    // empty otherwise.
    if (words.size() < 6 || words.size() > 7 || !ParseNumber(words[1], uid) || !ParseNumber(words[2], buddy) ||
        !ParseNumber(words[3], page) || !ParseNumber(words[4], len) || !ParseNumber(words[5], reqId)) {
      return out_("error history needs UID BUDDY PAGE LEN REQID [CODE]"), true;
    }
    // The echo goes out before the request, so it comes before any answer the search delivers.
    out_("history" + F("uid", uid) + F("buddy", buddy) + F("page", page) + F("len", len) + F("reqid", reqId));
    search_->GetImChatMsgs(UserKey(uid), UserKey(buddy), page, len, reqId, words.size() == 7 ? words[6] : "");
    return true;
  }
  // At least one MSGID is needed; the ids are handed over as text, not parsed as numbers.
  if (words.size() < 5 || !ParseNumber(words[1], uid) || !ParseNumber(words[2], buddy) ||
      !ParseNumber(words[3], reqId)) {
    return out_("error delhistory needs UID BUDDY REQID MSGID..."), true;
  }
  std::vector<std::u16string> ids;
  for (size_t i = 4; i < words.size(); ++i) ids.push_back(Utf8ToUtf16(words[i]));
  // n is the number of ids handed over.
  out_("delhistory" + F("uid", uid) + F("buddy", buddy) + F("reqid", reqId) + F("n", ids.size()));
  search_->DelFriendMsg(UserKey(uid), UserKey(buddy), ids, reqId);
  return true;
}

bool ChatServiceCommands::voice(const std::vector<std::string>& words, const std::string& line) {
  if (!voice_) return out_("error this module has no voice signalling"), true;
  uint32_t uid = 0;
  uint32_t value = 0;
  const std::string& name = words[0];
  if (name == "voiceexit") {
    if (words.size() < 3 || !ParseNumber(words[1], uid)) return out_("error voiceexit needs UID DATA"), true;
    out_("voiceexit" + F("uid", uid));
    // The data is cut from the raw line at word 2; the other arguments are passed as zeros.
    voice_->SendImVoiceExit({uid}, 0, TextAfter(line, 2), 0, 0);
    return true;
  }
  // voicecall and voiceanswer share this check, and the error names VALUE or ANSWER by command.
  if (words.size() < 4 || !ParseNumber(words[1], uid) || !ParseNumber(words[2], value)) {
    return out_("error " + name + " needs UID " + (name == "voicecall" ? "VALUE" : "ANSWER") + " DATA"), true;
  }
  if (name == "voicecall") {
    out_("voicecall" + F("uid", uid) + F("value", value));
    // The caller is the uid last reported through onVoiceMyUid.
    voice_->SendImVoiceStartReq({uid}, value, ownUid_, TextAfter(line, 3));
    return true;
  }
  out_("voiceanswer" + F("uid", uid) + F("answer", value));
  // Only the low 8 bits of the answer are sent, so 257 goes out as 1.
  voice_->SendImVoiceStartRes({uid}, TextAfter(line, 3), static_cast<uint8_t>(value), 0);
  return true;
}

bool ChatServiceCommands::secure(const std::vector<std::string>& words) {
  if (!secure_) return out_("error this module has no message security"), true;
  if (words[0] == "securecfg") {
    // securecfg takes no argument at all.
    if (words.size() != 1) return out_("error securecfg takes no argument"), true;
    out_("securecfg");
    secure_->GetMsgSecureConfig();
    return true;
  }
  uint32_t open = 0;
  if (words.size() != 3 || !ParseNumber(words[1], open)) return out_("error secureset needs OPEN CODE"), true;
  // The code is a secret: it is not printed.
  out_("secureset" + F("open", open));
  secure_->SetMsgSecureConfig(open, words[2]);
  return true;
}

bool ChatServiceCommands::notices(const std::vector<std::string>& words, const std::string& line) {
  const std::string& name = words[0];
  uint32_t uid = 0;
  uint32_t value = 0;
  // pop is the only notice sent through system messages; the other notices need the chat service,
  // checked below.
  if (name == "pop") {
    if (!sys_) return out_("error this module has no system messages"), true;
    if (words.size() < 3 || !ParseNumber(words[1], uid)) return out_("error pop needs UID TEXT..."), true;
    out_("pop" + F("uid", uid));
    sys_->sendPopMessageNotify(uid, Utf8ToUtf16(TextAfter(line, 2)));
    return true;
  }
  if (!chat_) return out_("error this module has no chat"), true;
  // typing and notice take exactly one uid.
  if (name == "typing" || name == "notice") {
    if (words.size() != 2 || !ParseNumber(words[1], uid)) return out_("error " + name + " needs UID"), true;
    out_(name + F("uid", uid));
    if (name == "typing") {
      chat_->Ansy_SendInputStatus(UserKey(uid));
    } else {
      chat_->SendPeerNotice(UserKey(uid));
    }
    return true;
  }
  if (name == "mark") {
    if (words.size() < 3 || !ParseNumber(words[1], uid)) return out_("error mark needs UID TEXT..."), true;
    out_("mark" + F("uid", uid));
    chat_->sendOrloFriendMark(UserKey(uid), TextAfter(line, 2));
    return true;
  }
  if (name == "autoreply") {
    if (words.size() < 4 || !ParseNumber(words[1], uid) || !ParseNumber(words[2], value)) {
      return out_("error autoreply needs UID SEQ TEXT..."), true;
    }
    out_("autoreply" + F("uid", uid) + F("seq", value));
    chat_->AutoReplyToPeer(UserKey(uid), value, Plain(TextAfter(line, 3)));
    return true;
  }
  // TYPE is parsed into a byte-sized variable.
  uint8_t type = 0;
  if (words.size() < 4 || !ParseNumber(words[1], type) || !ParseNumber(words[2], uid)) {
    return out_("error appsay needs TYPE UID TEXT..."), true;
  }
  // Lower types are the chat's own kinds: a receiver shows no app message for them.
  if (type < kFirstAppType) return out_("error appsay needs a TYPE of 17 to 255"), true;
  // Unlike the other chat calls, AppSayToPeer takes the numeric uid rather than a user key, and
  // the echo follows the call because it prints the sequence number the call returns.
  const uint32_t seq = chat_->AppSayToPeer(type, uid, Plain(TextAfter(line, 3)));
  out_("appsay" + F("type", type) + F("uid", uid) + F("seq", seq));
  return true;
}

void ChatServiceCommands::onImChatMsgs(const uint32_t& msgSum, const std::vector<protocol::ChatHistoryItem>& items,
                                       const uint32_t& reqId) {
  // One summary line with the item count, then one line per item, so an empty answer prints only
  // the summary.
  out_("imchatmsgs" + F("sum", msgSum) + F("reqid", reqId) + F("n", items.size()));
  for (const protocol::ChatHistoryItem& item : items) {
    out_("imchatmsg" + K("a", item.userA) + K("b", item.userB) + F("imid", item.imid) + F("v1", item.value1) +
         T(item.text.text));
  }
}

void ChatServiceCommands::onImChatMsgsNeedVerify(const uint32_t& reqId) {
  out_("imchatmsgsneedverify" + F("reqid", reqId));
}

void ChatServiceCommands::onImChatMsgsNeedConfig(const uint32_t& reqId) {
  out_("imchatmsgsneedconfig" + F("reqid", reqId));
}

void ChatServiceCommands::onDelFriendMsg(const uint32_t& reqValue, const bool& success) {
  // Bools print as 1 or 0.
  out_("delfriendmsg" + F("value", reqValue) + F("success", success ? 1 : 0));
}

void ChatServiceCommands::onCmdXml(const std::string& xml) { out_("cmdxml text=" + xml); }

void ChatServiceCommands::onImVoiceStartReq(const uint32_t& callValue, const uint32_t& callerUid,
                                            const std::string& data) {
  // Voice data and keys are printed as hex rather than as text.
  out_("imvoicestartreq" + F("value", callValue) + F("caller", callerUid) + H("data", data));
}

void ChatServiceCommands::onImVoiceStartReqWithKey(const uint32_t& callValue, const uint32_t& callerUid,
                                                   const std::string& data, const std::string& key) {
  out_("imvoicestartreqwithkey" + F("value", callValue) + F("caller", callerUid) + H("data", data) + H("key", key));
}

void ChatServiceCommands::onImVoiceStartRes(const std::string& data, const uint8_t& answer,
                                            const uint32_t& answeringUid) {
  out_("imvoicestartres" + F("answer", answer) + F("uid", answeringUid) + H("data", data));
}

void ChatServiceCommands::onImVoiceExit(const uint32_t& uid, const std::string& data, const uint32_t& first,
                                        const uint32_t& second) {
  out_("imvoiceexit" + F("uid", uid) + F("first", first) + F("second", second) + H("data", data));
}

void ChatServiceCommands::onVoiceChannelAllocated(const std::string& payload, const uint32_t& value) {
  out_("voicechannelallocated" + F("value", value) + H("payload", payload));
}

void ChatServiceCommands::onVoiceReset(const uint32_t& value) { out_("voicereset" + F("value", value)); }

// Kept as the caller uid of later voicecall requests.
void ChatServiceCommands::onVoiceMyUid(const uint32_t& uid) {
  ownUid_ = uid;
  out_("voicemyuid" + F("uid", uid));
}

void ChatServiceCommands::onMsgSecureConfig(const uint32_t& config) { out_("msgsecureconfig" + F("config", config)); }

void ChatServiceCommands::onBindMobileCheck(const bool& bound) { out_("bindmobilecheck" + F("bound", bound ? 1 : 0)); }

void ChatServiceCommands::onVerifyCodeGet(const uint32_t& taskId, const uint32_t& returnValue) {
  out_("verifycodeget" + F("task", taskId) + F("ret", returnValue));
}

void ChatServiceCommands::onVerifyCodeSet(const uint32_t& taskId, const uint32_t& returnValue) {
  out_("verifycodeset" + F("task", taskId) + F("ret", returnValue));
}

void ChatServiceCommands::onMsgSecureConfigSet(const bool& result) {
  out_("msgsecureconfigset" + F("result", result ? 1 : 0));
}

void ChatServiceCommands::onSysNotice(const uint32_t& type, const std::u16string& third, const std::u16string& fourth,
                                      const std::u16string& title, const std::u16string& text) {
  out_("sysnotice" + F("type", type) + K("third", third) + K("fourth", fourth) + K("title", title) + T(text));
}

void ChatServiceCommands::onSysRecord(const std::u16string& guid, const uint32_t& seqId, const uint32_t& sid,
                                      const std::u16string& first, const std::u16string& second,
                                      const uint32_t& value) {
  // The second text is printed last, as text, since it runs to the end of the line.
  out_("sysrecord" + K("guid", guid) + F("seq", seqId) + F("sid", sid) + F("value", value) + K("first", first) +
       T(second));
}

void ChatServiceCommands::onSnsInvite(const std::string& invitation, const uint32_t& from) {
  out_("snsinvite" + F("from", from) + H("invitation", invitation));
}

void ChatServiceCommands::onPopMessage(const uint32_t& type, const std::u16string& text) {
  out_("popmessage" + F("type", type) + T(text));
}

void ChatServiceCommands::onVipLoginSysMsg(const std::u16string& text, const uint32_t& type) {
  out_("viploginsysmsg" + F("type", type) + T(text));
}

void ChatServiceCommands::onSysMsgV1(const std::u16string& text) { out_("sysmsgv1" + T(text)); }

void ChatServiceCommands::onArriveInputStatus(const std::u16string& peer) {
  out_("arriveinputstatus" + K("peer", peer));
}

void ChatServiceCommands::onArriveFriendMark(const std::u16string& peer, const std::string& text) {
  // The round trip passes the byte text through the same conversion as the UTF-16 texts, so
  // invalid UTF-8 comes out as U+FFFD.
  out_("arrivefriendmark" + K("peer", peer) + " text=" + Utf16ToUtf8(Utf8ToUtf16(text)));
}

void ChatServiceCommands::onArrivePeerNotice(const std::u16string& peer, const std::u16string& text) {
  out_("arrivepeernotice" + K("peer", peer) + T(text));
}

void ChatServiceCommands::onCloseWindow(const std::u16string& peer) { out_("closewindow" + K("peer", peer)); }

void ChatServiceCommands::onSayToGrpPeerVerifyCodeRes(const uint32_t& first, const uint64_t& second,
                                                      const uint32_t& third, const uint64_t& fourth,
                                                      const uint64_t& fifth, const char* const& image,
                                                      const uint32_t& imageSize) {
  // A null image prints as an empty hex field, because the size is then taken as 0 and H reads no
  // bytes.
  out_("saytogrppeerverifycoderes" + F("first", first) + F("second", second) + F("third", third) +
       F("fourth", fourth) + F("fifth", fifth) + H("image", image, image ? imageSize : 0));
}

}  // namespace chatcore_host
