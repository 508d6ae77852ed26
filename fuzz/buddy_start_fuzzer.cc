// Feeds one received packet to the services a login starts: the presence
// answer (2084), the host's IM-id answer (1063), the buddies' IM-id answer
// (26141) and the login start worker's IM-id answer (539). The first byte
// picks the URI, the second whether the header's result is 200; the rest is
// the body. The answers of the retry manager's requests are read under a
// pending task, as the wrapped-answer handler hands them on.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "buddies/buddy_list.h"
#include "buddies/get_im_id.h"
#include "buddies/im_id.h"
#include "buddies/im_online.h"
#include "buddies/work_login.h"
#include "engine/module_win_data_handler.h"
#include "fuzz/fuzz_data_dir.h"
#include "login/login_packets.h"
#include "login/req_timeout.h"
#include "login/retry_manager.h"

CHATCORE_FUZZ_TEMP_DATA_DIR

namespace {

using namespace protocol;

constexpr uint32_t kOwnUid = 10001;
constexpr uint32_t kUris[] = {2084, 1063, 26141, 539};

struct Rig {
  Rig() {
    imreqtimeout::CIMReqTimeout::SetInstance(&monitor);
    CImRetryManager::SetInstance(&retry);
    list.SetUid(kOwnUid);
    PrepareBuddyList prepared;
    for (uint32_t uid = 1; uid <= 4; ++uid) {
      Uint32PairRecord& entry = prepared.buddies.emplace_back();
      entry.first = uid;
      entry.second = 1;
    }
    list.PrepareBuddyRelation(prepared);
    online.SetBuddyList(&list);
    imId.SetBuddyList(&list);
    dispatcher.addForms(im::CImOnline::GetFormTable(), &online);
    dispatcher.addForms(im::CImId::GetFormTable(), &imId);
    dispatcher.addForms(im::CImGetImId::GetFormTable(), &getImId);
    dispatcher.addForms(im::CCDoWorkLogin::GetFormTable(), &worker);
  }
  // A pending request of each kind whose answer counts against it.
  void pend() {
    retry.Reset();
    getImId.Reset();
    imIdTask = retry.GetNextTask();
    imId.OnBatchKey(im::CImId::kTagImId, {1, 2, 3});
    hostTask = retry.GetNextTask();
    getImId.GetImIdInfo({1, 2, 9});
  }

  imreqtimeout::CIMReqTimeout monitor;
  CImRetryManager retry;
  ModuleWinDataHandler dispatcher;
  im::BuddyList list;
  im::CImOnline online;
  im::CImId imId;
  im::CImGetImId getImId;
  im::CCDoWorkLogin worker{&list, nullptr, nullptr, nullptr, nullptr};
  uint32_t imIdTask = 0;
  uint32_t hostTask = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig rig;
  if (size < 2) return 0;
  const uint32_t uri = kUris[data[0] % std::size(kUris)];
  const uint16_t res = data[1] % 2 == 0 ? 200 : 500;
  rig.pend();
  rig.retry.SetCurrentTask(uri == 1063 ? rig.hostTask : rig.imIdTask);
  std::string wire(10, '\0');
  const uint32_t length = static_cast<uint32_t>(size - 2 + 10);
  wire.replace(0, 4, reinterpret_cast<const char*>(&length), 4);
  wire.replace(4, 4, reinterpret_cast<const char*>(&uri), 4);
  wire.replace(8, 2, reinterpret_cast<const char*>(&res), 2);
  wire.append(reinterpret_cast<const char*>(data + 2), size - 2);
  rig.dispatcher.onRawData(wire.data(), wire.size(), nullptr);
  rig.retry.SetCurrentTask(CImRetryManager::kNoTask);
  return 0;
}
