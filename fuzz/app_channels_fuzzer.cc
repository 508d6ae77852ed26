// Feeds arbitrary bytes to the app channels as the body of one of the
// messages they take (the first byte picks which): the app-message service
// and the app-18 client, app status, general app data, the plug-in channel
// and the clients of backend services 150 and 169, through the dispatcher
// to their handlers; and to the two service-150 records the host can hand
// back. Every list a handler or observer receives holds no more elements
// than the body had bytes.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/module_win_data_handler.h"
#include "engine/packet.h"
#include "fuzz/fuzz_data_dir.h"
#include "services/app/im_app18_client.h"
#include "services/app/im_app_chat.h"
#include "services/app/im_app_status.h"
#include "services/app/im_general_app.h"
#include "services/backend/service150_proxy.h"
#include "services/backend/service150_records.h"
#include "services/backend/service169_proxy.h"
#include "services/plugin/plugin_service.h"

CHATCORE_FUZZ_TEMP_DATA_DIR

namespace {

using namespace protocol;

// The last two are the host's records, not dispatched.
constexpr uint32_t kUris[] = {
    663,  1175, 10788, 1943, 2199, 2711, 11031, 11543, 11812, 1083, 571,  1851, 444,  662,  1174, 1686,
    2198, 2710, 3222, 3734, 4246, 4758, 5014,  6294, 6806, 2473, 2985, 1961, 5015, 5527,
};
// There are 30 URIs, so the selector byte takes `data[0] % 30`; for example, byte 31 picks index 1
// (1175). Because 256 = 8 * 30 + 16, indices 0 to 15 each get 9 byte values and indices 16 to 29
// get 8.
constexpr size_t kUriCount = sizeof kUris / sizeof kUris[0];

// Set from each input before anything is dispatched, and read by every callback through Bounded.
// It is the body's length, not counting the selector byte.
size_t bodySize = 0;

// Every element a handler receives must have come from at least one body byte, so a count above
// bodySize ends the run with a trap, which the fuzzer reports as a crash.
void Bounded(size_t n) {
  if (n > bodySize) __builtin_trap();
}

// One object serves as both the app-message handler and the app-status handler for a single app
// id. Each callback only checks the size of what it was given.
class AppHandler final : public IAppHandler, public IAppStatusHandler {
 public:
  explicit AppHandler(uint32_t appId) : appId_(appId) {}
  uint32_t appId() const override { return appId_; }
  void onOfflineMsgCount(const std::map<uint32_t, uint32_t>& m) override { Bounded(m.size()); }
  void onAppBin(uint32_t, uint32_t, const std::string& body) override { Bounded(body.size()); }
  void onOfflineActionCount(const std::map<uint32_t, uint32_t>& m) override { Bounded(m.size()); }
  void onOfflineActionCountNotify(const std::map<uint32_t, uint32_t>& m) override { Bounded(m.size()); }
  void onUsersStatus(const std::map<uint32_t, uint8_t>& m) override { Bounded(m.size()); }

