/*
 * Tests the proxy link's connection attributes and its idle state. An owner record comes first
 * when the owner tag is non-zero, and a proxy record follows it whenever the provider's current
 * kind asks for one. A fresh link is closed, reports TCP, and cannot open without candidate ports.
 */
#include "engine/proxy_multi_port_link.h"

#include <gtest/gtest.h>

#include <variant>

#include "tests/support/log_capture.h"

namespace protocol {
namespace {

// Hands out a fixed ProxySettings and counts how often the link asks, so tests can check when the
// provider is read.
class FixedProxy : public IProxySettingsProvider {
 public:
  explicit FixedProxy(ProxySettings s) : settings(std::move(s)) {}
  void getProxySettings(ProxySettings& out) override {
    ++reads;
    out = settings;
  }
  ProxySettings settings;
  int reads = 0;
};

// Exposes the candidate list so that makeConnAttr can be called alone.
class AttrLink : public ProxyMultiPortLink {
 public:
  using ProxyMultiPortLink::ProxyMultiPortLink;
  // Sets the protected candidate list directly and builds one attempt's attributes without opening
  // a connection.
  strand::ConnAttr next(std::vector<uint16_t> ports) {
    ports_ = std::move(ports);
    strand::ConnAttr attr;
    makeConnAttr(attr);
    return attr;
  }
};

TEST(ProxyMultiPortLink, AttributesCarryTheOwnerTagAndTheProxyOfTheMoment) {
  struct Case {
    uint32_t kind;
    bool proxied;
    uint32_t proxyType;
  };
  // Kind 0 gives no proxy record, kind 1 gives SOCKS5, and both kinds 2 and 7 are expected to give
  // HTTP.
  for (Case c : {Case{0, false, 0}, Case{1, true, strand::kProxySocks5}, Case{2, true, strand::kProxyHttp},
                 Case{7, true, strand::kProxyHttp}}) {
    FixedProxy provider({c.kind, u"proxy.example", 1080, u"us\u00e9r", u"pw"});
    AttrLink link(5380, nullptr, nullptr, nullptr);
    link.setProxyProvider(&provider);
    strand::ConnAttr attr = link.next({80, 443, 8080});
    EXPECT_EQ(attr.type, strand::kConnTcp);
    // From the candidates 80, 443 and 8080 the attempt is expected to take 8080, the last entry,
    // and getPort reports the same port.
    EXPECT_EQ(attr.port, 8080);
    EXPECT_EQ(link.getPort(), 8080);
    ASSERT_EQ(attr.records.size(), c.proxied ? 2u : 1u) << c.kind;
    const auto& owner = std::get<strand::ConnAttrRecord>(attr.records[0]);
    EXPECT_EQ(owner.kind, 2u);
    EXPECT_EQ(owner.reserved, 0u);
    EXPECT_EQ(owner.code, 4356u);
    EXPECT_EQ(owner.ownerTag, 5380u);
    if (!c.proxied) continue;
    const auto& proxy = std::get<strand::ProxyAttrRecord>(attr.records[1]);
    EXPECT_EQ(proxy.kind, 1u);
    EXPECT_EQ(proxy.proxyType, c.proxyType) << c.kind;
    EXPECT_EQ(proxy.host, "proxy.example");
    EXPECT_EQ(proxy.port, 1080);
    // The UTF-16 user name arrives as UTF-8 bytes in the record.
    EXPECT_EQ(proxy.user, "us\xc3\xa9r");
    EXPECT_EQ(proxy.password, "pw");
  }
}

TEST(ProxyMultiPortLink, NoOwnerTagNoRecordAndTheProviderIsReadAtEveryAttempt) {
  FixedProxy provider({0, u"", 0, u"", u""});
  AttrLink link(0, nullptr, nullptr, nullptr);
  // Owner tag 0 and no provider give an empty record list.
  EXPECT_TRUE(link.next({1}).records.empty());
  link.setProxyProvider(&provider);
  link.next({1});
  provider.settings.kind = 1;
  EXPECT_EQ(link.next({1}).records.size(), 1u);
  // The first attempt had no provider, so only the two later attempts read it; the third sees the
  // kind changed between calls.
  EXPECT_EQ(provider.reads, 2);
}

TEST(ProxyMultiPortLink, StartsClosedAndClosingWithoutAConnectionSaysNothing) {
  LogCapture cap;
  ProxyMultiPortLink link(5380, nullptr, nullptr, nullptr);
  EXPECT_EQ(link.getConnId(), strand::kInvalidConnId);
  EXPECT_EQ(link.state(), MultiPortLink::kClosed);
  EXPECT_TRUE(link.isTcp());
  EXPECT_FALSE(link.isConnected());
  EXPECT_FALSE(link.open());  // no candidate port
  link.close();
  // Closing a link that never connected writes nothing to the log.
  EXPECT_EQ(cap.size(), 0u);
  EXPECT_EQ(link.getLocalIp(), 0u);
  // getLocalIp returns 0 and logs a level-4 line.
  EXPECT_TRUE(cap.has(4, "get host name error"));
}

}  // namespace
}  // namespace protocol
