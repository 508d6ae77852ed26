#pragma once
// Creates every service of the module in its fixed order, wires each to the
// services it uses and registers its handler table; pushes the own user id into
// the services, resets them at logout, and deletes everything in its fixed
// order. What each step does to each service is in service_table.cc, one entry
// per service; this walks the entries in the fixed orders.

#include <cstdint>

#include "chatcore/protocol_mgr.h"
#include "engine/module_msg_sink_imp.h"
#include "module/module_services.h"

namespace protocol {

class ServiceAssembly {
 public:
  ServiceAssembly(ModuleServices& services, ModuleMsgSinkImp& sink);

  // The engine objects every service needs, created before the services.
  void createEngineObjects();
  // Every service, in order.
  void run();
  // Host message 0 with its flag set: the own user id.
  void setMyUid(uint32_t uid);
  // Host message 0 with its flag clear: logout; every service stays alive.
  void resetAll();
  // Releases the punch instance, then deletes every object, in order.
  void deleteAll();

 private:
  ModuleServices& s_;
  ModuleMsgSinkImp& sink_;
};

}  // namespace protocol
