#pragma once
// The module object's second interface: the host's numbered messages go in here.
// A host reaches it from the module object with chatcore::moduleMsgSink.

#include <cstdint>

namespace protocol {

class ModuleMsg;

class ModuleMsgSink {
 protected:
  virtual ~ModuleMsgSink() = default;

 public:
  // Handles one message on the host thread; the message stays the host's.
  // Types the module does not know are ignored.
  virtual void handleMessage(const ModuleMsg* msg) = 0;
  // 120100.
  virtual uint32_t moduleId() = 0;
};

}  // namespace protocol
