#pragma once
// The link server's side of the chat's smaller services on loopback:
// - the store service 55: the wrapped history search (17975) is answered
//   with a wrapped 18231, or 32567 when compressed answers are asked for,
//   from the history the test fills; a delete (311) with 311 and the
//   test-set result; command texts (18999) are pushed on demand;
// - the message-security backend 250: the wrapped configuration request
//   (506 -> 762) and, in the service envelope (5457), 1018 -> 1274,
//   1530 -> 1786, 2042 -> 2298 and 2554 -> 2810 with test-set answers;
// - the group service 12 in the envelope: a verify code (1804) is answered
//   with the test-set 2060 body;
// - typing (288) goes to the peer it names as 281 with the typer's uid;
// - a user-list carrier on plain TCP (548) hands its inner packet to each
//   logged-in receiver;
// - system messages (282, 794, 1306, 51226, 25626) are pushed on demand and
//   their acknowledgements (25882) recorded.
// Safe to set up and read from the test's thread.

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "testserver/script.h"
#include "testserver/workset_server.h"

namespace testserver {

class FrontServer;
struct WrapView;

constexpr uint32_t kUriHistorySearch = 17975;
constexpr uint32_t kUriHistoryPage = 18231;
constexpr uint32_t kUriHistoryZipPage = 32567;
constexpr uint32_t kUriDelHistory = 311;
constexpr uint32_t kUriCmdXml = 18999;
constexpr uint32_t kUriSecureConfig = 506;
constexpr uint32_t kUriSecureConfigRes = 762;
constexpr uint32_t kUriTyping = 288;
constexpr uint32_t kUriTypingArrive = 281;
constexpr uint32_t kUriUserList = 548;
constexpr uint32_t kUriVerifyCode = 1804;
constexpr uint32_t kUriSysV1Ack = 25882;

class ChatServicesServer {
 public:
  struct HistoryRecord {
    uint32_t userA = 0;
    uint32_t userB = 0;
    std::string body;  // a marshalled TextChat4Im
    uint32_t value1 = 0;
    uint64_t value2 = 0;
    uint64_t value3 = 0;
    uint32_t value4 = 0;
    uint32_t value5 = 0;
  };
  struct SecureAnswers {
    uint32_t config = 0;
    uint8_t bound = 0;
    uint32_t getReturn = 0;
    uint32_t setReturn = 0;
    uint8_t configSet = 1;
  };
  // A search request as it came.
  struct Search {
    uint32_t uid = 0;
    uint32_t bid = 0;
    uint32_t pageId = 0;
    uint32_t pageLen = 0;
    uint32_t reqId = 0;
    std::string verifyCode;
  };

  // Installs the responders; the envelope responder set before is kept for
  // the services this one does not answer.
  explicit ChatServicesServer(FrontServer& server);
  // Stops the server: its responders reach this object.
  ~ChatServicesServer();
  ChatServicesServer(const ChatServicesServer&) = delete;
  ChatServicesServer& operator=(const ChatServicesServer&) = delete;

  void addHistory(HistoryRecord record);
  void setZippedHistory(bool zipped);
  void setHistoryFlags(bool needVerify, bool needConfig);
  void setDeleteResult(uint32_t result);
  void setSecureAnswers(SecureAnswers answers);
  void setVerifyCodeAnswer(std::string body);

  bool pushCmdXml(uint32_t to, const std::string& xml);
  // Any system message as the server sends it.
  bool push(uint32_t to, uint32_t uri, const std::string& body);

  std::vector<Search> searches() const;
  std::vector<EnvelopeView> envelopes() const;
  // The acknowledged V1 ids, with the uid each named.
  std::vector<std::pair<uint32_t, uint32_t>> acks() const;

 private:
  void onSearch(Session& from, const WrapView& request);
  void onSecureConfig(Session& from, const WrapView& request);
  void onDelete(Session& from, uint32_t uid, std::string_view body);
  void onEnvelope(Session& from, const EnvelopeView& request);
  void onSecure(Session& from, const EnvelopeView& request);
  void onTyping(uint32_t uid, std::string_view body);
  void onUserList(std::string_view body);
  void onAck(std::string_view body);
  template <class F>
  void withUser(Session& from, const Arrival& packet, F handle);

  FrontServer& server_;
  mutable std::mutex lock_;
  std::vector<HistoryRecord> history_;
  bool zipped_ = false;
  bool needVerify_ = false;
  bool needConfig_ = false;
  uint32_t deleteResult_ = 0;
  SecureAnswers secure_;
  std::string verifyAnswer_;
  std::vector<Search> searches_;
  std::vector<EnvelopeView> envelopes_;
  std::vector<std::pair<uint32_t, uint32_t>> acks_;
};

}  // namespace testserver
