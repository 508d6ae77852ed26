/*
 * Passes a service's message on to the module's sink, or logs and frees it when no sink is set.
 */
#include "engine/module_msg_handler_aware.h"

#include "engine/module_log.h"
#include "engine/module_msg_sink_imp.h"
#include "engine/perf_scope.h"

namespace protocol {

void ModuleMsgHandlerAware::postMsgToProtocolMgr(uint32_t channel, std::unique_ptr<ModuleMsg> msg) {
  PERF_SCOPE("protocol::ModuleMsgHandlerAware::postMsgToProtocolMgr");
  // An empty pointer is dropped without a log line.
  if (!msg) return;
  if (!sink_) {
    ModuleLog::Write(2, "[ModuleMsgHandlerAware::postMsgToProtocolMgr] no message sink, message type %u dropped",
                     msg->type);
    return;
  }
  sink_->forward(channel, std::move(msg));
}

}  // namespace protocol
