/*
 * Tests CImWrapRequest wired to a real retry manager, UDP fragment channel and data handler, with
 * a fake TCP sender and a fake UDP link manager. Deliver puts a header on a body and feeds it to
 * the data handler, which routes by URI to CImWrapRequest or to Probe. Probe records each answer
 * together with the retry manager's current task, so the tests can see whether a task was set
 * during dispatch. Build follows the manual clock, as the wrap-around test shows: setting the
 * clock and rebuilding gives a first task of 0xFFFFFFFE. StatisticsQueryTest adds a P2P log whose
 * files sit in a temporary folder.
 */
#include "login/wrap_request.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/compress_packet.h"
#include "engine/module_log.h"
#include "engine/module_win_data_handler.h"
#include "engine/request_packet.h"
#include "login/forward_test_fakes.h"
#include "login/login_peer_services.h"
#include "login/login_test_fakes.h"
#include "login/plugin_data_packet.h"
#include "login/retry_manager.h"
#include "login/statistics_packets.h"
#include "udp/udp_fragment_channel.h"
#include "udp/udp_fragment_packet.h"
#include "login/wrap_request_packet.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_data_dir.h"

namespace protocol {
namespace {

using testing::Decode;
using testing::FakeSender;
using testing::FakeUdpLinkManager;
using testing::UintPacket;

constexpr uint32_t kLoginUri = 4631;
constexpr uint32_t kAnswerUri = 1303;  // what a service's answer handler takes
constexpr uint32_t kCompressUri = 68631;
// Prefix that CImWrapRequest puts before each log line it writes for wrapped answers.
constexpr const char* kWrapName = "[protocol::CImWrapRequest::OnPCS_WrapRequest] ";

// The handlers an answer may reach, with the task being answered at the time.
class Probe {
 public:
  struct Call {
    uint32_t uri;
    uint32_t value;
    uint32_t task;
  };

  explicit Probe(const CImRetryManager& manager) : manager_(manager) {}

  // Reads the current task at call time, which shows whether the answer ran inside the wrap's task
  // scope.
  void OnAnswer(UintPacket& p) { calls.push_back({kAnswerUri, p.value, manager_.GetCurrentTask()}); }
  void OnPlugin(PCS_PluginData& p) {
    plugins.push_back(p);
    calls.push_back({PCS_PluginData::kUri, p.uri, manager_.GetCurrentTask()});
  }

  static const FormTable<Probe>& GetFormTable() {
    using T = FormTable<Probe>;
    static const T table{
        T::row<fpt_fun_vc, &Probe::OnAnswer>(kAnswerUri),
        T::row<fpt_fun_vc, &Probe::OnPlugin>(PCS_PluginData::kUri),
    };
    return table;
  }

  std::vector<Call> calls;
  std::vector<PCS_PluginData> plugins;

 private:
  const CImRetryManager& manager_;
};

std::string Body(const sox::Marshallable& m) { return sox::PacketToString(m); }

// svid 23 shows in the logs as SVID=23; count is left at 0, hence Count=0.
PCS_WrapRequest Wrapped(uint32_t task, uint32_t uri, std::string payload, uint32_t flags = 0) {
  PCS_WrapRequest wrap;
  wrap.uri = uri;
  wrap.payload = std::move(payload);
  wrap.svid = 23;
  wrap.task = task;
  wrap.flags = flags;
  return wrap;
}

// The body of an envelope with the given fields, as a sender could write it.
struct RawEnvelope : public sox::Marshallable {
  RawEnvelope(uint32_t u, uint8_t m, uint32_t s, std::string d) : uri(u), method(m), size(s), data(std::move(d)) {}
  uint32_t uri;
  uint8_t method;
  uint32_t size;
  std::string data;
  void marshal(sox::Pack& p) const override {
    p << uri << method << size;
    p.push_varstr32(data);
  }
  void unmarshal(const sox::Unpack&) override {}
};

class WrapRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is set before Build, so the retry manager built there reads it.
    hostloop::UseManualClock(1000, 1700000000000);
    Build();
  }

