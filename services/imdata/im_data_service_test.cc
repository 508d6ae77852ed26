/*
 * Tests the image data service without a network. Packet sizes and wire bytes, URL types, task id
 * parsing and file keys are checked directly. The fixture's service has no addresses, so each
 * request fails synchronously, and the test inspects the captured log lines, watcher events and
 * reporter records.
 */
#include "services/imdata/im_data_service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/request_packet.h"
#include "engine/win_timer_registry.h"
#include "services/imdata/im_data_service_task.h"
#include "services/imdata/im_data_test_fakes.h"
#include "tests/support/log_capture.h"

namespace protocol::imdatasv {
namespace {

// Lowercase hex bytes separated by spaces, so packet bytes can be compared as text.
std::string Hex(const char* data, size_t size) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    if (i) out += ' ';
    out += kHex[static_cast<unsigned char>(data[i]) >> 4];
    out += kHex[static_cast<unsigned char>(data[i]) & 0xF];
  }
  return out;
}

// Prefix that the service's log lines begin with for a given operation.
std::string Fn(const char* op) { return std::string("[CImDataService::protocol::imdatasv::CImDataService::") + op + "] "; }

// A service without addresses: every request fails at once.
class ImDataServiceTest : public ::testing::Test {
 protected:
  // The timer registry exists before any task sets timers; the reporter and watcher are attached
  // so failures get recorded.
  ImDataServiceTest() {
    WinTimerRegistry::Create();
    service.SetTroubleShot(&reporter);
    service.addWatcher(&watcher);
  }
  ~ImDataServiceTest() override { WinTimerRegistry::Destroy(); }

  LogCapture cap;
  RecordingReporter reporter;
  RecordingImageWatcher watcher;
  CImDataService service{nullptr, nullptr, 0};
};

// With the same name and protocol, the success record adds 4 bytes and the fail record 8 to the
// 37-byte base; the defaults are read through a base reference.
TEST(ImageStatsRecords, MarshalToTheirFixedSizes) {
  ImageStatsSuccessRecord success;
  success.name = "a.jpg";
  success.protocol = "UDP";
  ImageStatsFailRecord fail;
  fail.name = "a.jpg";
  fail.protocol = "UDP";
  const ImageStatsRecord& base = success;
  ImageStatsRecord plain;
  plain.name = "a.jpg";
  plain.protocol = "UDP";
  EXPECT_EQ(sox::PacketToString(plain).size(), 37u);
  EXPECT_EQ(sox::PacketToString(success).size(), 41u);
  EXPECT_EQ(sox::PacketToString(fail).size(), 45u);
  EXPECT_EQ(base.type, 255u);
  EXPECT_EQ(base.isp, 2u);
  EXPECT_EQ(base.flag, 1u);
}

TEST(ImDataPackets, TheMasterListRequestOnTheWire) {
  ImDataLinkdListReq req;
  req.isMaster = 1;
  RequestPacket packet(kUriLinkdListReq, req);
  // writeHeader fills in the header, so the dump covers the whole packet.
  packet.writeHeader();
  EXPECT_EQ(Hex(packet.data(), packet.size()), "0b 00 00 00 1e d3 00 00 c8 00 01");
}

TEST(ImDataPackets, UrlTypesAndTaskIdTexts) {
  struct UrlCase {
    const char* url;
    uint32_t type;
  };
  for (UrlCase c : {UrlCase{"http://h/upl/1.jpg", 0}, UrlCase{"http://h/sml/1.jpg", 1}, UrlCase{"http://h/snd/x", 2},
                    UrlCase{"http://h/other", 255}, UrlCase{"sml-upl", 0}, UrlCase{"", 255}}) {
    EXPECT_EQ(CImDataService::GetUrlType(c.url), c.type) << c.url;
  }
  struct IdCase {
    const char* text;
    bool ok;
    uint32_t id;
  };
  // Only plain decimal within uint32 range parses: overflow, empty text, trailing letters, a sign
  // and leading space all fail, and the id is compared only on success.
  for (IdCase c : {IdCase{"42", true, 42}, IdCase{"4294967295", true, 4294967295u}, IdCase{"2147483648", true, 2147483648u},
                   IdCase{"4294967296", false, 0}, IdCase{"", false, 0}, IdCase{"12abc", false, 0},
                   IdCase{"-1", false, 0}, IdCase{" 7", false, 0}, IdCase{"99999999999", false, 0}}) {
    uint32_t id = 0;
    EXPECT_EQ(CImDataService::ParseTaskId(c.text, id), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(id, c.id) << c.text;
    }
  }
  EXPECT_EQ(CImDataService::FileKey("http://h/upl/a.jpg"), "a.jpg");
  EXPECT_EQ(CImDataService::FileKey("a.jpg"), "a.jpg");
}

