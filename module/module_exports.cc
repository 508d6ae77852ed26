// The library's exports: the one module object of the process.

#include "chatcore/im_module.h"
#include "module/im_module_imp.h"
#include "engine/module_log.h"

namespace {

protocol::ImModuleImp* g_module = nullptr;

}  // namespace

extern "C" {

CHATCORE_API protocol::ImModule* getModule(protocol::ProtocolMgr* mgr) {
  if (g_module) return g_module;
  if (!mgr) {
    ModuleLog::Write(3, "[getModule] no protocol manager given, no module created");
    return nullptr;
  }
  // The start's lines go out at its end, without a flush thread.
  const ModuleLog::Batch logBatch;
  g_module = new protocol::ImModuleImp;
  g_module->setProtocolMgr(mgr);
  if (!g_module->isInited()) g_module->init();
  return g_module;
}

CHATCORE_API void releaseModule(void) {
  if (!g_module) return;
  // Cleared first, so nothing reached during destruction can find a half-destroyed module.
  protocol::ImModuleImp* module = g_module;
  g_module = nullptr;
  // The release's lines go out with the end lines, without a flush thread.
  const ModuleLog::Batch logBatch;
  delete module;
  // Last: the log's size timer must not tick into a released module.
  ModuleLog::Shutdown();
}

}  // extern "C"