  void Build() {
    // The wrap request, which points at the retry manager, is destroyed first.
    wrap.reset();
    manager.reset();
    fragments = std::make_unique<UdpFragmentChannel>();
    fragments->SetUdpLinkManager(&links);
    manager = std::make_unique<CImRetryManager>();
    manager->SetRequestSender(&tcp);
    manager->SetFragmentChannel(fragments.get());
    wrap = std::make_unique<CImWrapRequest>();
    wrap->SetDataHandler(&dispatcher);
    wrap->SetFragmentChannel(fragments.get());
    wrap->SetRetryManager(manager.get());
    probe = std::make_unique<Probe>(*manager);
    dispatcher.addForms(CImWrapRequest::GetFormTable(), wrap.get());
    dispatcher.addForms(Probe::GetFormTable(), probe.get());
  }

  void Deliver(uint32_t uri, const sox::Marshallable& body) {
    RequestPacket packet(uri, body);
    // onRawData needs the header to find the URI and length.
    packet.writeHeader();
    dispatcher.onRawData(packet.data(), packet.size(), nullptr);
  }

  // Wrapped copies of the login request that reached the server so far.
  std::vector<PCS_WrapRequest> LoginCopies() const {
    // Each decoded entry is one wrapped copy of a request sent over TCP; its count field tells
    // which copy it was.
    std::vector<PCS_WrapRequest> copies;
    for (const auto& s : tcp.sent) {
      if (s.uri == PCS_WrapRequest::kUri) copies.push_back(Decode<PCS_WrapRequest>(s.body));
    }
    return copies;
  }

  FakeSender tcp;
  FakeUdpLinkManager links;
  ModuleWinDataHandler dispatcher;
  std::unique_ptr<UdpFragmentChannel> fragments;
  std::unique_ptr<CImRetryManager> manager;
  std::unique_ptr<CImWrapRequest> wrap;
  std::unique_ptr<Probe> probe;
};

TEST_F(WrapRequestTest, LoginAnsweredWrappedCancelsItsRetryAndARepeatIsDropped) {
  // Taken before SlotDispatchAuto, so it is the task the login request gets.
  const uint32_t task = manager->GetNextTask();
  manager->SlotDispatchAuto(kLoginUri, UintPacket(8), 8, 23);
  hostloop::Advance(1500);
  LogCapture cap;
  Deliver(PCS_WrapRequest::kUri, Wrapped(task, kAnswerUri, Body(UintPacket(200))));
  ASSERT_EQ(probe->calls.size(), 1u);
  EXPECT_EQ(probe->calls[0].value, 200u);
  EXPECT_EQ(probe->calls[0].task, task);
  EXPECT_EQ(manager->GetCurrentTask(), CImRetryManager::kNoTask);
  // The wrapped answer cancelled the retry, so no copy is left waiting.
  EXPECT_FALSE(manager->HasPendingCopy(task));
  const std::string t = std::to_string(task);
  EXPECT_TRUE(cap.has(1, std::string(kWrapName) + "dispatch (SVID=23, Count=0, Task=" + t + " URI=5|23)"));

  // A second answer to the same task (say the copy that went over UDP).
  Deliver(PCS_WrapRequest::kUri, Wrapped(task, kAnswerUri, Body(UintPacket(201))));
  EXPECT_EQ(probe->calls.size(), 1u);
  EXPECT_TRUE(cap.has(1, std::string(kWrapName) + "Repeated (SVID=23, Count=0, Task=" + t + ")"));

  // Thirty seconds on there is still only the first TCP copy, and no UDP copy, because the retry
  // was cancelled.
  hostloop::Advance(30000);
  const std::vector<PCS_WrapRequest> copies = LoginCopies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].count, 0u);
  EXPECT_TRUE(links.sent.empty());  // no UDP copy either
}

