/*
 * Declares one struct per message, each with its URI in kUri and a marshal/unmarshal pair that
 * writes and reads its fields through sox::Pack and sox::Unpack. Where several messages share a
 * layout, a body struct without a kUri holds the fields and the marshalling. Thin derived structs
 * then add only distinct URIs, so the factory alone decides which message a body is. PeerNetInfo
 * and RelayRoute are embedded records, read inside other messages and never sent alone. A receiver
 * builds a message from its URI with P2PFactoryFor and checks inner URIs with the Is...Uri
 * predicates. The Strand records inherit Strand's own structs, so the bytes they marshal are what
 * Strand's parsers accept.
 */
#pragma once
// The messages the P2P transports, the file-transfer service and the video
// transport speak (services 23, 30, 91, 92 and 97), the records they embed and
// the records handed to Strand. Fields are on the wire in declaration order;
// optional trailing fields take the defaults written beside them when an
// older peer leaves them out.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/packet.h"
#include "engine/packet_factory.h"
#include "platform/strand/file_records.h"

namespace protocol::p2p {

// The default of every chan field, and the value chan holds when a message ends before it: each
// cut-short message in the tests reads chan back as 0xFFFF.
inline constexpr uint16_t kNoChan = 0xFFFF;
// The default seqId of the data messages. The ack messages default seqId to 0 instead, and one
// test row sends a data message with seqId set to this value explicitly.
inline constexpr uint32_t kNoSeqId = 0xFFFFFFFF;
// The default transferId and channelId of the Strand records, and the default channelId of
// TransmitViaLinkd. TransmitViaBridge also reads channelId as this value when its message ends
// right after pconn.
inline constexpr const char* kMxChan = "mxchan";

// Opaque here. It passes the optional-tail state of the message being read into
// RelayRoute::unmarshal, so the route's fields follow the same absent-means-default rule as the
// message around them.
class TrailingFields;

// The address of one side of a transfer.
struct PeerNetInfo : sox::Marshallable {
  // Embedded whole in PrepareTransmit and PrepareTransmitRes. Its localIp is also the value
  // ReadLocalIps puts into a list of local addresses that is empty or runs short.
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint8_t netType = 0;
  std::string publicIp;
  uint16_t publicPort = 0;
  std::string localIp;
  uint16_t localPort = 0;
};

// ---- service 23: the IM front server ----

struct GetPublicAddr : sox::Marshallable {
  // Each URI packs its (command, service) pair as command * 256 + service: here 100 * 256 + 23 =
  // 25623. The same rule gives every kUri below, so (1,91) is 256 + 91 = 347 and (200,30) is 51200
  // + 30 = 51230.
  static constexpr uint32_t kUri = 25623;  // (100,23)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string localIp;
  uint16_t localPort = 0;
  std::string transferId;
  bool pconn = false;
  uint16_t chan = kNoChan;
};

struct GetPublicAddrRes : sox::Marshallable {
  static constexpr uint32_t kUri = 25879;  // (101,23)
  // The two mask values are separate bits, so 3 sets both; the round-trip test sends 3. A reply
  // that ends right after transferId leaves udtMask at kUdtWan (2), pconn false and chan kNoChan.
  static constexpr uint8_t kUdtLan = 1;
  static constexpr uint8_t kUdtWan = 2;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string publicIp;
  uint16_t publicPort = 0;
  std::string localIp;
  uint16_t localPort = 0;
  std::string transferId;
  bool pconn = false;
  uint8_t udtMask = kUdtWan;
  uint16_t chan = kNoChan;
};

// ---- service 30: imlbs ----

// The tail that routes a multi-channel relay answer: pconn, then peer uid and
// chan read together, then sender.
struct RelayRoute {
  void marshal(sox::Pack& pk) const;
  // Not a Marshallable: the enclosing message calls it with its own TrailingFields. pconn and
  // sender may each be absent alone. peerUid and chan, however, are read as one step, so a body
  // that holds peerUid but not chan fails to parse instead of defaulting chan.
  void unmarshal(const sox::Unpack& up, TrailingFields& tail);

