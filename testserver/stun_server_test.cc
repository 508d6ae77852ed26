/*
 * Checks the STUN answer both over a real socket and by calling StunBindingAnswer directly: a live
 * answer must equal the function's answer for the same source, malformed or non-request input must
 * get an empty answer, and the old form without the magic cookie keeps its whole 16-byte id.
 */
#include "testserver/stun_server.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <chrono>
#include <string>

namespace testserver {
namespace {

// Builds a 20-byte binding request: type 0x0001, a body length of zero, the RFC 5389 magic cookie,
// then a 12-byte transaction id made of txByte repeated.
std::string Request(uint8_t txByte) {
  std::string r = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, static_cast<char>(0xA4), 0x42};
  r += std::string(12, static_cast<char>(txByte));
  return r;
}

TEST(StunServer, AnswersABindingRequestWithTheSourceAddress) {
  StunServer server;
  asio::io_context io;
  asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  const asio::ip::udp::endpoint to(asio::ip::make_address_v4("127.0.0.1"), server.port());
  // The junk goes first; since the server drops it, the one datagram received is the binding
  // answer, and answered() ends at 1, not 2.
  socket.send_to(asio::buffer(std::string("not stun at all, just bytes")), to);
  socket.send_to(asio::buffer(Request(7)), to);
  std::string answer(512, '\0');
  asio::ip::udp::endpoint from;
  const size_t n = socket.receive_from(asio::buffer(answer), from);
  answer.resize(n);
  EXPECT_EQ(answer, StunBindingAnswer(Request(7), socket.local_endpoint()));
  // Success, the same transaction, and the XOR-mapped port first.
  ASSERT_GE(answer.size(), 32u);
  EXPECT_EQ(answer.substr(0, 2), std::string("\x01\x01", 2));
  EXPECT_EQ(answer.substr(8, 12), std::string(12, '\x07'));
  // The port sits at bytes 26 and 27: 20 header bytes, 4 attribute-header bytes and 2 more before
  // it; it is XORed with the cookie's top 16 bits, 0x2112.
  const uint16_t port = socket.local_endpoint().port() ^ 0x2112;
  EXPECT_EQ(static_cast<unsigned char>(answer[26]), port >> 8);
  EXPECT_EQ(static_cast<unsigned char>(answer[27]), port & 0xFF);
  EXPECT_EQ(server.answered(), 1u);
}

TEST(StunServer, RefusesWhatIsNotABindingRequest) {
  const asio::ip::udp::endpoint from(asio::ip::make_address_v4("10.1.2.3"), 4000);
  std::string wrongLength = Request(1);
  wrongLength[3] = 4;
  std::string response = Request(1);
  response[1] = 0x01;
  response[0] = 0x01;
  // Refused in turn: nothing, 19 bytes (one short of a header), a header announcing a 4-byte body
  // that is not there, and a success response of type 0x0101.
  for (const std::string& r : {std::string(), Request(1).substr(0, 19), wrongLength, response}) {
    EXPECT_TRUE(StunBindingAnswer(r, from).empty());
  }
  EXPECT_FALSE(StunBindingAnswer(Request(1), from).empty());
}

TEST(StunServer, AnswersTheOldFormWithItsWholeTransactionId) {
  const asio::ip::udp::endpoint from(asio::ip::make_address_v4("10.1.2.3"), 4000);
  std::string request = {0x00, 0x01, 0x00, 0x00};
  request += std::string(16, '\x05');
  const std::string answer = StunBindingAnswer(request, from);
  // Header, the 16-byte id, MAPPED-ADDRESS 10.1.2.3:4000, nothing else.
  const std::string expected = std::string("\x01\x01\x00\x0C", 4) + std::string(16, '\x05') +
                               std::string("\x00\x01\x00\x08\x00\x01\x0F\xA0\x0A\x01\x02\x03", 12);
  EXPECT_EQ(answer, expected);
}

}  // namespace
}  // namespace testserver
