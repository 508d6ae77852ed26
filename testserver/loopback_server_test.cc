/*
 * Tests for the loopback server base and the wire helpers, driven through real sockets. A TCP test
 * writes whole or split packets and reads replies with ReadPacketFrom. A UDP test sends datagrams
 * and receives directly. Checks on the server side go through the script's arrivals and counts and
 * through the listeners' session ids. Where the server thread must catch up, the tests poll with
 * WaitUntil or sleep briefly.
 */
#include "testserver/loopback_server.h"

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <thread>

#include "testserver/front_server.h"
#include "testserver/public_addr_answerer.h"
#include "tests/support/bytes.h"
#include "tests/support/wait.h"

namespace testserver {
namespace {

using asio::ip::tcp;
using asio::ip::udp;
using namespace std::chrono_literals;

bool WaitUntil(const std::function<bool()>& pred) { return testwait::SpinUntil(pred); }

// The length in the first four bytes counts the whole packet, including itself. After reading the
// header, length - 4 bytes remain.
std::string ReadPacketFrom(tcp::socket& s) {
  std::string header(4, 0);
  asio::read(s, asio::buffer(header));
  uint32_t length = WireReader(header).u32();
  std::string rest(length - 4, 0);
  asio::read(s, asio::buffer(rest));
  return header + rest;
}

// Fixes the byte order and the header layout. The first field of each packet is its full length.
// varstr has a u16 length prefix and varstr32 a u32 one. Reading past the end throws WireError.
TEST(Wire, HeaderAndFieldsAreLittleEndianAsDocumented) {
  EXPECT_EQ(Hex(MakePacket(5457, "abc")), "0D 00 00 00 51 15 00 00 C8 00 61 62 63");
  EXPECT_EQ(Hex(MakePacket(3106, "", 404)), "0A 00 00 00 22 0C 00 00 94 01");
  WireWriter w;
  w.u8(1).u16(0x0203).u32(0x04050607).u64(0x08090A0B0C0D0E0Full).varstr("hi").varstr32("x");
  EXPECT_EQ(Hex(w.bytes()),
            "01 03 02 07 06 05 04 0F 0E 0D 0C 0B 0A 09 08 02 00 68 69 01 00 00 00 78");
  WireReader r(w.bytes());
  EXPECT_EQ(r.u8(), 1);
  EXPECT_EQ(r.u16(), 0x0203);
  EXPECT_EQ(r.u32(), 0x04050607u);
  EXPECT_EQ(r.u64(), 0x08090A0B0C0D0E0Full);
  EXPECT_EQ(r.varstr(), "hi");
  EXPECT_EQ(r.varstr32(), "x");
  EXPECT_THROW(r.u8(), WireError);
}

TEST(LoopbackServer, AnswersPerUriRecordsArrivalsAndEchoesTheRest) {
  LoopbackServer server;
  server.script().on(77, [](Session& from, const Arrival&) { from.reply(78, "ok"); });
  server.script().otherwise(Script::Echo());
  asio::io_context io;
  tcp::socket s(io);
  s.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), server.tcp().port()));
  // Two packets in one write, the second split over two writes.
  std::string first = MakePacket(77, "q"), second = MakePacket(90, std::string(3000, 'z'));
  asio::write(s, asio::buffer(first + second.substr(0, 100)));
  // The pause makes the rest of the second packet arrive in a later read, so the server must
  // rejoin a packet split across reads.
  std::this_thread::sleep_for(5ms);
  asio::write(s, asio::buffer(second.substr(100)));
  EXPECT_EQ(ReadPacketFrom(s), MakePacket(78, "ok"));
  EXPECT_EQ(ReadPacketFrom(s), second);
  std::vector<Arrival> got = server.script().arrivals();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].uri, 77u);
  EXPECT_EQ(got[0].bytes, first);
  EXPECT_EQ(got[1].uri, 90u);
  EXPECT_FALSE(got[1].udp);
  // Two packets on one connection still count as a single accept.
  EXPECT_EQ(server.script().accepts(), 1u);
  // A long-running server keeps counts only.
  server.script().keepArrivals(false);
  asio::write(s, asio::buffer(first));
  EXPECT_EQ(ReadPacketFrom(s), MakePacket(78, "ok"));
  // With keepArrivals off, the count for uri 77 rises to 2 while the arrival list stays at 2.
  EXPECT_EQ(server.script().count(77), 2u);
  EXPECT_EQ(server.script().arrivals().size(), 2u);
  s.close();
  // Closing the client socket is recorded as a peer end once the server notices the EOF.
  EXPECT_TRUE(WaitUntil([&] { return server.script().peerEnds() == 1; }));
}

