/*
 * Holds the identity of one channel set and turns every incoming request into a Step: a log line
 * naming the role and the peer, plus the request's name, appended to steps_ with its URI, guid or
 * report code where one is given.
 */
#include "p2p/mx/mx_chan_man.h"

#include "p2p/common/p2p_log.h"

namespace protocol::p2p {

CMxChanMan::CMxChanMan(uint32_t ownUid, uint32_t peer, uint8_t role, bool option)
    : ownUid_(ownUid), peer_(peer), role_(role), option_(option) {}

CMxChanMan::~CMxChanMan() = default;

void CMxChanMan::Step(const std::string& name) {
  // Any nonzero role is logged as sender.
  P2PLog::Write(kP2PInfo, "[CMxChanMan::%s](%s)(puid:%u):multi-channel transport not available.", name.c_str(),
                role_ ? "sender" : "receiver", peer_);
  steps_.push_back(name);
}

void CMxChanMan::AddTransfer(const std::string& guid) { Step("AddTransfer(" + guid + ")"); }
void CMxChanMan::OnTransmitMessage(uint32_t uri, const std::string&, LinkBase*) {
  Step("OnTransmitMessage(" + std::to_string(uri) + ")");
}
void CMxChanMan::OnGetBridge(const GetBridgeRes&) { Step("OnGetBridge"); }
void CMxChanMan::OnGetP2PLinkd(const GetP2PLinkdRes&, uint32_t) { Step("OnGetP2PLinkd"); }
void CMxChanMan::HandleMxStatShot(StatShotReport& report, uint16_t) {
  Step("HandleMxStatShot(" + std::to_string(report.code) + ")");
}

}  // namespace protocol::p2p
