#pragma once
// Host interface of the user search and add requests (the module object's
// getBuddySearch) and the observer interface the host implements for it.
//
// Users are named by user node keys ("<uid>_@U"), folders by folder keys
// ("<id>_@F"), IM ids by decimal text. An add request for the user himself or
// for a buddy is refused locally: the error listeners hear (8, 10032) or
// (8, 10031), nothing is sent and no observer is called. Image pointers are
// valid only during the callback; an answer without image passes null and 0.
// Every call and callback is on the host thread.

#include <cstdint>
#include <string>

#include "chatcore/error_listener.h"

namespace protocol {

// Error listener kind and codes of the local add-buddy refusals.
inline constexpr uint32_t REQADD_BUDDY = 8;
inline constexpr uint32_t RES_ALREDY_BUDDY = 10031;
inline constexpr uint32_t RES_CANNOT_ADD_SELE = 10032;

class IBuddySearchWatcher {
 public:
  virtual void OnSearchRes(std::u16string& key, uint32_t& result, uint8_t& flag) = 0;
  // A peer answered one of the user's add requests.
  virtual void OnPeerResponse(std::u16string& key, uint8_t& op, std::u16string& message) = 0;
  // Somebody asks to add the user; `extra` is the part after the first NUL.
  virtual void OnReqAddMe(std::u16string& key, std::u16string& text, std::u16string& extra) = 0;
  virtual void OnNeedCode(std::u16string& code) = 0;
  // Policy 1 to 4 (3 points, 4 question), 200 for another policy, or a
  // failure code: 510, 511, 512, 761 (refused at once), 5 (anything else).
  virtual void OnGetBuddyCeLue(std::u16string& key, uint32_t& celue, uint32_t& value, std::u16string& question) = 0;
  virtual void OnReqAddBuddyByJiFen(std::u16string& key, bool& success, uint32_t& points) = 0;
  virtual void OnReqAddBuddyQuestion(std::u16string& key, bool& success) = 0;
  virtual void OnReqAddBuddyByOp(std::u16string& key, bool& success) = 0;
  virtual void OnAddBuddyVerifyImage(uint32_t& code, std::u16string& key, std::u16string& keyText,
                                     const char*& image, uint32_t& length) = 0;
  virtual void OnSearchBuddy2(uint32_t& code, std::u16string& key, uint8_t& flag, std::u16string& keyText,
                              const char*& image, uint32_t& length) = 0;
  virtual void OnGetBuddyCeLueVerify(uint32_t& uid, uint32_t& celue, std::u16string& question,
                                     std::u16string& keyText, const char*& image, uint32_t& length) = 0;
  virtual void OnReqAddBuddyVerify(uint32_t& code, uint32_t& uid, uint32_t& folderId, std::u16string& text,
                                   std::u16string& keyText, const char*& image, uint32_t& length) = 0;

 protected:
  ~IBuddySearchWatcher() = default;
};

class IBuddySearchHost {
 public:
  virtual void addWatcher(IBuddySearchWatcher* watcher) = 0;
  virtual void removeWatcher(IBuddySearchWatcher* watcher) = 0;
  virtual void searchBuddy(const std::u16string& imid) = 0;
  // Accepts the user's own pending request instead when he waits in the
  // pending-verification list.
  virtual void ReqAddBuddy(const std::u16string& userKey, const std::u16string& folderKey,
                           const std::u16string& message) = 0;
  virtual void Asny_searchBuddy(const std::u16string& imid, const std::u16string& text) = 0;
  virtual void Asny_ReqAddBuddy_ByJiFen(const std::u16string& userKey, const std::u16string& folderKey) = 0;
  virtual void Asny_ReqAddBuddy_Question(const std::u16string& userKey, const std::u16string& folderKey,
                                         uint32_t number, const std::u16string& answer) = 0;
  virtual void Asny_GetBuddyCeLue(const std::u16string& userKey) = 0;
  virtual void Asny_ReqChannelAddBuudy(const std::u16string& userKey, const std::u16string& key,
                                       const std::u16string& value) = 0;
  virtual void Asny_searchBuddy2(const std::u16string& imid, const std::u16string& key,
                                 const std::u16string& value) = 0;
  // Folder 1 with an empty remark sends nothing.
  virtual void SetAddBuddyInfo(uint32_t uid, uint32_t folderId, const std::u16string& remark) = 0;
  virtual void GetBuddyCeLueVerify(uint32_t uid) = 0;
  virtual void ReqAddBuddyVerify(uint32_t uid, uint32_t folderId, const std::u16string& message,
                                 const std::u16string& key, const std::u16string& value) = 0;
  // Local refusals, as (REQADD_BUDDY, code).
  virtual IErrorListenerList& errorListeners() = 0;

 protected:
  virtual ~IBuddySearchHost() = default;
};

}  // namespace protocol
