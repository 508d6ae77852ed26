#pragma once
// Host interface of the offline group actions (the module object's
// getGofflineAction): fetches the group notifications missed while offline
// and replays them through the group services, which report them to their
// own observers; then asks the server to delete them.

namespace protocol {

class IGofflineActionHost {
 public:
  virtual void Get() = 0;

 protected:
  ~IGofflineActionHost() = default;
};

}  // namespace protocol
