/*
 * Checks the messages at the byte level. Each message is built with its fields set away from their
 * defaults and must come back byte for byte through its factory. Each Strand record must be parsed
 * by Strand's own parser into the struct it was built from. Messages cut after a chosen byte count
 * must either fill their missing tail with defaults or fail. Bytes, Parse, Filled and Cut convert
 * between structs and bytes, and AllFilled is the table the factory test walks. The length sums in
 * the cut tests count 2 bytes per string length, 4 per list count and the fixed width of each
 * integer.
 */
#include "p2p/net/p2p_messages.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "engine/containers.h"
#include "engine/incoming_packet.h"

namespace {

using namespace protocol::p2p;
using protocol::BodyRoom;

// Marshals m as a whole packet body. Every comparison in these tests is made on these bytes rather
// than on struct fields.
std::string Bytes(const sox::Marshallable& m) { return sox::PacketToString(m); }

// Reads a body and fails the test if any byte is left over. This way a field that is written but
// never read shows up even when the values read look right.
template <class M>
M Parse(const std::string& bytes) {
  M m;
  sox::Unpack up(bytes.data(), bytes.size());
  m.unmarshal(up);
  EXPECT_TRUE(up.empty());
  return m;
}

// Every message with each field set away from its default, so that a field
// written but not read (or read out of order) changes the bytes.
template <class M>
std::string Filled(const std::function<void(M&)>& fill) {
  M m;
  fill(m);
  // Returned as bytes, so a table row holds no struct and later changes to fill cannot alter it.
  return Bytes(m);
}

// One table row: the URI to look up in P2PFactoryFor, and the bytes its filled message marshals
// to.
struct RoundTrip {
  uint32_t uri;
  std::string bytes;
};

// A commit task with every field set away from CommitTask's defaults. It serves both as a map
// entry and as the result expected from Strand's parser.
TaskCommitParam FilledTask() {
  TaskCommitParam task;
  task.transferId = "guid";
  task.channelId = "mxchan-guid";
  task.peerUid = 9;
  task.sender = false;
  task.method = 3;
  task.kind = 1;
  task.path = u"/tmp/dir";
  // 1 << 40 needs more than 32 bits, so a size narrowed anywhere between marshal and parse would
  // change the bytes.
  task.totalSize = 1ull << 40;
  task.storedDir = u"/down";
  task.bytesDone = 77;
  task.resumeBase = 55;
  task.blockSize = 8192;
  task.targetIp = 0x0100007F;
  task.targetPort = 6002;
  task.firstFlag = task.secondFlag = true;
  task.fileTime = 0xC8471747;
  task.fingerprint = "abc";
  task.chan = 2;
  return task;
}

std::vector<RoundTrip> AllFilled() {
  PeerNetInfo peer;
  peer.netType = 3;
  peer.publicIp = "1.2.3.4";
  peer.publicPort = 4000;
  peer.localIp = "10.0.0.2";
  peer.localPort = 6001;
  const TaskCommitParam task = FilledTask();
  // peer is captured by reference. That holds only because Filled runs each lambda at once, before
  // AllFilled returns. Rows set chan to 0, 1 or 2 so that a chan read back as kNoChan would
  // differ.
  return {
      {GetPublicAddr::kUri, Filled<GetPublicAddr>([](auto& m) { m.localIp = "10.0.0.1", m.localPort = 6000, m.transferId = "t", m.pconn = true, m.chan = 1; })},
      {GetPublicAddrRes::kUri, Filled<GetPublicAddrRes>([](auto& m) { m.publicIp = "1.1.1.1", m.publicPort = 1, m.localIp = "2", m.localPort = 3, m.transferId = "t", m.pconn = true, m.udtMask = 3, m.chan = 0; })},
      {GetBridge::kUri, Filled<GetBridge>([](auto& m) { m.transferId = "mxchan", m.except = 5, m.route = {true, 7, 1, true}; })},
      {GetBridgeRes::kUri, Filled<GetBridgeRes>([](auto& m) { m.transferId = "t", m.ctlIp = "a", m.cncIp = "b", m.ports = {1, 2}, m.transport = 0, m.bridgeId = 8, m.route = {true, 7, 2, true}; })},
      {GetP2PLinkd::kUri, Filled<GetP2PLinkd>([](auto& m) { m.transferId = "t", m.except = 4, m.route = {false, 3, 0, true}; })},
      {GetP2PLinkdRes::kUri, Filled<GetP2PLinkdRes>([](auto& m) { m.transferId = "t", m.ctlIp = "a", m.cncIp = "b", m.ports = {9}, m.isp = 2, m.transport = 1, m.linkdGid = 4, m.linkdSid = 5, m.route = {true, 1, 1, false}; })},
      {TransmitMessage::kUri, Filled<TransmitMessage>([](auto& m) { m.transferId = "mxchan", m.innerUri = 3419, m.innerBody = std::string("\0\1x", 3), m.fromUid = 42, m.sender = true; })},
      {TransmitConnect::kUri, Filled<TransmitConnect>([](auto& m) { m.transferId = "t", m.fromIp = "ip", m.fromPort = 5, m.blockSize = 8192, m.pconn = true, m.udt = true, m.chan = 2; })},
      {TransmitAccept::kUri, Filled<TransmitAccept>([](auto& m) { m.transferId = "t", m.fromIp = "ip", m.fromPort = 6, m.blockSize = 4096, m.udt = true, m.chan = 0; })},
      {PrepareTransmit::kUri, Filled<PrepareTransmit>([&](auto& m) { m.transferId = "t", m.own = peer, m.localIps = {"10.0.0.2", "192.168.0.3"}, m.pconn = true, m.chan = 1; })},
      {PrepareTransmitRes::kUri, Filled<PrepareTransmitRes>([&](auto& m) { m.own = peer, m.localIps = {"10.0.0.2"}, m.pconn = true, m.chan = 0; })},
      {TransmitViaBridge::kUri, Filled<TransmitViaBridge>([](auto& m) { m.ctlIp = "a", m.cncIp = "b", m.ports = {1}, m.transport = 0, m.pconn = true, m.chan = 1, m.channelId = "mxchan-x", m.key = 99; })},
      {TransmitViaBridgeRes::kUri, Filled<TransmitViaBridgeRes>([](auto& m) { m.transport = 0, m.pconn = true, m.chan = 2; })},
      {PConnKeepAlive::kUri, Filled<PConnKeepAlive>([](auto& m) { m.transferId = "t", m.chan = 1; })},
      {PConnKeepAliveRes::kUri, Filled<PConnKeepAliveRes>([](auto& m) { m.transferId = "t", m.chan = 2; })},
      {PConnKeepAliveBroken::kUri, Filled<PConnKeepAliveBroken>([](auto& m) { m.transferId = "t", m.chan = 0; })},
      {TransmitUDTConnect::kUri, Filled<TransmitUDTConnect>([](auto& m) { m.transferId = "t", m.pconn = true, m.chan = 1; })},
      {TransmitUDTAccept::kUri, Filled<TransmitUDTAccept>([](auto& m) { m.transferId = "t", m.pconn = true, m.chan = 0; })},
      {TransmitViaLinkd::kUri, Filled<TransmitViaLinkd>([](auto& m) { m.transport = 1, m.linkdSid = 2, m.pconn = true, m.chan = 1, m.channelId = "mxchan-y", m.ctlIp = "a", m.cncIp = "b", m.ports = {5, 6}, m.isp = 1, m.linkdGid = 3, m.key = 4; })},
      {TransmitViaLinkdRes::kUri, Filled<TransmitViaLinkdRes>([](auto& m) { m.transport = 1, m.linkdSid = 2, m.pconn = true, m.chan = 1; })},
      {TcpBridgeLogin::kUri, Filled<TcpBridgeLogin>([](auto& m) { m.uid = 1, m.account1 = "a", m.account2 = "b", m.account3 = "c", m.transferId = "t", m.pconn = true, m.chan = 1; })},
      {TcpBridgeLoginRes::kUri, Filled<TcpBridgeLoginRes>([](auto& m) { m.ctlIp = "a", m.cncIp = "b", m.extra = "e", m.ports = {1, 2}, m.pconn = true, m.chan = 0; })},
      {TransmitData::kUri, Filled<TransmitData>([](auto& m) { m.peerUid = 1, m.seqId = 2, m.innerUri = 1883, m.innerBody = "body"; })},
      {TransmitAck::kUri, Filled<TransmitAck>([](auto& m) { m.peerUid = 1, m.seqId = 2; })},
      {UdpBridgeLogin::kUri, Filled<UdpBridgeLogin>([](auto& m) { m.uid = 1, m.joining = 1, m.account1 = "a", m.account2 = "b", m.account3 = "c", m.transferId = "t", m.targetIp = "1.2.3.4", m.pconn = true, m.chan = 1, m.key = 7; })},
      {UdpBridgeLoginRes::kUri, Filled<UdpBridgeLoginRes>([](auto& m) { m.extra = "e", m.ctlIp = "a", m.cncIp = "b", m.ports = {3}, m.redirectIp = "r", m.pconn = true, m.chan = 1, m.key = 7; })},
      {UdpTransmitData::kUri, Filled<UdpTransmitData>([](auto& m) { m.transferId = "t", m.uid = 1, m.direction = 1, m.seqId = 3, m.innerUri = 4, m.innerBody = "b"; })},
      {UdpTransmitAck::kUri, Filled<UdpTransmitAck>([](auto& m) { m.transferId = "t", m.uid = 1, m.direction = 1, m.seqId = 3; })},
      {TcpLinkdLogin::kUri, Filled<TcpLinkdLogin>([](auto& m) { m.uid = 1, m.account1 = "a", m.account2 = "b", m.account3 = "c", m.transferId = "t", m.peerUid = 2, m.peerLinkdSid = 3, m.pconn = true, m.chan = 1; })},
      {TcpLinkdLoginRes::kUri, Filled<TcpLinkdLoginRes>([](auto& m) { m.ctlIp = "a", m.cncIp = "b", m.extra = "e", m.ports = {1}, m.pconn = true, m.chan = 2; })},
      {TcpTransmitLinkdData::kUri, Filled<TcpTransmitLinkdData>([](auto& m) { m.transferId = "t", m.uid = 1, m.direction = 1, m.flag = true, m.seqId = 5, m.innerUri = 6, m.innerBody = "b"; })},
      {TcpTransmitLinkdAck::kUri, Filled<TcpTransmitLinkdAck>([](auto& m) { m.transferId = "t", m.uid = 1, m.direction = 1, m.flag = true, m.seqId = 5; })},
      {TcpCreateFwContext::kUri, Filled<TcpCreateFwContext>([](auto& m) { m.transferId = "t", m.uid = 1, m.peerUid = 2, m.peerLinkdSid = 3, m.pconn = true, m.chan = 1; })},
      {TcpCreateFwContextRes::kUri, Filled<TcpCreateFwContextRes>([](auto& m) { m.transferId = "t", m.uid = 1, m.peerUid = 2, m.peerLinkdSid = 4, m.chan = 0; })},
      {UdpCreateFwContext::kUri, Filled<UdpCreateFwContext>([](auto& m) { m.transferId = "t", m.uid = 1, m.peerUid = 2, m.peerLinkdSid = 3, m.pconn = true, m.chan = 2; })},
      {UdpCreateFwContextRes::kUri, Filled<UdpCreateFwContextRes>([](auto& m) { m.transferId = "t", m.uid = 1, m.peerUid = 2, m.peerLinkdSid = 5, m.chan = 1; })},
      {UdpLinkdLogin::kUri, Filled<UdpLinkdLogin>([](auto& m) { m.uid = 1, m.joining = 1, m.account1 = "a", m.account2 = "b", m.account3 = "c", m.transferId = "t", m.targetIp = "ip", m.peerUid = 2, m.peerLinkdSid = 3, m.pconn = true, m.chan = 1, m.key = 9; })},
      {UdpLinkdLoginRes::kUri, Filled<UdpLinkdLoginRes>([](auto& m) { m.extra = "e", m.ctlIp = "a", m.cncIp = "b", m.ports = {1}, m.redirectIp = "r", m.pconn = true, m.chan = 1, m.key = 9; })},
      {UdpTransmitLinkdData::kUri, Filled<UdpTransmitLinkdData>([](auto& m) { m.transferId = "t", m.uid = 1, m.direction = 0, m.seqId = 0xFFFFFFFF, m.innerUri = 8027, m.innerBody = "b"; })},
      {UdpTransmitLinkdAck::kUri, Filled<UdpTransmitLinkdAck>([](auto& m) { m.transferId = "t", m.uid = 1, m.direction = 0, m.seqId = 6; })},
  };
}

TEST(P2PMessages, EveryMessageRoundTripsThroughItsFactory) {
  std::set<uint32_t> covered;
  for (const RoundTrip& rt : AllFilled()) {
    SCOPED_TRACE(rt.uri);
    const protocol::PacketFactory* factory = P2PFactoryFor(rt.uri);
    ASSERT_NE(factory, nullptr);
    sox::Unpack up(rt.bytes.data(), rt.bytes.size());
    BodyRoom room;
    // create reads the body from up and uses room for storage. Re-marshalling must then give back
    // the input exactly, which catches a field skipped or read into the wrong member.
    protocol::BodyPtr body = factory->create(up, room);
    EXPECT_TRUE(up.empty());
    EXPECT_EQ(Bytes(*body), rt.bytes);
    covered.insert(rt.uri);
  }
  // Coverage is checked both ways: every row's URI must be known, and every URI in P2PMessageUris
  // must have a row. A new message added without a row therefore fails here.
  EXPECT_EQ(covered, std::set<uint32_t>(P2PMessageUris().begin(), P2PMessageUris().end()));
  // 12345 is no kUri declared in the header, so the lookup must return null.
  EXPECT_EQ(P2PFactoryFor(12345), nullptr);
}

TEST(P2PMessages, RecordsForStrandRoundTripWithTheirFreshValues) {
  CommitFileTransRecord commit;
  commit.kind = CommitFileTransRecord::kVideo;
  TaskCommitParam fresh;
  // The fresh record's defaults are checked before it goes into the map, so the round trip below
  // carries these values too.
  EXPECT_EQ(fresh.transferId, "mxchan");
  EXPECT_TRUE(fresh.sender);
  EXPECT_EQ(fresh.method, 255u);
  EXPECT_EQ(fresh.blockSize, 1024u);
  EXPECT_EQ(fresh.targetIp, 0xFFFFFFFFu);
  EXPECT_EQ(fresh.chan, 0xFFFF);
  commit.tasks["a"] = fresh;
  fresh.transferId = "b";
  fresh.path = u"/x/\u00e9";
  // 2^35 exceeds 32 bits, and the é in path is a UTF-16 unit above 0x7F; both must survive.
  fresh.totalSize = 1ull << 35;
  commit.tasks["b"] = fresh;
  const std::string bytes = Bytes(commit);
  CommitFileTransRecord back = Parse<CommitFileTransRecord>(bytes);
  EXPECT_EQ(back.kind, 1u);
  ASSERT_EQ(back.tasks.size(), 2u);
  EXPECT_EQ(back.tasks["b"].path, u"/x/\u00e9");
  // Re-marshalling must give the same bytes, map order included.
  EXPECT_EQ(Bytes(back), bytes);

  TaskXChanStateRecord state;
  EXPECT_EQ(state.peerUid, 0u);
  EXPECT_TRUE(state.sender);
  EXPECT_EQ(state.transferId, "mxchan");
  EXPECT_TRUE(state.flag);
  state.state = TaskXChanStateRecord::kCreateTable;
  state.value = 123456789012ull;
  // Compared as marshalled bytes, which covers both state and the value 123456789012, which needs
  // more than 32 bits.
  EXPECT_EQ(Bytes(Parse<TaskXChanStateRecord>(Bytes(state))), Bytes(state));
}

TEST(P2PMessages, StrandReadsACommitAsTheRecordsItWasBuiltFrom) {
  CommitFileTransRecord commit;
  TaskCommitParam filled = FilledTask();
  // The keys are the transferIds, so the map holds "guid" before "other".
  commit.tasks[filled.transferId] = filled;
  TaskCommitParam fresh;
  fresh.transferId = "other";
  fresh.path = u"/x/\u00e9";
  commit.tasks[fresh.transferId] = fresh;
  // Both kinds are run, so a parser that assumes files for every record would fail on the video
  // pass.
  for (uint32_t kind : {CommitFileTransRecord::kFiles, CommitFileTransRecord::kVideo}) {
    commit.kind = kind;
    const std::string bytes = Bytes(commit);
    std::optional<strand::CommitRecord> read =
        strand::ParseCommitRecord(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->kind, kind);
    ASSERT_EQ(read->tasks.size(), 2u);
    EXPECT_EQ(read->tasks[0], static_cast<const strand::CommitTask&>(filled));  // "guid" sorts first
    // Compared through the CommitTask base, so commitReady, which is not marshalled, stays out of
    // the comparison.
    EXPECT_EQ(read->tasks[1], static_cast<const strand::CommitTask&>(fresh));
    // A record cut short is refused whole.
    EXPECT_FALSE(strand::ParseCommitRecord(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size() - 1));
  }
}

TEST(P2PMessages, StrandReadsATaskStateAsTheRecordItWasBuiltFrom) {
  TaskXChanStateRecord state;
  state.peerUid = 7;
  state.sender = false;
  state.path = u"/p/\u00e9";
  state.state = TaskXChanStateRecord::kSummoned;
  state.value = 123456789012ull;
  // Every field here is set away from its default; sender and flag both default to true.
  state.flag = false;
  const std::string bytes = Bytes(state);
  std::optional<strand::TaskStateRecord> read =
      strand::ParseTaskStateRecord(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  ASSERT_TRUE(read.has_value());
  // transferId was never set, so Strand must see the kMxChan that the constructor put there.
  EXPECT_EQ(read->transferId, "mxchan");
  EXPECT_EQ(*read, static_cast<const strand::TaskStateRecord&>(state));
  // One byte short of the full record must be refused.
  EXPECT_FALSE(strand::ParseTaskStateRecord(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size() - 1));
}

// The body of `m` cut right after `keep` bytes.
template <class M>
std::string Cut(const M& m, size_t keep) {
  return Bytes(m).substr(0, keep);
}

TEST(P2PMessages, TrailingFieldsTakeTheirDefaultsWhenLeftOut) {
  TransmitConnect connect;
  connect.transferId = "t";
  connect.fromIp = "ip";
  connect.fromPort = 7;
  connect.blockSize = 8192;
  connect.pconn = connect.udt = true;
  connect.chan = 1;
  // "t" takes 2 + 1 bytes, "ip" 2 + 2 and fromPort 2, so the body ends after fromPort at byte 9.
  const size_t afterPort = 2 + 1 + 2 + 2 + 2;
  TransmitConnect shortOne = Parse<TransmitConnect>(Cut(connect, afterPort));
  EXPECT_EQ(shortOne.blockSize, 1024u);
  EXPECT_FALSE(shortOne.pconn);
  EXPECT_FALSE(shortOne.udt);
  EXPECT_EQ(shortOne.chan, 0xFFFF);
  // Adding 4 bytes supplies blockSize alone; the two flags and chan still take their defaults.
  TransmitConnect withSize = Parse<TransmitConnect>(Cut(connect, afterPort + 4));
  EXPECT_EQ(withSize.blockSize, 8192u);
  EXPECT_FALSE(withSize.pconn);
  EXPECT_EQ(withSize.chan, 0xFFFF);
  // Fewer than 4 bytes for the block size: it and all after it are absent.
  std::string three = Cut(connect, afterPort + 3);
  TransmitConnect fromThree;
  sox::Unpack up3(three.data(), three.size());
  // Read without Parse, so there is no check here that every byte is used up; only the defaults
  // are checked.
  fromThree.unmarshal(up3);
  EXPECT_EQ(fromThree.blockSize, 1024u);
  EXPECT_EQ(fromThree.chan, 0xFFFF);

  GetBridgeRes bridge;
  bridge.transferId = "t";
  bridge.ports = {1};
  bridge.transport = 0;
  bridge.bridgeId = 9;
  bridge.route = {true, 5, 1, true};
  // "t" takes 3 bytes, the two empty ips 2 each, the port count 4 and the single port 2, for 13 in
  // all.
  const size_t afterPorts = 2 + 1 + 2 + 2 + 4 + 2;
  // 7 bytes is one short of transport plus bridgeId. Both keep their defaults although transport's
  // 4 bytes are present.
  std::string seven = Cut(bridge, afterPorts + 7);
  GetBridgeRes fromSeven;
  sox::Unpack up7(seven.data(), seven.size());
  fromSeven.unmarshal(up7);
  EXPECT_EQ(fromSeven.transport, 1u);
  EXPECT_EQ(fromSeven.bridgeId, 0u);
  // With all 8 bytes, both fields are read, and the absent route keeps every one of its defaults.
  GetBridgeRes fromEight = Parse<GetBridgeRes>(Cut(bridge, afterPorts + 8));
  EXPECT_EQ(fromEight.transport, 0u);
  EXPECT_EQ(fromEight.bridgeId, 9u);
  EXPECT_FALSE(fromEight.route.pconn);
  EXPECT_EQ(fromEight.route.peerUid, 0u);
  EXPECT_EQ(fromEight.route.chan, 0xFFFF);
  EXPECT_FALSE(fromEight.route.sender);
  // peer uid and chan are one step: a peer uid without its chan fails.
  EXPECT_FALSE(sox::StringToPacket(Cut(bridge, afterPorts + 8 + 1 + 4), fromEight));

  TransmitViaBridge via;
  via.ctlIp = "a";
  via.ports = {1};
  via.transport = 0;
  via.pconn = true;
  via.chan = 1;
  via.channelId = "mxchan-z";
  via.key = 5;
  // "a" takes 3 bytes, the empty cncIp 2, and the count and one port 4 + 2, for 11 in all.
  const size_t viaPorts = 3 + 2 + 4 + 2;
  TransmitViaBridge bare = Parse<TransmitViaBridge>(Cut(via, viaPorts));
  EXPECT_EQ(bare.transport, 1u);
  EXPECT_FALSE(bare.pconn);
  EXPECT_EQ(bare.chan, 0xFFFF);
  EXPECT_EQ(bare.channelId, "");
  EXPECT_EQ(bare.key, 0u);
  // Adding 5 bytes supplies transport (4) and pconn (1). channelId now reads as kMxChan, although
  // none of its bytes are present.
  TransmitViaBridge afterPconn = Parse<TransmitViaBridge>(Cut(via, viaPorts + 5));
  EXPECT_EQ(afterPconn.transport, 0u);
  EXPECT_TRUE(afterPconn.pconn);
  EXPECT_EQ(afterPconn.channelId, "mxchan");

  GetPublicAddrRes pub;
  pub.transferId = "t";
  pub.pconn = true;
  pub.udtMask = 1;
  pub.chan = 2;
  // The empty publicIp and localIp take 2 bytes each, the two ports 2 each and "t" 3, so the body
  // stops right after transferId.
  GetPublicAddrRes noTail = Parse<GetPublicAddrRes>(Cut(pub, 2 + 2 + 2 + 2 + 3));
  EXPECT_FALSE(noTail.pconn);
  EXPECT_EQ(noTail.udtMask, 2);
  EXPECT_EQ(noTail.chan, 0xFFFF);

  TransmitViaLinkd linkd;
  linkd.transport = 1;
  // The 9 bytes are transport (4), linkdSid (4) and pconn (1).
  TransmitViaLinkd linkdShort = Parse<TransmitViaLinkd>(Cut(linkd, 9));
  EXPECT_EQ(linkdShort.channelId, "mxchan");
  EXPECT_EQ(linkdShort.chan, 0xFFFF);
  EXPECT_EQ(linkdShort.key, 0u);
  // The mandatory fields missing fail the message.
  TransmitViaLinkdRes res;
  // The eight zero bytes hold only transport and linkdSid. Without pconn, StringToPacket reports
  // failure.
  EXPECT_FALSE(sox::StringToPacket(std::string(8, '\0'), res));
}

TEST(P2PMessages, AddressListsThatRunShortFallBackToTheOwnLocalIp) {
  PrepareTransmit prep;
  prep.transferId = "t";
  prep.own.localIp = "10.9.8.7";
  PeerNetInfo own = prep.own;
  sox::PackBuffer buffer;
  sox::Pack pk(buffer);
  // Written by hand: the count says 3 but only one address follows. The partial list is dropped
  // and replaced by own.localIp, while pconn and chan, which are absent, take their defaults.
  pk << std::string("t") << own << uint32_t{3} << std::string("1.1.1.1");
  PrepareTransmit read;
  sox::Unpack up(buffer.data(), buffer.size());
  read.unmarshal(up);
  EXPECT_EQ(read.localIps, std::vector<std::string>{"10.9.8.7"});
  EXPECT_FALSE(read.pconn);
  EXPECT_EQ(read.chan, 0xFFFF);

  // A hostile count costs nothing before it fails.
  sox::PackBuffer huge;
  sox::Pack hk(huge);
  // No entries follow the count, yet the list still ends as the own local ip alone.
  hk << own << uint32_t{0xFFFFFFFF};
  PrepareTransmitRes res;
  sox::Unpack hup(huge.data(), huge.size());
  res.unmarshal(hup);
  EXPECT_EQ(res.localIps, std::vector<std::string>{"10.9.8.7"});

  PrepareTransmitRes empty;
  empty.own = own;
  // An empty list marshalled by the struct itself also comes back as own.localIp. A round trip of
  // an empty localIps therefore does not reproduce its input.
  EXPECT_EQ(Parse<PrepareTransmitRes>(Bytes(empty)).localIps, std::vector<std::string>{"10.9.8.7"});
}

}  // namespace
