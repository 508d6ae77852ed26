/*
 * Fetches and passes on the logged-in account's safety score: GetSafeScore sends an empty request
 * (370) on the link, and the form table sends 626 replies to OnGetSafeScoreRes and pushed 882
 * packets to OnSafeScoreChanged. An 882 peer message reaches the same handler through onAppPeerMsg
 * once its sender passes a check against the own uid, which comes from route_ (0 when none is
 * set). Both handlers log, turn desc and prom into UTF-16 and give the score with the two strings
 * to the watchers.
 */
#include "buddies/acct_safe.h"

#include "buddies/link_send.h"
#include "buddies/login_service_route.h"
#include "buddies/peer_sender.h"
#include "engine/module_log.h"
#include "engine/text_convert.h"
#include "login/login_packets.h"

namespace protocol::im {

const FormTable<AcctSafe>& AcctSafe::GetFormTable() {
  using T = FormTable<AcctSafe>;
  static const T table{
      T::row<fpt_fun_vc, &AcctSafe::OnGetSafeScoreRes>(PCS_AcctSafeRes::kUri),
      T::row<fpt_fun_vc, &AcctSafe::OnSafeScoreChanged>(PCS_AcctSafeChange::kUri),
  };
  return table;
}

void AcctSafe::GetSafeScore() {
  SendOnLink(link_, kGetSafeScoreUri, EmptyPacket());
  ModuleLog::Write(1, "AcctSafe: require start.");
}

void AcctSafe::SetLogin(imLogin* login) {
  // Owns a LoginServiceRoute for the given login and points route_ at it; a null login clears
  // both, leaving route_ null until SetRoute.
  loginRoute_ = login ? std::make_unique<LoginServiceRoute>(login) : nullptr;
  route_ = loginRoute_.get();
}

void AcctSafe::onAppPeerMsg(uint32_t& from, uint32_t& uri, std::string& body, bool&) {
  if (uri != PCS_AcctSafeChange::kUri) return;
  // The own account's score: from the server or the account itself only.
  if (!PeerIsServerOrSelf(uri, from, route_ ? route_->OwnUid() : 0)) return;
  // A body read only in part still goes on, with what was read.
  PCS_AcctSafeChange change;
  sox::StringToPacket(body, change);
  OnSafeScoreChanged(change);
}

void AcctSafe::OnGetSafeScoreRes(PCS_AcctSafeRes& res) {
  ModuleLog::Write(1, "AcctSafe: resCode:%u score:%u desc:%s prom:%s", res.resCode, res.score, res.desc.c_str(),
                   res.prom.c_str());
  // Any other result code is only logged; watchers hear nothing.
  if (res.resCode != 200) return;
  const std::u16string prom = StringToWString(res.prom);
  const std::u16string desc = StringToWString(res.desc);
  forEachWatcherRef3(watchers_, &IAcctSafeWatcher::OnAcctSafeScore, res.score, prom, desc);
}

void AcctSafe::OnSafeScoreChanged(PCS_AcctSafeChange& change) {
  ModuleLog::Write(1, "AcctSafe: change score:%u desc:%s prom:%s", change.score, change.desc.c_str(),
                   change.prom.c_str());
  const std::u16string prom = StringToWString(change.prom);
  const std::u16string desc = StringToWString(change.desc);
  forEachWatcherRef3(watchers_, &IAcctSafeWatcher::OnAcctSafeChange, change.score, prom, desc);
}

}  // namespace protocol::im
