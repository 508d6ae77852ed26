/*
 * Asks the server for the stored group offline messages and handles its notice that a group
 * message was saved offline. Watchers hear every notice. Only when both codes are 200 and a chat
 * is attached does the chat drop the message from its resend timer and report it as arrived.
 */
#include "groups/goffline_msg.h"

#include "chat/im_chat.h"
#include "engine/module_log.h"
#include "login/login_packets.h"

namespace protocol::gofflinemsg {

const FormTable<CGofflineMsg>& CGofflineMsg::GetFormTable() {
  using T = FormTable<CGofflineMsg>;
  static const T table{
      T::row<fpt_fun_vucr, &CGofflineMsg::OnSaveGOffLineMsgRes>(im::kUriGOfflineMsgSaved),
  };
  return table;
}

void CGofflineMsg::Get() {
  if (routes_ != nullptr) routes_->SendByTcp(im::kUriGetGOfflineMsg, EmptyPacket());
  ModuleLog::Write(1, "[CGofflineMsg::%s] ok", "protocol::gofflinemsg::CGofflineMsg::Get");
}

void CGofflineMsg::OnSaveGOffLineMsgRes(uint32_t /*uid*/, const im::GOfflineMsgSaved& saved, uint16_t resCode) {
  uint32_t contextId = saved.contextId, peerUid = saved.peerUid, seqId = saved.seqId, result = saved.result;
  // Watchers are told first and unconditionally, failed saves included.
  watcher_detail::Forward(watchers_, &IGOfflineMsgWatcher::onGOfflineMsgSaved, contextId, peerUid, seqId, result);
  if (resCode == 200 && saved.result == 200 && imChat_ != nullptr) {
    // Saved counts as delivered: the resend timer must not give it up later.
    imChat_->msgTimer().DelFromManager(saved.seqId);
    // Uses the notice's peer, sequence and context ids; the uid argument is ignored.
    imChat_->onArriveResMsg4Grp(saved.peerUid, saved.seqId, saved.contextId);
    ModuleLog::Write(1,
                     "[CGofflineMsg::OnSaveGOffLineMsgRes] offline msg saved and call back "
                     "IChatWatcher::onArriveMsg4GrpRes.");
  }
  ModuleLog::Write(1, "[CGofflineMsg::%s] ok", "protocol::gofflinemsg::CGofflineMsg::OnSaveGOffLineMsgRes");
}

}  // namespace protocol::gofflinemsg
