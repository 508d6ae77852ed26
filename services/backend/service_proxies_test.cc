/*
 * Tests both proxies end to end without a network. Requests go into a FakeServiceRoute, whose sent
 * list is compared against expected URIs and hex bodies. Answers are fed through a
 * ModuleWinDataHandler loaded with each proxy's form table into recording watchers. Each watcher
 * turns every callback into one text line of its label and arguments in callback order, so an
 * expected line also pins down which fields are forwarded and in what order. Answer bodies are
 * built with the module's own Pack, so string and list prefixes match what the proxies read.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "buddies/buddies_test_support.h"
#include "buddies/vip_expression_packets.h"
#include "engine/containers.h"
#include "engine/module_win_data_handler.h"
#include "services/backend/service150_proxy.h"
#include "services/backend/service169_proxy.h"
#include "tests/support/bytes.h"
#include "tests/support/log_capture.h"

namespace protocol::backend {
namespace {

using protocol::testing::Deliver;
using protocol::testing::FakeServiceRoute;
using Lines = std::vector<std::string>;

// Decimal text of any integer, so 8-bit, 32-bit and 64-bit arguments print alike.
std::string N(uint64_t v) { return std::to_string(v); }

struct Watcher150 final : IService150Watcher {
  void onRes2(uint32_t a, uint32_t b, uint32_t c, const std::string& d, const std::string& e,
              const std::vector<VipExpItem>& f, const std::vector<VipExpItem>& g, const std::vector<std::string>& h,
              const std::string& i, uint32_t j) override {
    // Each list is reduced to its size plus one sample: f's first text2 and h's last element. The
    // test's item {1, "p", "q"} prints as 1:q.
    heard.push_back("2 " + N(a) + " " + N(b) + " " + N(c) + " " + d + " " + e + " " + N(f.size()) + ":" +
                    (f.empty() ? "" : f[0].text2) + " " + N(g.size()) + " " + N(h.size()) + ":" +
                    (h.empty() ? "" : h.back()) + " " + i + " " + N(j));
  }
  void onRes4(uint32_t d, uint32_t b, uint32_t c, uint32_t e) override {
    heard.push_back("4 " + N(d) + " " + N(b) + " " + N(c) + " " + N(e));
  }
  void onRes6(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f, uint32_t g1, uint32_t g2,
              uint32_t g3, uint32_t g4, uint32_t g5, const std::string& h, const std::string& i) override {
    heard.push_back("6 " + N(a) + " " + N(b) + " " + N(c) + " " + N(d) + " " + N(e) + " " + N(f) + " " + N(g1) +
                    " " + N(g2) + " " + N(g3) + " " + N(g4) + " " + N(g5) + " " + h + " " + i);
  }
  void onRes8(uint32_t a, uint32_t c, uint32_t b) override { heard.push_back("8 " + N(a) + " " + N(c) + " " + N(b)); }
  void onRes10(uint32_t a, uint32_t b, uint32_t d) override {
    heard.push_back("10 " + N(a) + " " + N(b) + " " + N(d));
  }
  void onRes12(uint32_t a, uint32_t c, uint32_t d, uint32_t b) override {
    heard.push_back("12 " + N(a) + " " + N(c) + " " + N(d) + " " + N(b));
  }
  void onRes14(uint32_t a, uint32_t c, uint32_t e, uint32_t b, uint32_t d, std::string f) override {
    heard.push_back("14 " + N(a) + " " + N(c) + " " + N(e) + " " + N(b) + " " + N(d) + " " + f);
  }
  void onRes16(uint32_t a, uint32_t b, uint32_t c, uint32_t d) override {
    heard.push_back("16 " + N(a) + " " + N(b) + " " + N(c) + " " + N(d));
  }
  void onRes18(uint32_t a, uint32_t b, uint32_t c, uint64_t d, uint32_t e) override {
    heard.push_back("18 " + N(a) + " " + N(b) + " " + N(c) + " " + N(d) + " " + N(e));
  }
  void onRes19(uint32_t flag, uint32_t value, uint64_t id, const Svc150StringPair& pair) override {
    // Records only n4 and s2 of the pair, enough to show the pair was read in full up to its last
    // field.
    heard.push_back("19 " + N(flag) + " " + N(value) + " " + N(id) + " " + N(pair.n4) + " " + pair.s2);
  }
  void onRes21(uint32_t flag, uint32_t value, uint64_t id, uint64_t id2, const Svc150StringPair& pair) override {
    heard.push_back("21 " + N(flag) + " " + N(value) + " " + N(id) + " " + N(id2) + " " + pair.s1);
  }
  void onRes24(uint32_t c, uint32_t b, uint32_t d) override {
    heard.push_back("24 " + N(c) + " " + N(b) + " " + N(d));
  }
  void onRes26(uint32_t c, uint32_t b, const std::vector<Svc150Item>& d,
               const std::vector<Svc150ItemEx>& e) override {
    // Records the first item's pair.s1 and the first extended item's id2.
    heard.push_back("26 " + N(c) + " " + N(b) + " " + N(d.size()) + ":" + (d.empty() ? "" : d[0].pair.s1) + " " +
                    N(e.size()) + ":" + (e.empty() ? "" : N(e[0].id2)));
  }
  Lines heard;
};

struct Watcher169 final : IService169Watcher {
  void onRes9(uint32_t a, uint32_t b, const std::string& c, const std::string& d, uint32_t e) override {
    heard.push_back("9 " + N(a) + " " + N(b) + " " + c + " " + d + " " + N(e));
  }
  void onRes11(uint32_t d, uint32_t b, const std::string& c, uint32_t e) override {
    heard.push_back("11 " + N(d) + " " + N(b) + " " + c + " " + N(e));
  }
  void onRes7(uint32_t a, uint32_t b, uint32_t c, const std::vector<uint32_t>& d,
              const std::vector<Svc169Entry>& e) override {
    // Records both list sizes and the first entry's b, the middle field.
    heard.push_back("7 " + N(a) + " " + N(b) + " " + N(c) + " " + N(d.size()) + " " + N(e.size()) + ":" +
                    (e.empty() ? "" : N(e[0].b)));
  }
  Lines heard;
};

// Builds a body with the module's own writer.
std::string Body(const std::function<void(sox::Pack&)>& write) {
  // Packs into a fresh buffer and copies out exactly the packed bytes.
  sox::PackBuffer buffer;
  sox::Pack pk(buffer);
  write(pk);
  return std::string(pk.data(), pk.size());
}

// Runs every service-150 request once through a fake route and checks the uid, service id, URI and
// exact bytes.
TEST(Service150Proxy, EveryRequestGoesToService150InTheTablesOrder) {
  FakeServiceRoute route;
  Service150Proxy proxy;
  proxy.SetServiceRoute(&route);
  EXPECT_EQ(proxy.getVersion(), 1u);
  struct Case {
    std::function<int()> call;
    uint32_t uri;
    const char* body;
  };
  // Bodies are little-endian. A string carries a two-byte length, so "ab" is 02 00 61 62, and a
  // list carries a four-byte count.
  const Case cases[] = {
      {[&] { return proxy.Req1(1, 2, 3, "ab"); }, 406, "01 00 00 00 02 00 00 00 03 02 00 61 62"},
      {[&] { return proxy.Req3(1, 2); }, 918, "01 00 00 00 02 00 00 00"},
      {[&] { return proxy.Req5(1, 2, true, 3, 4, 5); }, 1430,
       "01 00 00 00 02 01 03 00 00 00 04 00 00 00 05 00 00 00"},
      {[&] { return proxy.Req5(1, 2, false, 3, 4, 5); }, 1430,
       "01 00 00 00 02 00 03 00 00 00 04 00 00 00 05 00 00 00"},
      {[&] { return proxy.Req7(1, 2, 3, 4, 5); }, 1942, "01 00 00 00 02 03 00 00 00 04 00 00 00 05 00 00 00"},
      {[&] { return proxy.Req9(1, {}, {}); }, 2454, "01 00 00 00 00 00 00 00 00 00 00 00"},
      {[&] { return proxy.Req9(1, {7}, {8, 9}); }, 2454,
       "01 00 00 00 01 00 00 00 07 00 00 00 02 00 00 00 08 00 00 00 09 00 00 00"},
      {[&] { return proxy.Req11(1, 2, "z"); }, 2966, "01 00 00 00 02 01 00 7A"},
      {[&] { return proxy.Req13(1, 2, 3); }, 3478, "01 00 00 00 03 00 00 00 02"},
      {[&] { return proxy.Req15(1, 2); }, 3990, "01 00 00 00 02 00 00 00"},
      {[&] { return proxy.Req17(1, 2, 3, 4); }, 4502, "02 00 00 00 01 00 00 00 03 00 00 00 00 00 00 00 04"},
      {[&] { return proxy.Req20(1, 2, 3, 4); }, 5270,
       "02 00 00 00 01 00 00 00 03 00 00 00 00 00 00 00 04 00 00 00"},
      {[&] { return proxy.Req22(1, 2, 3, 4, 5); }, 5782,
       "05 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 00 00 00 00 04 00 00 00 00 00 00 00"},
      {[&] { return proxy.Req23(1); }, 6038, "01 00 00 00"},
      {[&] { return proxy.Req25(1); }, 6550, "01 00 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    // Cleared for each case, so every call must produce exactly one message of its own.
    route.sent.clear();
    // Every request returns 0, because Send discards the route's result.
    EXPECT_EQ(c.call(), 0);
    ASSERT_EQ(route.sent.size(), 1u);
    EXPECT_EQ(route.sent[0].uid, 1u);
    EXPECT_EQ(route.sent[0].serviceId, 150u);
    EXPECT_EQ(route.sent[0].uri, c.uri);
    EXPECT_EQ(Hex(route.sent[0].body), c.body);
  }
}

// Checks that a body which cannot be packed is logged once and never reaches the route.
TEST(Service150Proxy, AStringThatDoesNotFitIsLoggedAndNothingIsSent) {
  FakeServiceRoute route;
  Service150Proxy proxy;
  proxy.SetServiceRoute(&route);
  LogCapture cap;
  // 65536 characters is one past the largest 16-bit length, so packing fails. The call still
  // returns 0.
  EXPECT_EQ(proxy.Req1(1, 2, 3, std::string(65536, 'x')), 0);
  EXPECT_TRUE(route.sent.empty());
  // The log names the command and service, splitting 406 as 1|150.
  EXPECT_EQ(cap.countContaining("service 150 request uri:1|150 not sent"), 1u);
}

// Covers every row of the service-150 table, plus 5526, which has no row.
TEST(Service150Proxy, AnswersReachTheObserverInTheTablesArgumentOrder) {
  ModuleWinDataHandler dispatcher;
  Service150Proxy proxy;
  dispatcher.addForms(Service150Proxy::GetFormTable(), &proxy);
  Watcher150 watcher;
  // Dropped without an observer.
  Deliver(dispatcher, 1174, std::string("\x07\x01\x00\x00\x00\x02\x00\x00\x00\x09\x03\x00\x00\x00", 14));
  proxy.setWatcher(&watcher);
  struct Case {
    uint32_t uri;
    std::string body;
    const char* heard;
  };
  // A one-item VipExpItem list. Only its text2 shows up in the watcher line.
  const std::vector<VipExpItem> items{{1, "p", "q"}};
  const std::vector<Svc150Item> list26{{1, 2, {0, 0, 0, 0, "it", ""}}};
  const std::vector<Svc150ItemEx> list26ex{{1, 2, 33, {}}};
  const Case cases[] = {
      {662,
       Body([&](sox::Pack& pk) {
         // The second VipExpItem list is empty, so it prints as a bare 0.
         pk << uint8_t{1} << uint32_t{2} << uint32_t{3} << std::string("d") << std::string("e") << items
            << std::vector<VipExpItem>{} << std::vector<std::string>{"h1", "h2"} << std::string("i") << uint32_t{9};
       }),
       "2 1 2 3 d e 1:q 0 2:h2 i 9"},
      {1174, std::string("\x07\x01\x00\x00\x00\x02\x00\x00\x00\x09\x03\x00\x00\x00", 14), "4 9 1 2 3"},
      {1686,
       Body([](sox::Pack& pk) {
         pk << uint8_t{1} << uint32_t{2} << uint32_t{3} << uint32_t{4} << uint8_t{5} << uint8_t{6};
         // Five bare words, 7 through 11, with no count, matching the fixed array.
         for (uint32_t g = 7; g <= 11; ++g) pk << g;
         pk << std::string("h") << std::string("i");
       }),
       "6 1 2 3 4 5 6 7 8 9 10 11 h i"},
      {2198, Body([](sox::Pack& pk) { pk << uint8_t{1} << uint32_t{2} << uint32_t{3}; }), "8 1 3 2"},
      {2710, Body([](sox::Pack& pk) { pk << uint8_t{1} << uint32_t{2} << uint32_t{3} << uint32_t{4}; }), "10 1 2 4"},
      {3222,
       Body([](sox::Pack& pk) { pk << uint8_t{1} << uint32_t{2} << uint32_t{3} << uint8_t{4} << std::string("e"); }),
       "12 1 3 4 2"},
      {3734,
       Body([](sox::Pack& pk) {
         pk << uint8_t{1} << uint32_t{2} << uint32_t{3} << uint32_t{4} << uint8_t{5} << std::string("f");
       }),
       "14 1 3 5 2 4 f"},
      {4246, Body([](sox::Pack& pk) { pk << uint8_t{1} << uint32_t{2} << uint32_t{3} << uint32_t{4}; }),
       "16 1 2 3 4"},
      {4758,
       Body([](sox::Pack& pk) {
         // 1 << 40 = 1099511627776 needs more than 32 bits, so the line shows whether the full u64
         // arrived.
         pk << uint8_t{1} << uint32_t{2} << uint32_t{3} << (uint64_t{1} << 40) << uint32_t{5};
       }),
       "18 1 2 3 1099511627776 5"},
      {5014,
       Body([](sox::Pack& pk) {
         // Only n4 = 4 and s2 are checked. The rest of the pair is zero or empty.
         pk << uint8_t{1} << uint32_t{2} << uint64_t{3} << Svc150StringPair{0, 0, 0, 4, "", "s2"};
       }),
       "19 1 2 3 4 s2"},
      {6294, Body([](sox::Pack& pk) { pk << uint8_t{1} << uint32_t{2} << uint32_t{3} << uint32_t{4}; }), "24 3 2 4"},
      {6806, Body([&](sox::Pack& pk) { pk << uint8_t{1} << uint32_t{2} << uint32_t{3} << list26 << list26ex; }),
       "26 3 2 1:it 1:33"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    watcher.heard.clear();
    // Each body is dispatched by URI alone. A wrong row would produce a different label, or no
    // line at all.
    Deliver(dispatcher, c.uri, c.body);
    EXPECT_EQ(watcher.heard, Lines{c.heard});
  }
  // 5526 has no row: only the host hands it over.
  watcher.heard.clear();
  // 40 zero bytes at 5526 produce nothing, because no row handles that URI.
  Deliver(dispatcher, 5526, std::string(40, '\0'));
  EXPECT_TRUE(watcher.heard.empty());
  Service150Payload payload;
  payload.flag = 1;
  payload.id2 = 7;
  payload.pair.s1 = "p";
  // Called directly, with no dispatcher involved. The unset value and id print as 0.
  proxy.OnRes21(0, payload, 0);
  EXPECT_EQ(watcher.heard, Lines{"21 1 0 0 7 p"});
}

// Checks the four service-169 requests, including every way Req6 can reject its input.
TEST(Service169Proxy, RequestsAndTheLimitsOfReq6) {
  FakeServiceRoute route;
  Service169Proxy proxy;
  proxy.SetServiceRoute(&route);
  struct Case {
    std::function<int()> call;
    int result;
    uint32_t uri;  // 0: nothing sent
    const char* body;
  };
  // Req6 accepts n from 1 to 5 only with a non-empty list; n = 6, n = 0 and an empty list each
  // return -1. Req5 inserts the version 1 as 01 00 and a zero word before the string.
  const Case cases[] = {
      {[&] { return proxy.Req8(1, "ab"); }, 0, 2217, "01 00 00 00 02 00 61 62"},
      {[&] { return proxy.Req10(1, ""); }, 0, 2729, "01 00 00 00 00 00"},
      {[&] { return proxy.Req5(1, 7, "xy"); }, 0, 1449, "01 00 00 00 01 00 07 00 00 00 00 00 02 00 78 79"},
      {[&] { return proxy.Req6(1, {9}, 1); }, 0, 1705, "01 00 00 00 01 01 00 00 00 09 00 00 00"},
      {[&] { return proxy.Req6(1, {9, 8}, 5); }, 0, 1705, "01 00 00 00 05 02 00 00 00 09 00 00 00 08 00 00 00"},
      {[&] { return proxy.Req6(1, {9}, 6); }, -1, 0, ""},
      {[&] { return proxy.Req6(1, {9}, 0); }, -1, 0, ""},
      {[&] { return proxy.Req6(1, {}, 1); }, -1, 0, ""},
  };
  for (const Case& c : cases) {
    // Traced by body, because several cases share a URI.
    SCOPED_TRACE(c.body);
    route.sent.clear();
    EXPECT_EQ(c.call(), c.result);
    // A zero URI marks a rejected call that must send nothing.
    if (c.uri == 0) {
      EXPECT_TRUE(route.sent.empty());
      continue;
    }
    ASSERT_EQ(route.sent.size(), 1u);
    EXPECT_EQ(route.sent[0].serviceId, 169u);
    EXPECT_EQ(route.sent[0].uri, c.uri);
    EXPECT_EQ(Hex(route.sent[0].body), c.body);
  }
}

// Delivers the three service-169 answers through the form table and checks that the watcher heard
// them in delivery order.
TEST(Service169Proxy, AnswersReachTheObserver) {
  ModuleWinDataHandler dispatcher;
  Service169Proxy proxy;
  dispatcher.addForms(Service169Proxy::GetFormTable(), &proxy);
  Watcher169 watcher;
  proxy.setWatcher(&watcher);
  // One entry with b = 77, which the onRes7 line reports.
  const std::vector<Svc169Entry> entries{{1, 77, 2}};
  Deliver(dispatcher, 2473,
          Body([](sox::Pack& pk) { pk << uint8_t{1} << uint32_t{2} << std::string("c") << std::string("d") << 5u; }));
  Deliver(dispatcher, 2985,
          Body([](sox::Pack& pk) { pk << uint8_t{1} << uint32_t{2} << std::string("c") << uint8_t{4} << 5u; }));
  Deliver(dispatcher, 1961, Body([&](sox::Pack& pk) {
            pk << uint8_t{1} << uint32_t{2} << uint8_t{3} << std::vector<uint32_t>{4, 5} << entries;
          }));
  // The 11 line leads with d = 4, matching OnRes11's reordering, and the 7 line shows two words
  // and one entry.
  EXPECT_EQ(watcher.heard, (Lines{"9 1 2 c d 5", "11 4 2 c 5", "7 1 2 3 2 1:77"}));
}

}  // namespace
}  // namespace protocol::backend
