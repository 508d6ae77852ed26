#pragma once
// Where the P2P log writes: its current file (".log") and the file it was last
// rotated into (".old.log"). The P2P log sets both when it opens or rotates its
// file; the statistics query reads them. Any thread.

#include <string>
#include <utility>

namespace protocol {

class P2PLogFiles {
 public:
  static void Set(std::string current, std::string old);
  // (current path, old path); empty until the P2P log has opened its file.
  static std::pair<std::string, std::string> Get();
};

}  // namespace protocol
