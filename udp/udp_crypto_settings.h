#pragma once
// The secrets the UDP links share with the IM servers, in one place: the
// Blowfish key and IV of the key-exchange token, and the text mixed into the
// random generator before a link makes its RSA key pair. Each has a built-in
// default and may be replaced from the environment (read once):
//
//   CHATCORE_UDP_TOKEN_KEY   16 characters
//   CHATCORE_UDP_TOKEN_IV    8 bytes as 16 hexadecimal digits
//   CHATCORE_UDP_SEED_TEXT   1 to 64 characters
//
// A value of the wrong form is logged and the default kept. The test servers
// read the same settings, so both ends always agree.

#include <string>

namespace protocol::channel {

struct UdpCryptoSettings {
  std::string tokenKey;  // 16 bytes
  std::string tokenIv;   // 8 bytes
  std::string seedText;  // at most 64 bytes
};

// The settings as the environment gives them now.
UdpCryptoSettings LoadUdpCryptoSettings();
// Loaded on first use and kept for the process.
const UdpCryptoSettings& GetUdpCryptoSettings();

}  // namespace protocol::channel
