// A host built only against the installed package: it loads the module and
// prints the module's id.
#include <chatcore/im_module.h>
#include <chatcore/module_msg.h>
#include <cstdio>

struct Host final : protocol::ProtocolMgr {
  void onModuleMsg(uint32_t, uint32_t, protocol::ModuleMsg* msg) override { delete msg; }
  protocol::IProxySettingsProvider* proxySettings() override { return nullptr; }
};

int main() {
  Host host;
  protocol::ImModule* module = getModule(&host);
  if (!module) return 1;
  std::printf("module %u\n", chatcore::moduleMsgSink(module)->moduleId());
  releaseModule();
  return 0;
}