TEST_F(WrapRequestTest, RepeatFilterForgetsWithTheRetryManagersAutomaticTasks) {
  const uint32_t task = manager->GetNextTask();
  manager->SlotDispatchAuto(kLoginUri, UintPacket(8), 8, 23);
  Deliver(PCS_WrapRequest::kUri, Wrapped(task, kAnswerUri, Body(UintPacket(1))));
  // 590 s after the first answer, the task is still in the repeat filter.
  hostloop::Advance(590000);
  Deliver(PCS_WrapRequest::kUri, Wrapped(task, kAnswerUri, Body(UintPacket(2))));
  EXPECT_EQ(probe->calls.size(), 1u);
  // At 611 s a sweep has removed the task, since its age is at least 601 s, so the next answer is
  // dispatched again.
  hostloop::Advance(21000);
  Deliver(PCS_WrapRequest::kUri, Wrapped(task, kAnswerUri, Body(UintPacket(3))));
  ASSERT_EQ(probe->calls.size(), 2u);
  EXPECT_EQ(probe->calls[1].value, 3u);
}

TEST_F(WrapRequestTest, AnswersToOtherTasksAreNotFilteredNorCancelled) {
  const uint32_t task = manager->GetNextTask();
  // SlotDispatch, not SlotDispatchAuto, so the task is not automatic.
  manager->SlotDispatch(kAnswerUri, UintPacket(1), 1, 56);
  Deliver(PCS_WrapRequest::kUri, Wrapped(task, kAnswerUri, Body(UintPacket(1))));
  Deliver(PCS_WrapRequest::kUri, Wrapped(task, kAnswerUri, Body(UintPacket(2))));
  EXPECT_EQ(probe->calls.size(), 2u);
  EXPECT_TRUE(manager->HasPendingCopy(task));
}

TEST_F(WrapRequestTest, AnswersOfAnEarlierConnectionAreDropped) {
  const uint32_t first = manager->GetConnectionFirstTask();
  LogCapture cap;
  // first - 1 lies one behind the connection's first task, so it counts as an earlier connection.
  // The log prints it through an int cast.
  Deliver(PCS_WrapRequest::kUri, Wrapped(first - 1, kAnswerUri, Body(UintPacket(1))));
  EXPECT_TRUE(probe->calls.empty());
  EXPECT_TRUE(cap.has(1, std::string(kWrapName) + "Last Connection TaskId (SVID=23, Count=0, Task=" +
                             std::to_string(static_cast<int>(first - 1)) + ")"));
  Deliver(PCS_WrapRequest::kUri, Wrapped(first, kAnswerUri, Body(UintPacket(2))));
  EXPECT_EQ(probe->calls.size(), 1u);
}

TEST_F(WrapRequestTest, TaskNumbersThatWrappedPast32BitsStillBelongToTheConnection) {
  hostloop::UseManualClock(1000, int64_t{0xFFFFFFFE} * 1000);
  Build();
  ASSERT_EQ(manager->GetConnectionFirstTask(), 0xFFFFFFFEu);
  // These take tasks 0xFFFFFFFE, 0xFFFFFFFF and 0, so the next task is 1.
  for (int i = 0; i < 3; ++i) manager->SlotDispatchAuto(kAnswerUri, UintPacket(i), 1, 56);
  ASSERT_EQ(manager->GetNextTask(), 1u);
  Deliver(PCS_WrapRequest::kUri, Wrapped(0, kAnswerUri, Body(UintPacket(7))));
  ASSERT_EQ(probe->calls.size(), 1u);
  EXPECT_EQ(probe->calls[0].task, 0u);
  EXPECT_FALSE(manager->HasPendingCopy(0));
  // The distance from 0xFFFFFFFE is -1, so this counts as an earlier connection.
  Deliver(PCS_WrapRequest::kUri, Wrapped(0xFFFFFFFD, kAnswerUri, Body(UintPacket(8))));
  EXPECT_EQ(probe->calls.size(), 1u);
}

