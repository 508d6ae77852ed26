/*
 * Writes and reads each question-and-answer record and message field by field, and every reader
 * takes its fields in the order its writer puts them. Records nest inside messages and lists
 * through the same marshal and unmarshal calls, so a nested reader consumes exactly what its
 * writer produced. The trailing fields of a few messages are read through ReadOptional, so a
 * shorter body still parses, while the writers always emit those fields. WorldRecord splits its
 * reader so that one message can treat its last field as optional.
 */
#include "services/qa/qa_packets.h"

#include "engine/containers.h"
#include "engine/shared_packets.h"

namespace protocol::qa {
namespace {

// An optional trailing field: read when any byte is left, else the default
// (a field that starts but runs short is still an unpack error).
template <class T>
void ReadOptional(const sox::Unpack& up, T& field) {
  // Emptiness is checked once before the field, so a body that ends exactly at the field boundary
  // gives the default. T{} also overwrites any earlier value, so a flag preset to 7 reads back as
  // 0.
  if (up.empty()) {
    field = T{};
  } else {
    up >> field;
  }
}

}  // namespace

void QuestionRecord::marshal(sox::Pack& pk) const {
  pk << wid << qid << cid << time << reward << nickname << content << attr1 << attr2 << flag;
}
void QuestionRecord::unmarshal(const sox::Unpack& up) {
  up >> wid >> qid >> cid >> time >> reward >> nickname >> content >> attr1 >> attr2 >> flag;
}

void QuestionRecord2::marshal(sox::Pack& pk) const {
  // The base fields come first, so a QuestionRecord2 body starts with a complete QuestionRecord
  // and extra is the one byte after it.
  QuestionRecord::marshal(pk);
  pk << extra;
}
void QuestionRecord2::unmarshal(const sox::Unpack& up) {
  QuestionRecord::unmarshal(up);
  // Inside a vector, the next element's bytes also count as remaining, so extra is read whenever
  // anything follows. This matches only because the writer always emits it.
  ReadOptional(up, extra);
}

void ResultRecord::marshal(sox::Pack& pk) const { pk << cid << nickname << tag << reward << flag; }
void ResultRecord::unmarshal(const sox::Unpack& up) { up >> cid >> nickname >> tag >> reward >> flag; }

void WorldRecord::marshal(sox::Pack& pk) const {
  pk << gameid << wid << worldattr << worldname << linkwid << worldtext;
}
// Stops before worldtext so PCS_QAWorldInfo can read that last string as optional.
void WorldRecord::unmarshalHead(const sox::Unpack& up) { up >> gameid >> wid >> worldattr >> worldname >> linkwid; }
void WorldRecord::unmarshal(const sox::Unpack& up) {
  unmarshalHead(up);
  // Here worldtext is required, so a listed record that lacks it fails to unpack.
  up >> worldtext;
}

void ChatMsgRecord::marshal(sox::Pack& pk) const { pk << answerer << seqid << timestamp << text << flag; }
void ChatMsgRecord::unmarshal(const sox::Unpack& up) { up >> answerer >> seqid >> timestamp >> text >> flag; }

void MemberRecord::marshal(sox::Pack& pk) const { pk << cid << nickname << online; }
void MemberRecord::unmarshal(const sox::Unpack& up) { up >> cid >> nickname >> online; }

// Unlike PCS_QAGetQuestionList, the game id list leads here, and reqtype is one byte and comes
// last.
void PCS_QAGetLatestByGameid::marshal(sox::Pack& pk) const { pk << gameids << reqcnt << taskid << reqtype; }
void PCS_QAGetLatestByGameid::unmarshal(const sox::Unpack& up) { up >> gameids >> reqcnt >> taskid >> reqtype; }

void PCS_QAGetLatestByWid::marshal(sox::Pack& pk) const { pk << wid << reqcnt << taskid << reqtype; }
void PCS_QAGetLatestByWid::unmarshal(const sox::Unpack& up) { up >> wid >> reqcnt >> taskid >> reqtype; }

void PCS_QAWidQid::marshal(sox::Pack& pk) const { pk << wid << qid; }
void PCS_QAWidQid::unmarshal(const sox::Unpack& up) { up >> wid >> qid; }

// Here reqtype goes first as a full 32-bit value, and the game ids come last.
void PCS_QAGetQuestionList::marshal(sox::Pack& pk) const { pk << reqtype << reqcnt << taskid << gameids; }
void PCS_QAGetQuestionList::unmarshal(const sox::Unpack& up) { up >> reqtype >> reqcnt >> taskid >> gameids; }

void PCS_QAQuestion::marshal(sox::Pack& pk) const { pk << taskid << gameid << question << extra1 << extra2; }
void PCS_QAQuestion::unmarshal(const sox::Unpack& up) { up >> taskid >> gameid >> question >> extra1 >> extra2; }

void PCS_QAResult::marshal(sox::Pack& pk) const {
  pk << wid << qid << adopter << results << adopttime << flag << exps;
}
void PCS_QAResult::unmarshal(const sox::Unpack& up) {
  // If adopttime is missing the body is already empty, so flag and exps default as well. Each
  // field is still checked on its own, so a body that ends after adopttime keeps adopttime and
  // defaults the other two.
  up >> wid >> qid >> adopter >> results;
  ReadOptional(up, adopttime);
  ReadOptional(up, flag);
  ReadOptional(up, exps);
}

void PCS_QAOperation::marshal(sox::Pack& pk) const {
  // The 64-bit qid precedes the 32-bit wid here, the reverse of most messages.
  pk << qid << wid << id64 << nickname << opworld << opquestion;
}
void PCS_QAOperation::unmarshal(const sox::Unpack& up) {
  up >> qid >> wid >> id64 >> nickname >> opworld >> opquestion;
}

void PCS_QAGetAnswerMsg::marshal(sox::Pack& pk) const { pk << wid << qid << startts << msgcnt; }
void PCS_QAGetAnswerMsg::unmarshal(const sox::Unpack& up) { up >> wid >> qid >> startts >> msgcnt; }

void PCS_QAGetRecentChatMsg::marshal(sox::Pack& pk) const { pk << wid << msgcnt; }
void PCS_QAGetRecentChatMsg::unmarshal(const sox::Unpack& up) { up >> wid >> msgcnt; }

void PCS_QAAnswerMsg::marshal(sox::Pack& pk) const { pk << wid << qid << questioner << answerflag << msg; }
void PCS_QAAnswerMsg::unmarshal(const sox::Unpack& up) { up >> wid >> qid >> questioner >> answerflag >> msg; }

void PCS_QAChatMsg::marshal(sox::Pack& pk) const { pk << wid << msg; }
void PCS_QAChatMsg::unmarshal(const sox::Unpack& up) { up >> wid >> msg; }

void PCS_QAInputStatus::marshal(sox::Pack& pk) const { pk << wid << qid << cid << flag; }
void PCS_QAInputStatus::unmarshal(const sox::Unpack& up) {
  up >> wid >> qid >> cid;
  // A 20-byte body holding wid, qid and cid leaves flag at 0.
  ReadOptional(up, flag);
}

void PCS_QASessionOperation::marshal(sox::Pack& pk) const { pk << id64 << opsession << gameids; }
void PCS_QASessionOperation::unmarshal(const sox::Unpack& up) { up >> id64 >> opsession >> gameids; }

void PCS_QASidGameid::marshal(sox::Pack& pk) const { pk << sidGameids; }
// A map of lists is written as a count, then for each entry a key and its own counted list.
void PCS_QASidGameid::unmarshal(const sox::Unpack& up) { up >> sidGameids; }

void PCS_QAWorldInfo::marshal(sox::Pack& pk) const { pk << world; }
void PCS_QAWorldInfo::unmarshal(const sox::Unpack& up) {
  // Reads the head directly rather than through WorldRecord::unmarshal, so a body that ends after
  // linkwid still parses, with an empty worldtext.
  world.unmarshalHead(up);
  ReadOptional(up, world.worldtext);
}

void PCS_QAWorldList::marshal(sox::Pack& pk) const { pk << worlds; }
void PCS_QAWorldList::unmarshal(const sox::Unpack& up) { up >> worlds; }

// The questions come first, then reqtype and taskid; PCS_QALatestByWidRes puts its list last.
void PCS_QALatestByGameidRes::marshal(sox::Pack& pk) const { pk << questions << reqtype << taskid; }
void PCS_QALatestByGameidRes::unmarshal(const sox::Unpack& up) { up >> questions >> reqtype >> taskid; }

void PCS_QALatestByWidRes::marshal(sox::Pack& pk) const { pk << wid << taskid << reqtype << questions; }
void PCS_QALatestByWidRes::unmarshal(const sox::Unpack& up) { up >> wid >> taskid >> reqtype >> questions; }

void PCS_QAResultRes::marshal(sox::Pack& pk) const { pk << wid << qid << results << time; }
void PCS_QAResultRes::unmarshal(const sox::Unpack& up) { up >> wid >> qid >> results >> time; }

void PCS_QAQuestionInfo::marshal(sox::Pack& pk) const { pk << question; }
void PCS_QAQuestionInfo::unmarshal(const sox::Unpack& up) { up >> question; }

// Here reqtype is a full 32-bit value, unlike the one-byte reqtype of the two latest-question
// replies.
void PCS_QAQuestionListRes::marshal(sox::Pack& pk) const { pk << reqtype << taskid << questions; }
void PCS_QAQuestionListRes::unmarshal(const sox::Unpack& up) { up >> reqtype >> taskid >> questions; }

void PCS_QACitizenInfo::marshal(sox::Pack& pk) const { pk << cid << coins << exp; }
void PCS_QACitizenInfo::unmarshal(const sox::Unpack& up) { up >> cid >> coins >> exp; }

void PCS_QAQuestionRes::marshal(sox::Pack& pk) const { pk << taskid << worldname << question; }
void PCS_QAQuestionRes::unmarshal(const sox::Unpack& up) { up >> taskid >> worldname >> question; }

void PCS_QAQuestionNotify::marshal(sox::Pack& pk) const { pk << taskid << gameid << question; }
void PCS_QAQuestionNotify::unmarshal(const sox::Unpack& up) { up >> taskid >> gameid >> question; }

void PCS_QAUpdateCitizen::marshal(sox::Pack& pk) const { pk << addcoins << subcoins << exp; }
void PCS_QAUpdateCitizen::unmarshal(const sox::Unpack& up) { up >> addcoins >> subcoins >> exp; }

void PCS_QAChatMsgList::marshal(sox::Pack& pk) const { pk << wid << msgs; }
void PCS_QAChatMsgList::unmarshal(const sox::Unpack& up) { up >> wid >> msgs; }

void PCS_QAAnswerMsgList::marshal(sox::Pack& pk) const { pk << wid << qid << msgs; }
void PCS_QAAnswerMsgList::unmarshal(const sox::Unpack& up) { up >> wid >> qid >> msgs; }

void PCS_QAQuestionVector::marshal(sox::Pack& pk) const { pk << questions; }
// Serves both offline URIs, and each element is a QuestionRecord2 with its optional extra.
void PCS_QAQuestionVector::unmarshal(const sox::Unpack& up) { up >> questions; }

void PCS_QAMemberList::marshal(sox::Pack& pk) const { pk << wid << members; }
void PCS_QAMemberList::unmarshal(const sox::Unpack& up) { up >> wid >> members; }

void PCS_QAOnlineStatus::marshal(sox::Pack& pk) const { pk << qid << wid << cid << nickname << online; }
// Uses the same head order as PCS_QAOperation: the 64-bit qid before the 32-bit wid.
void PCS_QAOnlineStatus::unmarshal(const sox::Unpack& up) { up >> qid >> wid >> cid >> nickname >> online; }

}  // namespace protocol::qa
