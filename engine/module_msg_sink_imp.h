#pragma once
// The module object's host-message part: it keeps the host's ProtocolMgr and
// hands the module's messages to it.

#include <cstdint>
#include <memory>

#include "chatcore/module_msg.h"
#include "chatcore/module_msg_sink.h"
#include "chatcore/protocol_mgr.h"

namespace protocol {

class ModuleMsgSinkImp : public ModuleMsgSink {
 public:
  static constexpr uint32_t kModuleId = 120100;
  static constexpr uint32_t kModuleType = 200;

  uint32_t moduleId() override { return kModuleId; }

  void setProtocolMgr(ProtocolMgr* mgr) { protocolMgr_ = mgr; }
  ProtocolMgr* protocolMgr() const { return protocolMgr_; }

  // Gives the message to the host. Without a ProtocolMgr nobody can take it:
  // it is deleted here, with one log line.
  void forward(uint32_t channel, std::unique_ptr<ModuleMsg> msg);

 private:
  ProtocolMgr* protocolMgr_ = nullptr;
  uint32_t moduleType_ = kModuleType;
};

}  // namespace protocol
