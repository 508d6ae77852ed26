#pragma once
// CGroupGetSign: sends a group request that the group servers accept only
// signed. The whole request goes to the signing service (336 in the service
// envelope to service 80); its answer carries the sign, and the request is
// sent on over the TCP link with the sign in its header. Only an answer that
// matches a request this object sent (same URI, same bytes apart from the
// sign, the own uid in the header) is sent on: the outstanding requests are
// kept, the latest kMaxOutstanding of them. A lost signing leg loses the
// request; nothing is retried here. Module thread only.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "engine/form_table.h"
#include "engine/link_holder.h"
#include "engine/packet.h"
#include "engine/shared_packets.h"
#include "groups/gmember_packets.h"

namespace protocol::gcheck {

// 336 = (1, 80) to the signing service.
struct SignRequest : sox::Marshallable {
  static constexpr uint32_t uri = 336;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  gmember::GroupRequestHeader header;
  uint32_t reserved = 0;  // not carried back
  uint32_t signedUri = 0;
  std::string packet;
};

// A signable request rebuilt from its bytes: the header, then the rest of the
// body as it stands (no length prefix).
struct SignedGroupPacket : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  gmember::GroupRequestHeader header;
  std::string tail;
};

class CGroupGetSign : public LinkHolder {
 public:
  static constexpr uint32_t kSignService = 80;
  static constexpr size_t kMaxOutstanding = 64;
  // The URIs that travel signed: group and folder property updates, member
  // information updates.
  static constexpr uint32_t kSignedUris[] = {2377, 2889, 1342};

  // (gids, service ids, uri, packet): the service envelope of the login.
  using ServiceRoute =
      std::function<bool(const std::vector<uint32_t>&, const std::vector<uint32_t>&, uint32_t, const sox::Marshallable&)>;

  static const FormTable<CGroupGetSign>& GetFormTable();

  void SetServiceRoute(ServiceRoute route) { route_ = std::move(route); }
  void SetMyUid(uint32_t uid) { ownUid_ = uid; }
  void Reset() { outstanding_.clear(); }

  // `request` must begin with a GroupRequestHeader.
  void SendWithSign(uint32_t uri, const sox::Marshallable& request);
  void OnGetGroupSign(const UintPairStringPacket& answer, uint16_t res);

  size_t outstanding() const { return outstanding_.size(); }

 private:
  struct Outstanding {
    uint32_t uri = 0;
    std::string bytes;  // as sent, sign 0xFFFFFFFF
  };
  // Removes and returns true when an outstanding request matches.
  bool TakeOutstanding(uint32_t uri, const std::string& bytes);

  ServiceRoute route_;
  uint32_t ownUid_ = 0;
  std::deque<Outstanding> outstanding_;
};

}  // namespace protocol::gcheck
