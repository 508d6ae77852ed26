#pragma once
// The example host's commands for the chat's smaller services (history
// search, voice-call signalling, message security, system messages and the
// chat's notices) and the lines their observers print: the callback's name
// without "on", lower-cased, its arguments as fields, bytes in hex, a free
// text last as text=... (the rest of the line).
//
//   imchatmsgs sum=<s> reqid=<r> n=<count>            onImChatMsgs, then per item:
//   imchatmsg a=<key> b=<key> imid=<i> v1=<n> text=...
//   imchatmsgsneedverify reqid=<r>                    onImChatMsgsNeedVerify
//   imchatmsgsneedconfig reqid=<r>                    onImChatMsgsNeedConfig
//   delfriendmsg value=<v> success=<0|1>              onDelFriendMsg
//   cmdxml text=...                                   onCmdXml
//   imvoicestartreq value=<v> caller=<uid> data=<hex> onImVoiceStartReq
//   imvoicestartreqwithkey value= caller= data= key=  onImVoiceStartReqWithKey
//   imvoicestartres answer=<a> uid=<uid> data=<hex>   onImVoiceStartRes
//   imvoiceexit uid=<uid> first=<f> second=<s> data=  onImVoiceExit
//   voicechannelallocated value=<v> payload=<hex>     onVoiceChannelAllocated
//   voicereset value=<v>                              onVoiceReset
//   voicemyuid uid=<uid>                              onVoiceMyUid
//   msgsecureconfig config=<c>                        onMsgSecureConfig
//   bindmobilecheck bound=<0|1>                       onBindMobileCheck
//   verifycodeget task=<t> ret=<r>                    onVerifyCodeGet
//   verifycodeset task=<t> ret=<r>                    onVerifyCodeSet
//   msgsecureconfigset result=<0|1>                   onMsgSecureConfigSet
//   sysnotice type=<t> third=<..> fourth=<..> title=<..> text=...   onSysNotice
//   sysrecord guid=<g> seq=<s> sid=<s> value=<v> first=<..> text=<second>  onSysRecord
//   snsinvite from=<uid> invitation=<hex>             onSnsInvite
//   popmessage type=<t> text=...                      onPopMessage
//   viploginsysmsg type=<t> text=...                  onVipLoginSysMsg
//   sysmsgv1 text=...                                 onSysMsgV1
//   arriveinputstatus peer=<key>                      onArriveInputStatus
//   arrivefriendmark peer=<key> text=...              onArriveFriendMark
//   arrivepeernotice peer=<key> text=...              onArrivePeerNotice
//   closewindow peer=<key>                            onCloseWindow
//   saytogrppeerverifycoderes first= second= third= fourth= fifth= image=<hex>
// and, for the commands themselves, one line naming what was handed to the
// module (appsay also the seqId it returned).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "chatcore/im_chat.h"
#include "chatcore/im_module.h"
#include "chatcore/im_search.h"
#include "chatcore/msg_secure.h"
#include "chatcore/sys_msg.h"
#include "chatcore/voice_manager.h"

namespace chatcore_host {

class ChatServiceCommands final : public protocol::IMSearchWatcher,
                                  public protocol::ImVoiceWatcher,
                                  public protocol::MsgSecureWatcher,
                                  public protocol::SysMsgWatcher,
                                  public protocol::IChatWatcher {
 public:
  using Output = std::function<void(const std::string& line)>;

  explicit ChatServiceCommands(Output output) : out_(std::move(output)) {}
  ~ChatServiceCommands() override = default;
  ChatServiceCommands(const ChatServiceCommands&) = delete;
  ChatServiceCommands& operator=(const ChatServiceCommands&) = delete;

  // Observes the module's services until detach.
  void attach(protocol::ImModule* module);
  void detach();
  void help() const;
  // False when `words[0]` is none of its commands.
  bool run(const std::vector<std::string>& words, const std::string& line);

  // IMSearchWatcher.
  void onImChatMsgs(const uint32_t& msgSum, const std::vector<protocol::ChatHistoryItem>& items,
                    const uint32_t& reqId) override;
  void onImChatMsgsNeedVerify(const uint32_t& reqId) override;
  void onImChatMsgsNeedConfig(const uint32_t& reqId) override;
  void onDelFriendMsg(const uint32_t& reqValue, const bool& success) override;
  void onCmdXml(const std::string& xml) override;
  // ImVoiceWatcher.
  void onImVoiceStartReq(const uint32_t& callValue, const uint32_t& callerUid, const std::string& data) override;
  void onImVoiceStartReqWithKey(const uint32_t& callValue, const uint32_t& callerUid, const std::string& data,
                                const std::string& key) override;
  void onImVoiceStartRes(const std::string& data, const uint8_t& answer, const uint32_t& answeringUid) override;
  void onImVoiceExit(const uint32_t& uid, const std::string& data, const uint32_t& first,
                     const uint32_t& second) override;
  void onVoiceChannelAllocated(const std::string& payload, const uint32_t& value) override;
  void onVoiceReset(const uint32_t& value) override;
  void onVoiceMyUid(const uint32_t& uid) override;
  // MsgSecureWatcher.
  void onMsgSecureConfig(const uint32_t& config) override;
  void onBindMobileCheck(const bool& bound) override;
  void onVerifyCodeGet(const uint32_t& taskId, const uint32_t& returnValue) override;
  void onVerifyCodeSet(const uint32_t& taskId, const uint32_t& returnValue) override;
  void onMsgSecureConfigSet(const bool& result) override;
  // SysMsgWatcher.
  void onSysNotice(const uint32_t& type, const std::u16string& third, const std::u16string& fourth,
                   const std::u16string& title, const std::u16string& text) override;
  void onSysRecord(const std::u16string& guid, const uint32_t& seqId, const uint32_t& sid, const std::u16string& first,
                   const std::u16string& second, const uint32_t& value) override;
  void onSnsInvite(const std::string& invitation, const uint32_t& from) override;
  void onPopMessage(const uint32_t& type, const std::u16string& text) override;
  void onVipLoginSysMsg(const std::u16string& text, const uint32_t& type) override;
  void onSysMsgV1(const std::u16string& text) override;
  // IChatWatcher: the notices the chat printer leaves out.
  void onArriveInputStatus(const std::u16string& peer) override;
  void onArriveFriendMark(const std::u16string& peer, const std::string& text) override;
  void onArrivePeerNotice(const std::u16string& peer, const std::u16string& text) override;
  void onCloseWindow(const std::u16string& peer) override;
  void onSayToGrpPeerVerifyCodeRes(const uint32_t& first, const uint64_t& second, const uint32_t& third,
                                   const uint64_t& fourth, const uint64_t& fifth, const char* const& image,
                                   const uint32_t& imageSize) override;

 private:
  bool history(const std::vector<std::string>& words);
  bool voice(const std::vector<std::string>& words, const std::string& line);
  bool secure(const std::vector<std::string>& words);
  bool notices(const std::vector<std::string>& words, const std::string& line);

  Output out_;
  protocol::IImSearchHost* search_ = nullptr;
  protocol::IVoiceManagerHost* voice_ = nullptr;
  protocol::IMsgSecureHost* secure_ = nullptr;
  protocol::ISysMsgHost* sys_ = nullptr;
  protocol::IImChatHost* chat_ = nullptr;
  uint32_t ownUid_ = 0;
};

}  // namespace chatcore_host