 private:
  uint32_t appId_;
};

// A single observer is registered with every watched service. Lists that arrive in the same
// callback come from the same body, so their sizes are summed before the check.
class Observer final : public IApp18Watcher,
                       public IGeneralAppWatcher,
                       public IPluginDataWatcher,
                       public IService150Watcher,
                       public IService169Watcher {
 public:
  // Two plain integers carry no list, so there is nothing to bound.
  void onApp18Value(uint32_t, uint32_t) override {}
  void onAppDataRes(const AppDataRecord& r) override { Bounded(r.firstData.size() + r.secondData.size()); }
  void onUserAppData(uint32_t, const AppDataRecord& r) override { Bounded(r.firstData.size() + r.secondData.size()); }
  void OnPluginData(const uint32_t&, const uint32_t&, const std::string& data) override { Bounded(data.size()); }
  void onRes2(uint32_t, uint32_t, uint32_t, const std::string&, const std::string&, const std::vector<VipExpItem>& f,
              const std::vector<VipExpItem>& g, const std::vector<std::string>& h, const std::string&,
              uint32_t) override {
    Bounded(f.size() + g.size() + h.size());
  }
  void onRes26(uint32_t, uint32_t, const std::vector<Svc150Item>& d, const std::vector<Svc150ItemEx>& e) override {
    Bounded(d.size() + e.size());
  }
  void onRes7(uint32_t, uint32_t, uint32_t, const std::vector<uint32_t>& d,
              const std::vector<Svc169Entry>& e) override {
    Bounded(d.size() + e.size());
  }
};

// Built once and kept for the whole fuzzing run, so each handler, watcher and form table is
// registered only once rather than per input.
struct Services {
  Services() {
    appChat.SetMyUid(1);
    app18.Attach(&appChat);
    app18.addWatcher(&observer);
    // A handler for each of the first app ids.
    for (uint32_t id = 0; id < 256; ++id) {
      handlers.emplace_back(std::make_unique<AppHandler>(id));
      appChat.RegisterHandler(handlers.back().get());
      appStatus.RegisterHandler(handlers.back().get());
    }
    generalApp.addWatcher(&observer);
    plugin.addWatcher(&observer);
    proxy150.setWatcher(&observer);
    proxy169.setWatcher(&observer);
    // Each service's form table is joined to the one dispatcher, so a URI in a packet header
    // reaches the service that owns it.
    dispatcher.addForms(app::CIMAppChat::GetFormTable(), &appChat);
    dispatcher.addForms(app::ImAppStatus::GetFormTable(), &appStatus);
    dispatcher.addForms(app::CImGeneralApp::GetFormTable(), &generalApp);
    dispatcher.addForms(plugin::CPluginService::GetFormTable(), &plugin);
    dispatcher.addForms(backend::Service150Proxy::GetFormTable(), &proxy150);
    dispatcher.addForms(backend::Service169Proxy::GetFormTable(), &proxy169);
  }
  ModuleWinDataHandler dispatcher;
  app::CIMAppChat appChat;
  app::ImApp18Client app18;
  app::ImAppStatus appStatus;
  app::CImGeneralApp generalApp;
  plugin::CPluginService plugin;
  backend::Service150Proxy proxy150;
  backend::Service169Proxy proxy169;
  Observer observer;
  // The handlers are kept behind unique_ptr because raw pointers to them were registered. Growing
  // the vector moves the pointers but leaves the objects where they are.
  std::vector<std::unique_ptr<AppHandler>> handlers;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An empty input has no selector byte.
  if (size == 0) return 0;
  static Services services;
  // Must be set before any body is parsed, because the callbacks check against it.
  bodySize = size - 1;
  const uint32_t uri = kUris[data[0] % kUriCount];
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  // When the picked URI is one past a record's kUri, the body is parsed as that record and passed
  // straight to the proxy, skipping the dispatcher. The result of StringToPacket is not checked,
  // so the proxy gets whatever the record holds after the attempt.
  if (uri == Svc150HostRequest::kUri + 1) {
    Svc150HostRequest record;
    sox::StringToPacket(body, record);
    services.proxy150.OnRes19(record.value, record, 0);
    return 0;
  }
  if (uri == Service150Payload::kUri + 1) {
    Service150Payload record;
    sox::StringToPacket(body, record);
    services.proxy150.OnRes21(record.value, record, 0);
    return 0;
  }
  sox::PackBuffer buffer;
  sox::Pack pk(buffer);
  // The header's length counts its own 10 bytes (u32 length, u32 URI, u16 result) plus the body.
  // For a 5-byte body, the length is 15, and the result is always 200.
  pk << static_cast<uint32_t>(body.size() + 10) << uri << uint16_t{200};
  pk.push(body.data(), body.size());
  services.dispatcher.onRawData(pk.data(), pk.size(), nullptr);
  return 0;
}
