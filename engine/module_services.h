#pragma once
// Everything the module object owns: the engine objects init creates and every
// service the assembly creates. A pointer stays null until its object is
// created; ServiceAssembly::deleteAll deletes them in their fixed order.

#include <memory>

#include "engine/module_win_data_handler.h"
#include "engine/self_info_store.h"
#include "engine/win_event_handler.h"
#include "p2p/common/punch_lib_loader.h"

namespace protocol {

struct ModuleServices {
  // Engine objects.
  std::unique_ptr<SelfInfoStore> selfInfoStore;
  std::unique_ptr<WinEventHandler> eventHandler;
  std::unique_ptr<ModuleWinDataHandler> dataHandler;

  // Hole punching: both stay null until the host asks for the punch instance.
  std::unique_ptr<PunchLibLoader> punchLoader;
  punchkit::IPunchComponent* punchInstance = nullptr;  // released through its slot 0
};

}  // namespace protocol