  bool pconn = false;
  uint32_t peerUid = 0;
  uint16_t chan = kNoChan;
  bool sender = false;
};

struct GetBridge : sox::Marshallable {
  static constexpr uint32_t kUri = 51230;  // (200,30)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string transferId;
  uint32_t except = 0;
  RelayRoute route;
};

struct GetBridgeRes : sox::Marshallable {
  static constexpr uint32_t kUri = 51486;  // (201,30)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string transferId;
  std::string ctlIp;
  std::string cncIp;
  std::vector<uint16_t> ports;
  // transport and bridgeId are read as a pair. If only 7 of their 8 bytes are present, both keep
  // their defaults (1 and 0), even though transport's own 4 bytes are there.
  uint32_t transport = 1;
  uint32_t bridgeId = 0;
  RelayRoute route;
};

struct GetP2PLinkd : sox::Marshallable {
  static constexpr uint32_t kUri = 52254;  // (204,30)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string transferId;
  uint32_t zero = 0;
  uint32_t except = 0;
  RelayRoute route;
};

struct GetP2PLinkdRes : sox::Marshallable {
  static constexpr uint32_t kUri = 52510;  // (205,30)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string transferId;
  std::string ctlIp;
  std::string cncIp;
  std::vector<uint16_t> ports;
  uint32_t isp = 0;
  uint32_t transport = 0;
  uint32_t linkdGid = 0;
  uint32_t linkdSid = 0;
  RelayRoute route;
};

// ---- service 91: peer signalling ----

struct TransmitMessage : sox::Marshallable {
  static constexpr uint32_t kUri = 347;  // (1,91)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string transferId;
  // innerUri and innerBody carry a whole other message in marshalled form; the test wraps a
  // PrepareTransmit, URI 3419. innerBody is binary and may hold zero bytes. IsImRelayedUri names
  // the inner URIs this envelope may carry.
  uint32_t innerUri = 0;
  std::string innerBody;
  uint32_t fromUid = 0;
  bool sender = false;
};

struct TransmitConnectBody : sox::Marshallable {
  // kWanBlockSize is also what blockSize reads as when the message ends before it, or when fewer
  // than all 4 of its bytes are present. In that case pconn, udt and chan keep their defaults as
  // well.
  static constexpr uint32_t kWanBlockSize = 1024;
  static constexpr uint32_t kLanBlockSize = 8192;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string transferId;
  std::string fromIp;
  uint16_t fromPort = 0;
  uint32_t blockSize = kWanBlockSize;
  bool pconn = false;
  bool udt = false;
  uint16_t chan = kNoChan;
};
// Connect and Accept share TransmitConnectBody's layout and differ only in kUri, so the URI alone
// tells a receiver which of the two a body is.
struct TransmitConnect : TransmitConnectBody {
  static constexpr uint32_t kUri = 1883;  // (7,91)
};
struct TransmitAccept : TransmitConnectBody {
  static constexpr uint32_t kUri = 2139;  // (8,91)
};

struct PrepareTransmit : sox::Marshallable {
  static constexpr uint32_t kUri = 3419;  // (13,91)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string transferId;
  PeerNetInfo own;
  // Read through ReadLocalIps, so after unmarshal this list is never empty. A complete list stays
  // as sent, while an empty or short one becomes own.localIp alone.
  std::vector<std::string> localIps;
  bool pconn = false;
  uint16_t chan = kNoChan;
};

struct PrepareTransmitRes : sox::Marshallable {
  static constexpr uint32_t kUri = 3675;  // (14,91)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  PeerNetInfo own;
  std::vector<std::string> localIps;
  bool pconn = false;
  uint16_t chan = kNoChan;
};

// Reads a list of local addresses: a list that runs short is emptied, and an
// empty one holds the side's own local ip.
void ReadLocalIps(const sox::Unpack& up, std::vector<std::string>& ips, const std::string& ownLocalIp);

struct TransmitViaBridge : sox::Marshallable {
  static constexpr uint32_t kUri = 4187;  // (16,91)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string ctlIp;
  std::string cncIp;
  std::vector<uint16_t> ports;
  uint32_t transport = 1;
  bool pconn = false;
  uint16_t chan = kNoChan;
  // Empty by default, and still empty when the message ends at the ports. Once pconn has been
  // read, though, a missing channelId reads as kMxChan, as the trailing-field test checks.
  std::string channelId;
  uint32_t key = 0;
};

struct TransmitViaBridgeRes : sox::Marshallable {
  static constexpr uint32_t kUri = 4443;  // (17,91)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t transport = 1;
  bool pconn = false;
  uint16_t chan = kNoChan;
};

// The one layout for the keep-alive request, its reply and the broken notice below; each of those
// three only adds its own URI.
struct PConnKeepAliveBody : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string transferId;
  uint16_t chan = kNoChan;
};
struct PConnKeepAlive : PConnKeepAliveBody {
  static constexpr uint32_t kUri = 8027;  // (31,91)
};
struct PConnKeepAliveRes : PConnKeepAliveBody {
  static constexpr uint32_t kUri = 8283;  // (32,91)
};
struct PConnKeepAliveBroken : PConnKeepAliveBody {
  static constexpr uint32_t kUri = 8539;  // (33,91)
};

