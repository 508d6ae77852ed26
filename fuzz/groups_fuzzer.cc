// Feeds arbitrary bytes to what the group services read: the uid-set codec,
// property maps with their channel maps, the member-information packets
// (the compressed ones and the V3 conversion too), and one received packet
// through the dispatcher to any row of the tables registered below (the
// second byte picks the URI among all their rows, and the header's result):
// the group list, owners, member states, group management (member lists plain
// and packed, bans, imports, notices and broadcasts, the answers checked
// against the retry manager's pending requests), properties, signing, member
// information, group chat (825 with and without its trailing fields, the
// compressed latest list 4916), stored group messages (573), the one-to-one
// chat that group offline messages go through, the offline-save notice
// (1085), stored offline actions (572, whose group records are replayed),
// group and store searches and topics. The channel answers of the host: a
// question is asked with the input as its deferred packet and answered, so
// every resumption reads it; the same answer arriving from the network, read
// by its row. The compressed simple member answer with the input as its plain
// content (compressed here, so the reader behind the decompression sees it).
// The first byte picks which. The seeds name their URI in the body (pick 255)
// and hold a packet for every row.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "chat/im_chat.h"
#include "engine/module_win_data_handler.h"
#include "engine/pack_buffer.h"
#include "engine/packet.h"
#include "engine/shared_packets.h"
#include "engine/zip.h"
#include "fuzz/fuzz_data_dir.h"
#include "groups/codec.h"
#include "groups/gchat.h"
#include "groups/gchat_msg_cache.h"
#include "groups/ginfo.h"
#include "groups/gmember_info.h"
#include "groups/gmember_packets.h"
#include "groups/gproperty.h"
#include "groups/group_get_sign.h"
#include "groups/goffline_action.h"
#include "groups/goffline_msg.h"
#include "groups/gsearch_action.h"
#include "groups/gtopic_msg_manager.h"
#include "groups/search_action.h"
#include "groups/store_gtopic.h"
#include "groups/gprops_data.h"
#include "groups/group_list.h"
#include "groups/group_owner.h"
#include "groups/group_subscription.h"
#include "groups/group_user_stats.h"
#include "groups/property_keys.h"
#include "login/req_timeout.h"
#include "login/retry_manager.h"

CHATCORE_FUZZ_TEMP_DATA_DIR

namespace {

using namespace protocol;

struct Rig {
  Rig() {
    list.SetOwner(10001);
    ginfo.SetOwner(10001);
    CImRetryManager::SetInstance(&retry);
    ginfo.manager()->reqTimeout().set(&monitor);
    sign.SetMyUid(10001);
    prop.SetMyUid(10001);
    prop.SetGInfoManager(ginfo.manager());
    prop.SetGroupList(&list);
    prop.SetGroupGetSign(&sign);
    ginfo.SetProperty(&prop);
    members.SetMyUid(10001);
    members.SetGroupGetSign(&sign);
    cache.SetMyUid(10001);
    offline.SetImChat(&chat);
    Register(glist::CGroupList::GetFormTable(), &list);
    Register(glist::CGOwner::GetFormTable(), &owner);
    Register(glist::CGUserStats::GetFormTable(), &stats);
    Register(ginfo::CGInfoManager::GetFormTable(), ginfo.manager());
    Register(gprops::CGProperty::GetFormTable(), &prop);
    Register(gcheck::CGroupGetSign::GetFormTable(), &sign);
    Register(gmemberinfo::CGmemberInfo::GetFormTable(), &members);
    Register(gmsgcache::CGChatMsgCache::GetFormTable(), &cache);
    Register(gchat::CGChat::GetFormTable(), &gchat);
    Register(im::imChat::GetFormTable(), &chat);
    Register(gofflinemsg::CGofflineMsg::GetFormTable(), &offline);
    Register(goffline::CGofflineAction::GetFormTable(), &actions);
    Register(gsearch::CGSearchAction::GetFormTable(), &search);
    // Store searches (compressed pages 32823 too), topic counters, member-topic deletions (3892).
    Register(search::CSearchAction::GetFormTable(), &storeSearch);
    Register(store::CStoreGTopic::GetFormTable(), &topics);
    Register(gmsgcache::CGTopicMsgManager::GetFormTable(), &topicMsgs);
    // Every row must stay within reach of the pick byte (0 to 254; 255 names
    // the URI in the body).
    if (uris.size() > 255) {
      std::fprintf(stderr, "groups_fuzzer: %zu URIs, more than the pick byte reaches\n", uris.size());
      std::abort();
    }
  }

