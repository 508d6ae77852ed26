/*
 * Checks that each posted message reaches the host through the sink, with module type 200 and the
 * caller's channel unchanged. It also checks that a missing sink, or a sink without a host, frees
 * the message and writes exactly one log line.
 */
#include "engine/module_msg_handler_aware.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/module_msg_sink_imp.h"
#include "tests/support/log_capture.h"
#include "tests/support/null_host.h"

namespace {

using protocol::ModuleMsg;

class Host final : public testhost::NullHost {
 public:
  void onModuleMsg(uint32_t moduleType, uint32_t channel, ModuleMsg* msg) override {
    got.push_back({moduleType, channel, msg->type});
    // onModuleMsg takes ownership through the raw pointer that forward released, so this test host
    // must delete it.
    delete msg;
  }
  struct Got {
    uint32_t moduleType, channel, type;
    bool operator==(const Got&) const = default;
  };
  std::vector<Got> got;
};

class Sink final : public protocol::ModuleMsgSinkImp {
 public:
  void handleMessage(const ModuleMsg*) override {}
};

TEST(ModuleMsgHandlerAware, PostsThroughTheModuleToTheHost) {
  Host host;
  Sink sink;
  sink.setProtocolMgr(&host);
  protocol::ModuleMsgHandlerAware poster;
  poster.setModuleMsgSink(&sink);
  poster.postMsgToProtocolMgr(1, std::make_unique<protocol::KickedMsg>());
  poster.postMsgToProtocolMgr(3, std::make_unique<protocol::PayloadMsg>());
  // Each entry is module type, channel, message type; 200 is ModuleMsgSinkImp::kModuleType, and
  // channels 1 and 3 pass through unchanged.
  const std::vector<Host::Got> expected = {{200, 1, 2003}, {200, 3, 1}};
  EXPECT_EQ(host.got, expected);
}

// Nobody can take the message: it is freed here (the leak checker would tell)
// and one line says so.
TEST(ModuleMsgHandlerAware, DropsWithOneLogLineWhenNobodyCanTakeTheMessage) {
  LogCapture cap;
  protocol::ModuleMsgHandlerAware unwired;
  unwired.postMsgToProtocolMgr(1, std::make_unique<protocol::ImIdMsg>());
  EXPECT_EQ(cap.size(), 1u);
  EXPECT_TRUE(cap.has(2, "[ModuleMsgHandlerAware::postMsgToProtocolMgr] no message sink, message type 10 dropped"));

  // Second case: a sink is set but has no protocol manager, so the drop and its log line come from
  // forward instead.
  cap.clear();
  Sink hostless;
  protocol::ModuleMsgHandlerAware poster;
  poster.setModuleMsgSink(&hostless);
  poster.postMsgToProtocolMgr(1, std::make_unique<protocol::KickedMsg>());
  EXPECT_EQ(cap.size(), 1u);
  EXPECT_TRUE(cap.has(2, "[ModuleMsgSink::forward] no protocol manager, message type 2003 dropped"));
}

}  // namespace
