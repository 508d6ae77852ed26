/*
 * Reads three UDP secrets from environment variables, each checked by its own rule. An unset
 * variable quietly gives the built-in value; a malformed one is logged, noted for the host without
 * its value, and replaced by the built-in value. GetUdpCryptoSettings loads the settings once into
 * a function-local static that every later call shares.
 */
#include "udp/udp_crypto_settings.h"

#include <cctype>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "engine/module_log.h"
#include "engine/setting_notes.h"

namespace protocol::channel {

namespace {

constexpr size_t kKeySize = 16;
constexpr size_t kIvSize = 8;
constexpr size_t kMaxSeedText = 64;

constexpr std::string_view kDefaultKey = "Orlo4.0-UdpLink!";
constexpr std::string_view kDefaultIv = "\x5a\x3c\x96\x0f\xe1\x27\x84\xb3";
constexpr std::string_view kDefaultSeedText = "Chatcore UDP link RSA seed text: mixed into the OS-seeded source";

std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable returns nullopt, while one set to empty text goes on to the form check.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> HexBytes(std::string_view hex) {
  // Hex text needs an even length, and each pair becomes one byte; for example, "a5" gives 0xA5.
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    // The cast to unsigned char keeps isxdigit defined for bytes above 127.
    if (!std::isxdigit(static_cast<unsigned char>(hex[i])) || !std::isxdigit(static_cast<unsigned char>(hex[i + 1]))) {
      return std::nullopt;
    }
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// The note names the form wanted, never the value: these are secrets.
void Refuse(const char* name, const char* form) {
  ModuleLog::Write(3, "[UdpCryptoSettings] %s has the wrong form, default kept", name);
  NoteBadSetting(name, std::string("not ") + form + ", the built-in value kept");
}

// The variable's value when set and `valid`, else `fallback`.
template <class Check>
std::string Setting(const char* name, const char* form, std::string_view fallback, Check valid) {
  const std::optional<std::string> value = Env(name);
  if (!value) return std::string(fallback);
  // The check returns the bytes to store, which for the IV are the decoded bytes rather than the
  // text.
  if (std::optional<std::string> bytes = valid(*value)) return *bytes;
  Refuse(name, form);
  return std::string(fallback);
}

}  // namespace

UdpCryptoSettings LoadUdpCryptoSettings() {
  UdpCryptoSettings s;
  // Only the length is checked, so any 16 bytes are taken as the key.
  s.tokenKey = Setting("CHATCORE_UDP_TOKEN_KEY", "16 bytes", kDefaultKey, [](const std::string& v) {
    return v.size() == kKeySize ? std::optional(v) : std::nullopt;
  });
  s.tokenIv = Setting("CHATCORE_UDP_TOKEN_IV", "16 hexadecimal digits", kDefaultIv, [](const std::string& v) {
    std::optional<std::string> bytes = HexBytes(v);
    // Empty text passes HexBytes but fails here, because exactly 8 decoded bytes are required.
    return bytes && bytes->size() == kIvSize ? bytes : std::nullopt;
  });
  s.seedText = Setting("CHATCORE_UDP_SEED_TEXT", "1 to 64 bytes", kDefaultSeedText, [](const std::string& v) {
    return !v.empty() && v.size() <= kMaxSeedText ? std::optional(v) : std::nullopt;
  });
  return s;
}

const UdpCryptoSettings& GetUdpCryptoSettings() {
  // Initialised on the first call only, so environment changes made after it are not seen through
  // this function.
  static const UdpCryptoSettings settings = LoadUdpCryptoSettings();
  return settings;
}

}  // namespace protocol::channel
