#pragma once
// The question-and-answer messages of services 182 to 187 and the records
// they carry. Fields are on the wire in the order declared. A field marked
// optional is read only while bytes remain (else it keeps its default) and is
// always written. u8 fields hold the low byte of the host's 32-bit value.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "chatcore/gchat_msg_cache.h"
#include "engine/packet.h"

namespace protocol::qa {

// Requests without a packet structure of their own.
inline constexpr uint32_t kUriGetSidGameid = 1463;      // (5,183), empty
inline constexpr uint32_t kUriSetGameid = 1975;         // (7,183), Uint32Packet
inline constexpr uint32_t kUriGetWorldInfo = 80566;     // (314,182), Uint32Packet
inline constexpr uint32_t kUriGetMyWorld = 83126;       // (324,182), Uint32Packet
inline constexpr uint32_t kUriGetResult = 78518;        // (306,182), PCS_QAWidQid
inline constexpr uint32_t kUriGetQuestion = 81590;      // (318,182), PCS_QAWidQid
inline constexpr uint32_t kUriListenWorld = 81078;      // (316,182), PCS_QAWidQid
inline constexpr uint32_t kUriNotListenWorld = 81334;   // (317,182), PCS_QAWidQid
inline constexpr uint32_t kUriGetMainList = 84150;      // (328,182), empty
inline constexpr uint32_t kUriGetCitizenInfo = 85430;   // (333,182), empty
inline constexpr uint32_t kUriGetOfflineAnswer = 76985; // (300,185), empty
inline constexpr uint32_t kUriGetOfflineResult = 77497; // (302,185), empty
inline constexpr uint32_t kUriGetMemberOnline = 76987;  // (300,187), Uint32Packet

// Messages from the server without a packet structure of their own.
inline constexpr uint32_t kUriGameidList = 1207;  // (4,183), UidListPacket
inline constexpr uint32_t kUriMainList = 84406;   // (329,182), IdSetPacket

// A question. qid, cid and time are the server's; the client sends 0.
struct QuestionRecord : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t wid = 0;
  uint64_t qid = 0;
  uint64_t cid = 0;
  uint32_t time = 0;
  uint32_t reward = 0;
  std::string nickname;
  std::string content;
  uint32_t attr1 = 0;
  uint32_t attr2 = 0;
  uint8_t flag = 0;  // non-zero: reported to its own asker too
};

// The form every question from the server takes: `extra` optional. Inside a
// list it is read whenever bytes remain, as the writer always writes it.
struct QuestionRecord2 : QuestionRecord {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint8_t extra = 0;
};

struct ResultRecord : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint64_t cid = 0;
  std::string nickname;
  uint64_t tag = 0;
  uint32_t reward = 0;
  uint8_t flag = 0;
};

// `worldtext` is always present, except at the end of a PCS_QAWorldInfo.
struct WorldRecord : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
  // The fields before `worldtext`.
  void unmarshalHead(const sox::Unpack& up);

  uint32_t gameid = 0;
  uint32_t wid = 0;
  uint32_t worldattr = 0;
  std::string worldname;
  uint32_t linkwid = 0;
  std::string worldtext;
};

// An answer message or a world chat message; answerer and timestamp are the
// server's.
struct ChatMsgRecord : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint64_t answerer = 0;
  uint64_t seqid = 0;
  uint64_t timestamp = 0;
  MsgTextRecord text;
  uint8_t flag = 0;
};

struct MemberRecord : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint64_t cid = 0;
  std::string nickname;
  uint8_t online = 0;
};

// Requests.

struct PCS_QAGetLatestByGameid : sox::Marshallable {
  static constexpr uint32_t kUri = 82102;  // (320,182)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::vector<uint32_t> gameids;
  uint32_t reqcnt = 0;
  uint32_t taskid = 0;
  uint8_t reqtype = 0;
};

struct PCS_QAGetLatestByWid : sox::Marshallable {
  static constexpr uint32_t kUri = 82614;  // (322,182)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t wid = 0;
  uint32_t reqcnt = 0;
  uint32_t taskid = 0;
  uint8_t reqtype = 0;
};

// Get result, get question, listen and not listen world (qid 0 for the two
// last).
struct PCS_QAWidQid : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t wid = 0;
  uint64_t qid = 0;
};

struct PCS_QAGetQuestionList : sox::Marshallable {
  static constexpr uint32_t kUri = 84662;  // (330,182)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t reqtype = 0;  // all 32 bits here
  uint32_t reqcnt = 0;
  uint32_t taskid = 0;
  std::vector<uint32_t> gameids;
};

// The user's question, and one of another citizen relayed by the server.
struct PCS_QAQuestion : sox::Marshallable {
  static constexpr uint32_t kUri = 79542;  // (310,182)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t taskid = 0;
  uint32_t gameid = 0;
  QuestionRecord question;
  uint32_t extra1 = 0;
  uint32_t extra2 = 0;
};

// The user's rewards, and a result of another citizen relayed by the server
// (adopter, adopttime, flag and the experience map filled).
struct PCS_QAResult : sox::Marshallable {
  static constexpr uint32_t kUri = 80054;  // (312,182)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t wid = 0;
  uint64_t qid = 0;
  uint64_t adopter = 0;
  std::vector<ResultRecord> results;
  uint32_t adopttime = 0;  // optional; without it the two below are absent too
  uint8_t flag = 0;  // optional
  std::map<uint64_t, uint32_t> exps;  // cid -> experience; optional
};

struct PCS_QAOperation : sox::Marshallable {
  static constexpr uint32_t kUri = 80310;  // (313,182)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint64_t qid = 0;
  uint32_t wid = 0;
  uint64_t id64 = 0;
  std::string nickname;
  uint8_t opworld = 0;
  uint8_t opquestion = 0;
};

