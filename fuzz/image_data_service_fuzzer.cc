// Feeds arbitrary bytes to the chat-image data service. The first byte picks
// what they are: the body of one of its nine messages (the data link
// answers, the worker packets and the address list), dispatched to three
// services holding one task each (upload, download, alive check; the
// worker packets are given the guid of the second byte's task); or a run of
// data packets ([u16 seq][u8 end][u8 n][n bytes]) into a download worker
// logged in over UDP; or a run of acknowledgements ([u16 seq]) into an
// upload worker. Each task has one master server (the discard port on
// loopback), so it stays listed while its attempt runs. No task is ever
// deleted while its code runs, and every reassembly stays within its bounds.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/module_win_data_handler.h"
#include "engine/packet.h"
#include "engine/shared_packets.h"
#include "engine/win_event_handler.h"
#include "engine/win_timer_registry.h"
#include "fuzz/fuzz_data_dir.h"
#include "platform/host_loop.h"
#include "services/imdata/im_data_service.h"
#include "services/imdata/im_data_service_task.h"
#include "services/imdata/im_data_service_task_worker.h"

CHATCORE_FUZZ_TEMP_DATA_DIR

namespace {

using namespace protocol;
using namespace protocol::imdatasv;

constexpr uint32_t kUris[] = {kUriUploadRes, kUriDownloadRes,   kUriAliveCheckRes,  kUriUdpLoginRes, kUriTcpLoginRes,
                              kUriTransmitAck, kUriTransmitData, kUriTransmitFinish, kUriLinkdListRes};
constexpr size_t kUriCount = sizeof kUris / sizeof kUris[0];

bool ByGuid(uint32_t uri) { return uri != kUriUploadRes && uri != kUriDownloadRes && uri != kUriAliveCheckRes && uri != kUriLinkdListRes; }

// Every service's links report to one bridge that outlives them all.
WinEventHandler& Bridge() {
  static WinEventHandler* bridge = new WinEventHandler;
  return *bridge;
}

struct OneTask {
  explicit OneTask(uint32_t type) {
    dispatcher.addForms(CImDataService::GetFormTable(), &service);
    // One master server (the discard port): the task stays listed while its attempt runs.
    ImDataLinkdListRes list;
    DataLinkdAddr addr;
    addr.ip = 0x0100007F;
    addr.ports = {9};
    list.addrs = {addr};
    service.OnGetDataLinkd(list);
    const std::string url = "http://h/upl/12-a.jpg";
    if (type == CImDataService::kTypeUpload) service.UploadToServer({url, "12-a.jpg", std::string(3000, 'x'), "c"}, {});
    if (type == CImDataService::kTypeDownload) service.DownloadFromServer({url, "12-a.jpg", "", "c"}, {});
    if (type == CImDataService::kTypeAlive) service.CheckAlive({url, "c"});
    id = service.taskIds().back();
  }
  std::string guid() {
    ImDataServiceTask* task = service.findTask(id);
    return task && !task->guids().empty() ? task->guids().back() : std::string();
  }
  void dispatch(uint32_t uri, const std::string& body) {
    sox::PackBuffer buffer;
    sox::Pack pk(buffer);
    pk << static_cast<uint32_t>(body.size() + 10) << uri << uint16_t{200};
    pk.push(body.data(), body.size());
    dispatcher.onRawData(pk.data(), pk.size(), nullptr);
  }
  void loginUdp() {
    const std::string g = guid();
    if (g.empty()) return;
    dispatch(kUriUdpLoginRes, sox::PacketToString(CImDataServicePacket(g, 0)));
  }

  ModuleWinDataHandler dispatcher;
  CImDataService service{&Bridge(), &dispatcher, 0};
  uint32_t id = 0;
};

void Messages(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const uint32_t uri = kUris[data[0] % kUriCount];
  OneTask upload(CImDataService::kTypeUpload);
  OneTask download(CImDataService::kTypeDownload);
  OneTask alive(CImDataService::kTypeAlive);
  OneTask* tasks[] = {&upload, &download, &alive};
  OneTask& target = *tasks[data[1] % 3];
  std::string body(reinterpret_cast<const char*>(data + 2), size - 2);
  if (ByGuid(uri)) {
    if (data[1] & 0x80) target.loginUdp();
    StringPacket guid;
    guid.text = target.guid();
    body = sox::PacketToString(guid) + body;
  }
  for (OneTask* t : tasks) t->dispatch(uri, body);
}

void DataRun(const uint8_t* data, size_t size) {
  OneTask download(CImDataService::kTypeDownload);
  download.loginUdp();
  const std::string guid = download.guid();
  for (size_t at = 0; at + 4 <= size;) {
    ImDataTransmitData packet;
    packet.guid = guid;
    packet.seq = static_cast<uint32_t>(data[at] | data[at + 1] << 8);
    const bool end = data[at + 2] & 1;
    const size_t n = data[at + 3];
    at += 4;
    const size_t take = n < size - at ? n : size - at;
    const std::string bytes(reinterpret_cast<const char*>(data + at), take);
    at += take;
    packet.innerUri = end ? kUriTransmitEnd : kUriChunk;
    if (end) {
      packet.payload = bytes.empty() ? sox::PacketToString(ImDataTransmitFinish(guid, 200)) : bytes;
    } else {
      StringPacket chunk;
      chunk.text = bytes;
      packet.payload = (data[at - take - 2] & 2) ? bytes : sox::PacketToString(chunk);
    }
    download.dispatch(kUriTransmitData, sox::PacketToString(packet));
  }
}

void AckRun(const uint8_t* data, size_t size) {
  OneTask upload(CImDataService::kTypeUpload);
  upload.loginUdp();
  const std::string guid = upload.guid();
  for (size_t at = 0; at + 2 <= size; at += 2) {
    const uint32_t seq = static_cast<uint32_t>(data[at] | data[at + 1] << 8);
    upload.dispatch(kUriTransmitAck, sox::PacketToString(CImDataServicePacket(guid, seq)));
    if (seq == 0xFFFF) {
      if (ImDataServiceTask* task = upload.service.findTask(upload.id)) {
        if (CImDataServiceTaskWorker* worker = task->worker(guid)) worker->OnTick();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static bool registry = (WinTimerRegistry::Create(), true);
  (void)registry;
  switch (data[0] % 3) {
    case 0:
      Messages(data + 1, size - 1);
      break;
    case 1:
      DataRun(data + 1, size - 1);
      break;
    default:
      AckRun(data + 1, size - 1);
      break;
  }
  // Tasks finished by a packet are deleted from the service's window.
  hostloop::Dispatch();
  return 0;
}
