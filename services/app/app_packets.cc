/*
 * Serializes the app service messages field by field with the sox Pack and Unpack streams. Each
 * unmarshal reads the fields in the same order its marshal writes them, and nested records and
 * containers go through their own stream operators.
 */
#include "services/app/app_packets.h"

#include "engine/containers.h"

namespace protocol::app {

void AppOfflineRecord::marshal(sox::Pack& pk) const { pk << sender << second << third << text; }
void AppOfflineRecord::unmarshal(const sox::Unpack& up) { up >> sender >> second >> third >> text; }

void AppOfflineMsgList::marshal(sox::Pack& pk) const { pk << appId << records; }
void AppOfflineMsgList::unmarshal(const sox::Unpack& up) { up >> appId >> records; }

void AppOfflineActionList::marshal(sox::Pack& pk) const { pk << appId << actions; }
void AppOfflineActionList::unmarshal(const sox::Unpack& up) { up >> appId >> actions; }

void AppLoginPacket::marshal(sox::Pack& pk) const { pk << appId << status; }
void AppLoginPacket::unmarshal(const sox::Unpack& up) { up >> appId >> status; }

void AppUsersStatusPacket::marshal(sox::Pack& pk) const { pk << appId << statuses; }
void AppUsersStatusPacket::unmarshal(const sox::Unpack& up) { up >> appId >> statuses; }

sox::Pack& operator<<(sox::Pack& pk, const AppDataRecord& r) {
  pk << r.appId << r.first;
  // The two data fields use push_varstr32 and pop_varstr32 instead of the plain string operators.
  // Both directions must keep this form and order, or every field after them is read from the
  // wrong bytes.
  pk.push_varstr32(r.firstData);
  pk << r.second;
  return pk.push_varstr32(r.secondData);
}

const sox::Unpack& operator>>(const sox::Unpack& up, AppDataRecord& r) {
  up >> r.appId >> r.first;
  r.firstData = up.pop_varstr32();
  up >> r.second;
  r.secondData = up.pop_varstr32();
  return up;
}

void AppDataToSrv::marshal(sox::Pack& pk) const { pk << record << extra; }
void AppDataToSrv::unmarshal(const sox::Unpack& up) { up >> record >> extra; }

// Here the result comes before the record, whereas AppDataForUser leads with the uid.
void AppDataSrvRes::marshal(sox::Pack& pk) const { pk << result << record << extra; }
void AppDataSrvRes::unmarshal(const sox::Unpack& up) { up >> result >> record >> extra; }

void AppDataForUser::marshal(sox::Pack& pk) const { pk << uid << record << extra; }
void AppDataForUser::unmarshal(const sox::Unpack& up) { up >> uid >> record >> extra; }

}  // namespace protocol::app
