#pragma once
// Packets carried inside other packets (wrapped answers, reassembled
// fragments, compressed envelopes, forwarded packets) are dispatched as if
// they had arrived by themselves: result code 200, no header read, no link.
// They go through the dispatcher's onData, which bounds how deep they nest.

#include <cstdint>
#include <string_view>

namespace protocol {

class WinDataHandler;

void DispatchInnerPacket(WinDataHandler& dispatcher, uint32_t uri, std::string_view body);

}  // namespace protocol
