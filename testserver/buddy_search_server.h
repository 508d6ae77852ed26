#pragma once
// The buddy service's side of user search and add requests on the link
// server: IM id search, the add policy, plain and question add requests (each
// answered, and followed by the user's scripted answer when he accepts), and
// the pending-verification list with its answers.

#include <cstdint>
#include <string>
#include <vector>

namespace testserver {

class FrontServer;

constexpr uint32_t kUriSearchBuddy = 19997;
constexpr uint32_t kUriSearchRes = 14621;
constexpr uint32_t kUriGetBuddyCeLue = 8221;
constexpr uint32_t kUriGetBuddyCeLueRes = 7965;
constexpr uint32_t kUriReqAddBuddy = 18461;
constexpr uint32_t kUriReqAddBuddyRes = 18717;
constexpr uint32_t kUriPeerResponse = 13341;
constexpr uint32_t kUriAddByQuestion = 27677;
constexpr uint32_t kUriAddByQuestionRes = 27933;
constexpr uint32_t kUriWaitCheckSync = 13597;
constexpr uint32_t kUriWaitCheckList = 13853;
constexpr uint32_t kUriWaitCheckSynced = 18973;
constexpr uint32_t kUriWaitCheckAnswer = 19741;
constexpr uint32_t kUriWaitCheckAnswered = 14109;

// A user the search finds, with his add policy.
struct SearchableUser {
  uint32_t uid = 0;
  uint32_t imid = 0;
  uint32_t celue = 1;  // 3 points, 4 question
  uint32_t value = 0;
  std::string question;
  std::string answer;  // the question's answer
  // What he answers a plain add request with; nothing when empty.
  std::string greeting;
};

// Somebody who asked to add the logged-in user.
struct PendingAdd {
  uint32_t uid = 0;
  std::string nick;
  std::string leftMsg;
};

struct BuddyDirectory {
  std::vector<SearchableUser> users;
  std::vector<PendingAdd> pending;
};

// Sets the responders of the URIs above on the server's script.
void ServeBuddySearch(FrontServer& server, BuddyDirectory directory);

}  // namespace testserver