TEST_F(WrapRequestTest, PluginDataGoesToUri444WithTheWrappedUriInside) {
  const uint32_t task = manager->GetNextTask();
  manager->SlotDispatchAuto(9999, std::string("ping"), {5}, 188, PCS_WrapRequest::kFlagPluginData);
  // Flags 5 include kFlagPluginData (4), so the payload arrives as PCS_PluginData with the wrapped
  // URI inside.
  PCS_WrapRequest answer = Wrapped(task, 9999, "plug-in bytes", 5);
  Deliver(PCS_WrapRequest::kUri, answer);
  ASSERT_EQ(probe->plugins.size(), 1u);
  EXPECT_EQ(probe->plugins[0].uri, 9999u);
  EXPECT_EQ(probe->plugins[0].data, "plug-in bytes");
  EXPECT_EQ(probe->plugins[0].param1, 0u);
  EXPECT_EQ(probe->plugins[0].param2, 0u);
  EXPECT_EQ(probe->calls[0].task, task);
}

TEST_F(WrapRequestTest, CompressedAnswerInsideAWrappedAnswerRunsWithTheTaskSet) {
  const uint32_t task = manager->GetNextTask();
  PCS_CompressPacket request(kAnswerUri, UintPacket(3), PCS_CompressPacket::ZIP_METHOD);
  manager->SlotDispatchAuto(kCompressUri, request, std::vector<uint32_t>{1, 2}, 56);
  const PCS_CompressPacket answer(kAnswerUri, UintPacket(42), PCS_CompressPacket::ZIP_METHOD);
  // The compressed handler runs inside the wrap's task scope, so the inner answer sees the task.
  // Afterwards the task goes back to kNoTask.
  Deliver(PCS_WrapRequest::kUri, Wrapped(task, kCompressUri, Body(answer)));
  ASSERT_EQ(probe->calls.size(), 1u);
  EXPECT_EQ(probe->calls[0].value, 42u);
  EXPECT_EQ(probe->calls[0].task, task);
  EXPECT_EQ(manager->GetCurrentTask(), CImRetryManager::kNoTask);

  // On its own, a compressed packet is dispatched with no task.
  Deliver(kCompressUri, PCS_CompressPacket(kAnswerUri, UintPacket(43), PCS_CompressPacket::STORE_METHOD));
  ASSERT_EQ(probe->calls.size(), 2u);
  EXPECT_EQ(probe->calls[1].task, CImRetryManager::kNoTask);
}

