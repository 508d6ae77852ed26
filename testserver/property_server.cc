/*
 * Serves group and folder property maps to tests through the front server: it stores them by gid
 * and by fid, answers wrapped fetch requests with binary records, signs packets on request, and
 * applies signed updates. Maps come from the test setters, from creation reports of the manage
 * service, or are loaded on first use from its stored creation bytes in groupLocked. The fetch,
 * sign and update handlers record each request in requests_ and do their map work under lock_.
 * Packets for other users are built there and sent after the lock is released. An update must
 * carry the sender's uid and a signature that SignOf reproduces over the body, or it is refused
 * with 403.
 */
#include "testserver/property_server.h"

#include <algorithm>
#include <set>

#include "testserver/front_server.h"
#include "testserver/group_manage_server.h"
#include "testserver/group_server.h"
#include "testserver/session.h"
#include "testserver/wire.h"

namespace testserver {
namespace {

constexpr uint32_t kOk = 200;
constexpr uint32_t kBadSign = 403;
constexpr size_t kSignOffset = 12;
constexpr size_t kSignedHeaderBytes = 16;
constexpr std::string_view kSignKey = "chatcore-test-signing-key";

// The count comes from the input, so a body that is too short throws WireError after a partial
// read. If a key repeats, the later value replaces the earlier one.
PropMap ReadProps(WireReader& r) {
  PropMap props;
  const uint32_t count = r.u32();
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t key = r.u16();
    props[key] = r.varstr();
  }
  return props;
}

void PutProps(WireWriter& w, const PropMap& props) {
  w.u32(static_cast<uint32_t>(props.size()));
  for (const auto& [key, value] : props) w.u16(key).varstr(value);
}

std::vector<uint32_t> ReadIds(WireReader& r) {
  const uint32_t count = r.u32();
  std::vector<uint32_t> ids;
  // At most 100000 ids are read. A larger count leaves the rest unread and is not treated as an
  // error.
  for (uint32_t i = 0; i < count && i < 100000; ++i) ids.push_back(r.u32());
  return ids;
}

std::string Text(const PropMap& props, uint16_t key) {
  auto it = props.find(key);
  return it == props.end() ? std::string() : it->second;
}

// Only the leading decimal digits count: "12x" gives 12, "x" gives 0, an absent key gives
// `absent`, and values too large for 32 bits wrap around.
uint32_t Number(const PropMap& props, uint16_t key, uint32_t absent) {
  auto it = props.find(key);
  if (it == props.end()) return absent;
  uint32_t value = 0;
  for (char c : it->second) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value;
}

// The marshalled channel map of 0x316, or an empty map.
std::string Channels(const PropMap& props) {
  auto it = props.find(0x316);
  // The stored value is copied raw into the record, without being parsed or checked.
  return it == props.end() ? std::string(4, '\0') : it->second;
}

}  // namespace

// A xor-then-multiply hash over the signing key and then the bytes. The four bytes at offsets 12
// to 15, where the signature itself sits, are hashed as 0xFF, so a signature written there does
// not change the result and signedOk can hash the whole body.
uint32_t SignOf(std::string_view bytes) {
  uint32_t h = 2166136261u;
  auto mix = [&h](unsigned char c) {
    h ^= c;
    h *= 16777619u;
  };
  for (char c : kSignKey) mix(static_cast<unsigned char>(c));
  for (size_t i = 0; i < bytes.size(); ++i) {
    mix(i >= kSignOffset && i < kSignedHeaderBytes ? 0xFF : static_cast<unsigned char>(bytes[i]));
  }
  return h;
}

