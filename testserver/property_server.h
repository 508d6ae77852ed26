#pragma once
// The group property server and the signing service on loopback. Properties
// are kept per group and per folder as key -> value maps (a group the test
// did not set starts from its creation's map); the fetches 8521, 8009, 11081
// and 36169 (wrapped, for service 74) are answered with 8777, 8265, 11337 and
// 36425, with at most `answerAtMost` records when a test asks for partial
// answers. The signing service (336 in the service envelope to service 80)
// answers {sign, uri, bytes}, the sign a keyed hash of the bytes; the updates
// 2377 and 2889 are taken only with a valid sign, answered 2633 / 3145 and
// told to the group's other members as 3913 / 4169. After a creation (through
// GroupManageServices) the creator is sent 9289 (a group) or 9801 (a folder)
// and the group's other members 12105. Safe to set up from the test's thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testserver {

class FrontServer;
class GroupServices;
class GroupManageServices;
class Session;
struct WrapView;

using PropMap = std::map<uint16_t, std::string>;

constexpr uint32_t kUriGetGroupProps = 8521;
constexpr uint32_t kUriGroupProps = 8777;
constexpr uint32_t kUriGetFolderProps = 8009;
constexpr uint32_t kUriFolderProps = 8265;
constexpr uint32_t kUriGetGroupSimple = 11081;
constexpr uint32_t kUriGroupSimple = 11337;
constexpr uint32_t kUriGetFolderSimple = 36169;
constexpr uint32_t kUriFolderSimple = 36425;
constexpr uint32_t kUriSign = 336;
constexpr uint32_t kUriUpdateGroupProps = 2377;
constexpr uint32_t kUriUpdateGroupPropsRes = 2633;
constexpr uint32_t kUriGroupPropsChange = 3913;
constexpr uint32_t kUriUpdateFolderProps = 2889;
constexpr uint32_t kUriUpdateFolderPropsRes = 3145;
constexpr uint32_t kUriFolderPropsChange = 4169;
constexpr uint32_t kUriNewGroupProps = 9289;
constexpr uint32_t kUriNewFolderProps = 9801;
constexpr uint32_t kUriNewFolderNotify = 12105;

// The sign the signing service gives `bytes` (a signable request body whose
// sign field, bytes 12 to 15, is taken as 0xFFFFFFFF).
uint32_t SignOf(std::string_view bytes);

class PropertyServices {
 public:
  static constexpr uint32_t kSignService = 80;

  // `manage` (may be null) gives the creations' property maps.
  PropertyServices(FrontServer& server, GroupServices& groups, GroupManageServices* manage);
  // Stops the server: its callbacks reach this object.
  ~PropertyServices();
  PropertyServices(const PropertyServices&) = delete;
  PropertyServices& operator=(const PropertyServices&) = delete;

  void setGroupProps(uint32_t gid, PropMap props);
  void setFolderProps(uint32_t gid, uint32_t fid, PropMap props);
  std::optional<PropMap> groupProps(uint32_t gid) const;
  // Fetch answers carry at most `count` records (0: all).
  void answerAtMost(size_t count);
  // The bodies of the requests that reached the server with `uri`, in order
  // (fetches: the payload inside the wrap; signed updates as sent).
  std::vector<std::string> requests(uint32_t uri) const;
  // Signed requests that were refused for their sign.
  size_t badSigns() const;

 private:
  void fetch(Session& from, const WrapView& wrap, uint32_t answerUri);
  void onSignRequest(Session& from, std::string_view body);
  void onUpdate(Session& from, std::string_view packet, bool folder);
  void onCreated(uint32_t uid, uint32_t gid, uint32_t fid, const std::string& props);
  bool signedOk(std::string_view body);
  PropMap groupLocked(uint32_t gid);
  std::string groupRecord(uint32_t gid, const PropMap& props) const;
  std::string folderRecord(uint32_t fid, const PropMap& props) const;
  std::vector<uint32_t> membersOf(uint32_t gid) const;

  FrontServer& server_;
  GroupServices& groups_;
  GroupManageServices* manage_;
  mutable std::mutex lock_;
  std::map<uint32_t, PropMap> groupProps_;
  std::map<uint32_t, std::pair<uint32_t, PropMap>> folderProps_;  // fid -> (gid, props)
  size_t answerAtMost_ = 0;
  size_t badSigns_ = 0;
  std::map<uint32_t, std::vector<std::string>> requests_;
};

}  // namespace testserver
