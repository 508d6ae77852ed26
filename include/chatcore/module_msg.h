#pragma once
// Numbered messages between the host and the module, in both directions.
//
// The party that creates a message owns it until it hands it over. A message
// the module posts to the host (ProtocolMgr::onModuleMsg) belongs to the host
// afterwards, which deletes it through the virtual destructor. A message the
// host passes to ModuleMsgSink::handleMessage stays the host's: the module
// reads it during the call and keeps nothing of it.
//
// A receiver reads `type` and then the struct that type names.

#include <cstdint>
#include <string>

namespace protocol {

class ModuleMsg {
 public:
  explicit ModuleMsg(uint32_t t) : type(t) {}
  virtual ~ModuleMsg() = default;

  uint32_t type;
};

// Host to module, type 0: flag not 0 sets the own user id in the services;
// flag 0 resets them (logout) and the uid is ignored.
struct OwnUidMsg : ModuleMsg {
  static constexpr uint32_t kType = 0;
  OwnUidMsg() : ModuleMsg(kType) {}
  uint32_t uid = 0;
  uint8_t flag = 0;
};

// Type 1, both ways. Host to module: a backend-service payload for URI 5014 or
// 5526 (marshalled record). Module to host: a peer message no observer
// handled, the inner URI and its marshalled body (channel 3 for service 150).
struct PayloadMsg : ModuleMsg {
  static constexpr uint32_t kType = 1;
  PayloadMsg() : ModuleMsg(kType) {}
  uint32_t uri = 0;
  std::string payload;
};

// Host to module, type 2: the own profile. Observers of the own-account store
// are told each time one arrives.
struct ProfileMsg : ModuleMsg {
  static constexpr uint32_t kType = 2;
  ProfileMsg() : ModuleMsg(kType) {}
  std::string text0;  // account text
  std::string text1;
  std::string text2;
  std::string text3;
  uint32_t value = 0;
  uint32_t int1 = 0;
  uint32_t int2 = 0;
  uint32_t int3 = 0;
  uint32_t int4 = 0;
  uint32_t int5 = 0;
  uint32_t int6 = 0;
  uint32_t extra = 0;
  uint64_t stamp = 0;
};

// Host to module, type 3: network settings. `carrier` 2 selects the second
// network carrier when the login chooses automatically, anything else the first.
struct NetworkMsg : ModuleMsg {
  static constexpr uint32_t kType = 3;
  NetworkMsg() : ModuleMsg(kType) {}
  uint32_t first = 0;
  uint32_t carrier = 0;
  uint32_t third = 0;
  std::string texts[5];
};

// Host to module, type 4: the host's answer to a channel-id question
// (ChannelQuestionMsg). `code` is the answer URI (55047 or 55559), `result` its
// result word, `packet` the marshalled answer packet.
struct ChannelAnswerMsg : ModuleMsg {
  static constexpr uint32_t kType = 4;
  ChannelAnswerMsg() : ModuleMsg(kType) {}
  uint32_t code = 0;
  uint32_t result = 0;
  std::string packet;
};

// Module to host, type 10: the own IM id, after login.
struct ImIdMsg : ModuleMsg {
  static constexpr uint32_t kType = 10;
  ImIdMsg() : ModuleMsg(kType) {}
  uint32_t imid = 0;
};

// Module to host, type 2000: a question the host answers with a
// ChannelAnswerMsg: the request URI (54791 or 55303) and its marshalled body.
struct ChannelQuestionMsg : ModuleMsg {
  static constexpr uint32_t kType = 2000;
  ChannelQuestionMsg() : ModuleMsg(kType) {}
  uint32_t uri = 0;
  std::string body;
};

// Module to host, type 2003: the server logged this user out (kicked); flag 1.
struct KickedMsg : ModuleMsg {
  static constexpr uint32_t kType = 2003;
  KickedMsg() : ModuleMsg(kType) {}
  uint8_t flag = 0;
};

// Host to module, type 3000: the login status to use.
struct StatusMsg : ModuleMsg {
  static constexpr uint32_t kType = 3000;
  StatusMsg() : ModuleMsg(kType) {}
  uint32_t value = 0;
};

// Host to module, type 3001: log in with these unless logged in already.
struct LoginMsg : ModuleMsg {
  static constexpr uint32_t kType = 3001;
  LoginMsg() : ModuleMsg(kType) {}
  uint32_t uid = 0;
  std::string cred1;
  std::string cred2;
  std::string cred3;
  uint32_t carrier = 0;
};

// Host to module, type 3002: log out; with `check` set only when not logged in.
struct LogoutMsg : ModuleMsg {
  static constexpr uint32_t kType = 3002;
  LogoutMsg() : ModuleMsg(kType) {}
  uint8_t check = 0;
};

// Host to module, type 3003: a voice channel was allocated.
struct ChannelAllocatedMsg : ModuleMsg {
  static constexpr uint32_t kType = 3003;
  ChannelAllocatedMsg() : ModuleMsg(kType) {}
  uint32_t value = 0;
  std::string payload;
};

}  // namespace protocol