TEST_F(WrapRequestTest, CompressedPacketsThatDoNotUnpackAreDropped) {
  // Packing and reading back gives real ZIP bytes in data, so the first case fails only on its
  // size.
  const std::string zipped = [] {
    std::string plain = Body(UintPacket(1));
    PCS_CompressPacket p;
    p.uri = kAnswerUri;
    p.method = PCS_CompressPacket::ZIP_METHOD;
    p.plain = plain;
    PCS_CompressPacket read;
    sox::StringToPacket(Body(p), read);
    return read.data;
  }();
  struct Case {
    const char* name;
    RawEnvelope envelope;
  };
  const Case cases[] = {
      {"size above 16 MiB", {kAnswerUri, 1, (16u << 20) + 1, zipped}},
      {"empty data", {kAnswerUri, 1, 4, ""}},
      {"unknown method", {kAnswerUri, 9, 4, Body(UintPacket(1))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A second apart: the same drop line within a second is only counted.
    hostloop::Advance(1000);
    LogCapture cap;
    Deliver(kCompressUri, c.envelope);
    EXPECT_TRUE(probe->calls.empty());
    // Each case is dropped with exactly one line: either an unpack error or the unknown-method
    // line.
    EXPECT_EQ(cap.count(1, "Unpack error, uri: 268 - 23") + cap.countContaining("unknown method"), 1u);
  }
}

TEST_F(WrapRequestTest, FragmentsAreJoinedAndDispatchedWithoutATask) {
  UdpFragmentChannel server;
  FakeUdpLinkManager serverLinks;
  server.SetUdpLinkManager(&serverLinks);
  server.SetUid(0);
  struct Padded : sox::Marshallable {
    void marshal(sox::Pack& p) const override {
      p << uint32_t{77};
      // A body of over 3000 bytes, which the server channel cuts into three fragments.
      p.push(std::string(3000, 'p').data(), 3000);
    }
    void unmarshal(const sox::Unpack&) override {}
  };
  server.Send(kAnswerUri, Padded());
  ASSERT_EQ(serverLinks.sent.size(), 3u);
  // Fragments are delivered last to first; the packet is dispatched only when the last one
  // delivered (index 0) completes it.
  for (size_t i = serverLinks.sent.size(); i-- > 0;) {
    Deliver(PCS_UdpFragment::kUri, Decode<PCS_UdpFragment>(serverLinks.sent[i].body));
    EXPECT_EQ(probe->calls.size(), i == 0 ? 1u : 0u);
  }
  EXPECT_EQ(probe->calls[0].value, 77u);
  EXPECT_EQ(probe->calls[0].task, CImRetryManager::kNoTask);
}

TEST_F(WrapRequestTest, PacketsNestedMoreThanFourDeepAreDropped) {
  for (int depth : {4, 5}) {
    SCOPED_TRACE(depth);
    probe->calls.clear();
    // The answer inside depth - 1 compressed envelopes inside the wrapped answer.
    uint32_t uri = kAnswerUri;
    std::string body = Body(UintPacket(9));
    // depth - 1 compressed envelopes are added around the answer. After the first envelope, the
    // outer URI is the compressed one.
    for (int i = 1; i < depth; ++i) {
      PCS_CompressPacket envelope;
      envelope.uri = uri;
      envelope.method = PCS_CompressPacket::STORE_METHOD;
      envelope.plain = body;
      body = Body(envelope);
      uri = kCompressUri;
    }
    LogCapture cap;
    Deliver(PCS_WrapRequest::kUri, Wrapped(manager->GetNextTask(), uri, body));
    EXPECT_EQ(probe->calls.size(), depth == 4 ? 1u : 0u);
    // Four levels (the wrap plus three envelopes) are dispatched, while five are dropped with a
    // log line.
    EXPECT_EQ(cap.countContaining("packet nested too deep"), depth == 4 ? 0u : 1u);
  }
}

class StatisticsQueryTest : public WrapRequestTest {
 protected:
  void SetUp() override {
    // The module log starts afresh in this test's folder, as in a process of
    // its own: what earlier tests logged, at the same manual times, is not in
    // the window read, and no other process writes the file.
    ModuleLog::Shutdown();
    WrapRequestTest::SetUp();
    // Both paths sit in this test's own folder, so the files hold only what the test writes.
    current = (dir.path() / "p2p.log").string();
    old = (dir.path() / "p2p.old.log").string();
    p2pLog.files = {current, old};
    wrap->SetP2PLog(&p2pLog);
  }
  void TearDown() override { ModuleLog::Shutdown(); }

  // The P2P log as the login layer sees it: only where its files are.
  struct P2PLogFiles final : LoginP2PLog {
    // Does nothing; these tests use only the file paths.
    void Open(const std::u16string&) override {}
    std::pair<std::string, std::string> GetFilePaths() const override { return files; }
    std::pair<std::string, std::string> files;
  };

  static void Write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  // One log line stamped at the given hour and minute; the window reader filters on that time.
  static std::string Line(int hour, int minute) {
    char text[64];
    std::snprintf(text, sizeof text, "Sat Jun 12 %02d:%02d:00 2021:info  - line\n", hour, minute);
    return text;
  }
  static std::string Lines(int hour, int minute, int count) {
    std::string out;
    // Minutes past 59 roll into the next hour: Lines(8, 55, 10) runs from 08:55 to 09:04.
    for (int i = 0; i < count; ++i) out += Line(hour + (minute + i) / 60, (minute + i) % 60);
    return out;
  }

  // Kind 1 makes the query read the P2P files set up here; kind 0 reads the module log.
  PCS_QueryStatistics Query(const std::string& from, uint32_t offset, uint32_t kind = 1) {
    PCS_QueryStatistics q;
    q.tag = "t-1";
    q.fromTime = from;
    q.offset = offset;
    q.maxLines = 1000;
    q.answerByTcp = 1;
    q.logKind = kind;
    return q;
  }

  PCS_QueryStatisticsRes Ask(const PCS_QueryStatistics& query) {
    // Clearing first ensures the one send checked is this query's answer.
    tcp.sent.clear();
    Deliver(PCS_QueryStatistics::kUri, query);
    EXPECT_EQ(tcp.sent.size(), 1u);
    if (tcp.sent.empty()) return {};
    EXPECT_EQ(tcp.sent[0].uri, PCS_QueryStatisticsRes::kUri);
    return Decode<PCS_QueryStatisticsRes>(tcp.sent[0].body);
  }

  TempDataDir dir;
  std::string current;
  std::string old;
  P2PLogFiles p2pLog;
};

TEST_F(StatisticsQueryTest, WindowInTheCurrentFileWithItsCursor) {
  const std::string content = Lines(8, 55, 10);  // 08:55 ... 09:04
  Write(current, content);
  Write(old, Lines(7, 0, 5));
  LogCapture cap;
  const PCS_QueryStatisticsRes res = Ask(Query("Jun 12 09:00:00", 0));
  EXPECT_EQ(res.tag, "t-1");
  EXPECT_EQ(res.fromTime, "Jun 12 09:00:00");
  EXPECT_EQ(res.answerByTcp, 1u);
  EXPECT_EQ(res.logKind, 1u);
  EXPECT_EQ(res.data, Lines(9, 0, 5));
  // The cursor is the end of the current file, where the next query starts.
  EXPECT_EQ(res.cursor, content.size());
  EXPECT_TRUE(cap.has(1, "[protocol::CImWrapRequest::OnPCS_QueryStatistics] Time=0ms, Size=" +
                             std::to_string(res.data.size())));

  // The next query starts at the cursor and finds what was written since; the
  // old file, which lies before the cursor, is not read again.
  Write(current, content + Lines(9, 5, 2));
  // This cursor lies in the current file, so reading seeks there and the old file is skipped.
  const PCS_QueryStatisticsRes next = Ask(Query("Jun 12 09:00:00", res.cursor));
  EXPECT_EQ(next.data, Lines(9, 5, 2));
  EXPECT_EQ(next.cursor, content.size() + Lines(9, 5, 2).size());
}

TEST_F(StatisticsQueryTest, WindowStartingBeforeTheCurrentFileJoinsTheOldFileFirst) {
  Write(old, Lines(8, 50, 10));  // 08:50 ... 08:59
  Write(current, Lines(9, 0, 3));
  // The old file gives 08:55 to 08:59, then the join string, then the current file's 09:00 to
  // 09:02.
  const PCS_QueryStatisticsRes res = Ask(Query("Jun 12 08:55:00", 0));
  EXPECT_EQ(res.data, Lines(8, 55, 5) + "-----\r\n" + Lines(9, 0, 3));
  EXPECT_EQ(res.cursor, 1000000000u + Lines(8, 50, 10).size());

  // A cursor in the old file continues there.
  Write(old, Lines(8, 50, 10) + Line(8, 59));
  // The cursor is above the base, so the old file is read from its previous end, which finds only
  // the added line. The current file is joined again in full.
  const PCS_QueryStatisticsRes next = Ask(Query("Jun 12 08:55:00", res.cursor));
  EXPECT_EQ(next.data, Line(8, 59) + "-----\r\n" + Lines(9, 0, 3));
}

TEST_F(StatisticsQueryTest, MissingFilesAndBadTimesStillAnswer) {
  // No current file: empty data, the offset comes back as the cursor.
  PCS_QueryStatisticsRes res = Ask(Query("Jun 12 09:00:00", 1234));
  EXPECT_EQ(res.data, "");
  EXPECT_EQ(res.cursor, 1234u);

  // No old file: the current file's window and cursor stay.
  Write(current, Lines(9, 0, 2));
  res = Ask(Query("Jun 12 08:00:00", 0));
  EXPECT_EQ(res.data, Lines(9, 0, 2));
  EXPECT_EQ(res.cursor, Lines(9, 0, 2).size());

  res = Ask(Query("Xyz 12 09:00:00", 0));
  // A from time that cannot be read comes back as the reader's error text in data.
  EXPECT_EQ(res.data, "Bad mon in from time: Xyz 12 09:00:00 [Xyz]");

  // No P2P log handed in: its query finds no file, never the module log.
  wrap->SetP2PLog(nullptr);
  ModuleLog::Write(1, "module log line");
  // With no P2P log, kind 1 finds empty paths, so the module line written above is not returned
  // and offset 77 comes back as the cursor.
  res = Ask(Query("Jun 12 08:00:00", 77));
  EXPECT_EQ(res.data, "");
  EXPECT_EQ(res.cursor, 77u);
}

TEST_F(StatisticsQueryTest, ModuleLogIsReadForOtherKindsAndUdpAnswersGoAsFragments) {
  ModuleLog::Write(1, "statistics probe line");
  const std::string stamp = ModuleLog::TimeText();
  // Kind 0 reads the module log, from the time of the line just written.
  PCS_QueryStatistics q = Query(stamp.substr(4, 15), 0, 0);
  q.answerByTcp = 0;
  links.sent.clear();
  Deliver(PCS_QueryStatistics::kUri, q);
  EXPECT_TRUE(tcp.sent.empty());
  ASSERT_FALSE(links.sent.empty());
  UdpFragmentChannel receiver;
  uint32_t uri = 0;
  std::string body;
  bool complete = false;
  // A separate channel joins the fragments the way the server would.
  for (const auto& s : links.sent) complete = receiver.Receive(Decode<PCS_UdpFragment>(s.body), uri, body);
  ASSERT_TRUE(complete);
  EXPECT_EQ(uri, PCS_QueryStatisticsRes::kUri);
  const PCS_QueryStatisticsRes res = Decode<PCS_QueryStatisticsRes>(body);
  EXPECT_NE(res.data.find("statistics probe line"), std::string::npos);
  EXPECT_EQ(res.logKind, 0u);
}

TEST(StatisticsAnswer, ReadsBackAndRefusesBadCompressedFields) {
  PCS_QueryStatisticsRes res;
  res.tag = "x";
  res.cursor = 7;
  res.data = std::string(5000, 'd');
  // 5000 bytes of data go through pack and read back unchanged.
  const PCS_QueryStatisticsRes back = Decode<PCS_QueryStatisticsRes>(Body(res));
  EXPECT_EQ(back.data, res.data);
  EXPECT_EQ(back.cursor, 7u);

  struct Raw : sox::Marshallable {
    Raw(uint32_t s, std::string z) : size(s), zipped(std::move(z)) {}
    uint32_t size;
    std::string zipped;
    void marshal(sox::Pack& p) const override {
      p << size;
      p.push_varstr32(zipped);
    }
    void unmarshal(const sox::Unpack&) override {}
  };
  const struct {
    Raw raw;
    const char* error;
  } cases[] = {
      {{10, ""}, "zip data is zero"},
      {{10, "not zlib"}, "unzip error"},
      {{(16u << 20) + 1, "x"}, "unzip error"},
  };
  for (const auto& c : cases) {
    PCS_QueryStatisticsRes r;
    const std::string bytes = Body(c.raw);
    sox::Unpack up(bytes.data(), bytes.size());
    try {
      r.unmarshal(up);
      ADD_FAILURE() << c.error;
    } catch (const sox::UnpackError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

}  // namespace
}  // namespace protocol
