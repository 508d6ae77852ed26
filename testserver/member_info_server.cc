/*
 * Serves group member info over a FrontServer. Reads come as wrapped requests and are answered per
 * group, in the detail, plain, zipped or coded form chosen by flags set from the test. Writes
 * arrive as plain packets. Each write is checked against the session's uid and a signature,
 * stored, echoed to the sender, and pushed to the other members of the group held by
 * GroupServices. The stored infos, the flags, the read log and the bad-sign counter all sit behind
 * lock_.
 */
#include "testserver/member_info_server.h"

#include <optional>
#include <set>

#include "engine/zip.h"
#include "testserver/front_server.h"
#include "testserver/group_list_server.h"
#include "testserver/group_server.h"
#include "testserver/property_server.h"
#include "testserver/session.h"
#include "testserver/wire.h"

namespace testserver {
namespace {

constexpr uint32_t kOk = 200;
constexpr uint8_t kDetail = 1;
// Caps each loop over the request's counts, so a forged count cannot make the reader spin for
// billions of rounds.
constexpr uint32_t kMaxIds = 100000;
constexpr uint32_t kUriMemberInfoSimpleZip = 3646;
constexpr uint32_t kUriMemberInfoSimpleCoded = 3902;

// Every record starts with group, uid, nickname and sex. Only the detail form adds each details
// text and a one-byte flag.
void PutRecord(WireWriter& w, uint32_t gid, uint32_t uid, const TestMemberInfo& info, bool detail) {
  w.u32(gid).u32(uid).varstr(info.gnick).u8(info.sex);
  if (!detail) return;
  for (const std::string& text : info.details) w.varstr(text);
  w.u8(info.flag ? 1 : 0);
}

// u32 plain length, then the plain body compressed.
std::optional<std::string> Zipped(const std::string& plain) {
  std::string data;
  // ZipCompress runs at level 1. If it fails, the caller sends nothing for that group.
  if (!protocol::ZipCompress(plain, 1, data)) return std::nullopt;
  return WireWriter().u32(static_cast<uint32_t>(plain.size())).varstr32(data).bytes();
}

// The coded form: no records, then the gid again, the uids coded, and the
// sexes and nicknames in uid order.
std::string CodedBody(uint32_t gid, const std::map<uint32_t, TestMemberInfo>& byUid) {
  std::set<uint32_t> uids;
  WireWriter sexes;
  WireWriter nicks;
  sexes.u32(static_cast<uint32_t>(byUid.size()));
  nicks.u32(static_cast<uint32_t>(byUid.size()));
  for (const auto& [uid, info] : byUid) {
    uids.insert(uid);
    sexes.u8(info.sex);
    nicks.varstr(info.gnick);
  }
  return WireWriter()
      .u32(kOk)
      .u32(gid)
      .u32(0)
      .u32(gid)
      .varstr(GroupListServices::EncodeVBytes(uids))
      .raw(sexes.bytes())
      .raw(nicks.bytes())
      .bytes();
}

}  // namespace

MemberInfoServices::MemberInfoServices(FrontServer& server, GroupServices& groups) : server_(server), groups_(groups) {
  // onWrappedEveryCopy means every copy of a wrapped read is answered.
  server.onWrappedEveryCopy(kUriGetMemberInfo, [this](Session& from, const WrapView& wrap) { onRead(from, wrap); });
  server.script().on(kUriSetMemberInfo, [this](Session& from, const Arrival& packet) {
    if (auto view = ReadPacket(packet.bytes)) onSet(from, view->body);
  });
}

// Stopping the server first means no callback can reach this object while its members are
// destroyed.
MemberInfoServices::~MemberInfoServices() { server_.stop(); }

void MemberInfoServices::setInfo(uint32_t gid, uint32_t uid, TestMemberInfo info) {
  std::lock_guard<std::mutex> guard(lock_);
  infos_[{gid, uid}] = std::move(info);
}

void MemberInfoServices::answerAtMost(size_t count) {
  std::lock_guard<std::mutex> guard(lock_);
  answerAtMost_ = count;
}

void MemberInfoServices::zipAbove(size_t records) {
  std::lock_guard<std::mutex> guard(lock_);
  zipAbove_ = records;
}

void MemberInfoServices::answerCoded(bool coded) {
  std::lock_guard<std::mutex> guard(lock_);
  coded_ = coded;
}

std::vector<std::map<uint32_t, std::vector<uint32_t>>> MemberInfoServices::reads() const {
  std::lock_guard<std::mutex> guard(lock_);
  return reads_;
}

size_t MemberInfoServices::badSigns() const {
  std::lock_guard<std::mutex> guard(lock_);
  return badSigns_;
}

void MemberInfoServices::onRead(Session& from, const WrapView& wrap) {
  std::vector<std::pair<uint32_t, std::string>> answers;
  try {
    WireReader r(wrap.payload);
    std::map<uint32_t, std::vector<uint32_t>> asked;
    const uint32_t groups = r.u32();
    for (uint32_t g = 0; g < groups && g < kMaxIds; ++g) {
      const uint32_t gid = r.u32();
      const uint32_t count = r.u32();
      for (uint32_t i = 0; i < count && i < kMaxIds; ++i) asked[gid].push_back(r.u32());
    }
    // The form flag is the byte after the last uid, read before lock_ is taken.
    const bool detail = r.u8() == kDetail;
    std::lock_guard<std::mutex> guard(lock_);
    // The read is logged under the lock, before any reply is built.
    reads_.push_back(asked);
    for (const auto& [gid, uids] : asked) {
      WireWriter records;
      std::map<uint32_t, TestMemberInfo> byUid;
      uint32_t count = 0;
      for (uint32_t uid : uids) {
        // answerAtMost_ = 0 means no limit. With a limit of 3 and five uids asked, only the first
        // three that get records are answered.
        if (answerAtMost_ != 0 && count == answerAtMost_) break;
        auto it = infos_.find({gid, uid});
        // An unknown uid is skipped in the detail form. The simple forms answer it with a default
        // record whose sex is 2.
        if (it == infos_.end() && detail) continue;
        TestMemberInfo none;
        none.sex = 2;
        const TestMemberInfo& info = it == infos_.end() ? none : it->second;
        PutRecord(records, gid, uid, info, detail);
        byUid[uid] = info;
        ++count;
      }
      const std::string plain = WireWriter().u32(kOk).u32(gid).u32(count).raw(records.bytes()).bytes();
      // The form is chosen in this order: detail, then coded, then zipped once records exceed
      // zipAbove_ (for example, 3 records with zipAbove_ = 2), otherwise plain.
      if (detail) {
        answers.emplace_back(kUriMemberInfoDetail, plain);
      } else if (coded_) {
        if (auto body = Zipped(CodedBody(gid, byUid))) answers.emplace_back(kUriMemberInfoSimpleCoded, *body);
      } else if (zipAbove_ != 0 && count > zipAbove_) {
        if (auto body = Zipped(plain)) answers.emplace_back(kUriMemberInfoSimpleZip, *body);
      } else {
        answers.emplace_back(kUriMemberInfoSimple, plain);
      }
    }
  } catch (const WireError&) {
    return;
  }
  // Replies go out after the lock is released.
  for (auto& [uri, body] : answers) FrontServer::ReplyWrapped(from, wrap, uri, std::move(body));
}

void MemberInfoServices::onSet(Session& from, std::string_view body) {
  // Only a session with a known logged-in uid can write.
  std::optional<uint32_t> uid = server_.uidOf(from.id());
  if (!uid) return;
  std::string record;
  uint32_t gid = 0;
  try {
    WireReader r(body);
    const uint32_t who = r.u32();
    r.raw(12);
    // The fields start at offset 16, after the writer's uid and 12 more bytes. Bytes 12 to 15 of
    // those 12 must equal SignOf(body).
    WireReader fields(body.substr(16));
    gid = fields.u32();
    const uint32_t member = fields.u32();
    TestMemberInfo info;
    info.gnick = fields.varstr();
    info.sex = fields.u8();
    for (std::string& text : info.details) text = fields.varstr();
    info.flag = fields.u8() != 0;
    std::lock_guard<std::mutex> guard(lock_);
    // Both the writer field and the member field must be the session's own uid. Any mismatch, or a
    // wrong sign, only increments badSigns_, and no reply is sent.
    if (who != *uid || member != *uid || body.size() < 16 || WireReader(body.substr(12, 4)).u32() != SignOf(body)) {
      ++badSigns_;
      return;
    }
    infos_[{gid, member}] = info;
    WireWriter w;
    PutRecord(w, gid, member, info, true);
    record = w.bytes();
  } catch (const WireError&) {
    return;
  }
  // The sender gets back the stored record in its detail layout.
  from.reply(kUriSetMemberInfoRes, WireWriter().u32(kOk).raw(record).bytes());
  std::optional<TestGroup> group = groups_.group(gid);
  if (!group) return;
  // Members listed in the group and in its folders are merged into one set, so each member is
  // notified once. The writer is skipped.
  std::set<uint32_t> all = group->members;
  for (const auto& [fid, members] : group->folders) all.insert(members.begin(), members.end());
  for (uint32_t member : all) {
    if (member != *uid) server_.sendToUser(member, MakePacket(kUriMemberInfoChange, record));
  }
}

}  // namespace testserver
