/*
 * Reads and writes the verification image and the answers' shared tail, and logs running counts of
 * images constructed and destroyed. Reading always leaves the tail holding a fresh image, which
 * may be empty.
 */
#include "buddies/verify_image.h"

#include "engine/limits.h"
#include "engine/module_log.h"

namespace protocol::im {
namespace {

int g_constructed = 0;
int g_destroyed = 0;

}  // namespace

ImPng::ImPng() { ModuleLog::Write(0, "ImPng counter: %d\n", ++g_constructed); }

ImPng::~ImPng() { ModuleLog::Write(0, "~ImPng counter: %d\n", ++g_destroyed); }

void ImPng::marshal(sox::Pack& pk) const { pk.push_varstr32(bytes); }

void ImPng::unmarshal(const sox::Unpack& up) {
  const uint32_t length = up.pop_uint32();
  // The length is checked before any bytes are fetched, so an oversized value fails without
  // consuming the image.
  if (length > kMaxVerifyImageSize) sox::ThrowUnpackError("ImPng: image too large");
  bytes.assign(up.pop_fetch_ptr(length), length);
}

void VerifyImageBase::marshal(sox::Pack& pk) const {
  pk << code << key;
  if (image) {
    pk << *image;
  } else {
    // This is the same u32 length an empty ImPng would write, so an absent image and an empty one
    // look alike on the wire.
    pk.push_uint32(0);
  }
}

void VerifyImageBase::unmarshal(const sox::Unpack& up) {
  up >> code >> key;
  // A fresh image: one held before may be shared with another record.
  image = std::make_shared<ImPng>();
  up >> *image;
}

const char* VerifyImageBase::imageData() const {
  return imageLength() == 0 ? nullptr : image->bytes.data();
}

uint32_t VerifyImageBase::imageLength() const {
  return image ? static_cast<uint32_t>(image->bytes.size()) : 0;
}

}  // namespace protocol::im
