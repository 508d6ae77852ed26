// The chat-image data service over loopback against the test data link
// server. The first tests drive one service directly (the manual clock moves
// the long timers; packets the test plays as the server are handed to the
// service's handlers); the last ones run two users: A is the module object as
// init assembles it, logged in through the load balancer with a UDP link; B
// is a plain TCP client of the link server with a data service of his own.

#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "buddies/buddies_test_support.h"
#include "engine/module_win_data_handler.h"
#include "login/forward_packets.h"
#include "engine/request_packet.h"
#include "engine/win_event_handler.h"
#include "engine/win_timer_registry.h"
#include "login/request_sender.h"
#include "module/im_module_imp.h"
#include "services/imdata/im_data_service.h"
#include "services/imdata/im_data_service_task.h"
#include "services/imdata/im_data_service_task_worker.h"
#include "services/imdata/im_data_test_fakes.h"
#include "engine/shared_packets.h"
#include "tests/support/lbs_env.h"
#include "tests/support/log_capture.h"
#include "tests/support/login_rig.h"
#include "tests/support/peer_client.h"
#include "testserver/data_link_server.h"
#include "testserver/front_server.h"
#include "testserver/im_wire.h"
#include "testserver/lbs_server.h"
#include "testserver/udp_link_server.h"
#include "testserver/wire.h"
#include "tests/support/strand_settle.h"
#include "tests/support/wait.h"

namespace {

using protocol::imdatasv::CImDataService;
using protocol::imdatasv::CImDataServicePacket;
using protocol::imdatasv::CImDataServiceTaskWorker;
using protocol::imdatasv::ImDataServiceTask;
using protocol::imdatasv::ImDataTransmitData;
using protocol::imdatasv::ImDataTransmitFinish;
using protocol::imdatasv::RecordingImageWatcher;
using protocol::imdatasv::RecordingReporter;

// A is the uid the single service and the module log in with; B is the peer that downloads what A
// uploads in the two-user tests.
constexpr uint32_t kUserA = 100001;
constexpr uint32_t kUserB = 100002;

// Lossy transfers take a few resend rounds.
bool Until(const std::function<bool()>& pred) { return testwait::Until(pred); }

// Seeded, so each test sends the same bytes on every run; each generator output is truncated to
// one char.
std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen());
  return out;
}

// Marshals the bytes as a StringPacket, the form a download chunk is read in; a payload that is
// not marshalled this way does not read, as the corrupt-chunk test shows.
std::string Chunk(const std::string& bytes) {
  protocol::StringPacket p;
  p.text = bytes;
  return sox::PacketToString(p);
}

// The sequence numbers of the transfer packets that reached the server.
std::vector<uint32_t> DataSeqs(testserver::Script& script, uint32_t uri) {
  // Arrivals are kept in the order they reached the server, so resends and duplicate
  // acknowledgements appear as repeated numbers. After the header, a leading string is skipped,
  // and for 5217 one more u32 comes before the sequence number.
  std::vector<uint32_t> seqs;
  for (const testserver::Arrival& a : script.arrivals()) {
    if (a.uri != uri) continue;
    testserver::WireReader r(std::string_view(a.bytes).substr(testserver::kHeaderBytes));
    r.varstr();
    if (uri == 5217) r.u32();
    seqs.push_back(r.u32());
  }
  return seqs;
}

// Stands in for the front link: each request's uri is kept and reported as sent, so tests can
// count what the service asked for, such as 54046 in the silent-server test.
class RecordingSender final : public protocol::IRequestSender {
 public:
  bool send(protocol::RequestPacket& packet) override {
    uris.push_back(packet.uri());
    return true;
  }
  std::vector<uint32_t> uris;
};

// One service against the data link server; the test plays the address lists.
class DataServiceRig : public ::testing::Test {
 protected:
  // The manual clock is set before the timer registry is created, so the long timers move only
  // when a test advances the clock. The UDP link sender sends nothing and only counts slave-list
  // asks. Init comes last, once link, reporter and watcher are in place; its cookie is later
  // checked never to reach the log.
  explicit DataServiceRig(bool manualClock = true) {
    if (manualClock) hostloop::UseManualClock();
    protocol::WinTimerRegistry::Create();
    service = std::make_unique<CImDataService>(&bridge, &dispatcher, 0);
    dispatcher.addForms(CImDataService::GetFormTable(), service.get());
    service->link().set(&front);
    service->SetUdpLinkSender([this](uint32_t, const sox::Marshallable&) {
      ++slaveAsks;
      return true;
    });
    service->SetTroubleShot(&reporter);
    service->addWatcher(&watcher);
    service->Init(kUserA, 1, "the-cookie", 0);
  }
  // The service goes before the timer registry it registers its timers in, and the real clock is
  // restored for the tests that follow.
  ~DataServiceRig() override {
    service.reset();
    protocol::WinTimerRegistry::Destroy();
    hostloop::UseRealClock();
  }

