/*
 * Implements both the role and the ban watcher interfaces by turning each callback into one string
 * appended to the public lines vector, so a test can compare the whole sequence of notifications
 * with a list of expected strings. Nothing is filtered or merged: each call adds exactly one line,
 * in call order. An empty list or set is written as "-", so a callback that carried nothing still
 * shows that it ran.
 */
#pragma once
// Test helper: observes the role view's and the ban hub's lists and keeps one
// text line per call: "ginforoleadd 5/0/100002/1", "ginforoleremove 5/9/7",
// "banlistadd 5 5 100001 100002", "banlist 5 9:1,2;10:-".

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "chatcore/ginfo.h"

namespace protocol::ginfo {

class RoleBanRecorder final : public IGInfoRoleWatcher, public IGInfoBanWatcher {
 public:
  std::vector<std::string> lines;

  void OnGInfoRoleAdd(const std::vector<RoleRecord>& roles) override {
    std::string text;
    for (const auto& r : roles) {
      // The separator depends on whether text is still empty, so the first record gets no leading
      // comma.
      text += (text.empty() ? "" : ",") + std::to_string(r.gid) + "/" + std::to_string(r.fid) + "/" +
              std::to_string(r.uid) + "/" + std::to_string(r.role);
    }
    lines.push_back("ginforoleadd " + (text.empty() ? std::string("-") : text));
  }
  void OnGInfoRoleRemove(const std::vector<FQID>& records) override {
    std::string text;
    for (const auto& r : records) {
      text += (text.empty() ? "" : ",") + std::to_string(r.gid) + "/" + std::to_string(r.fid) + "/" +
              std::to_string(r.uid);
    }
    lines.push_back("ginforoleremove " + (text.empty() ? std::string("-") : text));
  }
  void OnBanListAdd(uint32_t& gid, uint32_t& fid, uint32_t& by, std::set<uint32_t>& uids) override {
    lines.push_back("banlistadd " + Head(gid, fid, by) + " " + Ids(uids));
  }
  void OnBanListDel(uint32_t& gid, uint32_t& fid, uint32_t& by, std::set<uint32_t>& uids) override {
    lines.push_back("banlistdel " + Head(gid, fid, by) + " " + Ids(uids));
  }
  void OnBanList(uint32_t& gid, std::map<uint32_t, std::set<uint32_t>>& bans) override {
    std::string text;
    // Map and set iteration are ascending, so fids and uids come out sorted whatever order the
    // caller built them in.
    for (const auto& [fid, uids] : bans) text += (text.empty() ? "" : ";") + std::to_string(fid) + ":" + Ids(uids);
    lines.push_back("banlist " + std::to_string(gid) + " " + (text.empty() ? std::string("-") : text));
  }
  // Only the fact of the call is recorded; its arguments are not written.
  void OnBanListReserved(uint32_t&, uint32_t&, uint32_t&, std::set<uint32_t>&) override {
    lines.push_back("banlistreserved");
  }

 private:
  static std::string Head(uint32_t a, uint32_t b, uint32_t c) {
    return std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c);
  }
  static std::string Ids(const std::set<uint32_t>& ids) {
    std::string text;
    for (uint32_t id : ids) text += (text.empty() ? "" : ",") + std::to_string(id);
    return text.empty() ? "-" : text;
  }
};

}  // namespace protocol::ginfo
