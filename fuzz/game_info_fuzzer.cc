// Feeds arbitrary bytes to the game information collector as the body of one
// of its three answers (the first byte picks 613, 1381 or 1893), through the
// dispatcher to its handlers. No registry file exists in the fuzz data
// folder, so no answer starts a download; a bottom-info map never holds more
// entries than the body had bytes.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "engine/module_win_data_handler.h"
#include "engine/packet.h"
#include "fuzz/fuzz_data_dir.h"
#include "services/game/game_info_collector.h"
#include "services/game/game_test_support.h"

CHATCORE_FUZZ_TEMP_DATA_DIR

namespace {

using namespace protocol;

constexpr uint32_t kUris[] = {613, 1381, 1893};

size_t bodySize = 0;

class Watcher final : public IGameInfoWatcher {
 public:
  void onBottomInfo(const std::map<uint32_t, std::string>& infos) override {
    if (infos.size() > bodySize) __builtin_trap();
  }
  void onPluginInfo(const uint32_t&, const uint32_t&) override {}
  void onBuddyConfig(const uint32_t&, const uint32_t&) override {}
};

struct Service {
  Service() {
    collector.addWatcher(&watcher);
    dispatcher.addForms(imgame::CGameInfoCollector::GetFormTable(), &collector);
  }
  gametest::FakeProcesses procs;
  ModuleWinDataHandler dispatcher;
  imgame::CGameInfoCollector collector{&procs};
  Watcher watcher;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static Service service;
  bodySize = size - 1;
  sox::PackBuffer buffer;
  sox::Pack pk(buffer);
  pk << static_cast<uint32_t>(size - 1 + 10) << kUris[data[0] % 3] << uint16_t{200};
  pk.push(data + 1, size - 1);
  service.dispatcher.onRawData(pk.data(), pk.size(), nullptr);
  return 0;
}
