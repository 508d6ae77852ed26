#include "testserver/standalone_servers.h"

#include <string>

namespace testserver {

StandaloneServers::StandaloneServers() {
  rosters.befriend(kAlice, kBob);
  // Question and answer: one world, 1 "Harbor" of game 1, for everyone, and
  // each demo user's own world list names it.
  qa.setWorld({1, kWorld, 0, "Harbor", 0, ""});
  // User information and head photos of the demo users; the others' come
  // back empty.
  info.setUserInfo(kAlice, {"alice", 0, {}, "on the harbor", ""});
  info.setUserInfo(kBob, {"bob", 0, {}, "gone fishing", ""});
  info.setUserInfo(kCarol, {"carol", 0, {}, "back soon", ""});
  const uint32_t photos[][2] = {{kAlice, 1}, {kBob, 2}, {kCarol, 3}};
  for (const auto& [uid, index] : photos) {
    info.setUserPhoto(uid, index, "");
    qa.setMyWorlds(uid, {kWorld});
  }
  // Game information: game type 0, version 1.0, no add-on to download, the
  // user allowed (status 0); one bottom entry of each kind; the user's game
  // buddy configuration taken.
  games.setPluginInfo({0, "1.0", "", "", 0});
  games.setBottomInfo({{1, "Harbor raid"}, {2, "2 buddies playing"}});
  games.setConfigStatus(1);
  // Chat images: named by the master list of the link server and the slave
  // list of the UDP link server.
  dataLink.serveLists(&front, &udpLink);
  groups.setGroup({5, kAlice, {kAlice, kBob}, {}, {{51, {kAlice}}}, {}});
  groups.setGroup({7, kBob, {kAlice, kBob}, {}, {}, {}});
  // Answers of backend services 150 ((4,150): 1, 2, 3, 4) and 169 ((9,169): "ok").
  apps.setServiceAnswer(1174, std::string("\x00\x02\x00\x00\x00\x03\x00\x00\x00\x01\x04\x00\x00\x00", 14));
  apps.setServiceAnswer(2473, std::string("\x00\x01\x00\x00\x00\x02\x00ok\x00\x00\x00\x00\x00\x00", 15));
  // Group 5 is "demo", group 7 "harbor".
  properties.setGroupProps(5, {{0x300, "demo"}});
  properties.setGroupProps(7, {{0x300, "harbor"}});
  // imlbs names these relays to peers whose direct path fails.
  ServeBridgeLists(front.script(), bridge);
  ServeLinkdLists(front.script(), linkd);
  lbs.setServers({{"127.0.0.1", kFrontGroup, {front.port()}}, {"127.0.0.1", kUdpLinkGroup, {udpLink.port()}}});
}

void StandaloneServers::keepNoArrivals() {
  front.script().keepArrivals(false);
  lbs.loopback().script().keepArrivals(false);
  lbs.keepRequests(false);
  udpLink.script().keepArrivals(false);
  udpLink.keepInner(false);
}

}  // namespace testserver
