#pragma once
// What a transmission or task keeps beside its description: the local source
// of the transfer and what is known for resuming it.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/packet.h"

namespace protocol::p2p {

// A partly received file of the network library: bytes held and its name.
struct TorrentUnitWire : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint64_t size = 0;
  std::u16string fileName;
};

struct TransferItem {
  uint32_t ownUid = 0;  // set on a receiving task's item, 0 when sending
  uint32_t kind = 0;    // 0 file, 1 directory
  std::u16string path;
  std::vector<std::u16string> names;  // a directory's files
  uint64_t size = 0;
};

struct ResumeExtra {
  // Two pairs of (resumable, resume chosen).
  uint8_t flags[4] = {0, 0, 0, 0};
  std::string fingerprint;
  uint32_t fileTime = 0;
  std::u16string resumePath;
  uint64_t doneSize = 0;
  uint32_t fullDoneFiles = 0;
  uint64_t fullDoneSize = 0;
  std::vector<TorrentUnitWire> pieces;

  void SetFlags(uint8_t resumable, uint8_t chosen) {
    flags[0] = resumable;
    flags[1] = chosen;
    flags[2] = resumable;
    flags[3] = chosen;
  }
};

}  // namespace protocol::p2p
