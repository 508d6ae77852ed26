#pragma once
// Host interface of the add-buddy requests that meet a user's policy by
// points ("score") or by answering his question (the module object's
// getAddBuddy), and the observer interface the host implements for it.
//
// A request for the user himself or for a buddy is refused locally: the error
// listeners hear (REQADD_BUDDY, RES_CANNOT_ADD_SELE) or (REQADD_BUDDY,
// RES_ALREDY_BUDDY) of chatcore/buddy_search.h and nothing is sent. The image
// pointer is valid only during the callback; null with length 0 when the
// answer has no image. Every call and callback is on the host thread.

#include <cstdint>
#include <string>

#include "chatcore/buddy_search.h"
#include "chatcore/error_listener.h"

namespace protocol {

class IAddBuddyWatcher {
 public:
  virtual void OnReqAddBuddyByScore(uint32_t& uid, bool& success, uint32_t& points) = 0;
  virtual void OnAnswerBuddyQuestion(uint32_t& uid, bool& success, uint32_t& resCode, std::u16string& text1,
                                     std::u16string& text2) = 0;
  // Whether the request would pass; nothing was added.
  virtual void OnTestReqAddBuddyByScore(uint32_t& uid, bool& success, uint32_t& points) = 0;
  virtual void OnTestAnswerBuddyQuestion(uint32_t& uid, bool& success, uint32_t& value, std::u16string& text1,
                                         std::u16string& text2) = 0;
  virtual void OnAnswerBuddyQuestion2Verify(uint32_t& code, uint32_t& uid, std::u16string& keyText,
                                            const char*& image, uint32_t& length) = 0;

 protected:
  ~IAddBuddyWatcher() = default;
};

class IAddBuddyHost {
 public:
  virtual void addWatcher(IAddBuddyWatcher* watcher) = 0;
  virtual void removeWatcher(IAddBuddyWatcher* watcher) = 0;
  virtual void ReqAddBuddyByQuestion(uint32_t uid, uint32_t number, const std::u16string& answer) = 0;
  virtual void ReqAddBuddyByScore(uint32_t uid) = 0;
  virtual void TestReqAddBuddyByScore(uint32_t uid) = 0;
  virtual void TestReqAddBuddyByQuestion(uint32_t uid, uint32_t number, const std::u16string& answer) = 0;
  // Carries what the user read from a verification image.
  virtual void ReqAddBuddyByScoreVerify(uint32_t uid, const std::u16string& key, const std::u16string& value) = 0;
  virtual IErrorListenerList& errorListeners() = 0;

 protected:
  ~IAddBuddyHost() = default;
};

}  // namespace protocol
