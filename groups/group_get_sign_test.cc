/*
 * Tests CGroupGetSign end to end. A request given to SendWithSign first leaves as a signing leg
 * through the service route. An answer matching an outstanding request's bytes, URI and requester
 * then sends that request over TCP with the answer's value written into it. The fixture captures
 * the route's arguments and reads the fake TCP sender and the log.
 */
#include "groups/group_get_sign.h"

#include <gtest/gtest.h>

#include "groups/gprops_packets.h"
#include "login/login_test_fakes.h"
#include "tests/support/bytes.h"
#include "tests/support/log_capture.h"

namespace protocol::gcheck {
namespace {

class CGroupGetSignTest : public ::testing::Test {
 protected:
  // The route stores its arguments for inspection and returns true to report the leg as routed.
  CGroupGetSignTest() {
    sign.set(&tcp);
    sign.SetMyUid(5);
    sign.SetServiceRoute([this](const std::vector<uint32_t>& u, const std::vector<uint32_t>& s, uint32_t uri,
                                const sox::Marshallable& packet) {
      uids = u;
      services = s;
      legUri = uri;
      leg = sox::PacketToString(packet);
      return true;
    });
  }

  // Group 9 renamed by uid 5: the request and its bytes.
  std::string SendRename(uint32_t uid = 5) {
    // Each call builds identical bytes for the same uid, so repeated calls queue identical
    // requests; the last test relies on this.
    gprops::UpdateGroupPropsReq req;
    req.header.uid = uid;
    req.header.gid = 9;
    req.header.fid = 9;
    req.gid = 9;
    req.props.props[0x300] = "Ab";
    req.mask = 1;
    sign.SendWithSign(req.uri, req);
    return sox::PacketToString(req);
  }

  // first is the value written into the request, second the request URI, and text the request
  // bytes being signed.
  UintPairStringPacket AnswerFor(const std::string& bytes, uint32_t uri = 2377, uint32_t value = 0x01020304) {
    UintPairStringPacket answer;
    answer.first = value;
    answer.second = uri;
    answer.text = bytes;
    return answer;
  }

  LogCapture cap;
  protocol::testing::FakeSender tcp;
  CGroupGetSign sign;
  std::vector<uint32_t> uids, services;
  uint32_t legUri = 0;
  std::string leg;
};

TEST_F(CGroupGetSignTest, TheSigningLegCarriesTheWholeRequest) {
  const std::string body = SendRename();
  EXPECT_EQ(uids, (std::vector<uint32_t>{9}));
  EXPECT_EQ(services, (std::vector<uint32_t>{80}));
  EXPECT_EQ(legUri, 336u);
  // The leg is a fixed head, then the whole request body as one length-prefixed string, with
  // nothing after it.
  const std::string head = Bytes("05000000 09000000 09000000 FFFFFFFF 00000000 49090000");
  ASSERT_GE(leg.size(), head.size() + 2);
  EXPECT_EQ(leg.substr(0, head.size()), head);
  sox::Unpack up(leg.data() + head.size(), leg.size() - head.size());
  EXPECT_EQ(up.pop_varstr(), body);
  EXPECT_TRUE(up.empty());
}

TEST_F(CGroupGetSignTest, AMatchingAnswerSendsTheRequestWithItsSign) {
  const std::string body = SendRename();
  sign.OnGetGroupSign(AnswerFor(body), 200);
  ASSERT_EQ(tcp.sent.size(), 1u);
  EXPECT_EQ(tcp.sent[0].uri, 2377u);
  std::string expected = body;
  // The answer's value 0x01020304 replaces the four bytes at offset 12, little-endian, so they
  // read 04 03 02 01.
  expected.replace(12, 4, Bytes("04030201"));
  EXPECT_EQ(tcp.sent[0].body, expected);
  EXPECT_EQ(sign.outstanding(), 0u);
  // A match removes the request, so the same answer finds nothing.
  sign.OnGetGroupSign(AnswerFor(body), 200);  // the same answer again
  EXPECT_EQ(tcp.sent.size(), 1u);
}

TEST_F(CGroupGetSignTest, AnswersThatDoNotMatchAnOutstandingRequestAreDropped) {
  const std::string body = SendRename();
  std::string altered = body;
  altered.back() ^= 1;
  std::string otherUid = body;
  otherUid[0] = 6;
  struct Case {
    const char* what;
    UintPairStringPacket answer;
    uint16_t res;
  };
  const Case cases[] = {
      {"another signed URI", AnswerFor(body, 2889), 200},
      {"a URI that is never signed", AnswerFor(body, 4631), 200},
      {"altered bytes", AnswerFor(altered), 200},
      {"another requester", AnswerFor(otherUid), 200},
      {"a failed answer", AnswerFor(body), 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sign.OnGetGroupSign(c.answer, c.res);
    EXPECT_TRUE(tcp.sent.empty());
  }
  // Four cases log the drop; the failed answer is dropped without that line. The request stays
  // outstanding.
  EXPECT_EQ(cap.countContaining("unexpected signing answer dropped"), 4u);
  EXPECT_EQ(sign.outstanding(), 1u);

  // Ten zero bytes are too short to unpack as the request; the error names the answer's URI in
  // hex.
  UintPairStringPacket shortOne = AnswerFor(std::string(10, '\0'));
  sign.OnGetGroupSign(shortOne, 200);
  EXPECT_TRUE(tcp.sent.empty());
  EXPECT_EQ(cap.countContaining("Original packet unpack error"), 1u);
  EXPECT_EQ(cap.countContaining("(URI=0949)"), 1u);
}

TEST_F(CGroupGetSignTest, OnlyTheLatestOutstandingRequestsAreKept) {
  const std::string first = SendRename();
  for (size_t i = 0; i < CGroupGetSign::kMaxOutstanding; ++i) SendRename();
  EXPECT_EQ(sign.outstanding(), CGroupGetSign::kMaxOutstanding);
  EXPECT_EQ(cap.countContaining("dropping the oldest unsigned request"), 1u);
  // Every answer matches one of the identical requests; the extra answer finds none left.
  for (size_t i = 0; i < CGroupGetSign::kMaxOutstanding + 1; ++i) sign.OnGetGroupSign(AnswerFor(first), 200);
  EXPECT_EQ(tcp.sent.size(), CGroupGetSign::kMaxOutstanding);
}

}  // namespace
}  // namespace protocol::gcheck
