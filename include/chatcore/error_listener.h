#pragma once
// Failed or refused requests reported as (kind, code): a service's error
// listener table, to which the host attaches its listeners. The table does not
// own them; called on the host thread.

#include <stdint.h>

#include <string>

namespace protocol {

class IErrorListener {
 public:
  virtual void onError(uint32_t kind, uint32_t code) = 0;

 protected:
  ~IErrorListener() = default;
};

class IErrorListenerList {
 public:
  // A listener is stored once; adding it again, or to a full table, does nothing.
  virtual void add(IErrorListener* listener) = 0;
  virtual void remove(IErrorListener* listener) = 0;

 protected:
  ~IErrorListenerList() = default;
};

// The module object's own list (ImModule::getErrorListeners): trouble of the
// module itself rather than of one request, told to its listeners once as
// (kind, the system's error number).
enum ModuleErrorKind : uint32_t {
  // The application-data folder, or the user's folder in it, cannot be made
  // or written: the module goes on, but its log, caches, recent contacts and
  // resume entries live in memory only. Told at the first login it concerns.
  kModuleErrorDataFolder = 1,
  // A setting from the environment was dropped, in whole or in part, or
  // replaced by its default. Path: the variable's name; reason: what was wrong
  // with it (never a secret's value); code EINVAL. Told once per variable,
  // at the first login code after the module read it.
  kModuleErrorSetting = 2,
  // No load-balancing server could be reached: every channel failed or none
  // answered in time. The login goes on retrying; told once per `login` call.
  // Path: the addresses and ports tried; code ETIMEDOUT or ECONNREFUSED.
  kModuleErrorNoServer = 3,
};

class IModuleErrorListenerList : public IErrorListenerList {
 public:
  // The path and the system's reason text of the last error of `kind`; false
  // when none was told.
  virtual bool lastError(uint32_t kind, std::string& path, std::string& reason) = 0;

 protected:
  ~IModuleErrorListenerList() = default;
};

}  // namespace protocol
