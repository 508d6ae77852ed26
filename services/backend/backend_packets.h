/*
 * Declares the fixed layouts of the service-150 and service-169 answers as sox::Marshallable
 * structs. The proxies' form tables use each struct's kUri to route an incoming message to its
 * handler. A URI is the command number shifted left by eight and or'ed with the service id, so (2,
 * 150) gives 2*256+150 = 662 and (9, 169) gives 9*256+169 = 2473. The proxies unpack into these
 * structs and then pass selected fields, sometimes reordered or dropped, to their observers.
 */
#pragma once
// The answers of backend services 150 and 169 as they arrive, fields in wire
// order, named by position; the clients hand them on without meaning.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "chatcore/backend_services.h"
#include "engine/packet.h"

namespace protocol::backend {

// (2, 150).
struct Svc150Res2 : sox::Marshallable {
  // 2 << 8 | 150. Service150Proxy::Send builds request URIs by the same rule.
  static constexpr uint32_t kUri = 662;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
  uint8_t a = 0;
  uint32_t b = 0;
  uint32_t c = 0;
  std::string d;
  std::string e;
  // Each vector is preceded on the wire by its element count. OnRes2 hands f and g to the observer
  // whole.
  std::vector<VipExpItem> f;
  std::vector<VipExpItem> g;
  std::vector<std::string> h;
  std::string i;
  uint32_t j = 0;
};

// (4, 150).
struct Svc150Res4 : sox::Marshallable {
  static constexpr uint32_t kUri = 1174;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
  uint8_t a = 0;
  uint32_t b = 0;
  uint32_t c = 0;
  uint8_t d = 0;
  uint32_t e = 0;
};

// (6, 150).
struct Svc150Res6 : sox::Marshallable {
  static constexpr uint32_t kUri = 1686;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
  uint8_t a = 0;
  uint32_t b = 0;
  uint32_t c = 0;
  uint32_t d = 0;
  uint8_t e = 0;
  uint8_t f = 0;
  // A fixed run of five words with no count on the wire. OnRes6 spreads them into five separate
  // observer arguments.
  std::array<uint32_t, 5> g{};
  std::string h;
  std::string i;
};

// (8, 150).
struct Svc150Res8 : sox::Marshallable {
  static constexpr uint32_t kUri = 2198;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
  uint8_t a = 0;
  uint32_t b = 0;
  uint32_t c = 0;
};

// (10, 150), (16, 150) and (24, 150): a byte and three words.
struct Svc150ByteWords : sox::Marshallable {
  // There is no kUri here because three answers share this layout. The service-150 form table
  // lists 2710, 4246 and 6294 by number instead, which are 10, 16 and 24 shifted by eight, plus
  // 150.
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
  uint8_t a = 0;
  uint32_t b = 0;
  uint32_t c = 0;
  uint32_t d = 0;
};

// (12, 150).
struct Svc150Res12 : sox::Marshallable {
  static constexpr uint32_t kUri = 3222;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
  uint8_t a = 0;
  uint32_t b = 0;
  uint32_t c = 0;
  uint8_t d = 0;
  std::string e;
};

// (14, 150).
struct Svc150Res14 : sox::Marshallable {
  static constexpr uint32_t kUri = 3734;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
  uint8_t a = 0;
  uint32_t b = 0;
  uint32_t c = 0;
  uint32_t d = 0;
  uint8_t e = 0;
  std::string f;
};

// (18, 150).
struct Svc150Res18 : sox::Marshallable {
  static constexpr uint32_t kUri = 4758;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
  uint8_t a = 0;
  uint32_t b = 0;
  uint32_t c = 0;
  // Eight bytes on the wire, passed to onRes18 unchanged as uint64_t.
  uint64_t d = 0;
  uint32_t e = 0;
};

// (26, 150).
struct Svc150Res26 : sox::Marshallable {
  static constexpr uint32_t kUri = 6806;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
  uint8_t a = 0;
  uint32_t b = 0;
  uint32_t c = 0;
  // OnRes26 forwards both lists whole, after c and b, and drops a.
  std::vector<Svc150Item> d;
  std::vector<Svc150ItemEx> e;
};

// (9, 169).
struct Svc169Res9 : sox::Marshallable {
  static constexpr uint32_t kUri = 2473;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
  uint8_t a = 0;
  uint32_t b = 0;
  std::string c;
  std::string d;
  uint32_t e = 0;
};

// (11, 169).
struct Svc169Res11 : sox::Marshallable {
  static constexpr uint32_t kUri = 2985;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
  uint8_t a = 0;
  uint32_t b = 0;
  std::string c;
  uint8_t d = 0;
  uint32_t e = 0;
};

// (7, 169).
struct Svc169Res7 : sox::Marshallable {
  static constexpr uint32_t kUri = 1961;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
  uint8_t a = 0;
  uint32_t b = 0;
  uint8_t c = 0;
  // d is a counted list of plain words. e holds Svc169Entry records, each packed by the records
  // file's operators.
  std::vector<uint32_t> d;
  std::vector<Svc169Entry> e;
};

}  // namespace protocol::backend