  // Hands the service the server's list bodies, as if they had come from the front link:
  // listBody(1) for the master list, listBody(0) for the slave one. A body that does not parse
  // stops the calling test through the ASSERT.
  void GiveLists(bool master = true, bool slave = true) {
    protocol::imdatasv::ImDataLinkdListRes list;
    if (master) {
      ASSERT_TRUE(sox::StringToPacket(server.listBody(1), list));
      service->OnGetDataLinkd(list);
    }
    if (slave) {
      ASSERT_TRUE(sox::StringToPacket(server.listBody(0), list));
      service->OnGetDataLinkd(list);
    }
  }
  // The newest task is the last id, so each helper below acts on the task created just before.
  uint32_t LastId() const { return service->taskIds().back(); }
  ImDataServiceTask& Task(uint32_t id) { return *service->findTask(id); }
  // A task may hold several guids, one per attempt; the newest belongs to the worker now running.
  std::string Guid(uint32_t id) { return Task(id).guids().back(); }
  CImDataServiceTaskWorker& Worker(uint32_t id) { return *Task(id).worker(Guid(id)); }
  // Answers the task's UDP login as the server would: only once the login has
  // arrived. Until then the link may still be connecting, holding what is
  // sent on it; a task that ends before the link is up would close it with
  // the acknowledgements and finishes still unsent.
  void LoginUdp(uint32_t id) {
    const std::string guid = Guid(id);
    ASSERT_TRUE(Until([&] { return UdpLoginArrived(guid); })) << guid;
    // The login answer carries sequence number 0 and is handed to the same handler a server packet
    // would reach.
    CImDataServicePacket res(guid, 0);
    service->OnUdpDataLinkdLoginRes(res, nullptr);
  }
  // Plays the server acknowledging one upload chunk of the worker with this guid.
  void Ack(const std::string& guid, uint32_t seq) {
    CImDataServicePacket ack(guid, seq);
    service->OnUdpTransmitDataAck(ack, nullptr);
  }
  // Plays the server sending one download packet; in these tests 4961 carries an image chunk and
  // 5729 carries the finish marker.
  void Data(const std::string& guid, uint32_t seq, uint32_t inner, const std::string& payload) {
    ImDataTransmitData data;
    data.guid = guid;
    data.seq = seq;
    data.innerUri = inner;
    data.payload = payload;
    service->OnUdpTransmitData(data, nullptr);
  }
  // The marshalled finish is the payload of the last download packet; 200 is the default result,
  // the one the success cases use.
  std::string End(const std::string& guid, uint16_t res = 200) {
    return sox::PacketToString(ImDataTransmitFinish(guid, res));
  }
  size_t Arrived(uint32_t uri) { return server.script().count(uri); }
  // The server's record of a UDP login with uri 3425 holds one byte after the header, then the
  // guid; the worker's guid being found there is what LoginUdp waits for.
  bool UdpLoginArrived(const std::string& guid) {
    for (const testserver::Arrival& a : server.script().arrivals()) {
      if (a.uri != 3425 || !a.udp) continue;
      testserver::WireReader r(std::string_view(a.bytes).substr(testserver::kHeaderBytes));
      r.u8();
      if (r.varstr() == guid) return true;
    }
    return false;
  }

  // Declared first, so it is built before and destroyed after everything that may log.
  LogCapture cap;
  testserver::DataLinkServer server;
  protocol::WinEventHandler bridge;
  protocol::ModuleWinDataHandler dispatcher;
  RecordingSender front;
  int slaveAsks = 0;
  RecordingReporter reporter;
  RecordingImageWatcher watcher;
  // The service keeps the addresses of the members above, which are declared before it and so
  // outlive it; the destructor resets it first anyway.
  std::unique_ptr<CImDataService> service;
};

// The server is silent: it accepts links but never answers on its own, so each packet a worker
// gets is one the test hands it. The lists are given up front, so tasks start connecting at once.
class DataServiceWorkerTest : public DataServiceRig {
 protected:
  DataServiceWorkerTest() {
    server.setSilent(true);
    GiveLists();
  }
};

