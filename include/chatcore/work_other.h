#pragma once
// Host interface of the work object for users who are not buddies (the module
// object's getWorkOther): their information, head photo and shown status.

#include <cstdint>
#include <string>

namespace protocol {

struct OtherUserInfo {
  std::u16string key;  // user key: the uid followed by "_@U"
  std::u16string nick;
  uint32_t attr = 0;
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  uint32_t value4 = 0;
  std::u16string extraText;
  uint32_t extraValue = 0;
  uint32_t value5 = 0;
  std::u16string text1;
  std::u16string text2;
  uint32_t status = 0;  // as the user may see it
  uint32_t photoIndex = 0;
  uint32_t value6 = 0;
};

struct BuddyBrief {
  std::u16string key;
  std::u16string nick;
  std::u16string imIdText;
  uint32_t infoFlag = 0;
  std::u16string infoText;
};

// Keys are user keys.
class IWorkOtherWatcher {
 public:
  virtual void onUserInfo(const std::u16string& key, const OtherUserInfo& info) = 0;
  virtual void onUserStatus(const std::u16string& key, uint32_t& status) = 0;
  virtual void onUserPhoto(const std::u16string& key, uint32_t& photoIndex) = 0;
  virtual void onUserNick(const std::u16string& key, const std::u16string& nick) = 0;
  virtual void onUserText(const std::u16string& key, const std::u16string& text) = 0;

 protected:
  ~IWorkOtherWatcher() = default;
};

class IWorkOtherHost {
 public:
  virtual void addWatcher(IWorkOtherWatcher* watcher) = 0;
  virtual void removeWatcher(IWorkOtherWatcher* watcher) = 0;
  // Answered from the cache inside the call while the user's entry is younger
  // than 30 minutes (unless force), else asked of the server.
  virtual void Ansy_GetUserInfo(const std::u16string& key, bool force) = 0;
  // The cached status as shown; 2 when none is cached.
  virtual uint32_t GetUserStatus(uint32_t uid) = 0;
  // A user key is filled from the buddy list (true); any other key is asked
  // for with Ansy_GetUserInfo (false).
  virtual bool GetBuddyBrief(const std::u16string& key, BuddyBrief& out, bool force) = 0;

 protected:
  ~IWorkOtherHost() = default;
};

}  // namespace protocol
