/*
 * Writes and reads the data link messages through the sox pack stream. Each unmarshal reads the
 * same fields in the same order as its marshal writes them, so the two must change together.
 * Derived messages call the base marshal first: DataLinkdHeader comes first on the wire, then the
 * DataLinkdReqHeader fields, then the message's own.
 */
#include "services/imdata/im_data_packets.h"

#include "engine/containers.h"

namespace protocol::imdatasv {

void ImDataLinkdListReq::marshal(sox::Pack& pk) const { pk << isMaster; }
void ImDataLinkdListReq::unmarshal(const sox::Unpack& up) { up >> isMaster; }

// The vector of ports goes through the container operators from engine/containers.h.
void DataLinkdAddr::marshal(sox::Pack& pk) const { pk << ip << ip2 << ports << n1 << n2 << n3; }
void DataLinkdAddr::unmarshal(const sox::Unpack& up) { up >> ip >> ip2 >> ports >> n1 >> n2 >> n3; }

void ImDataLinkdListRes::marshal(sox::Pack& pk) const { pk << addrs << isMaster; }
void ImDataLinkdListRes::unmarshal(const sox::Unpack& up) { up >> addrs >> isMaster; }

void TraceHop::marshal(sox::Pack& pk) const { pk << name << n1 << n2 << timestamp << flag; }
void TraceHop::unmarshal(const sox::Unpack& up) { up >> name >> n1 >> n2 >> timestamp >> flag; }

// The hop list leads every header-based message.
void DataLinkdHeader::marshal(sox::Pack& pk) const { pk << hops << first << second << uid; }
void DataLinkdHeader::unmarshal(const sox::Unpack& up) { up >> hops >> first >> second >> uid; }

void DataLinkdReqHeader::marshal(sox::Pack& pk) const {
  DataLinkdHeader::marshal(pk);
  pk << value << cookie << retryCount;
}
void DataLinkdReqHeader::unmarshal(const sox::Unpack& up) {
  DataLinkdHeader::unmarshal(up);
  up >> value >> cookie >> retryCount;
}

void ImDataUploadReq::marshal(sox::Pack& pk) const {
  DataLinkdReqHeader::marshal(pk);
  pk << url << file;
  // data uses the u32-length string form, so it is not limited to the 65535 bytes a u16 length
  // allows.
  pk.push_varstr32(data);
  pk << s4 << s5;
}
void ImDataUploadReq::unmarshal(const sox::Unpack& up) {
  DataLinkdReqHeader::unmarshal(up);
  up >> url >> file;
  data = up.pop_varstr32();
  up >> s4 >> s5;
}

void ImDataUploadRes::marshal(sox::Pack& pk) const {
  DataLinkdHeader::marshal(pk);
  // Responses have no cookie or retry fields: url follows the base header directly.
  pk << url << resCode << taskId;
}
void ImDataUploadRes::unmarshal(const sox::Unpack& up) {
  DataLinkdHeader::unmarshal(up);
  up >> url >> resCode >> taskId;
}

void ImDataDownloadReq::marshal(sox::Pack& pk) const {
  DataLinkdReqHeader::marshal(pk);
  pk << url << s2 << s3;
}
void ImDataDownloadReq::unmarshal(const sox::Unpack& up) {
  DataLinkdReqHeader::unmarshal(up);
  up >> url >> s2 >> s3;
}

void ImDataDownloadRes::marshal(sox::Pack& pk) const {
  DataLinkdHeader::marshal(pk);
  pk << url;
  // The same u32-length form carries the image bytes, between url and resCode.
  pk.push_varstr32(data);
  pk << resCode << taskId;
}
void ImDataDownloadRes::unmarshal(const sox::Unpack& up) {
  DataLinkdHeader::unmarshal(up);
  up >> url;
  data = up.pop_varstr32();
  up >> resCode >> taskId;
}

void ImDataAliveCheckReq::marshal(sox::Pack& pk) const {
  DataLinkdReqHeader::marshal(pk);
  pk << taskId << url;
}
void ImDataAliveCheckReq::unmarshal(const sox::Unpack& up) {
  DataLinkdReqHeader::unmarshal(up);
  up >> taskId >> url;
}

void ImDataAliveCheckRes::marshal(sox::Pack& pk) const {
  DataLinkdHeader::marshal(pk);
  pk << alive << taskId << url;
}
void ImDataAliveCheckRes::unmarshal(const sox::Unpack& up) {
  DataLinkdHeader::unmarshal(up);
  up >> alive >> taskId >> url;
}

void ImDataLogin::marshal(sox::Pack& pk) const {
  // The login carries no DataLinkdHeader and starts with the type byte.
  pk << type << guid << uid << retryCount << dataLength << cookie << url << file << taskId << reserved;
}
void ImDataLogin::unmarshal(const sox::Unpack& up) {
  up >> type >> guid >> uid >> retryCount >> dataLength >> cookie >> url >> file >> taskId >> reserved;
}

// One layout serves login answers, download starts and acknowledgements, so their handlers read
// the same two fields.
void CImDataServicePacket::marshal(sox::Pack& pk) const { pk << guid << value; }
void CImDataServicePacket::unmarshal(const sox::Unpack& up) { up >> guid >> value; }

// payload goes out as an ordinary string after innerUri, which names the message inside it.
void ImDataTransmitData::marshal(sox::Pack& pk) const { pk << guid << uid << seq << innerUri << payload; }
void ImDataTransmitData::unmarshal(const sox::Unpack& up) { up >> guid >> uid >> seq >> innerUri >> payload; }

void ImDataTransmitFinish::marshal(sox::Pack& pk) const { pk << guid << resCode; }
void ImDataTransmitFinish::unmarshal(const sox::Unpack& up) { up >> guid >> resCode; }

}  // namespace protocol::imdatasv