PropertyServices::PropertyServices(FrontServer& server, GroupServices& groups, GroupManageServices* manage)
    : server_(server), groups_(groups), manage_(manage) {
  // Each fetch URI is paired with its answer URI, and the answer URI alone tells fetch whether the
  // request is for folders and which record layout to use.
  for (auto [ask, answer] : {std::pair{kUriGetGroupProps, kUriGroupProps}, {kUriGetFolderProps, kUriFolderProps},
                             {kUriGetGroupSimple, kUriGroupSimple}, {kUriGetFolderSimple, kUriFolderSimple}}) {
    server.onWrappedEveryCopy(ask, [this, answer](Session& from, const WrapView& wrap) { fetch(from, wrap, answer); });
  }
  server.onEnvelope(kSignService, kUriSign,
                    [this](Session& from, const EnvelopeView& request) { onSignRequest(from, request.body); });
  if (manage_ != nullptr) {
    manage_->setCreationListener([this](uint32_t uid, uint32_t gid, uint32_t fid, const std::string& props) {
      onCreated(uid, gid, fid, props);
    });
  }
  Script& s = server.script();
  s.on(kUriUpdateGroupProps, [this](Session& from, const Arrival& packet) {
    if (auto view = ReadPacket(packet.bytes)) onUpdate(from, view->body, false);
  });
  s.on(kUriUpdateFolderProps, [this](Session& from, const Arrival& packet) {
    if (auto view = ReadPacket(packet.bytes)) onUpdate(from, view->body, true);
  });
}

PropertyServices::~PropertyServices() {
  // Handlers and the creation listener capture `this`, so the server is stopped and the listener
  // cleared before the members are destroyed.
  server_.stop();
  if (manage_ != nullptr) manage_->setCreationListener(nullptr);
}

void PropertyServices::onCreated(uint32_t uid, uint32_t gid, uint32_t fid, const std::string& bytes) {
  std::vector<std::pair<uint32_t, std::string>> out;
  try {
    WireReader r(bytes);
    PropMap props = ReadProps(r);
    std::lock_guard<std::mutex> guard(lock_);
    // A fid of 0 means a group was created, and only its creator is told. For a folder, the
    // creator gets the new props and every other member of the group or its folders gets a notify
    // with the same body.
    if (fid == 0) {
      groupProps_[gid] = props;
      out.emplace_back(uid, MakePacket(kUriNewGroupProps, groupRecord(gid, props)));
    } else {
      folderProps_[fid] = {gid, props};
      const std::string body = WireWriter().u32(gid).raw(folderRecord(fid, props)).bytes();
      out.emplace_back(uid, MakePacket(kUriNewFolderProps, body));
      for (uint32_t member : membersOf(gid)) {
        if (member != uid) out.emplace_back(member, MakePacket(kUriNewFolderNotify, body));
      }
    }
  } catch (const WireError&) {
    return;
  }
  // Sending happens after the lock is released; a malformed props blob sends nothing and stores
  // nothing.
  for (auto& [to, packet] : out) server_.sendToUser(to, std::move(packet));
}

void PropertyServices::setGroupProps(uint32_t gid, PropMap props) {
  std::lock_guard<std::mutex> guard(lock_);
  groupProps_[gid] = std::move(props);
}

void PropertyServices::setFolderProps(uint32_t gid, uint32_t fid, PropMap props) {
  std::lock_guard<std::mutex> guard(lock_);
  folderProps_[fid] = {gid, std::move(props)};
}

std::optional<PropMap> PropertyServices::groupProps(uint32_t gid) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = groupProps_.find(gid);
  if (it == groupProps_.end()) return std::nullopt;
  return it->second;
}

void PropertyServices::answerAtMost(size_t count) {
  std::lock_guard<std::mutex> guard(lock_);
  answerAtMost_ = count;
}

std::vector<std::string> PropertyServices::requests(uint32_t uri) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = requests_.find(uri);
  return it == requests_.end() ? std::vector<std::string>() : it->second;
}

size_t PropertyServices::badSigns() const {
  std::lock_guard<std::mutex> guard(lock_);
  return badSigns_;
}

// Under the lock: the group's map, from its creation when the test set none.
PropMap PropertyServices::groupLocked(uint32_t gid) {
  auto it = groupProps_.find(gid);
  if (it != groupProps_.end()) return it->second;
  // Loaded creation props are cached into groupProps_, so later updates merge onto them. If there
  // is no creation, or it fails to parse, the result is empty and fetch skips that gid.
  if (manage_ == nullptr) return {};
  std::optional<std::string> creation = manage_->creationProps(gid);
  if (!creation) return {};
  try {
    WireReader r(*creation);
    PropMap props = ReadProps(r);
    groupProps_[gid] = props;
    return props;
  } catch (const WireError&) {
    return {};
  }
}

