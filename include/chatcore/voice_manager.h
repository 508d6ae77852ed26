#pragma once
// Host interface of the voice-call signalling (the module object's
// getVoiceManager) and the observer interface the host implements for it.
//
// The service carries only the small messages of a one-to-one call (request,
// answer, end, statistics) between users, forwarded through the server; the
// data and key bytes and every number are the host's and reach the peer
// unchanged. Requests from black- or block-listed users are dropped. Host
// thread only.

#include <cstdint>
#include <string>
#include <vector>

namespace protocol {

// Every argument is passed by reference; slot 4 is never called.
class ImVoiceWatcher {
 public:
  virtual void onImVoiceStartReq(const uint32_t& /*callValue*/, const uint32_t& /*callerUid*/,
                                 const std::string& /*data*/) {}
  virtual void onImVoiceStartReqWithKey(const uint32_t& /*callValue*/, const uint32_t& /*callerUid*/,
                                        const std::string& /*data*/, const std::string& /*key*/) {}
  virtual void onImVoiceStartRes(const std::string& /*data*/, const uint8_t& /*answer*/,
                                 const uint32_t& /*answeringUid*/) {}
  virtual void onImVoiceExit(const uint32_t& /*uid*/, const std::string& /*data*/, const uint32_t& /*first*/,
                             const uint32_t& /*second*/) {}
  virtual void onReserved4() {}
  virtual void onVoiceChannelAllocated(const std::string& /*payload*/, const uint32_t& /*value*/) {}
  virtual void onVoiceReset(const uint32_t& /*value*/) {}
  virtual void onVoiceMyUid(const uint32_t& /*uid*/) {}

 protected:
  ~ImVoiceWatcher() = default;
};

class IVoiceManagerHost {
 public:
  virtual void addWatcher(ImVoiceWatcher* watcher) = 0;
  virtual void removeWatcher(ImVoiceWatcher* watcher) = 0;
  // Each sends one message per target uid; the answer and the end carry the
  // own uid.
  virtual void SendImVoiceStartRes(const std::vector<uint32_t>& targets, const std::string& data, uint8_t answer,
                                   uint32_t unused) = 0;
  virtual void SendImVoiceStartReq(const std::vector<uint32_t>& targets, uint32_t callValue, uint32_t callerUid,
                                   const std::string& data) = 0;
  virtual void SendImVoiceStartReq(const std::vector<uint32_t>& targets, uint32_t callValue, uint32_t callerUid,
                                   const std::string& data, const std::string& key) = 0;
  virtual void SendImVoiceExit(const std::vector<uint32_t>& targets, uint32_t unused, const std::string& data,
                               uint32_t first, uint32_t second) = 0;
  virtual void SendImVoiceStatInfo(uint32_t target, const std::string& data, uint8_t flag, uint32_t first,
                                   uint32_t second) = 0;
  virtual void AddToRecentContacts(const std::vector<uint32_t>& uids) = 0;

 protected:
  // The module owns the service.
  virtual ~IVoiceManagerHost() = default;
};

}  // namespace protocol