struct TransmitUDTConnectBody : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string transferId;
  bool pconn = false;
  uint16_t chan = kNoChan;
};
struct TransmitUDTConnect : TransmitUDTConnectBody {
  static constexpr uint32_t kUri = 9563;  // (37,91)
};
struct TransmitUDTAccept : TransmitUDTConnectBody {
  static constexpr uint32_t kUri = 9819;  // (38,91)
};

// What the network library reports of a transfer, handed to the transports
// as records by their connections (never read from a peer). The URIs they
// once had on the wire are refused wherever a peer's packet arrives.
inline constexpr uint32_t kTransmitProgressUri = 10075;    // (39,91)
inline constexpr uint32_t kStrandConnFeedbackUri = 10331;  // (40,91)

// Bytes the network library moved for a transfer since its last report.
struct TransmitProgress {
  // Not Marshallable: it is passed only in memory. bytes is 64-bit, so one report may exceed 4
  // GiB.
  std::string transferId;
  uint64_t bytes = 0;
};

// The network library's feedback record; codes in strand::FeedbackCode.
using StrandConnFeedback = strand::Feedback;

struct TransmitViaLinkd : sox::Marshallable {
  static constexpr uint32_t kUri = 27227;  // (106,91)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t transport = 0;
  uint32_t linkdSid = 0;
  bool pconn = false;
  uint16_t chan = kNoChan;
  // Starts as kMxChan. A message that ends right after pconn leaves it there, with chan at kNoChan
  // and key at 0.
  std::string channelId = kMxChan;
  std::string ctlIp;
  std::string cncIp;
  std::vector<uint16_t> ports;
  uint32_t isp = 0;
  uint32_t linkdGid = 0;
  uint32_t key = 0;
};

// Unlike its request, pconn here is not optional. Eight bytes holding only transport and linkdSid
// fail to parse.
struct TransmitViaLinkdRes : sox::Marshallable {
  static constexpr uint32_t kUri = 27483;  // (107,91)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t transport = 0;
  uint32_t linkdSid = 0;
  bool pconn = false;
  uint16_t chan = kNoChan;
};

// ---- service 92: p2pbridge ----

struct TcpBridgeLogin : sox::Marshallable {
  static constexpr uint32_t kUri = 348;  // (1,92)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t uid = 0;
  std::string account1;
  std::string account2;
  std::string account3;
  std::string transferId;
  bool pconn = false;
  uint16_t chan = kNoChan;
};

struct TcpBridgeLoginRes : sox::Marshallable {
  static constexpr uint32_t kUri = 604;  // (2,92)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string ctlIp;
  std::string cncIp;
  std::string extra;
  std::vector<uint16_t> ports;
  bool pconn = false;
  uint16_t chan = kNoChan;
};