struct PCS_QAGetAnswerMsg : sox::Marshallable {
  static constexpr uint32_t kUri = 77752;  // (303,184)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t wid = 0;
  uint64_t qid = 0;
  uint64_t startts = 0;
  uint32_t msgcnt = 0;
};

struct PCS_QAGetRecentChatMsg : sox::Marshallable {
  static constexpr uint32_t kUri = 77240;  // (301,184)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t wid = 0;
  uint32_t msgcnt = 0;
};

struct PCS_QAAnswerMsg : sox::Marshallable {
  static constexpr uint32_t kUri = 76984;  // (300,184)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t wid = 0;
  uint64_t qid = 0;
  uint64_t questioner = 0;
  uint8_t answerflag = 0;
  ChatMsgRecord msg;
};

struct PCS_QAChatMsg : sox::Marshallable {
  static constexpr uint32_t kUri = 76986;  // (300,186)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t wid = 0;
  ChatMsgRecord msg;
};

struct PCS_QAInputStatus : sox::Marshallable {
  static constexpr uint32_t kUri = 77242;  // (301,186)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t wid = 0;
  uint64_t qid = 0;
  uint64_t cid = 0;
  uint8_t flag = 0;  // optional
};

struct PCS_QASessionOperation : sox::Marshallable {
  static constexpr uint32_t kUri = 77755;  // (303,187)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint64_t id64 = 0;
  uint8_t opsession = 0;
  std::vector<uint32_t> gameids;
};

// Messages from the server.

struct PCS_QASidGameid : sox::Marshallable {
  static constexpr uint32_t kUri = 1719;  // (6,183)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::map<uint32_t, std::vector<uint32_t>> sidGameids;
};

struct PCS_QAWorldInfo : sox::Marshallable {
  static constexpr uint32_t kUri = 80822;  // (315,182)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  WorldRecord world;  // its worldtext optional
};

struct PCS_QAWorldList : sox::Marshallable {
  static constexpr uint32_t kUri = 83382;  // (325,182)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::vector<WorldRecord> worlds;
};

struct PCS_QALatestByGameidRes : sox::Marshallable {
  static constexpr uint32_t kUri = 82358;  // (321,182)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::vector<QuestionRecord2> questions;
  uint8_t reqtype = 0;
  uint32_t taskid = 0;
};

struct PCS_QALatestByWidRes : sox::Marshallable {
  static constexpr uint32_t kUri = 82870;  // (323,182)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t wid = 0;
  uint32_t taskid = 0;
  uint8_t reqtype = 0;
  std::vector<QuestionRecord2> questions;
};

struct PCS_QAResultRes : sox::Marshallable {
  static constexpr uint32_t kUri = 78774;  // (307,182)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t wid = 0;
  uint64_t qid = 0;
  std::vector<ResultRecord> results;
  uint32_t time = 0;
};

struct PCS_QAQuestionInfo : sox::Marshallable {
  static constexpr uint32_t kUri = 81846;  // (319,182)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  QuestionRecord2 question;
};

struct PCS_QAQuestionListRes : sox::Marshallable {
  static constexpr uint32_t kUri = 84918;  // (331,182)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t reqtype = 0;
  uint32_t taskid = 0;
  std::vector<QuestionRecord2> questions;
};

struct PCS_QACitizenInfo : sox::Marshallable {
  static constexpr uint32_t kUri = 85686;  // (334,182)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint64_t cid = 0;
  uint32_t coins = 0;
  uint32_t exp = 0;
};

struct PCS_QAQuestionRes : sox::Marshallable {
  static constexpr uint32_t kUri = 79798;  // (311,182)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t taskid = 0;
  std::string worldname;
  QuestionRecord2 question;
};

// Question count arrive and question plugin arrive.
struct PCS_QAQuestionNotify : sox::Marshallable {
  static constexpr uint32_t kCountUri = 83638;   // (326,182)
  static constexpr uint32_t kPluginUri = 85174;  // (332,182)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t taskid = 0;
  uint32_t gameid = 0;
  QuestionRecord2 question;
};

struct PCS_QAUpdateCitizen : sox::Marshallable {
  static constexpr uint32_t kUri = 85942;  // (335,182)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t addcoins = 0;
  uint32_t subcoins = 0;
  uint32_t exp = 0;
};

struct PCS_QAChatMsgList : sox::Marshallable {
  static constexpr uint32_t kUri = 77496;  // (302,184)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t wid = 0;
  std::vector<ChatMsgRecord> msgs;
};

struct PCS_QAAnswerMsgList : sox::Marshallable {
  static constexpr uint32_t kUri = 78008;  // (304,184)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t wid = 0;
  uint64_t qid = 0;
  std::vector<ChatMsgRecord> msgs;
};

// Offline answers and offline results.
struct PCS_QAQuestionVector : sox::Marshallable {
  static constexpr uint32_t kOfflineAnswerUri = 77241;  // (301,185)
  static constexpr uint32_t kOfflineResultUri = 77753;  // (303,185)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::vector<QuestionRecord2> questions;
};

struct PCS_QAMemberList : sox::Marshallable {
  static constexpr uint32_t kUri = 77243;  // (301,187)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t wid = 0;
  std::vector<MemberRecord> members;
};

struct PCS_QAOnlineStatus : sox::Marshallable {
  static constexpr uint32_t kUri = 77499;  // (302,187)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint64_t qid = 0;
  uint32_t wid = 0;
  uint64_t cid = 0;
  std::string nickname;
  uint8_t online = 0;
};

}  // namespace protocol::qa