// 10240 bytes make ten 1024-byte chunks plus the marker, more than the window lets out at first.
// The trace: one chunk (seq 0) goes out with window 1024; ack 0 gives 3072 and chunks 1 to 3; ack
// 1 gives 4437 and chunks 4 to 6. Acks 4 and 5 arrive before 2 and 3, so no new chunk goes out and
// chunk 2 is resent. Nine arrivals are 0 to 6 once each plus chunk 2 twice more.
TEST_F(DataServiceWorkerTest, TheWindowOpensByTheAcknowledgedBytes) {
  service->UploadToServer({"http://h/upl/10240-w.jpg", "10240-w.jpg", RandomBytes(10240, 1), "w"}, {});
  const uint32_t id = LastId();
  const std::string guid = Guid(id);
  LoginUdp(id);
  CImDataServiceTaskWorker& w = Worker(id);
  EXPECT_TRUE(w.overUdp());
  EXPECT_EQ(w.seq(), 1u);
  EXPECT_EQ(w.window(), 1024u);
  EXPECT_TRUE(Task(id).hasWorkerTimer(guid));
  Ack(guid, 0);
  EXPECT_EQ(w.window(), 3072u);
  EXPECT_EQ(w.seq(), 4u);
  Ack(guid, 1);
  EXPECT_EQ(w.window(), 4437u);
  EXPECT_EQ(w.seq(), 7u);
  // A duplicate acknowledgement changes nothing.
  Ack(guid, 1);
  EXPECT_EQ(w.window(), 4437u);
  // Out of order: no new chunk; the lowest outstanding one (2) goes again.
  Ack(guid, 4);
  Ack(guid, 5);
  EXPECT_EQ(w.seq(), 7u);
  EXPECT_EQ(w.gapCount(), 1u);
  ASSERT_TRUE(Until([&] { return Arrived(5217) >= 9; }));
  const std::vector<uint32_t> seqs = DataSeqs(server.script(), 5217);
  EXPECT_EQ(std::set<uint32_t>(seqs.begin(), seqs.end()), (std::set<uint32_t>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(std::count(seqs.begin(), seqs.end(), 2u), 3);
}

// 2048 bytes are two whole chunks, so no partial chunk follows and the marker takes seq 2; once 0
// is acknowledged, chunk 1 and the marker are left outstanding and nothing remains to send. An
// empty image is the marker alone, at seq 0.
TEST_F(DataServiceWorkerTest, AnImageOfWholeChunksEndsWithTheMarkerAndAnEmptyOneIsTheMarkerAlone) {
  service->UploadToServer({"http://h/upl/2048-k.jpg", "2048-k.jpg", RandomBytes(2048, 2), "k"}, {});
  const uint32_t id = LastId();
  LoginUdp(id);
  Ack(Guid(id), 0);
  CImDataServiceTaskWorker& w = Worker(id);
  ASSERT_EQ(w.chunks().size(), 2u);
  EXPECT_EQ(w.chunks().at(1).innerUri, 4961u);
  EXPECT_EQ(w.chunks().at(2).innerUri, 5729u);
  EXPECT_FALSE(w.SendNextChunk());

  service->UploadToServer({"http://h/upl/0-e.jpg", "0-e.jpg", "", "e"}, {});
  const uint32_t empty = LastId();
  LoginUdp(empty);
  ASSERT_EQ(Worker(empty).chunks().size(), 1u);
  EXPECT_EQ(Worker(empty).chunks().at(0).innerUri, 5729u);
}

// Chunks 0, 2, 1 arrive out of order and are joined by sequence number into "abcdef"; nothing
// reaches the watcher until the marker at seq 3 arrives. Every packet is acknowledged in arrival
// order, and the success report counts the six image bytes with action 0.
TEST_F(DataServiceWorkerTest, ADownloadPutsPacketsBackInOrderAcksEachAndFinishesTwice) {
  service->DownloadFromServer({"http://h/upl/d.jpg", "d.jpg", "", "d"}, {});
  const uint32_t id = LastId();
  const std::string guid = Guid(id);
  LoginUdp(id);
  Data(guid, 0, 4961, Chunk("ab"));
  Data(guid, 2, 4961, Chunk("ef"));
  Data(guid, 1, 4961, Chunk("cd"));
  EXPECT_TRUE(watcher.events.empty());
  Data(guid, 3, 5729, End(guid));
  ASSERT_EQ(watcher.events.size(), 1u);
  EXPECT_FALSE(watcher.events[0].flag);
  EXPECT_EQ(watcher.events[0].data, "abcdef");
  EXPECT_EQ(watcher.events[0].context, "d");
  ASSERT_TRUE(Until([&] { return Arrived(5473) == 4 && Arrived(5985) == 2 && Arrived(4705) == 2; }));
  EXPECT_EQ(DataSeqs(server.script(), 5473), (std::vector<uint32_t>{0, 2, 1, 3}));
  ASSERT_EQ(reporter.successes.size(), 1u);
  EXPECT_EQ(reporter.successes[0].size, 6u);
  EXPECT_EQ(reporter.successes[0].action, 0u);
}

// A packet that does not read still counts and is acknowledged, but it marks the worker corrupt,
// so the finish fails the task with empty data. A repeat of seq 0 falls below the next expected
// number, 1, and is only acknowledged. Seq 4098 lies beyond the reassembly bound and is neither
// kept nor acknowledged, so acknowledgements 0, 0, 1 arrive.
TEST_F(DataServiceWorkerTest, ReassemblyIsBoundedAndACorruptChunkFailsTheDownload) {
  service->DownloadFromServer({"http://h/upl/c.jpg", "c.jpg", "", "c"}, {});
  const uint32_t id = LastId();
  const std::string guid = Guid(id);
  LoginUdp(id);
  Data(guid, 0, 4961, "\x05");   // does not read: corrupt, still acked
  Data(guid, 0, 4961, Chunk("x"));  // below the expected number: acked only
  Data(guid, 1 + 4097, 4961, Chunk("y"));  // too far ahead: dropped unacked
  EXPECT_EQ(Worker(id).chunks().size(), 0u);
  EXPECT_TRUE(Worker(id).corrupt());
  Data(guid, 1, 5729, End(guid));
  ASSERT_EQ(watcher.events.size(), 1u);
  EXPECT_TRUE(watcher.events[0].flag);
  EXPECT_EQ(watcher.events[0].data, "");
  ASSERT_TRUE(Until([&] { return Arrived(5473) == 3; }));
  EXPECT_EQ(DataSeqs(server.script(), 5473), (std::vector<uint32_t>{0, 0, 1}));

  // An image beyond the bound fails its task.
  service->DownloadFromServer({"http://h/upl/big.jpg", "big.jpg", "", "big"}, {});
  const uint32_t big = LastId();
  const std::string bigGuid = Guid(big);
  LoginUdp(big);
  const std::string chunk = Chunk(std::string(1024, 'z'));
  // This many 1024-byte chunks fill the bound exactly and are accepted; the chunk after them fails
  // the task.
  const uint32_t chunks = CImDataServiceTaskWorker::kMaxImageBytes / 1024;
  for (uint32_t seq = 0; seq < chunks; ++seq) Data(bigGuid, seq, 4961, chunk);
  EXPECT_EQ(watcher.events.size(), 1u);
  Data(bigGuid, chunks, 4961, chunk);
  ASSERT_EQ(watcher.events.size(), 2u);
  EXPECT_TRUE(watcher.events[1].flag);
  EXPECT_EQ(watcher.events[1].context, "big");
}

// Each packet here goes to a task of the other direction: an acknowledgement for the download,
// data for the upload, and a finish through the other handler for the download. Each one is logged
// and dropped, and both tasks stay.
TEST_F(DataServiceWorkerTest, PacketsOfTheWrongKindAreDropped) {
  service->DownloadFromServer({"http://h/upl/k.jpg", "k.jpg", "", "k"}, {});
  const uint32_t down = LastId();
  service->UploadToServer({"http://h/upl/u.jpg", "u.jpg", "abc", "u"}, {});
  const uint32_t up = LastId();
  LoginUdp(down);
  LoginUdp(up);
  Ack(Guid(down), 0);
  Data(Guid(up), 0, 4961, Chunk("q"));
  ImDataTransmitFinish finish(Guid(down), 200);
  service->OnTransmitFinishRes(finish, nullptr);
  EXPECT_TRUE(watcher.events.empty());
  EXPECT_NE(service->findTask(down), nullptr);
  EXPECT_NE(service->findTask(up), nullptr);
  EXPECT_TRUE(cap.has(2, "[ImDataServiceTask::protocol::imdatasv::ImDataServiceTask::OnTransmitAck] Ack for no UDP upload, guid(" +
                             Guid(down) + ")"));
  EXPECT_TRUE(cap.has(2, "[ImDataServiceTask::protocol::imdatasv::ImDataServiceTask::OnTransmitData] Data for no UDP download, guid(" +
                             Guid(up) + ")"));
  // The upload's own finish ends it.
  ImDataTransmitFinish own(Guid(up), 200);
  service->OnTransmitFinishRes(own, nullptr);
  ASSERT_EQ(watcher.events.size(), 1u);
  EXPECT_FALSE(watcher.events[0].flag);
  EXPECT_EQ(service->findTask(up), nullptr);
}

// The server accepts each attempt and never answers. Nothing fails at 241999 ms; the task gives up
// in the next millisecond. By then five attempts have been made, alternating master and slave and
// starting with master. The failure is reported as 504 with action 1, the upload action.
TEST_F(DataServiceWorkerTest, ASilentServerFailsTheTaskAt242SecondsAfterFiveAttempts) {
  service->UploadToServer({"http://h/upl/5-s.jpg", "5-s.jpg", "abcde", "s"}, {});
  const uint32_t id = LastId();
  ASSERT_TRUE(Until([&] { return server.script().accepts() >= 1; }));
  strandtest::AdvanceSettled(241999);
  EXPECT_TRUE(watcher.events.empty());
  // Closed attempts ask for their role's list too; the give-up asks for both.
  front.uris.clear();
  slaveAsks = 0;
  strandtest::AdvanceSettled(1);
  ASSERT_EQ(watcher.events.size(), 1u);
  EXPECT_TRUE(watcher.events[0].flag);
  EXPECT_EQ(watcher.events[0].context, "s");
  std::vector<std::string> roles;
  for (const LogCapture::Line& l : cap.lines()) {
    if (l.text.find("Try to login, master channel") != std::string::npos) roles.push_back("master");
    if (l.text.find("Try to login, slave channel") != std::string::npos) roles.push_back("slave");
  }
  EXPECT_EQ(roles, (std::vector<std::string>{"master", "slave", "master", "slave", "master"}));
  EXPECT_EQ(std::count(front.uris.begin(), front.uris.end(), 54046u), 1);
  EXPECT_EQ(slaveAsks, 2);
  ASSERT_FALSE(reporter.fails.empty());
  EXPECT_EQ(reporter.fails.back().errcode1, 504u);
  EXPECT_EQ(reporter.fails.back().action, 1u);

  // The workers went with their timers: a packet for one finds none.
  const std::vector<std::string> guids = Task(id).guids();
  EXPECT_EQ(Task(id).workerCount(), 0u);
  Ack(guids.front(), 0);
  EXPECT_TRUE(cap.has(1, "[ImDataServiceTask::protocol::imdatasv::ImDataServiceTask::OnTransmitAck] No this guid(" +
                             guids.front() + ")"));
  // The next request removes the task; its guids leave the table.
  service->CheckAlive({"http://h/upl/other.jpg", "x"});
  EXPECT_EQ(service->findTask(id), nullptr);
  Ack(guids.front(), 0);
  EXPECT_TRUE(cap.has(3, "[CImDataService::protocol::imdatasv::CImDataService::OnUdpTransmitDataAck] Task not found!"));
  EXPECT_EQ(cap.countContaining("the-cookie"), 0u);
}

// A 404 download answer is dropped while the task is at most 122000 ms old; one millisecond later
// the same answer fails and removes the task and is reported as 404.
TEST_F(DataServiceWorkerTest, ANotFoundAnswerIsIgnoredUntil122SecondsAfterTheRequest) {
  service->DownloadFromServer({"http://h/upl/n.jpg", "n.jpg", "", "n"}, {});
  const uint32_t id = LastId();
  protocol::imdatasv::ImDataDownloadRes res;
  res.url = "http://h/upl/n.jpg";
  res.resCode = 404;
  res.taskId = std::to_string(id);
  strandtest::AdvanceSettled(122000);
  service->OnDownloadRes(res, nullptr);
  EXPECT_TRUE(watcher.events.empty());
  EXPECT_NE(service->findTask(id), nullptr);
  strandtest::AdvanceSettled(1);
  service->OnDownloadRes(res, nullptr);
  ASSERT_EQ(watcher.events.size(), 1u);
  EXPECT_TRUE(watcher.events[0].flag);
  EXPECT_EQ(service->findTask(id), nullptr);
  ASSERT_FALSE(reporter.fails.empty());
  EXPECT_EQ(reporter.fails.back().errcode1, 404u);
}

// Both uploads use the same url, so the answer's task id, not its url, picks the task: only the
// second ends. The ended task waits in the pending deletes until the host loop dispatches its next
// message.
TEST_F(DataServiceWorkerTest, AnAnswerEndsItsTaskAtOnceAndTheTaskIsDeletedFromTheNextMessage) {
  service->UploadToServer({"http://h/upl/same.jpg", "same.jpg", "x", "first"}, {});
  const uint32_t a = LastId();
  service->UploadToServer({"http://h/upl/same.jpg", "same.jpg", "y", "second"}, {});
  const uint32_t b = LastId();
  protocol::imdatasv::ImDataUploadRes res;
  res.url = "http://h/upl/same.jpg";
  res.resCode = 200;
  res.taskId = std::to_string(b);
  service->OnUploadRes(res, nullptr);
  ASSERT_EQ(watcher.events.size(), 1u);
  EXPECT_EQ(watcher.events[0].context, "second");
  EXPECT_EQ(service->findTask(b), nullptr);
  EXPECT_NE(service->findTask(a), nullptr);
  EXPECT_EQ(service->pendingDeletes(), 1u);
  hostloop::Dispatch();
  EXPECT_EQ(service->pendingDeletes(), 0u);
}

// The reported size is the number before '-' in the file name: 12345 from "12345-abc", 0 when
// there is none, and 4294967295 when the number does not fit 32 bits. A failure code goes to
// errcode1 for carrier 1, to errcode2 for carrier 2 and to neither for carrier 3; the reported
// carrier code is one less than the carrier.
TEST_F(DataServiceWorkerTest, UploadAnswersGiveSizesFromTheNameAndErrorsByCarrier) {
  struct Case {
    uint32_t isp;
    const char* url;
    uint16_t res;
    uint32_t size;
    uint32_t errcode1;
    uint32_t errcode2;
    uint32_t ispCode;
  };
  for (Case c : {Case{1, "http://h/upl/12345-abc.jpg", 200, 12345, 0, 0, 0},
                 Case{2, "http://h/upl/abc.jpg", 200, 0, 0, 0, 1},
                 Case{1, "http://h/upl/99999999999-x.jpg", 200, 4294967295u, 0, 0, 0},
                 Case{1, "http://h/upl/12-a.jpg", 500, 12, 500, 0, 0},
                 Case{2, "http://h/upl/12-a.jpg", 500, 12, 0, 500, 1},
                 Case{3, "http://h/upl/12-a.jpg", 500, 12, 0, 0, 2}}) {
    reporter.fails.clear();
    reporter.successes.clear();
    // Init runs again for each case to change the carrier; the empty cookie does not stop the
    // tasks here.
    service->Init(kUserA, c.isp, "", 0);
    const std::string name = CImDataService::FileKey(c.url);
    service->UploadToServer({c.url, name, "bytes", "ctx"}, {});
    const uint32_t id = LastId();
    protocol::imdatasv::ImDataUploadRes res;
    res.url = c.url;
    res.resCode = c.res;
    res.taskId = std::to_string(id);
    service->OnUploadRes(res, nullptr);
    if (c.res == 200) {
      ASSERT_EQ(reporter.successes.size(), 1u) << c.url;
      EXPECT_EQ(reporter.successes[0].size, c.size);
      EXPECT_EQ(reporter.successes[0].name, name);
      EXPECT_EQ(reporter.successes[0].action, 1u);
      EXPECT_EQ(reporter.successes[0].type, 0u);
      EXPECT_EQ(reporter.successes[0].isp, c.ispCode);
      EXPECT_EQ(reporter.successes[0].protocol, "UDP");
    } else {
      ASSERT_EQ(reporter.fails.size(), 1u) << c.url;
      EXPECT_EQ(reporter.fails[0].errcode1, c.errcode1) << c.isp;
      EXPECT_EQ(reporter.fails[0].errcode2, c.errcode2) << c.isp;
      EXPECT_EQ(reporter.fails[0].isp, c.ispCode);
    }
    EXPECT_EQ(watcher.events.back().flag, c.res != 200);
    EXPECT_EQ(service->findTask(id), nullptr);
  }
}

// MakeRequest builds the request a resend would carry; the body is read after skipping the first
// 10 bytes of the packet. The task id goes as decimal text: in s4 of an upload and in s2 of a
// download.
TEST_F(DataServiceWorkerTest, ReSentRequestsCarryTheTaskIdText) {
  service->UploadToServer({"http://h/upl/a.jpg", "a.jpg", "bytes", "up"}, {});
  const uint32_t id = LastId();
  protocol::RequestPacket packet;
  ASSERT_TRUE(Task(id).MakeRequest(packet));
  protocol::imdatasv::ImDataUploadReq req;
  ASSERT_TRUE(sox::StringToPacket(std::string_view(packet.data() + 10, packet.bodySize()), req));
  EXPECT_EQ(req.s4, std::to_string(id));
  EXPECT_EQ(req.data, "bytes");
  EXPECT_EQ(req.cookie, "the-cookie");
  EXPECT_EQ(req.uid, kUserA);

  service->DownloadFromServer({"http://h/upl/d.jpg", "d.jpg", "", "down"}, {});
  const uint32_t down = LastId();
  protocol::RequestPacket again;
  ASSERT_TRUE(Task(down).MakeRequest(again));
  protocol::imdatasv::ImDataDownloadReq dreq;
  ASSERT_TRUE(sox::StringToPacket(std::string_view(again.data() + 10, again.bodySize()), dreq));
  EXPECT_EQ(dreq.s2, std::to_string(down));
}

// A retry timer armed again on every close: one tick, never two.
TEST_F(DataServiceWorkerTest, RepeatedClosesKeepOneRetryTimer) {
  service->DownloadFromServer({"http://h/upl/r.jpg", "r.jpg", "", "r"}, {});
  protocol::imdatasv::ImDataDispatcher& d = Task(LastId()).dispatcher(true);
  // Five closes give two immediate retries and leave one retry timer, so advancing 1500 ms adds
  // exactly one more retry.
  for (int i = 0; i < 5; ++i) d.onClosed(nullptr);
  EXPECT_EQ(d.retryCount(), 2u);
  EXPECT_EQ(cap.countContaining("Immediately retry"), 2u);
  strandtest::AdvanceSettled(1500);
  EXPECT_EQ(d.retryCount(), 3u);
  EXPECT_EQ(cap.countContaining("Ontimer retry"), 1u);
}

// B: a plain TCP client of the link server with a data service of his own.
class DataPeer final : public protocol::IRequestSender {
 public:
  // Connects and logs in as this uid on the front server, then wires a data service to send
  // through this object, so B's requests travel over the same socket.
  DataPeer(uint16_t port, uint32_t uid) : socket_(io_) {
    socket_.connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    asio::write(socket_, asio::buffer(logintest::WrappedLoginPacket(uid)));
    dispatcher.addForms(CImDataService::GetFormTable(), &service);
    service.link().set(this);
    service.addWatcher(&watcher);
    service.Init(uid, 1, "token", 0);
  }
  // The watcher is a member declared after the service, so it is destroyed first; it is removed
  // from the service here, before that happens.
  ~DataPeer() override { service.removeWatcher(&watcher); }

  // Writes the header into the packet's own buffer, then sends the whole packet with a blocking
  // write.
  bool send(protocol::RequestPacket& packet) override {
    packet.writeHeader();
    asio::write(socket_, asio::buffer(packet.data(), packet.size()));
    return true;
  }
  // Reads only what is already available, so a poll never waits on the socket. Each complete
  // packet is dispatched and then erased from the buffer; an incomplete one stays until a later
  // poll brings the rest.
  void poll() {
    char chunk[4096];
    while (socket_.available() > 0) buffer_.append(chunk, socket_.read_some(asio::buffer(chunk)));
    while (std::optional<testserver::PacketView> view = testserver::ReadPacket(buffer_)) {
      if (view->length < testserver::kHeaderBytes || buffer_.size() < view->length) break;
      dispatcher.onRawData(buffer_.data(), view->length, nullptr);
      buffer_.erase(0, view->length);
    }
  }

  // The bridge and the dispatcher are declared before the service, which is built with their
  // addresses.
  protocol::WinEventHandler bridge;
  protocol::ModuleWinDataHandler dispatcher;
  CImDataService service{&bridge, &dispatcher, 0};
  RecordingImageWatcher watcher;

 private:
  // The io_context comes before the socket, which is constructed from it.
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  std::string buffer_;
};

class DataServiceLoopbackTest : public ::testing::Test {
 protected:
  // The load balancer lists the front server and the UDP link server, and the data link server's
  // lists point to them; the environment is set before init so the module finds the load balancer.
  DataServiceLoopbackTest() {
    lbs.setServers({{"127.0.0.1", 1, {front.port()}}, {"127.0.0.1", 2, {udpLink.port()}}});
    dataLink.serveLists(&front, &udpLink);
    SetLbsLoopbackEnv(lbs);
    module = std::make_unique<protocol::ImModuleImp>();
    module->setProtocolMgr(&host);
    module->init();
  }
  ~DataServiceLoopbackTest() override {
    // A belongs to the module, so its watcher is removed and B goes before the module is
    // destroyed.
    if (a) a->removeWatcher(&watcherA);
    b.reset();
    module.reset();
  }

  void SetUp() override {
    // A is the data service the module built in init; the user's own uid is set before the login
    // starts.
    a = static_cast<CImDataService*>(module->getDataService());
    ASSERT_NE(a, nullptr);
    a->addWatcher(&watcherA);
    protocol::OwnUidMsg own;
    own.uid = kUserA;
    own.flag = 1;
    module->handleMessage(&own);
    module->getImLogin()->login(kUserA, "token", "key", "account", 1, nullptr);
    module->getImLogin()->login2();
    // The login asks for both lists: the master one over the front link, the
    // slave one once a UDP link is up (asked again here for that).
    ASSERT_TRUE(Until([&] { return !a->masterMap().empty() && udpLink.onlineSessionOf(kUserA).has_value(); }));
    a->GetSlaveDataLinkd();
    ASSERT_TRUE(Until([&] { return !a->slaveMap().empty(); }));
    b = std::make_unique<DataPeer>(front.port(), kUserB);
    b->service.GetMasterDataLinkd();
    ASSERT_TRUE(Both([&] { return !b->service.masterMap().empty(); }));
  }

  // B's socket is read only in poll, so each wait step polls it before checking the condition.
  bool Both(const std::function<bool()>& pred) {
    return Until([&] {
      b->poll();
      return pred();
    });
  }

  // A uploads, then B downloads the same url; true when both succeeded with the bytes.
  void MoveImage(const std::string& url, const std::string& bytes) {
    // The image the server stores under the file key must equal A's bytes before B downloads it,
    // so B's download reads what A put there.
    const std::string file = CImDataService::FileKey(url);
    a->UploadToServer({url, file, bytes, "up"}, {});
    ASSERT_TRUE(Until([&] { return !watcherA.events.empty(); }));
    EXPECT_FALSE(watcherA.events[0].flag);
    EXPECT_EQ(watcherA.events[0].context, "up");
    EXPECT_EQ(dataLink.image(file), bytes);
    b->service.DownloadFromServer({url, file, "", "down"}, {});
    ASSERT_TRUE(Both([&] { return !b->watcher.events.empty(); }));
    EXPECT_FALSE(b->watcher.events[0].flag);
    EXPECT_EQ(b->watcher.events[0].context, "down");
    EXPECT_TRUE(b->watcher.events[0].data == bytes);
  }

  LogCapture cap;
  testserver::FrontServer front;
  testserver::UdpLinkServer udpLink;
  testserver::LbsServer lbs;
  testserver::DataLinkServer dataLink;
  logintest::RecordingHost host;
  std::unique_ptr<protocol::ImModuleImp> module;
  CImDataService* a = nullptr;
  RecordingImageWatcher watcherA;
  std::unique_ptr<DataPeer> b;
};

TEST_F(DataServiceLoopbackTest, AnImageMovesOverLossyUdpFromOneUserToTheOther) {
  // The faults make the UDP link lossy, and with TCP login answers off the transfer has to run
  // over UDP. No TCP upload id is left, at least two UDP logins are made, and more than a hundred
  // data packets arrive.
  dataLink.setFaults({10, true, true, 7});
  dataLink.setTcpLoginAnswers(false);
  MoveImage("http://127.0.0.1/upl/102400-udp.jpg", RandomBytes(102400, 3));
  EXPECT_TRUE(dataLink.uploadIds().empty());
  EXPECT_GE(dataLink.logins(true), 2u);
  EXPECT_GT(dataLink.script().count(5217), 100u);
  // The last acknowledgements may still be on their way when B hears the
  // image is complete.
  EXPECT_TRUE(Until([&] { return dataLink.script().count(5473) > 100u; })) << dataLink.script().count(5473);
}

// With UDP off, the upload goes over TCP: one upload id and no UDP login.
TEST_F(DataServiceLoopbackTest, AnImageMovesOverTcpWhenUdpIsOff) {
  dataLink.setUdpOff(true);
  MoveImage("http://127.0.0.1/upl/102400-tcp.jpg", RandomBytes(102400, 4));
  EXPECT_EQ(dataLink.uploadIds().size(), 1u);
  EXPECT_EQ(dataLink.logins(true), 0u);
}

TEST_F(DataServiceLoopbackTest, AliveChecksAndTwoUploadsOfOneFileName) {
  dataLink.setUdpOff(true);
  dataLink.putImage("kept.jpg", "bytes");
  // Only "kept.jpg" is on the server, so the check for it reports true and the one for "gone.jpg"
  // false; both events are of kind 'a'.
  a->CheckAlive({"http://127.0.0.1/upl/kept.jpg", "c1"});
  a->CheckAlive({"http://127.0.0.1/upl/gone.jpg", "c2"});
  ASSERT_TRUE(Until([&] { return watcherA.events.size() == 2; }));
  for (const RecordingImageWatcher::Event& e : watcherA.events) {
    EXPECT_EQ(e.kind, 'a');
    EXPECT_EQ(e.flag, e.context == "c1") << e.context;
    EXPECT_EQ(e.url, e.context == "c1" ? "http://127.0.0.1/upl/kept.jpg" : "http://127.0.0.1/upl/gone.jpg");
  }
  watcherA.events.clear();
  // Two uploads of one file name are two tasks with two server ids; each answer finds its task, so
  // both succeed and no "No matching task id" line is logged.
  a->UploadToServer({"http://127.0.0.1/upl/twice.jpg", "twice.jpg", "one", "first"}, {});
  a->UploadToServer({"http://127.0.0.1/upl/twice.jpg", "twice.jpg", "two", "second"}, {});
  ASSERT_TRUE(Until([&] { return watcherA.events.size() == 2; }));
  std::set<std::string> contexts;
  for (const RecordingImageWatcher::Event& e : watcherA.events) {
    EXPECT_FALSE(e.flag);
    contexts.insert(e.context);
  }
  EXPECT_EQ(contexts, (std::set<std::string>{"first", "second"}));
  EXPECT_EQ(dataLink.uploadIds().size(), 2u);
  EXPECT_EQ(cap.countContaining("No matching task id"), 0u);
}

// Other users may forward packets to the user; none of the data link URIs is
// taken from them.
TEST_F(DataServiceLoopbackTest, PeersCannotForwardDataLinkPackets) {
  a->UploadToServer({"http://127.0.0.1/upl/kept.jpg", "kept.jpg", "x", "up"}, {});
  // Each uri is sent to A inside a forward from B with its own sequence number; the body is a 500
  // upload answer for A's task, so a packet that was taken would fail the upload.
  const uint32_t uris[] = {2657, 3169, 6497, 3937, 4193, 5473, 5217, 5985, 54302};
  protocol::imdatasv::ImDataUploadRes res;
  res.url = "http://127.0.0.1/upl/kept.jpg";
  res.resCode = 500;
  res.taskId = std::to_string(a->taskIds().back());
  uint32_t seq = 0;
  for (uint32_t uri : uris) {
    const protocol::PCS_ForwardToPeer p = protocol::testing::ForwardedFrom(kUserB, kUserA, ++seq, uri, res);
    front.sendToUser(kUserA, testserver::MakePacket(protocol::PCS_ForwardToPeer::kUri, sox::PacketToString(p)));
  }
  // Each forwarded packet is logged once as dropped, and no failure reaches the watcher.
  ASSERT_TRUE(Until([&] { return cap.countContaining("not taken from peers, dropped.") == std::size(uris); }));
  for (const RecordingImageWatcher::Event& e : watcherA.events) EXPECT_FALSE(e.flag) << e.context;
}

}  // namespace
