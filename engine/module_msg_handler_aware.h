#pragma once
// Held by each service that posts messages to the host (the login controller,
// the group properties). The module object points it at its message part.

#include <cstdint>
#include <memory>

#include "chatcore/module_msg.h"

namespace protocol {

class ModuleMsgSinkImp;

class ModuleMsgHandlerAware {
 public:
  // Channels of posted messages.
  static constexpr uint32_t kChannelDefault = 1;
  static constexpr uint32_t kChannelService150 = 3;

  void setModuleMsgSink(ModuleMsgSinkImp* sink) { sink_ = sink; }

  // The host owns the message afterwards; while no sink is set it is deleted
  // here, with one log line.
  void postMsgToProtocolMgr(uint32_t channel, std::unique_ptr<ModuleMsg> msg);

 private:
  ModuleMsgSinkImp* sink_ = nullptr;
};

}  // namespace protocol
