/*
 * Checks the signal codec: offers, answers and byes must come back as sent, bodies with one field
 * spoiled must be refused, out-of-bound fields must not be encoded, and the envelope must have the
 * module's byte layout.
 */
#include "platform/punchkit/punch_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace punchkit {
namespace {

// The 4-character fragment is the smallest allowed, and the password has 24 characters. The IPv6
// candidate copies the IPv4 one and changes its type, family, address and foundation.
Signal Sample() {
  Signal s;
  s.kind = kOffer;
  s.senderUid = 100201;
  s.ufrag = "Ab3+";
  s.password = "0123456789abcdefABCDEF/+";
  SignalCandidate host;
  host.type = 0;
  host.family = 4;
  host.address = {192, 168, 1, 2};
  host.port = 40000;
  host.priority = 2130706431;
  host.foundation = "1";
  SignalCandidate v6 = host;
  v6.type = 1;
  v6.family = 6;
  v6.address = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  v6.foundation = "2";
  s.candidates = {host, v6};
  return s;
}

TEST(PunchMessage, OffersAnswersAndByesComeBackAsSent) {
  for (uint32_t kind : {kOffer, kAnswer}) {
    Signal s = Sample();
    s.kind = kind;
    Signal back;
    ASSERT_TRUE(ParseSignal(kind, EncodeSignal(s), &back));
    EXPECT_EQ(back, s);
  }
  Signal bye;
  bye.kind = kBye;
  bye.senderUid = 7;
  Signal back;
  ASSERT_TRUE(ParseSignal(kBye, EncodeSignal(bye), &back));
  EXPECT_EQ(back.senderUid, 7u);
  EXPECT_TRUE(back.candidates.empty());
}

// Each case spoils one field of a valid offer; none may parse.
TEST(PunchMessage, ABodyOutsideTheBoundsIsRefusedWhole) {
  const std::string good = EncodeSignal(Sample());
  ASSERT_FALSE(good.empty());
  struct Case {
    const char* what;
    std::string body;
  };
  std::string badVersion = good;
  badVersion[0] = 2;
  std::string shortUfrag = good;
  // Byte 5 is the fragment's length, after the version (byte 0) and the sender (bytes 1 to 4).
  shortUfrag[5] = 3;  // fragment length 3 < 4
  std::string ufragChar = good;
  ufragChar[6] = ' ';
  std::string longUfrag = good;
  // 200 exceeds the bytes left in the 76-byte body, so the read fails before any character check.
  longUfrag[5] = static_cast<char>(200);  // runs past the body
  // 5 header bytes, the fragment's length byte and 4 characters, then the password's length byte
  // and 24 characters put the count at byte 35.
  const size_t countAt = 5 + 1 + 4 + 1 + 24;
  std::string manyCandidates = good;
  manyCandidates[countAt] = static_cast<char>(kMaxCandidates + 1);
  std::string moreThanThere = good;
  // 3 claims one candidate more than the two sent, so the parser runs out of bytes.
  moreThanThere[countAt] = 3;
  std::string badFamily = good;
  // The first candidate's type is at countAt+1, its family at +2 and its IPv4 address at +3 to +6.
  badFamily[countAt + 2] = 5;
  std::string badType = good;
  badType[countAt + 1] = 4;
  std::string zeroPort = good;
  // The port follows the four address bytes, at +7 and +8.
  zeroPort[countAt + 7] = 0;
  zeroPort[countAt + 8] = 0;
  const std::vector<Case> cases = {
      {"empty", ""},
      {"version only", good.substr(0, 1)},
      {"version", badVersion},
      {"short fragment", shortUfrag},
      {"fragment character", ufragChar},
      {"fragment past the end", longUfrag},
      {"too many candidates", manyCandidates},
      {"count above the candidates sent", moreThanThere},
      {"address family", badFamily},
      {"candidate type", badType},
      {"port 0", zeroPort},
      {"cut short", good.substr(0, good.size() - 1)},
      {"trailing byte", good + "x"},
      {"oversized", good + std::string(kMaxSignalBytes, 'x')},
  };
  for (const Case& c : cases) {
    Signal out;
    EXPECT_FALSE(ParseSignal(kOffer, c.body, &out)) << c.what;
  }
  Signal out;
  // A bye must end after its 5-byte header, so a full offer body fails as a bye.
  EXPECT_FALSE(ParseSignal(kBye, good, &out)) << "a bye with a body";
  EXPECT_FALSE(ParseSignal(9, good, &out)) << "unknown kind";
}

TEST(PunchMessage, FieldsOutsideTheBoundsAreNotSent) {
  Signal s = Sample();
  s.password = "short";
  EXPECT_TRUE(EncodeSignal(s).empty());
  s = Sample();
  // Seventeen candidates exceed the count limit by one.
  s.candidates.resize(kMaxCandidates + 1, s.candidates[0]);
  EXPECT_TRUE(EncodeSignal(s).empty());
  s = Sample();
  s.candidates[0].foundation = std::string(kMaxFoundation + 1, 'a');
  EXPECT_TRUE(EncodeSignal(s).empty());
}

TEST(PunchMessage, TheEnvelopeIsTheModulesLayout) {
  EXPECT_EQ(EncodeEnvelope("g", 2, "xy"), std::string("\x01\x00g\x02\x00\x00\x00\x02\x00xy", 11));
}

}  // namespace
}  // namespace punchkit
