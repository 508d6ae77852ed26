#pragma once
// What the login controller asks of services of other subsystems at login and
// logout. Each service implements its small interface; AbsentLoginPeers
// stands in for the ones the module is built without, and the buddy list and
// the login start worker are skipped until they are set.

#include <cstdint>
#include <string>
#include <utility>

namespace protocol {

struct PrepareBuddyList;

// BuddyList.
class LoginBuddyList {
 public:
  virtual ~LoginBuddyList() = default;
  virtual void PrepareBuddyRelation(const PrepareBuddyList& list) = 0;
  virtual void NotifyUIRefresh() = 0;
};

// CCDoWorkLogin.
class LoginStartWorker {
 public:
  virtual ~LoginStartWorker() = default;
  virtual void SetMyImId(uint32_t imid) = 0;
};

// CVipOnlinePrivilege.
class OnlinePrivilegeCache {
 public:
  virtual ~OnlinePrivilegeCache() = default;
  virtual void loadCacheFile() = 0;
};

// P2PUiImp (all three) and ImP2PVideoImp (Init, SetISP); the strings come in
// the order cred3, cred2, cred1.
class LoginP2PService {
 public:
  virtual ~LoginP2PService() = default;
  virtual void Init(uint32_t uid, const std::string& s1, const std::string& s2, const std::string& s3) = 0;
  virtual void SetISP(uint32_t carrier) = 0;
  virtual void Clear() {}
};

// CImVoiceManagerMsg.
class LoginVoiceService {
 public:
  virtual ~LoginVoiceService() = default;
  virtual void ReSet(uint32_t value) = 0;
};

// CGameInfoCollector.
class LoginGameCollector {
 public:
  virtual ~LoginGameCollector() = default;
  virtual void Stop() = 0;
};

// CImDataService.
class LoginDataService {
 public:
  virtual ~LoginDataService() = default;
  virtual void Init(uint32_t uid, uint32_t carrier, const std::string& cookie, uint32_t value) = 0;
};

// P2PLog: opened at every login; the log query of the wrapped requests reads
// its files.
class LoginP2PLog {
 public:
  virtual ~LoginP2PLog() = default;
  virtual void Open(const std::u16string& suffix) = 0;
  // (current file, old file); empty until the log has opened its file.
  virtual std::pair<std::string, std::string> GetFilePaths() const = 0;
};

}  // namespace protocol
