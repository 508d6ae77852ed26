#pragma once
// Host interface of the system messages (the module object's getSysMsg) and
// the observer interface the host implements for it.
//
// Servers push notices, structured records, invitations, VIP login notices
// and numbered messages; numbered ones are acknowledged and shown once (the
// last 1000 ids are remembered until ClearSeenMessages or the module's
// reset). Users may send one another only pop-up messages (type 100 and
// above) and invitations. Texts are UTF-16. Host thread only.

#include <cstdint>
#include <string>

namespace protocol {

// Every argument is passed by reference.
class SysMsgWatcher {
 public:
  virtual void onSysNotice(const uint32_t& /*type*/, const std::u16string& /*third*/,
                           const std::u16string& /*fourth*/, const std::u16string& /*title*/,
                           const std::u16string& /*text*/) {}
  virtual void onSysRecord(const std::u16string& /*guid*/, const uint32_t& /*seqId*/, const uint32_t& /*sid*/,
                           const std::u16string& /*first*/, const std::u16string& /*second*/,
                           const uint32_t& /*value*/) {}
  // `from` is the user who sent the invitation, 0 for the server.
  virtual void onSnsInvite(const std::string& /*invitation*/, const uint32_t& /*from*/) {}
  virtual void onPopMessage(const uint32_t& /*type*/, const std::u16string& /*text*/) {}
  virtual void onVipLoginSysMsg(const std::u16string& /*text*/, const uint32_t& /*type*/) {}
  virtual void onSysMsgV1(const std::u16string& /*text*/) {}

 protected:
  ~SysMsgWatcher() = default;
};

class ISysMsgHost {
 public:
  virtual void addWatcher(SysMsgWatcher* watcher) = 0;
  virtual void removeWatcher(SysMsgWatcher* watcher) = 0;
  // Forgets the numbered messages already shown.
  virtual void ClearSeenMessages() = 0;
  // A pop-up message (type 101) to another user, forwarded by the server.
  virtual void sendPopMessageNotify(uint32_t target, const std::u16string& text) = 0;

 protected:
  // The module owns the service.
  virtual ~ISysMsgHost() = default;
};

}  // namespace protocol
