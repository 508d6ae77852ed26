/*
 * Reacts to the login controller's result code. A successful login fires Ansy_StartPlayIM, which
 * sends every start-up request at once to whichever collaborators were supplied. A logout tells
 * the IWorkLoginWatcher list. The imid answer is its only form row, and it only logs. SetMyImId
 * passes the own IM id on to CCDoWorkSet.
 */
#include "buddies/work_login.h"

#include "buddies/buddy_list.h"
#include "buddies/im_id.h"
#include "buddies/im_id_packets.h"
#include "buddies/link_send.h"
#include "buddies/wait_check_list.h"
#include "buddies/work_chanel.h"
#include "buddies/work_set.h"
#include "engine/module_log.h"
#include "engine/packet_header.h"
#include "login/login_packets.h"
#include "login/request_level_ctrl.h"

namespace protocol::im {

CCDoWorkLogin::CCDoWorkLogin(BuddyList* buddyList, WaitCheckList* waitCheckList, CCDoWorkSet* workSet,
                             CCDoWorkChanel* workChanel, WorkLoginSelfInfo* selfInfo)
    : buddyList_(buddyList),
      waitCheckList_(waitCheckList),
      workSet_(workSet),
      workChanel_(workChanel),
      selfInfo_(selfInfo) {}

const FormTable<CCDoWorkLogin>& CCDoWorkLogin::GetFormTable() {
  using T = FormTable<CCDoWorkLogin>;
  static const T table{
      T::row<fpt_fun_vucr, &CCDoWorkLogin::OnRequestImidRes>(PCS_RequestImidRes::uri),
  };
  return table;
}

void CCDoWorkLogin::onNotifyIMLoginResult(uint32_t status) {
  // Only success and logout act; any other status is just logged, and the ok line is written for
  // every status.
  if (status == IM_LOGIN_SUCCESS) {
    Ansy_StartPlayIM();
    ModuleLog::Write(1, "[CCDoWorkLogin::onNotifyIMLoginResult] status==IM_LOGIN_SUCCESS after Ansy_StartPlayIM");
  } else if (status == IM_LOGOUT) {
    bool loggedOut = true;
    forEachWatcherRef1(watchers_, &IWorkLoginWatcher::onLogout, loggedOut);
    ModuleLog::Write(1, "[CCDoWorkLogin::onNotifyIMLoginResult] status==IM_LOGOUT after forEachWatcherRef1");
  } else {
    ModuleLog::Write(1, "[CCDoWorkLogin::onNotifyIMLoginResult] status: %u", status);
  }
  ModuleLog::Write(1, "[CCDoWorkLogin::onNotifyIMLoginResult] ok");
}

// Every step goes out at once; none waits for an answer.
void CCDoWorkLogin::Ansy_StartPlayIM() {
  ModuleLog::Write(1, "[CCDoWorkLogin::Ansy_StartPlayIM] start");
  // Any collaborator left null is skipped silently, so a partly wired module still sends the rest
  // of the burst.
  if (workChanel_) {
    workChanel_->Ansy_GetMyLogo();
    workChanel_->Ansy_GetMyCurrentGame();
  }
  if (buddyList_) buddyList_->RequestShenQinResultList();
  if (waitCheckList_) waitCheckList_->sync();
  SendOnLink(link_, kStartImUri, EmptyPacket());
  if (selfInfo_) {
    selfInfo_->ClearRefreshedOnce();
    selfInfo_->RegisterSelfInfo();
  }
  if (dataService_) dataService_->GetAllDataLinkd();
  // Runs after the game request has already gone out; sending that request changes no stored
  // state, so this clears the previous channel and game id, and the answer that arrives later
  // through the dispatcher fills them again.
  if (workChanel_) workChanel_->resetChannelState();
  if (imId_) imId_->Register();
  if (buddyList_) buddyList_->Register();
  // The pacer is a singleton that may not exist; it is started only when present.
  if (CRequestLevelCtrl* pacer = CRequestLevelCtrl::GetInstance()) pacer->Start();
}

void CCDoWorkLogin::SetMyImId(uint32_t imid) {
  if (workSet_) workSet_->SetMyImId(imid);
}

// Nothing asks for this answer; it is only logged.
void CCDoWorkLogin::OnRequestImidRes(uint32_t, const PCS_RequestImidRes& res, uint16_t resCode) {
  ModuleLog::Write(1, "[CCDoWorkLogin::OnRequestImidRes] start");
  // Both the frame's result code and the packet's own resCode must report success.
  if (IsResSuccess(resCode) && IsResSuccess(res.resCode)) {
    ModuleLog::Write(1, "[CCDoWorkLogin::OnRequestImidRes] Error!  GetImid Return wrong!! res->uid:%u,imid:%u,ok",
                     res.uid, res.imid);
    return;
  }
  ModuleLog::Write(1, "[CCDoWorkLogin::OnRequestImidRes] failed");
}

}  // namespace protocol::im
