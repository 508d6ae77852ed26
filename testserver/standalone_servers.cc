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
  // The nicks the buddy lists show.
  rosters.setNick(kAlice, "alice");
  rosters.setNick(kBob, "bob");
  rosters.setNick(kCarol, "carol");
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
  // Groups. 5 "demo": alice owns it; alice and bob at its top level; folder
  // 51 "deck" holds alice, folder 52 "galley" alice and bob. 7 "harbor": bob
  // owns it, alice administers it; alice, bob and carol at its top level;
  // folder 71 "pier" holds bob and carol, carol administers it and its chat
  // ban list names bob. Importing channel 300 brings carol into group 5.
  groups.setGroup({kDemoGroup, kAlice, {kAlice, kBob}, {}, {{51, {kAlice}}, {52, {kAlice, kBob}}}, {}});
  groups.setGroup({kHarborGroup, kBob, {kAlice, kBob, kCarol}, {{kAlice, 1}}, {{71, {kBob, kCarol}}}, {{71, {kCarol}}}});
  groupLists.setBan(kHarborGroup, 71, {kBob});
  groupLists.setImport(kImportChannel, {{{kDemoGroup, {kCarol}}}, {}, {kCarol}});
  memberInfo.setInfo(kDemoGroup, kAlice, {"captain", 0, {}, false});
  memberInfo.setInfo(kDemoGroup, kBob, {"deckhand", 1, {}, false});
  memberInfo.setInfo(kHarborGroup, kBob, {"skipper", 1, {}, false});
  memberInfo.setInfo(kHarborGroup, kCarol, {"lookout", 0, {}, false});
  // Answers of backend services 150 ((4,150): 1, 2, 3, 4) and 169 ((9,169): "ok").
  apps.setServiceAnswer(1174, std::string("\x00\x02\x00\x00\x00\x03\x00\x00\x00\x01\x04\x00\x00\x00", 14));
  apps.setServiceAnswer(2473, std::string("\x00\x01\x00\x00\x00\x02\x00ok\x00\x00\x00\x00\x00\x00", 15));
  // Group and folder names, also found by a search by name.
  const std::pair<uint32_t, const char*> names[] = {{kDemoGroup, "demo"}, {kHarborGroup, "harbor"}};
  for (const auto& [gid, name] : names) {
    properties.setGroupProps(gid, {{0x300, name}});
    groupStore.setGroupName(gid, name);
  }
  properties.setFolderProps(kDemoGroup, 51, {{0x300, "deck"}});
  properties.setFolderProps(kDemoGroup, 52, {{0x300, "galley"}});
  properties.setFolderProps(kHarborGroup, 71, {{0x300, "pier"}});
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
