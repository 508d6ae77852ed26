#pragma once
// What chatcore-testserver runs, as one object, so tests can meet the very
// servers a person tries the host against: the load balancer, the IM link
// server with every service the module speaks, the UDP link server, the data
// link server, the P2P front and relays. The demo's users alice (100001), bob
// (100002) and carol (100003) each have a profile with a sign and a head
// photo; alice and bob are each other's buddies; everyone may see one
// question-and-answer world (1, "Harbor") and the game service answers with
// a default game entry. The groups (folders, members, roles, bans, member
// nicks, a channel to import) are listed in standalone_servers.cc.

#include <cstdint>

#include "testserver/app_channels_server.h"
#include "testserver/buddy_info_server.h"
#include "testserver/buddy_roster_server.h"
#include "testserver/chat_relay.h"
#include "testserver/chat_services_server.h"
#include "testserver/data_link_server.h"
#include "testserver/front_server.h"
#include "testserver/game_info_server.h"
#include "testserver/group_chat_server.h"
#include "testserver/group_list_server.h"
#include "testserver/group_manage_server.h"
#include "testserver/group_offline_server.h"
#include "testserver/group_server.h"
#include "testserver/group_store_server.h"
#include "testserver/lbs_server.h"
#include "testserver/member_info_server.h"
#include "testserver/mul_chat_server.h"
#include "testserver/p2p_relay.h"
#include "testserver/property_server.h"
#include "testserver/public_addr_answerer.h"
#include "testserver/qa_server.h"
#include "testserver/stun_server.h"
#include "testserver/udp_link_server.h"

namespace testserver {

struct StandaloneServers {
  static constexpr uint32_t kFrontGroup = 1;
  static constexpr uint32_t kUdpLinkGroup = 2;
  static constexpr uint32_t kAlice = 100001;
  static constexpr uint32_t kBob = 100002;
  static constexpr uint32_t kCarol = 100003;
  static constexpr uint32_t kWorld = 1;
  static constexpr uint32_t kDemoGroup = 5;
  static constexpr uint32_t kHarborGroup = 7;
  static constexpr uint32_t kImportChannel = 300;

  StandaloneServers();
  // The relays answer on the front server's thread: it stops first.
  ~StandaloneServers() { front.stop(); }
  StandaloneServers(const StandaloneServers&) = delete;
  StandaloneServers& operator=(const StandaloneServers&) = delete;

  // A long run keeps no record of what arrived.
  void keepNoArrivals();

  FrontServer front;
  UdpLinkServer udpLink;
  LbsServer lbs;
  BuddyRosterServices rosters{front};
  ChatRelay chatRelay{front, &udpLink};
  QaServices qa{front};
  BuddyInfoServices info{front};
  GameInfoServices games{front};
  MulChatServer mulChat{front};
  DataLinkServer dataLink;
  ChatServicesServer chatServices{front};
  GroupServices groups{front};
  AppChannelServices apps{front};
  GroupManageServices groupManage{front, groups};
  GroupListServices groupLists{front, groups};
  PropertyServices properties{front, groups, &groupManage};
  MemberInfoServices memberInfo{front, groups};
  GroupChatServices groupChat{front, groups};
  PublicAddrAnswerer frontUdp{front.port()};
  P2PRelay bridge{P2PRelay::Kind::kBridge};
  P2PRelay linkd{P2PRelay::Kind::kLinkd};
  GroupStoreServices groupStore{front, groups};
  GroupOfflineServices groupOffline{front, groups};
  // Binding requests of the hosts' punch libraries (CHATCORE_STUN_SERVERS).
  StunServer stun;
};

}  // namespace testserver
