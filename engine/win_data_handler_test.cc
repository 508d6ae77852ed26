/*
 * Drives the dispatcher end to end: tests build wire packets (length, URI, result code, body),
 * feed them to onRawData and check the handler calls and log lines that result. Service records
 * each call as a Call, so one loop can compare the arguments every handler kind receives.
 * TestHandler supplies a fixed uid, sid and list, and LogCapture collects what was logged at each
 * level. Thrower, Registrar and Explicit are targets for the cases on exceptions, nested packets,
 * registering during a dispatch and rows that name their own packet type.
 */
#include "engine/win_data_handler.h"

#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <string>
#include <vector>

#include "engine/link_base.h"
#include "engine/module_win_data_handler.h"
#include "engine/packet_error.h"
#include "engine/request_packet.h"
#include "engine/shared_packets.h"
#include "engine/time_stats.h"
#include "platform/host_loop.h"
#include "platform/kelbase.h"
#include "tests/support/bytes.h"
#include "tests/support/log_capture.h"

namespace protocol {
namespace {

// Marshals one uint32_t, so MakeBody gives a body of four bytes and a shorter body fails to
// unmarshal.
struct Body : sox::Marshallable {
  uint32_t v = 0;
  void marshal(sox::Pack& p) const override { p << v; }
  void unmarshal(const sox::Unpack& u) override { u >> v; }
};

Body MakeBody(uint32_t v) {
  Body b;
  b.v = v;
  return b;
}

// A whole packet as it arrives: header, then the body bytes.
std::string Packet(uint32_t uri, uint16_t res, const std::string& body) {
  sox::PackBuffer buf;
  sox::Pack pk(buf);
  // The length counts the 10-byte header (uint32 length, uint32 URI, uint16 result code) plus the
  // body; an empty body gives 10.
  pk << static_cast<uint32_t>(body.size() + 10) << uri << res;
  pk.push(body.data(), body.size());
  return std::string(pk.data(), pk.size());
}

// Marshals the body first, so any Marshallable can be sent.
std::string Packet(uint32_t uri, uint16_t res, const sox::Marshallable& body) {
  return Packet(uri, res, sox::PacketToString(body));
}

// The dispatcher reads only the link's address and port (for response timing).
class FakeLink : public LinkBase {
 public:
  void onConnectFailed() override {}
  void onConnected(strand::Packet*) override {}
  void onData(strand::Packet*) override {}
  void onActivity() override {}
  void onClosed() override {}
  uint32_t getTag() const override { return 0; }
  uint32_t getConnId() const override { return 1; }
  uint32_t getIp() const override { return 0x0100007f; }
  uint32_t getLocalIp() const override { return 0; }
  uint16_t getPort() const override { return 4000; }
  uint16_t getTag2() const override { return 0; }
  bool isConnected() const override { return true; }
  bool isTcp() const override { return true; }
};
// One shared link, so a test can check by address that the handler received the same pointer.
FakeLink g_link;
LinkBase* const kLink = &g_link;

// Fields a kind does not pass stay at their defaults, so the tests compare them against zero, null
// or empty.
struct Call {
  HandlerKind kind = fpt_end;
  std::optional<uint32_t> body = std::nullopt;  // the body's value, none for a null body
  LinkBase* link = nullptr;
  uint32_t res = 0;
  uint32_t id = 0;
  std::vector<uint32_t> list = {};
  std::string key = {};
  IncomingPacket* packet = nullptr;
};

// A null body gives nullopt, so a failure answer without a body is told apart from a body holding
// 0.
std::optional<uint32_t> ValueOf(const Body* b) { return b ? std::optional<uint32_t>(b->v) : std::nullopt; }

// A service with one handler per kind, each taking its body in a different
// way the rows accept (reference, const reference, pointer).
class Service {
 public:
  std::vector<Call> calls;

