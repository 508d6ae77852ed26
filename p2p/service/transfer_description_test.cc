// TransferDescription is a public record that hosts compile against: within a
// soname every field it has had keeps its offset, and a new one goes at its
// end. The record as it first shipped, to compare with.

#include <cstddef>
#include <cstdint>
#include <string>

#include "chatcore/p2p_ui.h"

namespace protocol {
namespace {

struct TransferDescriptionAsShipped {
  std::string guid;
  uint32_t uid;
  bool sender;
  uint32_t kind;
  std::u16string path;
  uint64_t size;
  std::u16string storedDir;
  uint64_t resumeSize;
  uint64_t resumeBase;
  uint32_t pathCode;
  std::u16string errnoNote;
  uint32_t peerGone;
};

#define CHATCORE_SAME_OFFSET(field)                                                                    \
  static_assert(offsetof(TransferDescription, field) == offsetof(TransferDescriptionAsShipped, field), \
                "TransferDescription::" #field " moved: new fields go at the end")
CHATCORE_SAME_OFFSET(guid);
CHATCORE_SAME_OFFSET(uid);
CHATCORE_SAME_OFFSET(sender);
CHATCORE_SAME_OFFSET(kind);
CHATCORE_SAME_OFFSET(path);
CHATCORE_SAME_OFFSET(size);
CHATCORE_SAME_OFFSET(storedDir);
CHATCORE_SAME_OFFSET(resumeSize);
CHATCORE_SAME_OFFSET(resumeBase);
CHATCORE_SAME_OFFSET(pathCode);
CHATCORE_SAME_OFFSET(errnoNote);
CHATCORE_SAME_OFFSET(peerGone);
#undef CHATCORE_SAME_OFFSET
static_assert(sizeof(TransferDescription) >= sizeof(TransferDescriptionAsShipped));

}  // namespace
}  // namespace protocol
