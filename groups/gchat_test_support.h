/*
 * FakeGChatRoutes stands in for the login-backed routes. Each send is marshalled at once and
 * appended to a public list stamped with the manual clock, and of() lets a test pick out the sends
 * of one uri in order. GChatRecorder implements both the cache watcher and the chat watcher and
 * turns each callback into one space-separated line. A whole exchange can then be checked with a
 * single vector comparison.
 */
#pragma once
// Test doubles for the group chat services: routes that keep what was sent
// (with the manual clock's time), and an observer that keeps one text line
// per callback.

#include <cstdint>
#include <string>
#include <vector>

#include "chatcore/gchat.h"
#include "chatcore/gchat_msg_cache.h"
#include "engine/packet.h"
#include "groups/gchat_routes.h"
#include "platform/host_loop.h"

namespace protocol::testing {

class FakeGChatRoutes final : public IGChatRoutes {
 public:
  // The values only tag each record; tests compare against the names.
  enum Route : uint32_t { kTcp = 1, kBestUdp = 3, kServices = 4, kAuto = 5 };
  // One recorded send. uids and services are filled only for the service and auto routes; the auto
  // route stores its single id and serviceId as one-element lists.
  struct Sent {
    uint64_t atMs;
    Route route;
    uint32_t uri;
    std::string body;
    std::vector<uint32_t> uids;
    std::vector<uint32_t> services;
  };

  // Every fake send reports success, so code paths taken when a send is refused are not reached
  // through this double.
  bool SendByTcp(uint32_t uri, const sox::Marshallable& packet) override {
    keep(kTcp, uri, packet, {}, {});
    return true;
  }
  void SendByBestUdpLink(uint32_t uri, const sox::Marshallable& packet) override {
    keep(kBestUdp, uri, packet, {}, {});
  }
  bool SendToServices(const std::vector<uint32_t>& uids, const std::vector<uint32_t>& serviceIds, uint32_t uri,
                      const sox::Marshallable& packet) override {
    keep(kServices, uri, packet, uids, serviceIds);
    return true;
  }
  bool SlotDispatchAuto(uint32_t uri, const sox::Marshallable& packet, uint32_t id, uint32_t serviceId) override {
    keep(kAuto, uri, packet, {id}, {serviceId});
    return true;
  }
  // Only route 3, the value of kBestUdp, has an address: the linkIp a test sets beforehand. Every
  // other route gives an empty string.
  std::string GetLinkIp(uint32_t route) override { return route == 3 ? linkIp : std::string(); }

  // Returns copies in send order, so a test can hold the result while more sends are appended.
  std::vector<Sent> of(uint32_t uri) const {
    std::vector<Sent> out;
    for (const Sent& s : sent) {
      if (s.uri == uri) out.push_back(s);
    }
    return out;
  }

  std::string linkIp;
  std::vector<Sent> sent;

 private:
  // The packet is marshalled at the moment of sending, so later changes to the caller's object do
  // not alter the record.
  void keep(Route route, uint32_t uri, const sox::Marshallable& packet, std::vector<uint32_t> uids,
            std::vector<uint32_t> services) {
    sent.push_back({hostloop::MonotonicMs(), route, uri, sox::PacketToString(packet), std::move(uids),
                    std::move(services)});
  }
};

class GChatRecorder final : public IGChatMsgCacheWatcher, public IGChatWatcher {
 public:
  std::vector<std::string> lines;

  // The record list is summarised by its size after '#', not by its content.
  void onGChatMsgRecent(GChatRecentResult& r) override {
    add("recent " + n(r.gid) + " " + n(r.fid) + " " + n(r.resultValue) + " " + std::to_string(r.firstTs) + " " +
        std::to_string(r.lastTs) + " #" + n(static_cast<uint32_t>(r.records.size())));
  }
  void onGChatMsgLatest(GChatLatestResult& r) override {
    std::string line = "latest " + n(r.gid) + " " + n(r.fid);
    for (const GChatLatestRecord& rec : r.records) line += " " + n(rec.senderId) + ":" + rec.body.text1;
    add(line);
  }
  void onGChatMsg(uint32_t& senderId, uint32_t& sendTime, uint64_t& ts, uint32_t& gid, uint32_t& fid,
                  MsgTextRecord& body) override {
    add("msg " + n(senderId) + " " + n(sendTime) + " " + std::to_string(ts) + " " + n(gid) + " " + n(fid) + " " +
        body.text1);
  }
  void onGChatMsgTimeout(uint32_t& gid, uint32_t& fid, uint32_t& seqId, MsgTextRecord& body) override {
    add("timeout " + n(gid) + " " + n(fid) + " " + n(seqId) + " " + body.text1);
  }
  void onGChatMsgRes(uint32_t& gid, uint32_t& fid, uint32_t& seqId, uint32_t& sendTime, uint64_t& ts) override {
    add("res " + n(gid) + " " + n(fid) + " " + n(seqId) + " " + n(sendTime) + " " + std::to_string(ts));
  }
  void onGChatPopInfo(uint32_t& gid, uint32_t& fid, GChatPopInfo& info) override {
    add("popinfo " + n(gid) + " " + n(fid) + " " + n(info.sum) + " " + n(info.updateTime));
  }
  void onGChatBanned(uint32_t& gid, uint32_t& fid) override { add("banned " + n(gid) + " " + n(fid)); }
  void onGChatAdminMode(uint32_t& gid, uint32_t& fid) override { add("adminmode " + n(gid) + " " + n(fid)); }
  void onGChatTempBanned(uint32_t& gid, uint32_t& fid, uint32_t& v) override {
    add("tempbanned " + n(gid) + " " + n(fid) + " " + n(v));
  }
  // std::map iterates in ascending uid order, so the line comes out the same each time.
  void onGrpFldActivityList(uint32_t& gid, uint32_t& fid, std::map<uint32_t, uint32_t>& a) override {
    std::string line = "activity " + n(gid) + " " + n(fid);
    for (auto [uid, value] : a) line += " " + n(uid) + "=" + n(value);
    add(line);
  }
  // Each UTF-16 unit of the text is narrowed to one char, so only ASCII text reads back as
  // written; the tests use ASCII.
  void onGChatSendTimeout(uint32_t& gid, uint32_t& receiverId, uint32_t& msgId, GChatText& text) override {
    add("sendtimeout " + n(gid) + " " + n(receiverId) + " " + n(msgId) + " " +
        std::string(text.text.begin(), text.text.end()));
  }
  void onGChatInputStatus(uint32_t& id) override { add("inputstatus " + n(id)); }

 private:
  static std::string n(uint32_t v) { return std::to_string(v); }
  void add(std::string line) { lines.push_back(std::move(line)); }
};

}  // namespace protocol::testing
