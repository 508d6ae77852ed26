#include "engine/proxy_multi_port_link.h"

#include "engine/link_event_sink.h"
#include "engine/module_log.h"
#include "engine/text_convert.h"

namespace protocol {

ProxyMultiPortLink::ProxyMultiPortLink(uint32_t ownerTag, LinkEventSink* sink, WinDataHandler* dataHandler,
                                       WinEventHandler* eventHandler)
    : MultiPortLink(sink, dataHandler, eventHandler), ownerTag_(ownerTag) {
  connectTimeout_ = kConnectTimeoutMs;
}

void ProxyMultiPortLink::makeConnAttr(strand::ConnAttr& attr) {
  MultiPortLink::makeConnAttr(attr);
  if (ownerTag_ != 0) {
    strand::ConnAttrRecord record;
    record.ownerTag = ownerTag_;
    attr.records.emplace_back(std::in_place_type<strand::ConnAttrRecord>, record);
  }
  if (!proxyProvider_) return;
  ProxySettings settings;
  proxyProvider_->getProxySettings(settings);
  if (settings.kind == 0) return;
  // The host name is resolved by Strand on its own thread; one that does not
  // resolve fails this attempt.
  strand::ProxyAttrRecord proxy;
  proxy.proxyType = settings.kind == 1 ? strand::kProxySocks5 : strand::kProxyHttp;
  proxy.host = WStringToString(settings.host);
  proxy.port = settings.port;
  proxy.user = WStringToString(settings.user);
  proxy.password = WStringToString(settings.password);
  attr.records.emplace_back(std::in_place_type<strand::ProxyAttrRecord>, std::move(proxy));
}

void ProxyMultiPortLink::onConnected(strand::Packet*) {
  // The port that answered goes to the back, so the next open tries it first.
  ports_.push_back(port_);
  ModuleLog::Write(1, "Connection connected, ConnId %u", connId_);
  state_ = kConnected;
  connectTimer_.stopTimer();
  if (sink_) sink_->onConnected(this);
  flushSendBuffer();
}

}  // namespace protocol
