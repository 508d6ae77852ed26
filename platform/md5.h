#pragma once
// Commonlib digests.

#include <cstddef>
#include <string>
#include <string_view>

namespace commonlib::encrypt {

// MD5 of the bytes as 32 lower-case hexadecimal digits.
std::string md5(const void* bytes, size_t length);
inline std::string md5(std::string_view bytes) { return md5(bytes.data(), bytes.size()); }

}  // namespace commonlib::encrypt