// A failed upload must reach the watcher once with its context, reach the reporter as one UDP fail
// with 504 (the task's no-answer code), remove its task, and leave the cookie out of every log
// line.
TEST_F(ImDataServiceTest, NoAddressFailsAtOnceAndTheTaskGoesWithItsRequest) {
  service.Init(7, 1, "secret-cookie", 0);
  service.UploadToServer({"http://h/upl/a.jpg", "a.jpg", "bytes", "ctx"}, {});
  ASSERT_EQ(watcher.events.size(), 1u);
  EXPECT_TRUE(watcher.events[0].flag);
  EXPECT_EQ(watcher.events[0].context, "ctx");
  EXPECT_EQ(service.taskCount(), 0u);
  ASSERT_EQ(reporter.fails.size(), 1u);
  EXPECT_EQ(reporter.fails[0].errcode1, 504u);
  EXPECT_EQ(reporter.fails[0].protocol, "UDP");
  EXPECT_TRUE(cap.has(2, "[ImDataServiceTask::protocol::imdatasv::ImDataServiceTask::Start] No datalinkd address is got!"));
  // A task without addresses asked for both lists; nothing could be sent.
  EXPECT_TRUE(cap.has(1, Fn("GetMasterDataLinkd") + "Get Master Datalinkd"));
  EXPECT_TRUE(cap.has(1, Fn("GetSlaveDataLinkd") + "Get Slave Datalinkd"));
  EXPECT_TRUE(cap.has(1, Fn("RemoveOutDateTask") + "Remove 1 task out of date"));
  EXPECT_EQ(cap.countContaining("secret-cookie"), 0u);
}

// In a master list, entries with neither ip nor ip2 are dropped, an entry with only ip2 is keyed
// by it, and a repeated ip replaces the earlier ports, while the logged count is of raw entries.
// Only the first slave list after a request is taken; the second is logged and ignored.
TEST_F(ImDataServiceTest, AddressListsSkipEmptyEntriesAndTakeOneSlaveListPerRequest) {
  ImDataLinkdListRes list;
  list.isMaster = 1;
  DataLinkdAddr a;
  a.ip = 0x0100007F;
  a.ports = {1, 2};
  DataLinkdAddr b;
  b.ip2 = 0x0200007F;
  b.ports = {3};
  DataLinkdAddr none;
  none.ports = {4};
  DataLinkdAddr again = a;
  again.ports = {5};
  list.addrs = {a, b, none, again};
  service.OnGetDataLinkd(list);
  EXPECT_EQ(service.masterMap(), (DataLinkdAddrMap{{0x0100007F, {5}}, {0x0200007F, {3}}}));
  EXPECT_TRUE(cap.has(1, Fn("OnGetDataLinkd") + "Get Master DataLinkd counts(4)"));

  list.isMaster = 0;
  list.addrs = {b};
  service.GetSlaveDataLinkd();
  service.OnGetDataLinkd(list);
  list.addrs = {a};
  service.OnGetDataLinkd(list);
  EXPECT_EQ(service.slaveMap(), (DataLinkdAddrMap{{0x0200007F, {3}}}));
  EXPECT_TRUE(cap.has(1, Fn("OnGetDataLinkd") + "have got slave datalinkd yet"));
  // A master list is always taken.
  list.isMaster = 1;
  service.OnGetDataLinkd(list);
  EXPECT_EQ(service.masterMap(), (DataLinkdAddrMap{{0x0100007F, {1, 2}}}));
}

// A 70000-byte URL cannot fit a 16-bit length, so Start logs at level 3 and the task fails at
// once; a dispatcher with an empty map selects nothing and logs its CheckAddr line.
TEST_F(ImDataServiceTest, AnUnpackableUrlFailsWithALineAndAnEmptyMapSelectsNothing) {
  service.UploadToServer({std::string(70000, 'u'), "f", "x", "big"}, {});
  ASSERT_EQ(watcher.events.size(), 1u);
  EXPECT_TRUE(watcher.events[0].flag);
  EXPECT_EQ(watcher.events[0].context, "big");
  EXPECT_TRUE(cap.has(3, "[ImDataServiceTask::protocol::imdatasv::ImDataServiceTask::Start] Request cannot be packed!"));
  EXPECT_EQ(service.taskCount(), 0u);
  ImDataDispatcher dispatcher(true, nullptr, &service);
  EXPECT_FALSE(dispatcher.RandomSelectAddr());
  EXPECT_TRUE(cap.has(2, "[ImDataDispatcher::protocol::imdatasv::ImDataDispatcher::CheckAddr] No master address (IP=0, PortSize=0)"));
}

}  // namespace
}  // namespace protocol::imdatasv