  // Registers a table and puts every URI it handles in the pick list.
  template <class S>
  void Register(const FormTable<S>& table, S* target) {
    dispatcher.addForms(table, target);
    for (const auto& row : table.rows()) uris.push_back(row.uri);
  }

  ModuleWinDataHandler dispatcher;
  CImRetryManager retry;
  imreqtimeout::CIMReqTimeout monitor;
  glist::CGroupList list;
  glist::CGOwner owner;
  glist::CGUserStats stats;
  ginfo::GInfo ginfo;
  gcheck::CGroupGetSign sign;
  gprops::CGProperty prop;
  gmemberinfo::CGmemberInfo members;
  gmsgcache::CGChatMsgCache cache;
  gchat::CGChat gchat;
  im::imChat chat;
  gofflinemsg::CGofflineMsg offline;
  goffline::CGofflineAction actions{&dispatcher};
  gsearch::CGSearchAction search;
  search::CSearchAction storeSearch;
  store::CStoreGTopic topics;
  gmsgcache::CGTopicMsgManager topicMsgs;
  std::vector<uint32_t> uris;
};

// Bytes that marshal as they stand.
struct RawPacket : sox::Marshallable {
  explicit RawPacket(std::string_view bytes) : bytes(bytes) {}
  void marshal(sox::Pack& pk) const override { pk.push(bytes.data(), bytes.size()); }
  void unmarshal(const sox::Unpack&) override {}
  std::string_view bytes;
};

std::string Wire(uint32_t uri, uint16_t res, std::string_view body) {
  std::string wire(10, '\0');
  const uint32_t length = static_cast<uint32_t>(body.size() + 10);
  wire.replace(0, 4, reinterpret_cast<const char*>(&length), 4);
  wire.replace(4, 4, reinterpret_cast<const char*>(&uri), 4);
  wire.replace(8, 2, reinterpret_cast<const char*>(&res), 2);
  wire.append(body);
  return wire;
}

// A channel question asked with the input as its deferred packet, and its
// answer, resolved (id 7) or not (0), so each resumption reads the bytes.
gprops::ChannelRealIdPacket AskChannelQuestion(Rig& rig, uint8_t pick, std::string_view body) {
  static constexpr uint32_t kUris[] = {844, 1100, 256838, 2377, 2889, 8521, 8009, 8777, 8265, 41030, 12345};
  const uint32_t uri = kUris[pick % std::size(kUris)];
  const bool isShort = (pick / std::size(kUris)) % 2 == 0;
  rig.prop.GetChannelIDs({31}, uri, RawPacket(body), isShort);
  gprops::ChannelRealIdPacket answer;
  answer.channelId = 31;
  answer.resolvedId = pick & 0x80 ? 0 : 7;
  answer.deferredUri = uri;
  answer.packet = std::string(body);
  answer.isShort = isShort;
  return answer;
}

// The host's answer.
void FeedChannelAnswer(Rig& rig, uint8_t pick, std::string_view body) {
  rig.prop.OnGetChannelRealIDRes(AskChannelQuestion(rig, pick, body), 200);
  rig.prop.Reset();
}

// The network's answer, read by its row.
void FeedNetworkChannelAnswer(Rig& rig, uint8_t pick, std::string_view body) {
  const std::string wire = Wire(gprops::ChannelRealIdPacket::kAnswerUri, 200,
                                sox::PacketToString(AskChannelQuestion(rig, pick, body)));
  rig.dispatcher.onRawData(wire.data(), wire.size(), nullptr);
  rig.prop.Reset();
}

// Pick 255 takes the URI from the body's first four bytes (little-endian),
// so that seeds can name the packet they hold; the result is then 200.
constexpr uint8_t kUriInBody = 255;

void FeedPacket(Rig& rig, uint8_t pick, std::string_view body) {
  uint32_t uri = rig.uris[pick % rig.uris.size()];
  uint16_t res = pick / rig.uris.size() % 2 == 1 ? 400 : 200;
  if (pick == kUriInBody) {
    if (body.size() < 4) return;
    uri = 0;
    for (int i = 3; i >= 0; --i) uri = (uri << 8) | static_cast<uint8_t>(body[static_cast<size_t>(i)]);
    body.remove_prefix(4);
    res = 200;
  }
  const std::string wire = Wire(uri, res, body);
  rig.dispatcher.onRawData(wire.data(), wire.size(), nullptr);
  // The group list of a login comes once; let the next input bring one too.
  rig.list.Reset();
  rig.ginfo.Reset();
  rig.prop.Reset();
  rig.sign.Reset();
  rig.members.Reset();
  rig.cache.Reset();
}

// The simple member answer, compressed: the input is its plain content.
void FeedZippedMembers(Rig& rig, std::string_view plain) {
  sox::PackBuffer buffer;
  sox::Pack pk(buffer);
  PushZippedBody(pk, plain, 1);
  std::string body(4, '\0');
  const uint32_t uri = gmember::PCS_GetGMemberInfoSimpleResZip::uri;
  body.replace(0, 4, reinterpret_cast<const char*>(&uri), 4);
  body.append(pk.data(), pk.size());
  FeedPacket(rig, kUriInBody, body);
}

void FeedProperties(std::string_view bytes) {
  PropertyMap map;
  if (!sox::StringToPacket(bytes, map)) return;
  gprops::CGPropsData data;
  data.ApplyGroupPropertyMap(1, map);
  data.ApplyFolderPropertyMap(2, map);
  ChannelRoles channels;
  gprops::ReadLongChannels(map, channels);
  gprops::ReadName(map);
  gprops::ReadLogoIndex(map);
  gprops::ReadFolderAuthMode(map);
}

template <class P>
void Read(std::string_view bytes) {
  P packet;
  sox::StringToPacket(bytes, packet);
}

void FeedMemberPacket(uint8_t pick, std::string_view bytes) {
  switch (pick % 8) {
    case 0: return Read<gmember::PCS_GetGMemberInfo>(bytes);
    case 1: return Read<gmember::PCS_GetGMemberInfoSimpleRes>(bytes);
    case 2: return Read<gmember::PCS_GetGMemberInfoDetailRes>(bytes);
    case 3: return Read<gmember::PCS_SetGMemberInfoRes>(bytes);
    case 4: return Read<gmember::PCS_GMemberInfoChange>(bytes);
    case 5: return Read<gmember::PCS_GetGMemberInfoSimpleResZip>(bytes);
    case 6: return Read<ginfo::GroupSubscription>(bytes);
    default: {
      gmember::PCS_GetGMemberInfoSimpleResV3Zip packet;
      if (sox::StringToPacket(bytes, packet)) packet.ConvertToRecords();
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig rig;
  if (size < 2) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
  switch (data[0] % 7) {
    case 0: {
      std::vector<uint32_t> uids;
      ginfo::Codec::Decode(body, uids);
      break;
    }
    case 1:
      FeedProperties(body);
      break;
    case 2:
      FeedMemberPacket(data[1], body);
      break;
    case 4:
      FeedChannelAnswer(rig, data[1], body);
      break;
    case 5:
      FeedZippedMembers(rig, body);
      break;
    case 6:
      FeedNetworkChannelAnswer(rig, data[1], body);
      break;
    default:
      FeedPacket(rig, data[1], body);
      break;
  }
  return 0;
}