  void OnV() { calls.push_back({.kind = fpt_fun_v}); }
  void OnVr(uint16_t res) { calls.push_back({.kind = fpt_fun_vr, .res = res}); }
  void OnVc(Body& b) { calls.push_back({.kind = fpt_fun_vc, .body = b.v}); }
  void OnVcr(const Body& b, uint16_t res) { calls.push_back({.kind = fpt_fun_vcr, .body = b.v, .res = res}); }
  void OnVcc(Body* b, LinkBase* link) { calls.push_back({.kind = fpt_fun_vcc, .body = ValueOf(b), .link = link}); }
  void OnVccr(Body* b, LinkBase* link, uint16_t res) { calls.push_back({.kind = fpt_fun_vccr, .body = ValueOf(b), .link = link, .res = res}); }
  void OnVccrp(Body* b, LinkBase* link, uint32_t res, IncomingPacket& p) {
    calls.push_back({.kind = fpt_fun_vccrp, .body = ValueOf(b), .link = link, .res = res, .packet = &p});
  }
  void OnVkc(const std::string& key, Body& b) { calls.push_back({.kind = fpt_vkc, .body = b.v, .key = key}); }
  void OnVkcr(std::string key, const Body* b, uint16_t res) {
    calls.push_back({.kind = fpt_vkcr, .body = ValueOf(b), .res = res, .key = key});
  }
  void OnVk(const std::string& key) { calls.push_back({.kind = fpt_vk, .key = key}); }
  void OnVuc(uint32_t uid, Body& b) { calls.push_back({.kind = fpt_fun_vuc, .body = b.v, .id = uid}); }
  void OnVucr(uint32_t uid, Body& b, uint16_t res) { calls.push_back({.kind = fpt_fun_vucr, .body = b.v, .res = res, .id = uid}); }
  void OnVu(uint32_t uid) { calls.push_back({.kind = fpt_fun_vu, .id = uid}); }
  void OnVsc(uint32_t sid, Body& b) { calls.push_back({.kind = fpt_fun_vsc, .body = b.v, .id = sid}); }
  void OnVlc(std::vector<uint32_t>& list, Body* b) { calls.push_back({.kind = fpt_fun_vlc, .body = ValueOf(b), .list = list}); }
  void OnVulc(uint32_t uid, std::vector<uint32_t>& list, const Body* b) {
    calls.push_back({.kind = fpt_fun_vulc, .body = ValueOf(b), .id = uid, .list = list});
  }

  static const FormTable<Service>& GetFormTable();
};

// Gives each kind its own URI; for fpt_fun_vc, which the logs show as 102 - 34, (100 + 2) << 8 |
// 34 = 26146.
constexpr uint32_t UriOf(HandlerKind kind) { return (100 + kind) << 8 | 34; }

const FormTable<Service>& Service::GetFormTable() {
  using T = FormTable<Service>;
  // One row per kind, each at the URI UriOf gives it.
  static const T table{
      T::row<fpt_fun_v, &Service::OnV>(UriOf(fpt_fun_v)),
      T::row<fpt_fun_vr, &Service::OnVr>(UriOf(fpt_fun_vr)),
      T::row<fpt_fun_vc, &Service::OnVc>(UriOf(fpt_fun_vc)),
      T::row<fpt_fun_vcr, &Service::OnVcr>(UriOf(fpt_fun_vcr)),
      T::row<fpt_fun_vcc, &Service::OnVcc>(UriOf(fpt_fun_vcc)),
      T::row<fpt_fun_vccr, &Service::OnVccr>(UriOf(fpt_fun_vccr)),
      T::row<fpt_fun_vccrp, &Service::OnVccrp>(UriOf(fpt_fun_vccrp)),
      T::row<fpt_vkc, &Service::OnVkc>(UriOf(fpt_vkc)),
      T::row<fpt_vkcr, &Service::OnVkcr>(UriOf(fpt_vkcr)),
      T::row<fpt_vk, &Service::OnVk>(UriOf(fpt_vk)),
      T::row<fpt_fun_vuc, &Service::OnVuc>(UriOf(fpt_fun_vuc)),
      T::row<fpt_fun_vucr, &Service::OnVucr>(UriOf(fpt_fun_vucr)),
      T::row<fpt_fun_vu, &Service::OnVu>(UriOf(fpt_fun_vu)),
      T::row<fpt_fun_vsc, &Service::OnVsc>(UriOf(fpt_fun_vsc)),
      T::row<fpt_fun_vlc, &Service::OnVlc>(UriOf(fpt_fun_vlc)),
      T::row<fpt_fun_vulc, &Service::OnVulc>(UriOf(fpt_fun_vulc)),
  };
  return table;
}

// A dispatcher that gives every kind its uid, sid and list.
class TestHandler : public WinDataHandler {
 public:
  // Distinct values, so a test can tell whether a handler got the uid or the sid.
  uint32_t uid = 77;
  uint32_t sid = 88;
  uint32_t getUid(IncomingPacket&, LinkBase*) override { return uid; }
  uint32_t getSid(IncomingPacket&, LinkBase*) override { return sid; }
  void getList(std::vector<uint32_t>& list) override { list = {1, 2}; }
};

class DispatcherTest : public testing::Test {
 protected:
  // Every test starts with the table registered against this fixture's service and with an empty
  // log capture.
  void SetUp() override {
    handler.addForms(Service::GetFormTable(), &service);
    timeStats::instance();  // its creation line is not what these tests look at
    cap.clear();
  }
  // Packets arrive on kLink unless a test passes another link.
  void Receive(const std::string& bytes, LinkBase* link = kLink) { handler.onRawData(bytes.data(), bytes.size(), link); }

