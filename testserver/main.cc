// chatcore-testserver: the load-balancing service, one IM link server and the
// UDP link server on loopback, for the demo and for trying the host by hand.
// Every login is accepted; the link server keeps one question-and-answer
// world (1, "Harbor"). The load balancer names two server groups: group 1
// is the link server (the front link takes it), group 2 the UDP link server
// (a UDP link takes a group the front link does not use). Prints the ports it
// bound, one "<kind> <port>" line each (lbs-tcp, lbs-udp, front-tcp,
// udp-link, datalink, ..., stun-udp: the STUN server punch libraries ask
// for their server-reflexive address), then "udp-online uid=<uid> route=<route>" whenever a UDP link
// goes online, and serves until standard input closes. The demo's users
// alice (100001) and bob (100002) are each other's buddies; the link servers
// relay one-to-one chat between logged-in users and keep offline messages.
// Alice owns group 5 (folder 51), Bob group 7; both are in both.

#include <iostream>
#include <string>

#include "testserver/app_channels_server.h"
#include "testserver/buddy_info_server.h"
#include "testserver/buddy_roster_server.h"
#include "testserver/chat_relay.h"
#include "testserver/chat_services_server.h"
#include "testserver/data_link_server.h"
#include "testserver/front_server.h"
#include "testserver/group_chat_server.h"
#include "testserver/group_offline_server.h"
#include "testserver/group_store_server.h"
#include "testserver/group_manage_server.h"
#include "testserver/group_server.h"
#include "testserver/lbs_server.h"
#include "testserver/member_info_server.h"
#include "testserver/mul_chat_server.h"
#include "testserver/p2p_relay.h"
#include "testserver/property_server.h"
#include "testserver/public_addr_answerer.h"
#include "testserver/qa_server.h"
#include "testserver/stun_server.h"
#include "testserver/udp_link_server.h"

namespace {

constexpr uint32_t kFrontGroup = 1;
constexpr uint32_t kUdpLinkGroup = 2;
constexpr uint32_t kAlice = 100001;
constexpr uint32_t kBob = 100002;

}  // namespace

