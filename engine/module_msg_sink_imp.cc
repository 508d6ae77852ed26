/*
 * Hands a module message and its ownership to the host's ProtocolMgr under this module's type, or
 * logs and frees it without one.
 */
#include "engine/module_msg_sink_imp.h"

#include "engine/module_log.h"

namespace protocol {

void ModuleMsgSinkImp::forward(uint32_t channel, std::unique_ptr<ModuleMsg> msg) {
  if (!msg) return;
  if (!protocolMgr_) {
    ModuleLog::Write(2, "[ModuleMsgSink::forward] no protocol manager, message type %u dropped", msg->type);
    return;
  }
  protocolMgr_->onModuleMsg(moduleType_, channel, msg.release());
}

}  // namespace protocol
