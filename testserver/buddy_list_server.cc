/*
 * Answers buddy-list requests from tables the test fills and pushes buddy notifications to
 * logged-in users. Each responder is installed on the server's script in the constructor, wrapped
 * by Guarded so that a body which does not parse fully gets no reply. Responders and setters share
 * the folder counter and the game, channel and photo tables under one mutex. Setters may run while
 * sessions are live because each lookup copies its row out under that lock and then replies after
 * releasing it.
 */
#include "testserver/buddy_list_server.h"

#include <utility>

#include "testserver/front_server.h"
#include "testserver/script.h"
#include "testserver/wire.h"

namespace testserver {
namespace {

constexpr uint32_t kUriAddFolder = 14877;
constexpr uint32_t kUriAddFolderRes = 15133;
constexpr uint32_t kUriRemark = 16925;
constexpr uint32_t kUriRemarkRes = 17181;
constexpr uint32_t kUriChannel = 2339;
constexpr uint32_t kUriChannelRes = 2595;
constexpr uint32_t kUriGame = 2851;
constexpr uint32_t kUriGameRes = 3107;
constexpr uint32_t kUriPhoto = 8483;
constexpr uint32_t kUriPhotoRes = 8739;
constexpr uint32_t kUriAddBuddy = 13085;
constexpr uint32_t kUriBuddyStatus = 12829;
// Marks a uid with no game or channel entry; Lookup returns it together with an empty name.
constexpr uint32_t kNone = 0xFFFFFFFF;

// The body after the header, or empty.
std::string_view BodyOf(const Arrival& packet) {
  auto view = ReadPacket(packet.bytes);
  return view ? view->body : std::string_view();
}

// What the server knows of a uid, or (kNone, "").
std::pair<uint32_t, std::string> Lookup(const std::map<uint32_t, std::pair<uint32_t, std::string>>& map,
                                        uint32_t uid) {
  auto it = map.find(uid);
  return it == map.end() ? std::make_pair(kNone, std::string()) : it->second;
}

// A request that does not read whole is left unanswered.
Responder Guarded(Responder responder) {
  // The WireError is caught here, so a short body simply ends that responder with nothing sent
  // rather than escaping into the server.
  return [responder = std::move(responder)](Session& from, const Arrival& packet) {
    try {
      responder(from, packet);
    } catch (const WireError&) {
    }
  };
}

}  // namespace

BuddyListServices::BuddyListServices(FrontServer& server) : server_(server) {
  Script& script = server.script();
  script.on(kUriAddFolder, Guarded([this](Session& from, const Arrival& packet) {
    WireReader in(BodyOf(packet));
    const std::string name = in.varstr();
    uint32_t id;
    {
      std::lock_guard<std::mutex> guard(lock_);
      // Ids are taken under the lock, so concurrent requests never share one. For example, the
      // first two folder requests get 10 and 11, counting up from kFirstFolderId.
      id = nextFolderId_++;
    }
    from.reply(kUriAddFolderRes, WireWriter().u32(id).varstr(name).bytes());
  }));
  script.on(kUriRemark, Guarded([](Session& from, const Arrival& packet) {
    WireReader in(BodyOf(packet));
    const uint8_t type = in.u8();
    const uint32_t id = in.u32();
    const std::string text = in.varstr();
    // The reply echoes the type, id and text back with kResOk, and nothing is stored, so a later
    // request sees no trace of the remark.
    from.reply(kUriRemarkRes, WireWriter().u32(kResOk).u8(type).u32(id).varstr(text).bytes());
  }));
  script.on(kUriChannel, Guarded([this](Session& from, const Arrival& packet) {
    const uint32_t uid = WireReader(BodyOf(packet)).u32();
    std::pair<uint32_t, std::string> channel;
    {
      std::lock_guard<std::mutex> guard(lock_);
      channel = Lookup(channels_, uid);
    }
    // An unknown uid is answered with kNone and an empty name rather than being left unanswered.
    // The trailing empty string is a field this reply adds and the game reply lacks.
    from.reply(kUriChannelRes, WireWriter().u32(uid).u32(channel.first).varstr(channel.second).varstr("").bytes());
  }));
  script.on(kUriGame, Guarded([this](Session& from, const Arrival& packet) {
    const uint32_t uid = WireReader(BodyOf(packet)).u32();
    std::pair<uint32_t, std::string> game;
    {
      std::lock_guard<std::mutex> guard(lock_);
      game = Lookup(games_, uid);
    }
    from.reply(kUriGameRes, WireWriter().u32(uid).u32(game.first).varstr(game.second).bytes());
  }));
  script.on(kUriPhoto, Guarded([this](Session& from, const Arrival& packet) {
    const uint32_t uid = WireReader(BodyOf(packet)).u32();
    uint32_t number = 0;
    {
      std::lock_guard<std::mutex> guard(lock_);
      auto it = photos_.find(uid);
      // A uid the test never gave a photo is answered with number 0.
      if (it != photos_.end()) number = it->second;
    }
    from.reply(kUriPhotoRes, WireWriter().u32(kResOk).u32(uid).u32(number).varstr("").bytes());
  }));
}

void BuddyListServices::setGame(uint32_t uid, uint32_t gameId, const std::string& name) {
  std::lock_guard<std::mutex> guard(lock_);
  games_[uid] = {gameId, name};
}

void BuddyListServices::setChannel(uint32_t uid, uint32_t channelId, const std::string& name) {
  std::lock_guard<std::mutex> guard(lock_);
  channels_[uid] = {channelId, name};
}

void BuddyListServices::setPhoto(uint32_t uid, uint32_t number) {
  std::lock_guard<std::mutex> guard(lock_);
  photos_[uid] = number;
}

bool BuddyListServices::pushAddBuddy(uint32_t to, uint32_t uid, uint32_t folderId, const std::string& nick,
                                     uint32_t imId) {
  WireWriter body;
  // The uid appears twice: once as the added buddy, next to its folder, and again as the first
  // field of the info block.
  body.u32(uid).u32(folderId);
  // The info block: uid, nick, number, text, stamp, flag, status.
  body.u32(uid).varstr(nick).u32(0).varstr("").u32(1).u8(0).u8(1);
  // Three numbers and three texts the client does not read.
  body.u32(0).u32(0).u32(0).varstr("").varstr("").varstr("");
  // Every field of the pushed notification is written even where the value is empty or zero, so
  // its layout is fixed whatever the caller passes.
  body.u32(imId).varstr("").u32(0);
  return server_.sendToUser(to, MakePacket(kUriAddBuddy, body.bytes()));
}

bool BuddyListServices::pushStatus(uint32_t to, uint32_t uid, uint8_t status, uint32_t clientType) {
  // The status goes out as one byte and the client type as a word.
  return server_.sendToUser(to, MakePacket(kUriBuddyStatus, WireWriter().u32(uid).u8(status).u32(clientType).bytes()));
}

}  // namespace testserver
