/*
 * Encodes and decodes IM message bodies with WireWriter and WireReader. Readers go field by field
 * in wire order and throw WireError when bytes run out. Some readers accept trailing fields that
 * are missing and leave them at their defaults. Writers always emit every field, so a body built
 * by MakeWrap or MakeLogin reads back in full.
 */
#include "testserver/im_wire.h"

namespace testserver {
namespace {

// A list is a u32 count followed by that many u32 values.
void PutUids(WireWriter& w, const std::vector<uint32_t>& uids) {
  w.u32(static_cast<uint32_t>(uids.size()));
  for (uint32_t uid : uids) w.u32(uid);
}

// Same count prefix as PutUids, but each port is a u16.
void PutPorts(WireWriter& w, const std::vector<uint16_t>& ports) {
  w.u32(static_cast<uint32_t>(ports.size()));
  for (uint16_t port : ports) w.u16(port);
}

}  // namespace

std::vector<uint32_t> ReadUids(WireReader& r) {
  const uint32_t count = r.u32();
  // Checks the count before allocating. For example, a count of 3 with 8 bytes left fails, because
  // 8 / 4 = 2. A forged large count therefore cannot reserve a huge vector.
  if (count > r.left() / 4) throw WireError("uid count beyond the body");
  std::vector<uint32_t> uids(count);
  for (uint32_t& uid : uids) uid = r.u32();
  return uids;
}

EnvelopeView ReadEnvelope(std::string_view body) {
  WireReader r(body);
  // Only the body fields are read here; fromUid stays 0.
  EnvelopeView e;
  e.uids = ReadUids(r);
  e.serviceIds = ReadUids(r);
  e.uri = r.u32();
  e.body = r.varstr32();
  return e;
}

CacheRequestView ReadCacheRequest(std::string_view payload) {
  WireReader r(payload);
  CacheRequestView view;
  view.uri = r.u32();
  view.method = r.u8();
  // The plain size is read only to skip past it.
  r.u32();  // the plain size
  view.body = r.varstr32();
  return view;
}

LbsRequestView ReadLbsRequest(std::string_view body) {
  WireReader r(body);
  LbsRequestView view;
  view.uid = r.u32();
  // Channel and seq are optional trailing fields. A request made only of a uid leaves both at 0.
  if (r.left() >= 2) view.channel = r.u16();
  if (r.left() >= 4) view.seq = r.u32();
  return view;
}

std::string MakeLbsList(uint32_t area, const std::vector<LinkServer>& servers, uint16_t channel) {
  WireWriter w;
  // Layout: area, server count, then for each server the ip (u16-prefixed), group id and port
  // list, and finally the requester's channel echoed back.
  w.u32(area).u32(static_cast<uint32_t>(servers.size()));
  for (const LinkServer& s : servers) {
    w.varstr(s.ip).u32(s.groupId);
    PutPorts(w, s.ports);
  }
  w.u16(channel);
  return w.bytes();
}

std::string MakeEnterpriseList(const std::vector<LinkServer>& servers) {
  WireWriter w;
  // Differs from the LBS list: there is a leading zero word, a zero word per server, and the group
  // id comes before the ip.
  w.u32(0).u32(static_cast<uint32_t>(servers.size()));
  for (const LinkServer& s : servers) {
    w.u32(0).u32(s.groupId).varstr(s.ip);
    PutPorts(w, s.ports);
  }
  return w.bytes();
}

WrapView ReadWrap(std::string_view body) {
  WireReader r(body);
  WrapView view;
  view.uri = r.u32();
  view.payload = r.varstr32();
  const uint32_t ids = r.u32();
  // Same guard as in ReadUids, so a huge id count throws instead of looping.
  if (ids > r.left() / 4) throw WireError("id count runs past the packet");
  for (uint32_t i = 0; i < ids; ++i) view.ids.push_back(r.u32());
  view.svid = r.u32();
  view.count = r.u8();
  view.route = r.u8();
  view.task = r.u32();
  // flags is the one optional trailing field of the wrap.
  if (r.left() >= 4) view.flags = r.u32();
  return view;
}

std::string MakeWrap(const WrapView& wrap) {
  WireWriter w;
  w.u32(wrap.uri).varstr32(wrap.payload);
  PutUids(w, wrap.ids);
  w.u32(wrap.svid).u8(wrap.count).u8(wrap.route).u32(wrap.task).u32(wrap.flags);
  return w.bytes();
}

LoginView ReadLogin(std::string_view body) {
  WireReader r(body);
  LoginView view;
  view.uid = r.u32();
  view.cred1 = r.varstr();
  view.cred2 = r.varstr();
  view.cred3 = r.varstr();
  view.status = r.u16();
  if (r.left() >= 2) view.flag = r.u16();
  return view;
}

std::string MakeLogin(const LoginView& login) {
  WireWriter w;
  w.u32(login.uid).varstr(login.cred1).varstr(login.cred2).varstr(login.cred3).u16(login.status).u16(login.flag);
  return w.bytes();
}

std::string MakePrepareList(const PrepareListView& list) {
  WireWriter w;
  w.u32(list.imid).u32(list.result);
  PutUids(w, list.blockList);
  PutUids(w, list.blackList);
  w.u32(static_cast<uint32_t>(list.buddies.size()));
  for (const auto& [uid, folder] : list.buddies) w.u32(uid).u32(folder);
  w.u32(static_cast<uint32_t>(list.folders.size()));
  for (const auto& [id, name] : list.folders) w.u32(id).varstr(name);
  return w.bytes();
}

}  // namespace testserver