// Shares the envelope shape of TransmitMessage: innerUri and innerBody hold another message. Its
// derived TransmitData is the only URI for this layout.
struct TransmitDataPacket : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t peerUid = 0;
  uint32_t seqId = kNoSeqId;
  uint32_t innerUri = 0;
  std::string innerBody;
};
struct TransmitData : TransmitDataPacket {
  static constexpr uint32_t kUri = 860;  // (3,92)
};

struct TransmitAck : sox::Marshallable {
  static constexpr uint32_t kUri = 1116;  // (4,92)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t peerUid = 0;
  uint32_t seqId = 0;
};

struct UdpBridgeLogin : sox::Marshallable {
  static constexpr uint32_t kUri = 8028;  // (31,92)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t uid = 0;
  uint32_t joining = 0;
  std::string account1;
  std::string account2;
  std::string account3;
  std::string transferId;
  std::string targetIp;
  uint32_t reserved = 0xFFFFFFFF;
  bool pconn = false;
  uint16_t chan = kNoChan;
  uint32_t key = 0;
};

struct UdpBridgeLoginRes : sox::Marshallable {
  static constexpr uint32_t kUri = 8284;  // (32,92)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string extra;
  std::string ctlIp;
  std::string cncIp;
  std::vector<uint16_t> ports;
  std::string redirectIp;
  bool pconn = false;
  uint16_t chan = kNoChan;
  uint32_t key = 0;
};

// Shared by the bridge data message (33,92) and the linkd data message (33,97). In the same way,
// UdpTransmitAckBody serves both (34,92) and (34,97).
struct UdpTransmitDataBody : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string transferId;
  uint32_t uid = 0;
  uint32_t direction = 0;
  uint32_t seqId = kNoSeqId;
  uint32_t innerUri = 0;
  std::string innerBody;
};
struct UdpTransmitData : UdpTransmitDataBody {
  static constexpr uint32_t kUri = 8540;  // (33,92)
};

struct UdpTransmitAckBody : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string transferId;
  uint32_t uid = 0;
  uint32_t direction = 0;
  uint32_t seqId = 0;
};
struct UdpTransmitAck : UdpTransmitAckBody {
  static constexpr uint32_t kUri = 8796;  // (34,92)
};

// ---- service 97: p2plinkd ----

struct TcpLinkdLogin : sox::Marshallable {
  static constexpr uint32_t kUri = 353;  // (1,97)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t uid = 0;
  uint32_t reserved = 0xFFFFFFFF;
  std::string account1;
  std::string account2;
  std::string account3;
  std::string transferId;
  uint32_t peerUid = 0;
  uint32_t peerLinkdSid = 0;
  bool pconn = false;
  uint16_t chan = kNoChan;
};

struct TcpLinkdLoginRes : sox::Marshallable {
  static constexpr uint32_t kUri = 609;  // (2,97)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string ctlIp;
  std::string cncIp;
  std::string extra;
  std::vector<uint16_t> ports;
  bool pconn = false;
  uint16_t chan = kNoChan;
};

struct TcpTransmitLinkdData : sox::Marshallable {
  static constexpr uint32_t kUri = 865;  // (3,97)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string transferId;
  uint32_t uid = 0;
  uint32_t direction = 0;
  bool flag = false;
  uint32_t seqId = kNoSeqId;
  uint32_t innerUri = 0;
  std::string innerBody;
};

struct TcpTransmitLinkdAck : sox::Marshallable {
  static constexpr uint32_t kUri = 1121;  // (4,97)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string transferId;
  uint32_t uid = 0;
  uint32_t direction = 0;
  bool flag = false;
  uint32_t seqId = 0;
};

// One layout for the TCP and UDP create-context requests and their replies, four URIs in all. A
// reply is told from its request only by kUri.
struct FwContextRecord : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string transferId;
  uint32_t uid = 0;
  uint32_t peerUid = 0;
  uint32_t zero = 0;
  uint32_t peerLinkdSid = 0;
  bool pconn = false;
  uint16_t chan = kNoChan;
};
struct TcpCreateFwContext : FwContextRecord {
  static constexpr uint32_t kUri = 1377;  // (5,97)
};
struct TcpCreateFwContextRes : FwContextRecord {
  static constexpr uint32_t kUri = 1633;  // (6,97)
};
struct UdpCreateFwContext : FwContextRecord {
  static constexpr uint32_t kUri = 1889;  // (7,97)
};
struct UdpCreateFwContextRes : FwContextRecord {
  static constexpr uint32_t kUri = 2145;  // (8,97)
};

