#pragma once
// A service's slot for the link that sends its requests (as a rule the login
// controller's request sender). It never owns or frees the link.

namespace protocol {

class IRequestSender;

class LinkHolder {
 public:
  LinkHolder() = default;
  LinkHolder(const LinkHolder&) = delete;
  LinkHolder& operator=(const LinkHolder&) = delete;
  virtual ~LinkHolder() = default;

  // Stores any value, null included.
  virtual void set(IRequestSender* link) { link_ = link; }
  virtual IRequestSender* get() const { return link_; }

 private:
  IRequestSender* link_ = nullptr;
};

}  // namespace protocol
