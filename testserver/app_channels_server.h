#pragma once
// The link server's side of the app channels:
// - an app byte message or action (10788) goes to the user it names, with
//   the sender set to the user of the session it came on; with the save bit
//   and that user without a session it is kept as his offline action;
// - each user's store of service 151, per app: offline messages the test
//   adds (407 -> 663, 1431 clears them, 919 -> 1175 counts them by sender),
//   kept actions (1687 -> 1943 counts them by sender, 2455 -> 2711 lists
//   them, 2967 drops those with the listed first words); the test pushes
//   notified counts (2199) and status changes (11543);
// - app login (10775 -> 11031) keeps the status per user and app, logout
//   (11287) forgets it, and the wrapped users'-status request (11556) is
//   answered wrapped (11812) with the kept statuses of the listed users;
// - general app data of service 59: wrapped 315 -> wrapped 571 {200, the
//   record, an empty map}; wrapped 827 -> wrapped 1083 to the sender and
//   1851 {sender, record} to the user it names;
// - plug-in data (444) comes back as it went; a wrapped request marked as
//   plug-in data (flag 4) is answered by a flag-4 wrap of its URI and body;
// - a request of the service envelope (5457) to service 150 or 169 gets the
//   body the test set for URI + 256 where the client has a handler for it;
//   anything else goes to the envelope responder set before this one.
// Safe to set up and read from the test's thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "testserver/im_wire.h"
#include "testserver/script.h"

namespace testserver {

class FrontServer;

struct AppOfflineMsg {
  uint32_t sender = 0;
  uint32_t second = 0;
  uint32_t third = 0;
  std::string text;  // a marshalled chat text
};

struct AppAction {
  uint32_t first = 0;
  uint32_t appId = 0;
  std::string body;
  uint32_t sender = 0;
  uint32_t peer = 0;
  uint32_t flags = 0;
};

class AppChannelServices {
 public:
  static constexpr uint32_t kUriAppBin = 10788;

  // Installs the responders on the server's script.
  explicit AppChannelServices(FrontServer& server);
  // Stops the server: its callbacks reach this object.
  ~AppChannelServices();
  AppChannelServices(const AppChannelServices&) = delete;
  AppChannelServices& operator=(const AppChannelServices&) = delete;

  void addOfflineMsg(uint32_t uid, uint32_t appId, AppOfflineMsg msg);
  // The body an answer of service 150 or 169 carries.
  void setServiceAnswer(uint32_t answerUri, std::string body);

  // False when the user has no session.
  bool pushActionCountNotify(uint32_t uid, uint32_t appId, const std::map<uint32_t, uint32_t>& counts);
  bool pushAppStatusChange(uint32_t uid, uint32_t appId, uint16_t status);

  std::vector<AppAction> keptActions(uint32_t uid, uint32_t appId) const;
  size_t offlineMsgCount(uint32_t uid, uint32_t appId) const;
  // The first-word lists of every 2967, in arrival order.
  std::vector<std::vector<uint32_t>> actionAcks() const;
  // The number of 1431 that arrived.
  size_t offlineMsgAcks() const;

 private:
  using Key = std::pair<uint32_t, uint32_t>;  // (uid, app id)

  void onAppBin(uint32_t uid, std::string_view body);
  void onStore(Session& from, uint32_t uid, uint32_t uri, std::string_view body);
  void onEnvelope(Session& from, const EnvelopeView& request);
  void onWrap(Session& from, const Arrival& packet);

  FrontServer& server_;
  Responder otherWraps_;
  mutable std::mutex lock_;
  std::map<Key, std::vector<AppOfflineMsg>> offlineMsgs_;
  std::map<Key, std::vector<AppAction>> kept_;
  std::map<Key, uint16_t> statuses_;
  std::map<uint32_t, std::string> answers_;
  std::vector<std::vector<uint32_t>> actionAcks_;
  size_t offlineMsgAcks_ = 0;
};

}  // namespace testserver