struct UdpLinkdLogin : sox::Marshallable {
  static constexpr uint32_t kUri = 8033;  // (31,97)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t uid = 0;
  uint32_t joining = 0;
  std::string account1;
  std::string account2;
  std::string account3;
  std::string transferId;
  std::string targetIp;
  uint32_t reserved = 0xFFFFFFFF;
  uint32_t peerUid = 0;
  uint32_t peerLinkdSid = 0;
  bool pconn = false;
  uint16_t chan = kNoChan;
  uint32_t key = 0;
};

struct UdpLinkdLoginRes : sox::Marshallable {
  static constexpr uint32_t kUri = 8289;  // (32,97)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string extra;
  std::string ctlIp;
  std::string cncIp;
  std::vector<uint16_t> ports;
  std::string redirectIp;
  bool pconn = false;
  uint16_t chan = kNoChan;
  uint32_t key = 0;
};

struct UdpTransmitLinkdData : UdpTransmitDataBody {
  static constexpr uint32_t kUri = 8545;  // (33,97)
};
struct UdpTransmitLinkdAck : UdpTransmitAckBody {
  static constexpr uint32_t kUri = 8801;  // (34,97)
};

// ---- records handed to Strand ----

// One file task committed to Strand: Strand's own commit record, marshalled
// as Strand reads it, with the transfer task's ready flag beside it in memory.
struct TaskCommitParam : strand::CommitTask, sox::Marshallable {
  // Only the two ids are replaced by kMxChan; every other field keeps strand::CommitTask's
  // defaults. The test reads these as sender true, method 255, blockSize 1024, targetIp 0xFFFFFFFF
  // and chan 0xFFFF.
  TaskCommitParam() {
    transferId = kMxChan;
    channelId = kMxChan;
  }
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint8_t commitReady = 0;  // kept in memory only
};

struct CommitFileTransRecord : sox::Marshallable {
  // The kind written ahead of the tasks. The test commits both values, and Strand's parser returns
  // the same kind.
  static constexpr uint32_t kFiles = 0;
  static constexpr uint32_t kVideo = 1;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t kind = kFiles;
  // Marshalled in the map's key order, so Strand receives the tasks sorted by key, whatever the
  // order they were inserted in.
  std::map<std::string, TaskCommitParam> tasks;
};

// Strand's task-state record, marshalled as Strand reads it.
struct TaskXChanStateRecord : strand::TaskStateRecord, sox::Marshallable {
  // Values of the inherited state field. The tests write kSummoned and kCreateTable and expect
  // both back unchanged.
  static constexpr uint32_t kGone = 0;
  static constexpr uint32_t kSummoned = 1;
  static constexpr uint32_t kCreateTable = 2;
  // Only transferId is overridden. The rest keeps strand::TaskStateRecord's defaults, which the
  // test reads as peerUid 0, sender true and flag true.
  TaskXChanStateRecord() { transferId = kMxChan; }
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// What may travel inside an envelope. The IM server relays only the connection
// set-up messages; a relay's data envelope only the probes and keep-alives that
// also travel on a P2P connection. A packet with the URI of a progress or
// feedback record is a forgery wherever it arrives.
bool IsImRelayedUri(uint32_t uri);
bool IsRelayEnvelopeUri(uint32_t uri);
bool IsLocalRecordUri(uint32_t uri);

// The factory that makes the message of a received URI; null for a URI that
// is not one of the messages above.
const PacketFactory* P2PFactoryFor(uint32_t uri);
// Every URI P2PFactoryFor knows, in ascending order.
const std::vector<uint32_t>& P2PMessageUris();

}  // namespace protocol::p2p