std::string PropertyServices::groupRecord(uint32_t gid, const PropMap& p) const {
  WireWriter w;
  // Two zero u32 fields follow the gid. Keys that are missing fall back to empty text or to the
  // defaults given here, for example 0xFFFFFFFF for 0x306 and 1 for 0x308.
  w.u32(gid).u32(0).u32(0).varstr(Text(p, 0x300)).varstr(Text(p, 0x302)).varstr(Text(p, 0x301));
  w.u32(Number(p, 0x306, 0xFFFFFFFF)).varstr(Text(p, 0x307));
  w.u16(static_cast<uint16_t>(Number(p, 0x304, 0))).u16(static_cast<uint16_t>(Number(p, 0x314, 0)));
  w.u8(static_cast<uint8_t>(Number(p, 0x308, 1))).u8(static_cast<uint8_t>(Number(p, 0x309, 0)));
  w.u8(static_cast<uint8_t>(Number(p, 0x305, 0))).u8(static_cast<uint8_t>(Number(p, 0x315, 0)));
  w.raw(Channels(p));
  return w.bytes();
}

std::string PropertyServices::folderRecord(uint32_t fid, const PropMap& p) const {
  WireWriter w;
  w.u32(fid).u32(0).varstr(Text(p, 0x300)).varstr(Text(p, 0x302)).varstr(Text(p, 0x301));
  w.u8(static_cast<uint8_t>(Number(p, 0x315, 0))).u8(static_cast<uint8_t>(Number(p, 0x305, 0)));
  w.raw(Channels(p));
  return w.bytes();
}

void PropertyServices::fetch(Session& from, const WrapView& wrap, uint32_t answerUri) {
  std::string reply;
  try {
    std::lock_guard<std::mutex> guard(lock_);
    requests_[wrap.uri].push_back(wrap.payload);
    WireReader r(wrap.payload);
    const bool folders = answerUri == kUriFolderProps || answerUri == kUriFolderSimple;
    // Only folder requests start with a gid, and it is echoed ahead of the count in the reply.
    const uint32_t gid = folders ? r.u32() : 0;
    const std::vector<uint32_t> ids = ReadIds(r);
    WireWriter records;
    uint32_t count = 0;
    for (uint32_t id : ids) {
      // answerAtMost_ of 0 means no cap. Example: ids 5, 6, 7 with a cap of 2 and no folder 6 give
      // records for 5 and 7 and a count of 2.
      if (answerAtMost_ != 0 && count == answerAtMost_) break;
      PropMap props;
      if (folders) {
        auto it = folderProps_.find(id);
        if (it == folderProps_.end()) continue;
        props = it->second.second;
      } else {
        props = groupLocked(id);
        // A group whose map is empty is treated the same as an unknown one and skipped.
        if (props.empty()) continue;
      }
      ++count;
      if (answerUri == kUriGroupProps) {
        records.raw(groupRecord(id, props));
      } else if (answerUri == kUriFolderProps) {
        records.raw(folderRecord(id, props));
      } else if (answerUri == kUriGroupSimple) {
        records.u32(id).varstr(Text(props, 0x300)).u32(Number(props, 0x306, 0xFFFFFFFF));
      } else {
        records.u32(id).varstr(Text(props, 0x300)).u32(Number(props, 0x305, 0));
      }
    }
    WireWriter w;
    if (folders) w.u32(gid);
    w.u32(count).raw(records.bytes());
    reply = w.bytes();
  } catch (const WireError&) {
    return;
  }
  // A payload that fails to parse gets no reply at all, though the request stays recorded.
  FrontServer::ReplyWrapped(from, wrap, answerUri, std::move(reply));
}

