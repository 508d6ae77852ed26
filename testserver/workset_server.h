#pragma once
// The link server's side of the user's own settings and of the services next
// to the buddy list: the add-buddy policy (29981 -> 30237, 5917 -> 5661), the
// account-safety score (370 -> 626), the VIP backends reached through the
// service envelope (5457: VIP information 249, colour rings and watcher lists
// 247, watching 246, emoticons 244) and the contact service (150). Answers are
// scripted from what the test sets; each user's policy and contacts are kept
// apart. Safe to set up and read from the test's thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "testserver/im_wire.h"
#include "testserver/script.h"

namespace testserver {

class FrontServer;

constexpr uint32_t kUriAppPeer = 1316;

// A peer message as the server relays it (1316).
std::string MakeAppPeerPacket(uint32_t from, uint32_t to, uint32_t uri, std::string_view body);

class WorksetServices {
 public:
  // Installs the responders on the server's script.
  explicit WorksetServices(FrontServer& server);
  WorksetServices(const WorksetServices&) = delete;
  WorksetServices& operator=(const WorksetServices&) = delete;

  void setSafeScore(uint16_t resCode, uint16_t score, const std::string& desc, const std::string& prom);
  void setVipInfo(uint32_t uid, uint32_t grade, uint32_t vipType);
  void setWatchers(uint32_t uid, std::map<uint32_t, uint32_t> watchers);
  // The name the contact service knows a user by.
  void setUserName(uint32_t uid, const std::string& name);
  // Adding this user as a contact is refused (403); any other add succeeds (200).
  void refuseContact(uint32_t uid);

  std::vector<EnvelopeView> envelopes() const;

 private:
  struct Policy {
    uint32_t celue = 1;
    uint32_t value = 0;
    std::string answer;
    std::string question;
    uint8_t flag = 0;
  };

  void onSetCeLue(Session& from, uint32_t uid, std::string_view body);
  void onGetCeLue(Session& from, uint32_t uid);
  void onEnvelope(Session& from, const EnvelopeView& request);
  void onVipService(Session& from, const EnvelopeView& request);
  void onExpressionService(Session& from, const EnvelopeView& request);
  void onContactRequest(Session& from, uint32_t uid, uint32_t uri, std::string_view body);
  std::string contactItem(uint32_t uid) const;
  // Runs `handle` with the uid of the session's user; drops what comes from
  // a session without a login or does not read.
  template <class F>
  void withUser(Session& from, const Arrival& packet, F handle);

  FrontServer& server_;
  mutable std::mutex lock_;
  std::map<uint32_t, Policy> policies_;
  uint16_t safeRes_ = 200;
  uint16_t safeScore_ = 0;
  std::string safeDesc_;
  std::string safeProm_;
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> vip_;
  std::map<uint32_t, std::map<uint32_t, uint32_t>> watchers_;
  std::map<uint32_t, std::string> names_;
  std::map<uint32_t, std::vector<uint32_t>> added_;  // per user, in the order added
  std::set<uint32_t> refusedContacts_;
  uint32_t expVersion_ = 0;
  uint32_t nextExpGroup_ = 1;
  std::vector<EnvelopeView> envelopes_;
};

}  // namespace testserver
