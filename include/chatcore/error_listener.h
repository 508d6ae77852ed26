#pragma once
// Failed or refused requests reported as (kind, code): a service's error
// listener table, to which the host attaches its listeners. The table does not
// own them; called on the host thread.

#include <stdint.h>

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

}  // namespace protocol