void PropertyServices::onSignRequest(Session& from, std::string_view body) {
  try {
    WireReader r(body);
    // The 16-byte signed header and the reserved word are skipped. The reply carries the hash of
    // the inner packet, then the uri and packet echoed back.
    r.raw(kSignedHeaderBytes);
    r.u32();  // reserved
    const uint32_t uri = r.u32();
    const std::string packet = r.varstr();
    {
      std::lock_guard<std::mutex> guard(lock_);
      requests_[kUriSign].push_back(std::string(body));
    }
    from.reply(kUriSign, WireWriter().u32(SignOf(packet)).u32(uri).varstr(packet).bytes());
  } catch (const WireError&) {
  }
}

bool PropertyServices::signedOk(std::string_view body) {
  if (body.size() < kSignedHeaderBytes) return false;
  // The stored signature is read from offset 12 and compared with the hash of the whole body; a
  // body shorter than 16 bytes is rejected outright.
  WireReader r(body.substr(kSignOffset, 4));
  return r.u32() == SignOf(body);
}

std::vector<uint32_t> PropertyServices::membersOf(uint32_t gid) const {
  std::vector<uint32_t> out;
  if (std::optional<TestGroup> group = groups_.group(gid)) {
    std::set<uint32_t> all = group->members;
    for (const auto& [fid, members] : group->folders) all.insert(members.begin(), members.end());
    out.assign(all.begin(), all.end());
  }
  return out;
}

void PropertyServices::onUpdate(Session& from, std::string_view body, bool folder) {
  // Updates from a session with no logged-in uid are ignored without any reply.
  std::optional<uint32_t> uid = server_.uidOf(from.id());
  if (!uid) return;
  const uint32_t uri = folder ? kUriUpdateFolderProps : kUriUpdateGroupProps;
  std::string answer;
  std::string change;
  uint32_t gid = 0;
  try {
    WireReader r(body);
    const uint32_t who = r.u32();
    // These 12 bytes run up to offset 16 and include the signature at offset 12, so the gid is the
    // first field after the signed header.
    r.raw(12);
    gid = r.u32();
    const uint32_t fid = folder ? r.u32() : 0;
    PropMap props = ReadProps(r);
    std::lock_guard<std::mutex> guard(lock_);
    requests_[uri].push_back(std::string(body));
    // A uid mismatch and a bad signature both count as badSigns_, and both are answered with 403,
    // the ids, and an empty props list.
    if (who != *uid || !signedOk(body)) {
      ++badSigns_;
      WireWriter refused;
      refused.u32(kBadSign).u32(gid);
      if (folder) refused.u32(fid);
      PutProps(refused, {});
      from.reply(folder ? kUriUpdateFolderPropsRes : kUriUpdateGroupPropsRes, refused.bytes());
      return;
    }
    if (folder) {
      auto& [owner, kept] = folderProps_[fid];
      owner = gid;
      // Keys in the update overwrite the kept ones and all other keys are kept. Writing the fid
      // also sets or changes the group that owns the folder.
      for (auto& [key, value] : props) kept[key] = value;
    } else {
      PropMap kept = groupLocked(gid);
      for (auto& [key, value] : props) kept[key] = value;
      groupProps_[gid] = kept;
    }
    WireWriter a;
    a.u32(kOk).u32(gid);
    WireWriter c;
    c.u32(*uid).u32(gid);
    if (folder) {
      a.u32(fid);
      c.u32(fid);
    }
    // The reply and the change notice carry only the updated keys, not the merged map. The notice
    // also names the uid that made the change.
    PutProps(a, props);
    PutProps(c, props);
    answer = a.bytes();
    change = c.bytes();
  } catch (const WireError&) {
    return;
  }
  from.reply(folder ? kUriUpdateFolderPropsRes : kUriUpdateGroupPropsRes, answer);
  // Every member of the group or its folders is notified except the one who made the update, after
  // the lock is released.
  for (uint32_t member : membersOf(gid)) {
    if (member != *uid) server_.sendToUser(member, MakePacket(folder ? kUriFolderPropsChange : kUriGroupPropsChange, change));
  }
}

}  // namespace testserver
