#pragma once
// Host interface of the message-security settings (the module object's
// getMsgSecure) and the observer interface the host implements for it.
//
// The host reads and changes the user's message-security setting, asks
// whether a mobile phone is bound to the account and asks for and submits
// verification codes; the backend answers each through the observers. Task
// ids, return values and the configuration number are the backend's and the
// host's, passed through unchanged. Verify codes never reach the log. Host
// thread only.

#include <cstdint>
#include <string>

namespace protocol {

// Every argument is passed by reference.
class MsgSecureWatcher {
 public:
  virtual void onMsgSecureConfig(const uint32_t& /*config*/) {}
  virtual void onBindMobileCheck(const bool& /*bound*/) {}
  virtual void onVerifyCodeGet(const uint32_t& /*taskId*/, const uint32_t& /*returnValue*/) {}
  virtual void onVerifyCodeSet(const uint32_t& /*taskId*/, const uint32_t& /*returnValue*/) {}
  virtual void onMsgSecureConfigSet(const bool& /*result*/) {}

 protected:
  ~MsgSecureWatcher() = default;
};

class IMsgSecureHost {
 public:
  virtual void addWatcher(MsgSecureWatcher* watcher) = 0;
  virtual void removeWatcher(MsgSecureWatcher* watcher) = 0;
  virtual void GetMsgSecureConfig() = 0;
  virtual void CheckBindMobile() = 0;
  // Asked for the smaller of the own uid and `uidLimit`.
  virtual void GetVerifyCode(uint32_t taskId, uint32_t uidLimit) = 0;
  // reason 0 get messages, 1 open, anything else close.
  virtual void SetVerifyCode(uint32_t taskId, uint32_t reason, const std::string& code, uint32_t uidLimit) = 0;
  virtual void SetMsgSecureConfig(uint32_t open, const std::string& code) = 0;

 protected:
  // The module owns the service.
  virtual ~IMsgSecureHost() = default;
};

}  // namespace protocol
