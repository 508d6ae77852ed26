#pragma once
// The module's one shared dispatcher. Its uid is what kind 11 and 12 handlers
// of the services' tables receive.

#include <cstdint>

#include "engine/win_data_handler.h"

namespace protocol {

class ModuleWinDataHandler : public WinDataHandler {
 public:
  uint32_t getUid(IncomingPacket&, LinkBase*) override { return uid; }

  uint32_t uid = 0;
};

}  // namespace protocol
