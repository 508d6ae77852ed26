#include "testserver/front_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "tests/support/peer_client.h"
#include "testserver/wire.h"
#include "tests/support/wait.h"

namespace testserver {
namespace {

using namespace std::chrono_literals;

template <class F>
bool WaitUntil(F pred) {
  return testwait::SpinUntil(pred);
}

std::string Envelope(std::vector<uint32_t> services, uint32_t uri) {
  WireWriter w;
  w.u32(1).u32(7).u32(static_cast<uint32_t>(services.size()));
  for (uint32_t id : services) w.u32(id);
  w.u32(uri).varstr32("x");
  return w.bytes();
}

class Heard {
 public:
  void add(std::string line) {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

// A handler for a service and URI takes its envelopes before the one for the
// whole service; envelopes of other services, or from a session without a
// login, reach nobody. Buddy-cache requests go by the URI they carry and are
// answered wrapped with their task.
TEST(FrontServerRouting, EnvelopesByServiceAndCacheRequestsByTheirUri) {
  FrontServer front;
  Heard heard;
  front.onEnvelope(12, [&](Session&, const EnvelopeView& e) {
    heard.add("service 12 uri " + std::to_string(e.uri) + " from " + std::to_string(e.fromUid));
  });
  front.onEnvelope(12, 780,
                   [&](Session&, const EnvelopeView& e) { heard.add("780 from " + std::to_string(e.fromUid)); });
  front.onCacheRequest(807, [&](Session& from, const WrapView& wrap, const CacheRequestView& request) {
    heard.add("cache " + std::to_string(request.uri) + " body " + request.body);
    FrontServer::ReplyWrapped(from, wrap, 1063, "ok");
  });
  logintest::PeerClient peer(front.port());
  peer.send(kUriServiceEnvelope, Envelope({12}, 780));
  peer.login(5);
  ASSERT_TRUE(WaitUntil([&] { return peer.bodies(kUriWrap).size() == 1; }));
  peer.send(kUriServiceEnvelope, Envelope({99}, 780));
  peer.send(kUriServiceEnvelope, Envelope({12, 12}, 1804));
  peer.send(kUriServiceEnvelope, Envelope({12}, 780));
  WrapView wrap;
  wrap.uri = kUriBuddyCache;
  wrap.payload = WireWriter().u32(807).u8(0).u32(3).varstr32("abc").bytes();
  wrap.ids = {5};
  wrap.svid = 36;
  wrap.task = 9;
  peer.send(kUriWrap, MakeWrap(wrap));
  wrap.payload = WireWriter().u32(808).u8(0).u32(3).varstr32("abc").bytes();
  wrap.task = 10;
  peer.send(kUriWrap, MakeWrap(wrap));
  ASSERT_TRUE(WaitUntil([&] { return peer.bodies(kUriWrap).size() == 2; }));
  EXPECT_EQ(heard.lines(),
            (std::vector<std::string>{"service 12 uri 1804 from 5", "780 from 5", "cache 807 body abc"}));
  const WrapView answer = ReadWrap(peer.bodies(kUriWrap)[1]);
  EXPECT_EQ(answer.uri, 1063u);
  EXPECT_EQ(answer.task, 9u);
  EXPECT_EQ(answer.ids, std::vector<uint32_t>{5});
  EXPECT_EQ(answer.svid, 36u);
  EXPECT_EQ(answer.payload, "ok");
}

// What the server keeps of a login goes when its session ends, so a server
// that runs for days does not grow with every login: the user has no session
// left, his messages go to the stores of offline users, and only the last
// logins' requests are kept. A session that ended after the user logged in
// again elsewhere does not take the newer one with it.
TEST(FrontServerRecords, WhatALoginKeepsGoesWhenItsSessionEnds) {
  FrontServer front;
  std::mutex lock;
  std::vector<uint32_t> undelivered;
  front.addUndeliveredListener([&](uint32_t uid, const std::string&) {
    std::lock_guard<std::mutex> guard(lock);
    undelivered.push_back(uid);
  });
  const size_t cycles = FrontServer::kKeptLogins + 6;
  for (size_t i = 0; i < cycles; ++i) {
    logintest::PeerClient peer(front.port());
    peer.login(5);
    ASSERT_TRUE(WaitUntil([&] { return peer.bodies(kUriWrap).size() == 1; }));
    const std::optional<uint32_t> session = front.sessionOf(5);
    ASSERT_TRUE(session);
    EXPECT_EQ(front.uidOf(*session), 5u);
    peer.close();
    ASSERT_TRUE(WaitUntil([&] { return front.script().peerEnds() == i + 1; }));
    EXPECT_FALSE(front.sessionOf(5));
    EXPECT_FALSE(front.uidOf(*session));
    EXPECT_FALSE(front.hasLiveSession(5));
  }
  EXPECT_EQ(front.logins().size(), FrontServer::kKeptLogins);
  EXPECT_FALSE(front.sendToUser(5, MakePacket(kUriPing, "")));
  {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(undelivered, std::vector<uint32_t>{5});
  }

  logintest::PeerClient first(front.port());
  first.login(5);
  ASSERT_TRUE(WaitUntil([&] { return first.bodies(kUriWrap).size() == 1; }));
  const std::optional<uint32_t> firstSession = front.sessionOf(5);
  logintest::PeerClient second(front.port());
  second.login(5);
  ASSERT_TRUE(WaitUntil([&] { return second.bodies(kUriWrap).size() == 1; }));
  const std::optional<uint32_t> secondSession = front.sessionOf(5);
  ASSERT_TRUE(firstSession && secondSession);
  first.close();
  ASSERT_TRUE(WaitUntil([&] { return front.script().peerEnds() == cycles + 1; }));
  EXPECT_FALSE(front.uidOf(*firstSession));
  EXPECT_EQ(front.sessionOf(5), secondSession);
  EXPECT_TRUE(front.hasLiveSession(5));
}

}  // namespace
}  // namespace testserver
