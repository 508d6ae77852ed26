#pragma once
// One login to a relay (a p2pbridge or a p2plinkd, over UDP or TCP) on one of
// its two carrier addresses, for every transport that logs in to relays. Each
// caller keeps its own log lines: it names its class and the context text
// that follows the method's "[Class::Method]" prefix.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/packet.h"

namespace protocol::p2p {

class TCPConnection;
class UDTConnection;

// Where one login goes and what it carries.
struct RelayLogin {
  uint32_t uri = 0;
  const sox::Marshallable* body = nullptr;
  std::string ip;
  uint16_t port = 0;
  bool ctl = true;         // the CTL address (else CNC)
  const char* relay = "";  // how the lines name the relay: "bridge", "Linkd", ...
};

// How the caller's lines read.
struct RelayLoginLog {
  const char* cls = "";     // "[<cls>::Login{Udp,Tcp}BridgeLinkdSingle]"
  std::string head;         // after the prefix, before "Invalid target" and the TCP "Success"
  std::string udpSentHead;  // after the prefix, before the UDP "Success" (it
                            // names the copies)
};

// An address a login may go to.
bool ValidRelayTarget(const std::string& ip, uint16_t port);
// A short port list reads as port 0 there: that address takes no part.
uint16_t RelayPortAt(const std::vector<uint16_t>& ports, size_t i);

// Sends `copies` logins over `conn` (none without one); an invalid target
// calls `drop` first and sends nothing.
void SendUdpRelayLogin(UDTConnection* conn, const RelayLogin& login, uint32_t copies, const RelayLoginLog& log,
                       const std::function<void()>& drop);
// Connects `conn` to the relay, runs `connected` (may be empty) and sends the
// login; an invalid target calls `drop` first and sends nothing.
void SendTcpRelayLogin(TCPConnection* conn, const RelayLogin& login, uint32_t ownUid, uint32_t peerUid,
                       const RelayLoginLog& log, const std::function<void()>& drop,
                       const std::function<void(TCPConnection*)>& connected = {});

// The order of a pair of logins: a CNC carrier tries the CNC address first.
template <typename One>
void ForBothRelayAddresses(bool cncCarrier, One&& one) {
  if (cncCarrier) {
    one(false);
    one(true);
  } else {
    one(true);
    one(false);
  }
}

// The three account strings every relay login carries.
template <typename Login, typename Account>
void FillRelayAccounts(Login& login, Account&& account) {
  login.account1 = account(0);
  login.account2 = account(1);
  login.account3 = account(2);
}

}  // namespace protocol::p2p