int main(int argc, char** argv) {
  testserver::FrontServer front;
  // --p2p-level N: forwarded transfer offers name at most protocol level N, so
  // two hosts run the single-channel transport between them.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--p2p-level") front.setP2PLevel(static_cast<uint32_t>(std::stoul(argv[i + 1])));
  }
  testserver::UdpLinkServer udpLink;
  testserver::LbsServer lbs;
  testserver::BuddyRosterServices rosters(front);
  rosters.befriend(kAlice, kBob);
  // One-to-one chat between the users, over either link, and their offline store.
  testserver::ChatRelay chatRelay(front, &udpLink);
  // Question and answer: one world, 1 "Harbor" of game 1, for everyone.
  testserver::QaServices qa(front);
  qa.setWorld({1, 1, 0, "Harbor", 0, ""});
  // User information, head photos, other users and the online privilege,
  // from empty tables: what the hosts ask about comes back empty.
  testserver::BuddyInfoServices info(front);
  // Multi-person chats ("mc-<n>") between the logged-in users.
  testserver::MulChatServer mulChat(front);
  // Chat images: one data link server, named by the master list of the link
  // server and the slave list of the UDP link server.
  testserver::DataLinkServer dataLink;
  dataLink.serveLists(&front, &udpLink);
  // History search (an empty history), message security, verify codes,
  // typing and peer notices between the users, system message acknowledgements.
  testserver::ChatServicesServer chatServices(front);
  // The group list, aliases, receive modes, owners and members' states.
  testserver::GroupServices groups(front);
  groups.setGroup({5, kAlice, {kAlice, kBob}, {}, {{51, {kAlice}}}, {}});
  groups.setGroup({7, kBob, {kAlice, kBob}, {}, {}, {}});
  // App messages and actions, app status, general app data, plug-in data,
  // and answers of backend services 150 ((4,150): 1, 2, 3, 4) and 169
  // ((9,169): "ok").
  testserver::AppChannelServices apps(front);
  apps.setServiceAnswer(1174, std::string("\x00\x02\x00\x00\x00\x03\x00\x00\x00\x01\x04\x00\x00\x00", 14));
  apps.setServiceAnswer(2473, std::string("\x00\x01\x00\x00\x00\x02\x00ok\x00\x00\x00\x00\x00\x00", 15));
  // Group management: creations, joins, invitations, kicks and departures
  // over the same groups.
  testserver::GroupManageServices groupManage(front, groups);
  // Group properties (group 5 is "demo", group 7 "harbor"), signed updates,
  // and member information.
  testserver::PropertyServices properties(front, groups, &groupManage);
  properties.setGroupProps(5, {{0x300, "demo"}});
  properties.setGroupProps(7, {{0x300, "harbor"}});
  testserver::MemberInfoServices memberInfo(front, groups);
  // Group chat: messages relayed to the other members, typing notices.
  testserver::GroupChatServices groupChat(front, groups);
  // Peers ask the front server's UDP side for their public address.
  testserver::PublicAddrAnswerer frontUdp(front.port());
  // imlbs names these relays to peers whose direct path fails.
  testserver::P2PRelay bridge(testserver::P2PRelay::Kind::kBridge);
  testserver::P2PRelay linkd(testserver::P2PRelay::Kind::kLinkd);
  testserver::ServeBridgeLists(front.script(), bridge);
  testserver::ServeLinkdLists(front.script(), linkd);
  // --p2p-direct-silent: no public address answers, so transfers take a
  // relay. --p2p-relay-tcp-only: imlbs names the relays' TCP side only.
  // --p2p-linkd-same-sid: one linkd sid for both sides. --p2p-drop-after N:
  // each relay drops the first session that forwards more than N bytes.
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--p2p-direct-silent") frontUdp.setSilent(true);
    if (option == "--p2p-relay-tcp-only") {
      bridge.setListTransport(1);
      linkd.setListTransport(1);
    }
    if (option == "--p2p-linkd-same-sid") linkd.setSameSid(true);
    if (option == "--p2p-drop-after" && i + 1 < argc) {
      const uint64_t bytes = std::stoull(argv[i + 1]);
      bridge.dropSessionsAfter(bytes);
      linkd.dropSessionsAfter(bytes);
    }
  }
  // Store-service searches, pages and topic counters, group look-ups with
  // member counts, and member-topic deletions over the same groups.
  testserver::GroupStoreServices groupStore(front, groups);
  // What group members miss while offline: small group chat messages and
  // saved group-temporary messages (573), group notifications (572).
  testserver::GroupOfflineServices groupOffline(front, groups);
  // Binding requests of the hosts' punch libraries (CHATCORE_STUN_SERVERS).
  testserver::StunServer stun;
  // A long run keeps no record of what arrived.
  front.script().keepArrivals(false);
  lbs.loopback().script().keepArrivals(false);
  udpLink.script().keepArrivals(false);
  udpLink.keepInner(false);
  // Only the UDP link server's thread writes once the ports are out.
  udpLink.setOnlineListener([](uint32_t uid, uint32_t route) {
    std::cout << "udp-online uid=" << uid << " route=" << route << std::endl;
  });
  lbs.setServers({{"127.0.0.1", kFrontGroup, {front.port()}}, {"127.0.0.1", kUdpLinkGroup, {udpLink.port()}}});
  std::cout << "lbs-tcp " << lbs.tcpPort() << "\n"
            << "lbs-udp " << lbs.udpPort() << "\n"
            << "front-tcp " << front.port() << "\n"
            << "udp-link " << udpLink.port() << "\n"
            << "datalink " << dataLink.port() << std::endl;
  std::cout << "front-udp " << frontUdp.port() << "\n"
            << "bridge-tcp " << bridge.tcpPort() << "\n"
            << "bridge-udp " << bridge.tcpPort() << "\n"
            << "linkd-tcp " << linkd.tcpPort() << "\n"
            << "linkd-udp " << linkd.tcpPort() << "\n"
            << "stun-udp " << stun.port() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  // The relays answer on the front server's thread: it stops first.
  front.stop();
  return 0;
}
