#pragma once
// Receiver of the chunks that UidBatchDispatcher cuts from a long uid list.

#include <cstdint>
#include <string>
#include <vector>

namespace protocol::im {

class BatchKeyTarget {
 public:
  virtual ~BatchKeyTarget() = default;
  // strTag names the batch (which kind of request to make); uids is one chunk.
  virtual void OnBatchKey(const std::string& strTag, const std::vector<uint32_t>& uids) = 0;
};

}  // namespace protocol::im