TEST(LoopbackServer, StallsResumesAndClosesAClient) {
  LoopbackServer server;
  asio::io_context io;
  tcp::socket s(io);
  s.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), server.tcp().port()));
  ASSERT_TRUE(WaitUntil([&] { return server.tcp().sessionIds().size() == 1; }));
  uint32_t id = server.tcp().sessionIds()[0];
  asio::write(s, asio::buffer(MakePacket(1, "")));
  ASSERT_TRUE(WaitUntil([&] { return server.script().count() == 1; }));
  // While stalled, the server reads nothing from the session, so packet 2 must not be counted
  // during the 50 ms sleep below.
  server.tcp().stall(id);
  std::this_thread::sleep_for(20ms);
  asio::write(s, asio::buffer(MakePacket(2, "")));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(server.script().count(), 1u);
  server.tcp().resume(id);
  EXPECT_TRUE(WaitUntil([&] { return server.script().count(2) == 1; }));
  // What was sent before the close still arrives, then EOF.
  server.tcp().send(id, MakePacket(3, "bye"));
  // The close comes after the send, so the queued packet is still delivered before EOF.
  server.tcp().close(id);
  EXPECT_EQ(ReadPacketFrom(s), MakePacket(3, "bye"));
  char c;
  asio::error_code ec;
  s.read_some(asio::buffer(&c, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
  // The server closed this session, so it is not counted as a peer end.
  EXPECT_EQ(server.script().peerEnds(), 0u);
}

TEST(LoopbackServer, ClosesAClientThatAnnouncesAnImpossibleLength) {
  LoopbackServer server;
  asio::io_context io;
  tcp::socket s(io);
  s.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), server.tcp().port()));
  // The header announces a length the server rejects. It closes the connection without counting
  // any arrival.
  asio::write(s, asio::buffer(std::string("\x05\x00\x00\x00\x01\x00\x00\x00\xc8\x00", 10)));
  char c;
  asio::error_code ec;
  s.read_some(asio::buffer(&c, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
  EXPECT_EQ(server.script().count(), 0u);
}

TEST(LoopbackServer, UdpDatagramsAreOnePacketEachAndRepliesGoBack) {
  LoopbackServer server;
  server.script().on(5, [](Session& from, const Arrival& p) { from.reply(6, std::to_string(p.bytes.size())); });
  asio::io_context io;
  udp::socket s(io, udp::endpoint(udp::v4(), 0));
  udp::endpoint to(asio::ip::make_address_v4("127.0.0.1"), server.udp().port());
  // A datagram is one arrival whatever it holds. MakePacket(5, "abc") is 13 bytes and
  // MakePacket(5, "") is 10, so the handler sees 23 bytes and replies "23".
  s.send_to(asio::buffer(MakePacket(5, "abc") + MakePacket(5, "")), to);  // one datagram, one packet
  s.send_to(asio::buffer(std::string("xy")), to);
  std::vector<char> buf(100);
  size_t n = s.receive(asio::buffer(buf));
  EXPECT_EQ(std::string(buf.data(), n), MakePacket(6, "23"));
  ASSERT_TRUE(WaitUntil([&] { return server.script().count() == 2; }));
  std::vector<Arrival> got = server.script().arrivals();
  EXPECT_TRUE(got[0].udp);
  // "xy" is too short for a header. It is still recorded, with uri 0.
  EXPECT_EQ(got[1].uri, 0u);
  EXPECT_EQ(got[1].bytes, "xy");
  // A closed UDP session hears nothing more from its source.
  server.udp().close(got[0].session);
  std::this_thread::sleep_for(20ms);
  s.send_to(asio::buffer(MakePacket(5, "")), to);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(server.script().count(), 2u);
}

// A forgotten UDP source leaves no record; its next datagram starts a new
// session.
TEST(LoopbackServer, AForgottenUdpSourceStartsANewSession) {
  LoopbackServer server;
  server.script().on(5, [](Session& from, const Arrival&) { from.reply(6, ""); });
  asio::io_context io;
  udp::socket s(io, udp::endpoint(udp::v4(), 0));
  udp::endpoint to(asio::ip::make_address_v4("127.0.0.1"), server.udp().port());
  std::vector<char> buf(100);
  s.send_to(asio::buffer(MakePacket(5, "")), to);
  s.receive(asio::buffer(buf));
  ASSERT_EQ(server.udp().sessionIds().size(), 1u);
  const uint32_t first = server.udp().sessionIds()[0];
  // Forgetting removes the session record, unlike close, so the next datagram creates a session
  // with a new id.
  server.udp().forget(first);
  ASSERT_TRUE(WaitUntil([&] { return server.udp().sessionIds().empty(); }));
  s.send_to(asio::buffer(MakePacket(5, "")), to);
  s.receive(asio::buffer(buf));
  const std::vector<uint32_t> ids = server.udp().sessionIds();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_NE(ids[0], first);
}

// The P2P front's UDP side answers on its TCP port's number: from the TCP
// listener on, that number is held against other processes' sockets, until
// the UDP side takes it.
TEST(LoopbackServer, TheTcpPortsUdpNumberIsHeldForTheUdpSide) {
  FrontServer front;
  asio::io_context io;
  udp::socket other(io);
  other.open(udp::v4());
  asio::error_code ec;
  // Binding the front's port number for UDP must fail while the front holds it. PublicAddrAnswerer
  // then binds that same number.
  other.bind(udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), front.port()), ec);
  EXPECT_EQ(ec, asio::error::address_in_use);
  PublicAddrAnswerer answerer(front.port());
  EXPECT_EQ(answerer.port(), front.port());
}

}  // namespace
}  // namespace testserver
