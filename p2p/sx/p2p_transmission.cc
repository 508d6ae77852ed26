/*
 * Each transport step of a single-channel transfer is handled only by logging and recording it.
 * Step writes an info line with the step name, the side taken from desc_.sender and the GUID, then
 * appends the name to steps_, so steps() returns the calls in the order they were made. Because
 * every log line reads desc_, Attach has to come before any step. ApplyAcceptParam is the only
 * method that changes transfer state: it sets the resume flag and may change the save folder.
 */
#include "p2p/sx/p2p_transmission.h"

#include "p2p/common/p2p_log.h"

namespace protocol::p2p {

P2PTransmission::~P2PTransmission() = default;

void P2PTransmission::Attach(TransmitStatusSink* sink, const TransferDescription& desc) {
  sink_ = sink;
  desc_ = desc;
}

// flags[1] stores the user's choice. The save folder changes only when all three conditions hold:
// resuming, flags[0] equal to 1, and a non-empty resume path. For example, resume=true, flags[0]=1
// and a set path make storedDir that path, while resume=false leaves storedDir unchanged.
void P2PTransmission::ApplyAcceptParam(bool resume) {
  resume_.flags[1] = resume ? 1 : 0;
  if (resume && resume_.flags[0] == 1 && !resume_.resumePath.empty()) desc_.storedDir = resume_.resumePath;
}

void P2PTransmission::Step(const char* name) {
  P2PLog::Write(kP2PInfo, "[P2PTransmission::%s](%s)(%s):single-channel transport not available.", name,
                desc_.sender ? "sender" : "receiver", desc_.guid.c_str());
  steps_.emplace_back(name);
}

void P2PTransmission::StartConnect(uint32_t how) {
  // The argument only chooses the recorded name: 0 gives "StartConnect(0)" and any nonzero value
  // gives "StartConnect(1)".
  Step(how ? "StartConnect(1)" : "StartConnect(0)");
}
void P2PTransmission::StartPrconnect() { Step("StartPrconnect"); }
void P2PTransmission::OnGetBridge(const GetBridgeRes&) { Step("OnGetBridge"); }
void P2PTransmission::OnGetP2PLinkd(const GetP2PLinkdRes&) { Step("OnGetP2PLinkd"); }
void P2PTransmission::OnTransmitMessage(uint32_t uri, const std::string&, LinkBase*) {
  Step("OnTransmitMessage");
  // The uri is logged as its high part (uri >> 8) and its low byte. For example, 0x1234 logs as
  // (18 << 8) | 52.
  P2PLog::Write(kP2PInfo, "[P2PTransmission::OnTransmitMessage](%s):uri:(%u << 8) | %u", desc_.guid.c_str(), uri >> 8,
                uri & 0xFF);
}
void P2PTransmission::DoStaticsShotMsgPacket(StatShotReport& report) {
  Step("DoStaticsShotMsgPacket");
  P2PLog::Write(kP2PInfo, "[P2PTransmission::DoStaticsShotMsgPacket](%s):report(%u,%s).", desc_.guid.c_str(),
                report.code, report.text.c_str());
}
void P2PTransmission::UninstallAllTimers() { Step("UninstallAllTimers"); }
void P2PTransmission::StopProgress() { Step("StopProgress"); }

}  // namespace protocol::p2p
