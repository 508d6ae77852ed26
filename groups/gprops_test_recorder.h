/*
 * Records every watcher callback as a text line in a public vector, so a test can compare the
 * sequence of callbacks with expected strings. Map callbacks add one line per entry, in the map's
 * key order. Each line names the id, the name and one or two numeric fields, and an empty map adds
 * no lines. take hands over the lines gathered so far and starts a fresh list.
 */
#pragma once
// Test helper: one text line per property callback and per record, texts in
// UTF-8: "groupprops gid=5 name=demo authmode=0 channels=31:2,40:1",
// "updategroupprops 200 5".

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "chatcore/gproperty.h"
#include "engine/text_convert.h"

namespace protocol::gprops {

// Pairs are joined by commas with no trailing comma. An empty role table gives an empty string, so
// the line ends in "channels=".
inline std::string ChannelText(const ChannelRoles& channels) {
  std::string text;
  for (const auto& [id, mask] : channels) {
    if (!text.empty()) text += ",";
    text += std::to_string(id) + ":" + std::to_string(mask);
  }
  return text;
}

class GPropsRecorder final : public IGPropsWatcher {
 public:
  std::vector<std::string> lines;

  void OnUpdateGroupProps(const uint32_t& result, const uint32_t& gid) override {
    lines.push_back("updategroupprops " + std::to_string(result) + " " + std::to_string(gid));
  }
  void OnUpdateFolderProps(const uint32_t& result, const uint32_t& gid, const uint32_t& fid) override {
    lines.push_back("updatefolderprops " + std::to_string(result) + " " + std::to_string(gid) + " " +
                    std::to_string(fid));
  }
  void OnGroupProps(const std::map<uint32_t, const GroupProps*>& props) override {
    for (const auto& [gid, p] : props) {
      lines.push_back("groupprops gid=" + std::to_string(gid) + " name=" + WStringToString(p->name) +
                      " authmode=" + std::to_string(p->authMode) + " channels=" + ChannelText(p->channels));
    }
  }
  // The simple group record prints its logo index where the full record prints its auth mode.
  void OnGroupSimpleProps(const std::map<uint32_t, const GroupSimpleProps*>& props) override {
    for (const auto& [gid, p] : props) {
      lines.push_back("groupsimpleprops gid=" + std::to_string(gid) + " name=" + WStringToString(p->name) +
                      " logo=" + std::to_string(p->logoIdx));
    }
  }
  void OnFolderProps(const uint32_t& gid, const std::map<uint32_t, const FolderProps*>& props) override {
    for (const auto& [fid, p] : props) {
      lines.push_back("folderprops gid=" + std::to_string(gid) + " fid=" + std::to_string(fid) +
                      " name=" + WStringToString(p->name) + " authmode=" + std::to_string(p->authMode) +
                      " channels=" + ChannelText(p->channels));
    }
  }
  void OnFolderSimpleProps(const uint32_t& gid, const std::map<uint32_t, const FolderSimpleProps*>& props) override {
    for (const auto& [fid, p] : props) {
      lines.push_back("foldersimpleprops gid=" + std::to_string(gid) + " fid=" + std::to_string(fid) +
                      " name=" + WStringToString(p->name) + " authmode=" + std::to_string(p->authMode));
    }
  }
  // Only this callback accepts a null record, which it writes as "-" in place of the fid and name.
  void OnNewFolderProps(const uint32_t& result, const uint32_t& gid, const FolderProps* p) override {
    lines.push_back("newfolderprops " + std::to_string(result) + " " + std::to_string(gid) + " " +
                    (p ? std::to_string(p->fid) + " " + WStringToString(p->name) : std::string("-")));
  }
  void OnNewGroupProps(const uint32_t& result, const uint32_t& gid) override {
    lines.push_back("newgroupprops " + std::to_string(result) + " " + std::to_string(gid));
  }

  std::vector<std::string> take() {
    // A moved-from vector is only guaranteed to be valid, not empty, so clear makes the next take
    // start from nothing.
    std::vector<std::string> out = std::move(lines);
    lines.clear();
    return out;
  }
};

}  // namespace protocol::gprops
