#pragma once
// What the login start worker asks of services of other subsystems. Each
// service implements its small interface and the assembly hands it over;
// until then the worker skips the step with a log line.

namespace protocol::im {

// CCDoWorkMyUinfo.
class WorkLoginSelfInfo {
 public:
  virtual ~WorkLoginSelfInfo() = default;
  // Forgets that the own profile was sent once, so the next refresh sends it.
  virtual void ClearRefreshedOnce() = 0;
  // Observes the own-account store, which refreshes at once.
  virtual void RegisterSelfInfo() = 0;
};

// CImDataService.
class WorkLoginDataService {
 public:
  virtual ~WorkLoginDataService() = default;
  // Asks for the master and the slave lists of the chat-image data servers.
  virtual void GetAllDataLinkd() = 0;
};

}  // namespace protocol::im
