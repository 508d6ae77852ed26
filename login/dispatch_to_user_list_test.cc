/*
 * Checks the envelope DispatchToUserList produces and each case where it reports false, using a
 * fake TCP sender behind a registered retry manager.
 */
#include "login/dispatch_to_user_list.h"

#include <gtest/gtest.h>

#include <string>

#include "login/login_test_fakes.h"
#include "login/retry_manager.h"
#include "login/user_list_request.h"
#include "login/wrap_request_packet.h"

namespace protocol {
namespace {

using testing::Decode;
using testing::FakeSender;
using testing::UintPacket;

// Pushes its bytes with no length prefix, so its marshalled size is exactly `size`: 0xFFFF bytes
// fit the request, 0x10000 do not.
struct Text : public sox::Marshallable {
  std::string text;
  explicit Text(size_t size) : text(size, 't') {}
  void marshal(sox::Pack& p) const override { p.push(text.data(), text.size()); }
  void unmarshal(const sox::Unpack&) override {}
};

class DispatchToUserListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A manual clock lets the test move time only through Advance.
    hostloop::UseManualClock(1000, 1700000000000);
    manager.SetRequestSender(&tcp);
    CImRetryManager::SetInstance(&manager);
  }
  FakeSender tcp;
  CImRetryManager manager;
};

TEST_F(DispatchToUserListTest, SendsOneRequestForAllReceiversWrappedWithTheSendersUid) {
  ASSERT_TRUE(DispatchToUserList(9, {1, 2, 3}, 2614, UintPacket(44)));
  ASSERT_EQ(tcp.sent.size(), 1u);
  const PCS_WrapRequest wrap = Decode<PCS_WrapRequest>(tcp.sent[0].body);
  EXPECT_EQ(wrap.uri, UserListRequest::kUri);
  EXPECT_EQ(wrap.ids, std::vector<uint32_t>{9});
  EXPECT_EQ(wrap.svid, 36u);
  EXPECT_EQ(wrap.count, 0u);
  const UserListRequest request = Decode<UserListRequest>(wrap.payload);
  EXPECT_EQ(request.uri, 2614u);
  EXPECT_EQ(request.from, 9u);
  EXPECT_EQ(request.receivers, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(Decode<UintPacket>(request.body).value, 44u);
  // Sent once: nothing is kept for resending.
  hostloop::Advance(30000);
  EXPECT_EQ(tcp.sent.size(), 1u);
}

TEST_F(DispatchToUserListTest, ReportsWhatCouldNotBeSent) {
  EXPECT_TRUE(DispatchToUserList(9, {1}, 2614, Text(0xFFFF)));
  EXPECT_FALSE(DispatchToUserList(9, {1}, 2614, Text(0x10000)));  // beyond the 16-bit length
  // Only the first call above reached the sender; the oversized body sent nothing.
  EXPECT_EQ(tcp.sent.size(), 1u);
  tcp.accept = false;
  // The manager is registered, but the sender refuses, so the call reports false.
  EXPECT_FALSE(DispatchToUserList(9, {1}, 2614, UintPacket(1)));
  CImRetryManager::SetInstance(nullptr);
  // With no registered manager the call returns false before building anything.
  EXPECT_FALSE(DispatchToUserList(9, {1}, 2614, UintPacket(1)));
}

}  // namespace
}  // namespace protocol
