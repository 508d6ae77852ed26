#pragma once
// A service's slot for the module's request time-out monitor. It never owns it.

namespace protocol {
namespace imreqtimeout {
class CIMReqTimeout;
}

class ReqTimeoutHolder {
 public:
  ReqTimeoutHolder() = default;
  ReqTimeoutHolder(const ReqTimeoutHolder&) = delete;
  ReqTimeoutHolder& operator=(const ReqTimeoutHolder&) = delete;
  virtual ~ReqTimeoutHolder() = default;

  // A null monitor is ignored: a holder keeps the monitor it has.
  virtual void set(imreqtimeout::CIMReqTimeout* monitor) {
    if (monitor) monitor_ = monitor;
  }
  virtual imreqtimeout::CIMReqTimeout* get() const { return monitor_; }

 private:
  imreqtimeout::CIMReqTimeout* monitor_ = nullptr;
};

}  // namespace protocol
