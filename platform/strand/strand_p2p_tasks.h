#pragma once
// Strand's transfer-task calls: what the resume store holds of a transfer,
// and the piece tables of tasks. The file engine learns the pieces a receiver
// holds from the receiver itself when a transfer is committed, so the
// sender's tables need no more than a check of what they describe.

#include <cstdint>
#include <string>
#include <vector>

namespace strand::p2p {

// A partly received file: bytes held and its name.
struct CTorrentUnit {
  uint64_t size = 0;
  std::u16string fileName;
};

// What identifies an offered transfer.
struct CP2PTaskRmeMarkInform {
  uint32_t peerUid = 0;
  std::u16string path;
  bool isDirectory = false;
  uint32_t fileTime = 0;
  std::string fingerprint;
};

// What is held of it.
struct CRmeExpectInform {
  uint32_t fullDoneFiles = 0;
  uint64_t doneSize = 0;
  uint64_t fullDoneSize = 0;
  std::u16string partialPath;
  std::vector<CTorrentUnit> units;
};

}  // namespace strand::p2p

namespace strand {

// Loads the user's resume store; true when loaded now, false when it was
// loaded before. Later queries read this user's store.
bool LoadP2PXRmeInform(uint32_t uid);
// True when something of the offered transfer is held; *out says what.
bool QueryTransRmeInform(const p2p::CP2PTaskRmeMarkInform& mark, bool multiChannel, p2p::CRmeExpectInform* out);
// A sending task's tables: true when the path is a file or folder whose
// files add up to the size.
bool CreateP2PTaskBaseTorrentInform(uint32_t peerUid, const std::string& transferId, const std::u16string& path,
                                    const std::vector<std::u16string>& names, uint64_t totalSize);
bool CreateP2PTaskTorrentInform(uint32_t peerUid, const std::string& transferId, const std::u16string& path,
                                const std::vector<std::u16string>& names, uint64_t totalSize);
// A resumed folder's table: true when the path is a folder.
bool RefreshP2PTaskTorrentTable(uint32_t peerUid, const std::u16string& path, uint32_t doneFiles,
                                const std::vector<p2p::CTorrentUnit>& units);
// The piece-state bitmap of a task: false for an empty id or a size whose
// pieces would exceed the bounds.
bool CreateP2PTransmitTaskTorrentState(const std::string& transferId, uint64_t totalSize);

}  // namespace strand
