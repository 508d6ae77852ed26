#pragma once
// Ids of the requests that the pacer spreads over the first seconds after a
// login, their names for log lines and their fixed delays.

#include <cstdint>

namespace protocol::im {

enum emReqId : uint32_t {
  GET_PREPARELIST = 0,
  GET_MY_HEADPHOTO = 1,
  GET_MY_PLAYGAME = 2,
  GET_SHENGQINGRESULT = 3,
  GET_WAITCHECKLIST = 4,
  GET_PEERRESPONSE = 5,
  GET_BUDDY_ONLINE = 6,
  GET_BUDDY_IMID = 7,
  GET_BUDDY_UINFO = 8,
  GET_BUDDY_REMARK = 9,
  GET_BLACK_UINFO = 10,
  GET_OFFLINEMSG = 11,
  GET_BUDDY_HEADPHOTO = 12,
  GET_BUDDY_CHANNEL = 13,
  GET_BUDDY_GAME = 14,
  GET_BUDDY_VIP = 15,
  GET_VIP_ONLINE_PRI = 16,
};

// "UNKOWN" (so spelled in the logs) for an id outside the table.
const char* ReqIdName(uint32_t id);

class CRequestLevelDefine {
 public:
  // Seconds to wait after the pacer starts; 0 with a log line for an unknown id.
  static uint32_t GetDelay(uint32_t id);
};

}  // namespace protocol::im