  LogCapture cap;
  TestHandler handler;
  Service service;
};

// With result code 200 and a body holding 42, each kind must be called once with exactly the
// arguments its signature takes.
TEST_F(DispatcherTest, EveryKindGetsItsArguments) {
  struct Case {
    HandlerKind kind;
    bool body;
    bool link;
    bool res;
    uint32_t id;
    std::vector<uint32_t> list;
    bool packet;
  };
  const Case cases[] = {
      {fpt_fun_v, false, false, false, 0, {}, false},     {fpt_fun_vr, false, false, true, 0, {}, false},
      {fpt_fun_vc, true, false, false, 0, {}, false},     {fpt_fun_vcr, true, false, true, 0, {}, false},
      {fpt_fun_vcc, true, true, false, 0, {}, false},     {fpt_fun_vccr, true, true, true, 0, {}, false},
      {fpt_fun_vccrp, true, true, true, 0, {}, true},     {fpt_vkc, true, false, false, 0, {}, false},
      {fpt_vkcr, true, false, true, 0, {}, false},        {fpt_vk, false, false, false, 0, {}, false},
      {fpt_fun_vuc, true, false, false, 77, {}, false},   {fpt_fun_vucr, true, false, true, 77, {}, false},
      {fpt_fun_vu, false, false, false, 77, {}, false},   {fpt_fun_vsc, true, false, false, 88, {}, false},
      {fpt_fun_vlc, true, false, false, 0, {1, 2}, false}, {fpt_fun_vulc, true, false, false, 77, {1, 2}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    service.calls.clear();
    Receive(Packet(UriOf(c.kind), 200, MakeBody(42)));
    ASSERT_EQ(service.calls.size(), 1u);
    const Call& call = service.calls[0];
    EXPECT_EQ(call.kind, c.kind);
    // Only the kinds whose handler takes a body see 42; the others record nullopt.
    EXPECT_EQ(call.body, c.body ? std::optional<uint32_t>(42) : std::nullopt);
    EXPECT_EQ(call.link, c.link ? kLink : nullptr);
    EXPECT_EQ(call.res, c.res ? 200u : 0u);
    EXPECT_EQ(call.id, c.id);
    EXPECT_EQ(call.list, c.list);
    // The key kinds are called with an empty key.
    EXPECT_EQ(call.key, "");
    EXPECT_EQ(call.packet != nullptr, c.packet);
  }
}

// A dispatched packet must enter the onData scope and then the dispatchMessage scope, in that
// order.
TEST_F(DispatcherTest, DispatchIsTimedInBothScopes) {
  std::vector<Perf::RecordEntry> records;
  Perf::SetRecordSink([&](const Perf::RecordEntry& e) { records.push_back(e); });
  // Level 1 turns recording on for this one packet; it is switched back off before the records are
  // read.
  Perf::SetPerfLogLevel(1);
  Receive(Packet(UriOf(fpt_fun_vc), 200, MakeBody(42)));
  Perf::SetPerfLogLevel(0);
  Perf::SetRecordSink(nullptr);
  std::vector<std::string> entered;
  for (const Perf::RecordEntry& e : records) {
    if (e.type == Perf::kRecordEnter) entered.push_back(Perf::GetStrTableText(e.nameId));
  }
  EXPECT_EQ(entered, (std::vector<std::string>{"protocol::WinDataHandler::onData",
                                               "protocol::WinDataHandler::dispatchMessage"}));
}

// With result code 404 no body is built: kinds that need one log a level-3 line naming the kind
// and code, and the rest are called with a null body and log nothing.
TEST_F(DispatcherTest, FailureAnswersReachOnlyKindsThatTakeNoBody) {
  struct Case {
    HandlerKind kind;
    const char* line;  // level-3 line instead of a call
  };
  const Case cases[] = {
      {fpt_fun_v, nullptr},
      {fpt_fun_vr, nullptr},
      {fpt_fun_vc, "fpt_fun_vc uri:%u is resCode:404"},
      {fpt_fun_vcr, "fpt_fun_vcr uri:%u is resCode:404"},
      {fpt_fun_vcc, "fpt_fun_vcc uri:%u is resCode:404"},
      {fpt_fun_vccr, nullptr},
      {fpt_fun_vccrp, nullptr},
      {fpt_vkc, "fpt_vkc uri:%u is resCode:404"},
      {fpt_vkcr, nullptr},
      {fpt_vk, nullptr},
      {fpt_fun_vuc, "fpt_fun_vuc uri:%u is resCode:404"},
      {fpt_fun_vucr, "fpt_fun_vucr uri:%u is resCode:404"},
      {fpt_fun_vu, nullptr},
      {fpt_fun_vsc, "fpt_fun_vsc uri:%u is resCode:404"},
      {fpt_fun_vlc, nullptr},
      {fpt_fun_vulc, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    service.calls.clear();
    cap.clear();
    Receive(Packet(UriOf(c.kind), 404, MakeBody(42)));
    if (c.line != nullptr) {
      EXPECT_TRUE(service.calls.empty());
      char line[64];
      // The expected line carries the kind's URI, filled in here from UriOf.
      std::snprintf(line, sizeof line, c.line, UriOf(c.kind));
      EXPECT_TRUE(cap.has(3, line)) << line;
    } else {
      ASSERT_EQ(service.calls.size(), 1u);
      EXPECT_EQ(service.calls[0].body, std::nullopt) << "no body is made for a failure answer";
      EXPECT_EQ(cap.size(), 0u);
    }
  }
}

// fpt_fun_vccr is still called on a failure answer, with a null body but with the link and the
// code.
TEST_F(DispatcherTest, KindFiveGetsNullBodyLinkAndCodeOnFailure) {
  Receive(Packet(UriOf(fpt_fun_vccr), 404, ""));
  ASSERT_EQ(service.calls.size(), 1u);
  EXPECT_EQ(service.calls[0].body, std::nullopt);
  EXPECT_EQ(service.calls[0].link, kLink);
  EXPECT_EQ(service.calls[0].res, 404u);
}

// With kNoId for both ids, every kind that needs a uid or sid is skipped, and nothing is logged.
TEST_F(DispatcherTest, UidSidAndListKindsAreSkippedWithoutAnId) {
  handler.uid = WinDataHandler::kNoId;
  handler.sid = WinDataHandler::kNoId;
  for (HandlerKind kind : {fpt_fun_vuc, fpt_fun_vucr, fpt_fun_vu, fpt_fun_vsc, fpt_fun_vulc}) {
    Receive(Packet(UriOf(kind), 200, MakeBody(1)));
  }
  EXPECT_TRUE(service.calls.empty());
  EXPECT_EQ(cap.size(), 0u);
  Receive(Packet(UriOf(fpt_fun_vlc), 200, MakeBody(1)));
  // fpt_fun_vlc needs only the list, so it is still called.
  EXPECT_EQ(service.calls.size(), 1u) << "kind 15 needs no uid";
}

// Nine bytes is one short of the header, so nothing is logged; 3106 is 12 << 8 | 34, an
// unregistered URI logged at level 4.
TEST_F(DispatcherTest, ShortAndUnknownPacketsAreDropped) {
  Receive(Bytes("0A 00 00 00 22 0C 00 00 C8"));
  EXPECT_EQ(cap.size(), 0u) << "a 9-byte packet is dropped silently";
  Receive(Packet(3106, 200, ""));
  EXPECT_TRUE(cap.has(4, "not find request entry: 12 - 34"));
  EXPECT_EQ(cap.size(), 1u);
  EXPECT_TRUE(service.calls.empty());
}

// Three body bytes cannot hold the uint32_t, so unmarshalling fails and is logged at level 1; the
// next packet is dispatched normally.
TEST_F(DispatcherTest, BodyThatRunsShortIsLoggedAndTheNextPacketGoesThrough) {
  Receive(Packet(UriOf(fpt_fun_vc), 200, Bytes("01 02 03")));
  EXPECT_TRUE(cap.has(1, "Unpack error, uri: 102 - 34"));
  EXPECT_TRUE(service.calls.empty());
  Receive(Packet(UriOf(fpt_fun_vc), 200, MakeBody(5)));
  ASSERT_EQ(service.calls.size(), 1u);
  EXPECT_EQ(service.calls[0].body, 5u);
}

// ModuleWinDataHandler is expected to give uid 0 and to log the fpt_fun_vucr line, whose URI is
// UriOf(12) = 112 | 34.
TEST(DispatcherModuleTest, ModuleDispatcherGivesUidZeroAndLogsKindTwelve) {
  LogCapture cap;
  ModuleWinDataHandler handler;
  Service service;
  handler.addForms(Service::GetFormTable(), &service);
  const std::string bytes = Packet(UriOf(fpt_fun_vucr), 200, MakeBody(9));
  handler.onRawData(bytes.data(), bytes.size(), nullptr);
  ASSERT_EQ(service.calls.size(), 1u);
  EXPECT_EQ(service.calls[0].id, 0u);
  EXPECT_TRUE(cap.has(1, "[WinDataHandler::dispatchMessage] uid:0 uri:112|34"));
}

// Handlers that throw, and handlers that dispatch the packets they carry.
class Thrower {
 public:
  // Keeps the dispatcher so that OnWrapped can send inner packets back into it.
  explicit Thrower(WinDataHandler& dispatcher) : dispatcher_(dispatcher) {}
  int inner_calls = 0;

  // Expected to land in onData's std::exception branch at level 3, with the exception's what()
  // text.
  void OnBadAlloc(Body&) { throw std::bad_alloc(); }
  // Expected to land in the packet-error branch, with its message in the log line.
  void OnPackError(Body&) { throw sox::PackError("push_varstr: varstr too big"); }
  // Unmarshals a Body from an empty text, so the unpack error is thrown inside the handler rather
  // than while the body is built.
  void OnInnerShort(StringPacket& p) {
    Body inner;
    sox::Unpack up(p.text.data(), p.text.size());
    inner.unmarshal(up);
  }
  // Dispatches the packet it carries: value is the inner URI, text its body.
  void OnWrapped(UintStringPacket& p) {
    // Counts every envelope opened, including those whose inner dispatch is then cut off.
    ++inner_calls;
    IncomingPacket inner(p.text.data(), p.text.size());
    inner.setUri(p.value);
    // The null link marks this packet as an inner one.
    dispatcher_.onData(nullptr, inner);
  }
  // The answer registered at 29185 for the timing test.
  void OnAnswer(Body&) {}

  static const FormTable<Thrower>& GetFormTable() {
    using T = FormTable<Thrower>;
    static const T table{
        T::row<fpt_fun_vc, &Thrower::OnBadAlloc>(1000),   T::row<fpt_fun_vc, &Thrower::OnPackError>(1001),
        T::row<fpt_fun_vc, &Thrower::OnInnerShort>(1002), T::row<fpt_fun_vc, &Thrower::OnWrapped>(1003),
        T::row<fpt_fun_vc, &Thrower::OnAnswer>(29185),
    };
    return table;
  }

 private:
  WinDataHandler& dispatcher_;
};

class ThrowerTest : public testing::Test {
 protected:
  void SetUp() override {
    handler.addForms(Service::GetFormTable(), &service);
    handler.addForms(Thrower::GetFormTable(), &thrower);
  }
  // The link is null here, so response timing gets address and port 0.
  void Receive(const std::string& bytes) { handler.onRawData(bytes.data(), bytes.size(), nullptr); }

  LogCapture cap;
  WinDataHandler handler;
  Service service;
  Thrower thrower{handler};
};

// Each failure must be logged at its own level, and the next packet must still be dispatched; 1000
// is logged as 3 - 232 because 1000 = 3 × 256 + 232.
TEST_F(ThrowerTest, NothingAHandlerThrowsLeavesTheDispatcher) {
  struct Case {
    uint32_t uri;
    std::string body;
    int level;
    const char* line;
  };
  const Case cases[] = {
      {1000, sox::PacketToString(MakeBody(1)), 3, "Dispatch exception, uri: 3 - 232, std::bad_alloc"},
      {1001, sox::PacketToString(MakeBody(1)), 3, "Packet error, uri: 3 - 233, push_varstr: varstr too big"},
      {1002, sox::PacketToString(StringPacket{}), 1, "Unpack error, uri: 3 - 234"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    cap.clear();
    service.calls.clear();
    EXPECT_NO_THROW(Receive(Packet(c.uri, 200, c.body)));
    EXPECT_TRUE(cap.has(c.level, c.line)) << c.line;
    Receive(Packet(UriOf(fpt_fun_vc), 200, MakeBody(3)));
    EXPECT_EQ(service.calls.size(), 1u) << "the next packet is dispatched";
  }
}

// Wraps `inner` (URI and whole body) in `levels` envelopes of URI 1003.
std::string Wrap(uint32_t inner_uri, std::string inner_body, int levels) {
  for (int i = 0; i < levels; ++i) {
    inner_body = sox::PacketToString(UintStringPacket(inner_uri, inner_body));
    inner_uri = 1003;
  }
  return Packet(inner_uri, 200, inner_body);
}

// Four envelopes mean four onData calls for 1003 and a fifth for the inner packet, all within the
// depth limit.
TEST_F(ThrowerTest, InnerPacketsAreDispatchedFourLevelsDeep) {
  Receive(Wrap(UriOf(fpt_fun_vcc), sox::PacketToString(MakeBody(6)), 4));
  ASSERT_EQ(service.calls.size(), 1u);
  EXPECT_EQ(service.calls[0].body, 6u);
  EXPECT_EQ(service.calls[0].link, nullptr) << "inner packets have no link";
  EXPECT_EQ(cap.countContaining("too deep"), 0u);
}

// With five envelopes the five wrapper calls run, but the inner packet's dispatch, the sixth
// level, is rejected.
TEST_F(ThrowerTest, DeeperNestingIsCutOff) {
  Receive(Wrap(UriOf(fpt_fun_vc), sox::PacketToString(MakeBody(6)), 5));
  EXPECT_TRUE(service.calls.empty());
  EXPECT_EQ(thrower.inner_calls, 5);
  EXPECT_TRUE(cap.has(3, "packet nested too deep, uri: 102 - 34"));

  // A packet that carries itself a thousand times stops at the same depth.
  cap.clear();
  thrower.inner_calls = 0;
  // Only five envelopes are ever opened; the rejected sixth call stops the descent, so one line is
  // logged.
  Receive(Wrap(1003, "", 1000));
  EXPECT_EQ(thrower.inner_calls, 5);
  EXPECT_EQ(cap.countContaining("too deep"), 1u);

  // The depth is back to zero afterwards.
  Receive(Wrap(UriOf(fpt_fun_vc), sox::PacketToString(MakeBody(6)), 4));
  EXPECT_EQ(service.calls.size(), 1u);
}

// A request stamped at URI 4353, then an answer 250 ms later on the manual clock, must give one
// record with that elapsed time.
TEST_F(ThrowerTest, AnswersAreTimedAgainstTheirRequests) {
  hostloop::UseManualClock();
  timeStats& stats = timeStats::instance();
  stats.clear();
  stats.stampRequest(4353);
  hostloop::Advance(250);
  Receive(Packet(29185, 200, MakeBody(1)));
  Receive(Packet(29185, 200, MakeBody(1)));
  const auto records = stats.records();
  ASSERT_EQ(records.size(), 1u) << "a second answer to one request is not counted";
  EXPECT_EQ(records[0].requestUri, 4353u);
  EXPECT_EQ(records[0].responseUri, 29185u);
  EXPECT_EQ(records[0].elapsedMs, 250u);
}

// The second registration logs once per row, and the second target receives the call.
TEST(RegistrationTest, LaterRegistrationWinsAndIsLogged) {
  LogCapture cap;
  WinDataHandler handler;
  Service first, second;
  handler.addForms(Service::GetFormTable(), &first);
  EXPECT_EQ(cap.size(), 0u);
  handler.addForms(Service::GetFormTable(), &second);
  EXPECT_EQ(cap.count(4, "dupicate form entry"), Service::GetFormTable().rows().size());
  const std::string bytes = Packet(UriOf(fpt_fun_vc), 200, MakeBody(1));
  handler.onRawData(bytes.data(), bytes.size(), nullptr);
  EXPECT_TRUE(first.calls.empty());
  EXPECT_EQ(second.calls.size(), 1u);
}

// Each dispatcher stamps its own copy of the rows, so registering the same table elsewhere leaves
// this dispatcher's target unchanged.
TEST(RegistrationTest, EachDispatcherCallsItsOwnTarget) {
  WinDataHandler a, b;
  Service sa, sb;
  a.addForms(Service::GetFormTable(), &sa);
  b.addForms(Service::GetFormTable(), &sb);
  const std::string bytes = Packet(UriOf(fpt_fun_vc), 200, MakeBody(1));
  a.onRawData(bytes.data(), bytes.size(), nullptr);
  EXPECT_EQ(sa.calls.size(), 1u);
  EXPECT_TRUE(sb.calls.empty()) << "registering the table elsewhere does not redirect the first dispatcher";
}

// A null target is logged at level 1; 100 - 34 is the URI of fpt_fun_v.
TEST(RegistrationTest, RowsWithoutTargetAreLoggedAndKindsWithoutCallDoNothing) {
  LogCapture cap;
  WinDataHandler handler;
  handler.addForms(Service::GetFormTable(), nullptr);
  const std::string bytes = Packet(UriOf(fpt_fun_v), 200, "");
  handler.onRawData(bytes.data(), bytes.size(), nullptr);
  EXPECT_TRUE(cap.has(1, "target is null uri: 100 - 34"));

  Service service;
  IncomingPacket packet(bytes.data(), bytes.size());
  packet.unpackHeader();
  // The first row is fpt_fun_v; its kind is overwritten below with 7, 17 and 18, which are 7 and
  // two values past the last kind, 16.
  FormEntry entry = Service::GetFormTable().rows()[0];
  entry.target = &service;
  for (uint32_t kind : {7u, 17u, 18u}) {
    entry.kind = static_cast<HandlerKind>(kind);
    handler.dispatchMessage(entry, packet, nullptr);
  }
  EXPECT_TRUE(service.calls.empty());
}

// A handler may register rows, even its own URI's, while it runs.
class Registrar {
 public:
  explicit Registrar(WinDataHandler& dispatcher) : dispatcher_(dispatcher) {}
  // Replaces this very row while it is being dispatched; onData works from a copy of the row, so
  // the call under way is unaffected.
  void OnRegister(Body&) {
    for (int i = 0; i < 100; ++i) dispatcher_.addForms(Service::GetFormTable(), &service);
    dispatcher_.addForms(GetFormTable(), this);
    ++calls;
  }
  static const FormTable<Registrar>& GetFormTable() {
    using T = FormTable<Registrar>;
    static const T table{T::row<fpt_fun_vc, &Registrar::OnRegister>(2000)};
    return table;
  }
  Service service;
  int calls = 0;

 private:
  WinDataHandler& dispatcher_;
};

// Both packets at 2000 must reach the registrar, and the Service rows it registered must dispatch
// afterwards.
TEST(RegistrationTest, HandlersMayRegisterWhileDispatching) {
  WinDataHandler handler;
  Registrar registrar(handler);
  handler.addForms(Registrar::GetFormTable(), &registrar);
  const std::string bytes = Packet(2000, 200, MakeBody(1));
  handler.onRawData(bytes.data(), bytes.size(), nullptr);
  handler.onRawData(bytes.data(), bytes.size(), nullptr);
  EXPECT_EQ(registrar.calls, 2);
  const std::string other = Packet(UriOf(fpt_fun_vc), 200, MakeBody(1));
  handler.onRawData(other.data(), other.size(), nullptr);
  EXPECT_EQ(registrar.service.calls.size(), 1u);
}

// Rows may name a packet type for kinds without a body, and a derived packet
// for a handler that takes its base.
struct Base : sox::Marshallable {
  uint32_t a = 0;
};
// The row names Derived as the packet to build, while OnBase takes the Base it derives from.
struct Derived : Base {
  void marshal(sox::Pack& p) const override { p << a; }
  void unmarshal(const sox::Unpack& u) override { u >> a; }
};
class Explicit {
 public:
  void OnBase(const Base& b) { seen = b.a; }
  void OnNothing() { ++nothing; }
  uint32_t seen = 0;
  int nothing = 0;
  static const FormTable<Explicit>& GetFormTable() {
    using T = FormTable<Explicit>;
    static const T table{
        T::row<fpt_fun_vc, &Explicit::OnBase, Derived>(3000),
        T::row<fpt_fun_v, &Explicit::OnNothing, Derived>(3001),
    };
    return table;
  }
};

// 3000 reaches OnBase with the value 12; 3001 names Derived too, so its empty body still fails to
// unmarshal and is logged as 11 - 185, since 3001 = 11 × 256 + 185.
TEST(RegistrationTest, ExplicitPacketTypes) {
  LogCapture cap;
  WinDataHandler handler;
  Explicit target;
  handler.addForms(Explicit::GetFormTable(), &target);
  const std::string base = Packet(3000, 200, MakeBody(12));
  handler.onRawData(base.data(), base.size(), nullptr);
  EXPECT_EQ(target.seen, 12u);
  const std::string short_body = Packet(3001, 200, "");
  handler.onRawData(short_body.data(), short_body.size(), nullptr);
  EXPECT_EQ(target.nothing, 0) << "the named packet is still unmarshalled";
  EXPECT_TRUE(cap.has(1, "Unpack error, uri: 11 - 185"));
}

}  // namespace
}  // namespace protocol
