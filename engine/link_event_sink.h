#pragma once
// How a link reports its life to its owner. Called on the host thread.

namespace protocol {

class LinkBase;

class LinkEventSink {
 public:
  virtual ~LinkEventSink() = default;
  // A tick of the link's keep-alive timer.
  virtual void onKeepAlive(LinkBase* link) = 0;
  // An attempt failed and the next candidate port is being tried.
  virtual void onReconnecting(LinkBase* link) = 0;
  // The connection is gone, or no candidate port answered.
  virtual void onClosed(LinkBase* link) = 0;
  virtual void onConnected(LinkBase*) {}
};

}  // namespace protocol
