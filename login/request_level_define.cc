/*
 * Looks up each request id in a table indexed by id to give its log name and its delay in seconds.
 * An id at or past the table's size gets "UNKOWN" or 0.
 */
#include "login/request_level_define.h"

#include <array>

#include "engine/module_log.h"

namespace protocol::im {
namespace {

struct ReqIdRow {
  const char* name;
  uint32_t delaySeconds;
};

// Row order must follow the emReqId values, because both lookups index the table directly by id.
constexpr std::array<ReqIdRow, 17> kReqIds = {{
    {"GET_PREPARELIST", 0},
    {"GET_MY_HEADPHOTO", 0},
    {"GET_MY_PLAYGAME", 0},
    {"GET_SHENGQINGRESULT", 0},
    {"GET_WAITCHECKLIST", 0},
    {"GET_PEERRESPONSE", 0},
    {"GET_BUDDY_ONLINE", 1},
    {"GET_BUDDY_IMID", 1},
    {"GET_BUDDY_UINFO", 1},
    {"GET_BUDDY_REMARK", 2},
    {"GET_BLACK_UINFO", 2},
    {"GET_OFFLINEMSG", 10},
    {"GET_BUDDY_HEADPHOTO", 2},
    {"GET_BUDDY_CHANNEL", 6},
    {"GET_BUDDY_GAME", 7},
    {"GET_BUDDY_VIP", 2},
    {"GET_VIP_ONLINE_PRI", 1},
}};

}  // namespace

const char* ReqIdName(uint32_t id) {
  return id < kReqIds.size() ? kReqIds[id].name : "UNKOWN";
}

uint32_t CRequestLevelDefine::GetDelay(uint32_t id) {
  if (id >= kReqIds.size()) {
    // Only the delay lookup logs an unknown id; the name lookup just returns the fallback name.
    ModuleLog::Write(1, "[CRequestLevelDefine] not find request id:%u", id);
    return 0;
  }
  return kReqIds[id].delaySeconds;
}

}  // namespace protocol::im
