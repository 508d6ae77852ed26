#pragma once
// Host interfaces of the clients of backend services 150 and 169 (the module
// object's getService150Proxy and getService169Proxy) and their observers,
// whose slots do nothing unless overridden.
// Each request goes once to the service inside the service envelope; answers
// are handed to the one observer set with setWatcher, field by field (bytes
// widened to u32), and dropped while none is set. The fields have no meaning
// to the module. Every call and callback is on the host thread.

#include <cstdint>
#include <string>
#include <vector>

#include "chatcore/vip_expression.h"

namespace protocol {

struct Svc150StringPair {
  uint32_t n1 = 0;
  uint32_t n2 = 0;
  uint32_t n3 = 0;
  uint32_t n4 = 0;
  std::string s1;
  std::string s2;
  bool operator==(const Svc150StringPair&) const = default;
};

struct Svc150Item {
  uint32_t n = 0;
  uint64_t id = 0;
  Svc150StringPair pair;
  bool operator==(const Svc150Item&) const = default;
};

struct Svc150ItemEx {
  uint32_t n = 0;
  uint64_t id = 0;
  uint64_t id2 = 0;
  Svc150StringPair pair;
  bool operator==(const Svc150ItemEx&) const = default;
};

struct Svc169Entry {
  uint32_t a = 0;
  uint16_t b = 0;
  uint32_t c = 0;
  bool operator==(const Svc169Entry&) const = default;
};

class IService150Watcher {
 public:
  virtual void onRes2(uint32_t /*a*/, uint32_t /*b*/, uint32_t /*c*/, const std::string& /*d*/,
                      const std::string& /*e*/, const std::vector<VipExpItem>& /*f*/,
                      const std::vector<VipExpItem>& /*g*/, const std::vector<std::string>& /*h*/,
                      const std::string& /*i*/, uint32_t /*j*/) {}
  virtual void onRes4(uint32_t /*d*/, uint32_t /*b*/, uint32_t /*c*/, uint32_t /*e*/) {}
  virtual void onRes6(uint32_t /*a*/, uint32_t /*b*/, uint32_t /*c*/, uint32_t /*d*/, uint32_t /*e*/,
                      uint32_t /*f*/, uint32_t /*g1*/, uint32_t /*g2*/, uint32_t /*g3*/, uint32_t /*g4*/,
                      uint32_t /*g5*/, const std::string& /*h*/, const std::string& /*i*/) {}
  virtual void onRes8(uint32_t /*a*/, uint32_t /*c*/, uint32_t /*b*/) {}
  virtual void onRes10(uint32_t /*a*/, uint32_t /*b*/, uint32_t /*d*/) {}
  virtual void onRes12(uint32_t /*a*/, uint32_t /*c*/, uint32_t /*d*/, uint32_t /*b*/) {}
  virtual void onRes14(uint32_t /*a*/, uint32_t /*c*/, uint32_t /*e*/, uint32_t /*b*/, uint32_t /*d*/,
                       std::string /*f*/) {}
  virtual void onRes16(uint32_t /*a*/, uint32_t /*b*/, uint32_t /*c*/, uint32_t /*d*/) {}
  virtual void onRes18(uint32_t /*a*/, uint32_t /*b*/, uint32_t /*c*/, uint64_t /*d*/, uint32_t /*e*/) {}
  virtual void onRes19(uint32_t /*flag*/, uint32_t /*value*/, uint64_t /*id*/, const Svc150StringPair& /*pair*/) {}
  virtual void onRes21(uint32_t /*flag*/, uint32_t /*value*/, uint64_t /*id*/, uint64_t /*id2*/,
                       const Svc150StringPair& /*pair*/) {}
  virtual void onRes24(uint32_t /*c*/, uint32_t /*b*/, uint32_t /*d*/) {}
  virtual void onRes26(uint32_t /*c*/, uint32_t /*b*/, const std::vector<Svc150Item>& /*d*/,
                       const std::vector<Svc150ItemEx>& /*e*/) {}

 protected:
  ~IService150Watcher() = default;
};

class IService150ProxyHost {
 public:
  virtual ~IService150ProxyHost() = default;
  // 1.
  virtual uint32_t getVersion() = 0;
  // Each request returns 0.
  virtual int Req1(uint32_t uid, uint32_t a, uint8_t b, const std::string& s) = 0;
  virtual int Req3(uint32_t uid, uint32_t a) = 0;
  virtual int Req5(uint32_t uid, uint8_t a, bool b, uint32_t c, uint32_t d, uint32_t e) = 0;
  virtual int Req7(uint32_t uid, uint8_t a, uint32_t b, uint32_t c, uint32_t d) = 0;
  virtual int Req9(uint32_t uid, const std::vector<uint32_t>& l1, const std::vector<uint32_t>& l2) = 0;
  virtual int Req11(uint32_t uid, uint8_t a, const std::string& s) = 0;
  virtual int Req13(uint32_t uid, uint8_t a, uint32_t b) = 0;
  virtual int Req15(uint32_t uid, uint32_t a) = 0;
  virtual int Req17(uint32_t uid, uint32_t a, uint64_t b, uint8_t c) = 0;
  virtual int Req20(uint32_t uid, uint32_t a, uint64_t b, uint32_t c) = 0;
  virtual int Req22(uint32_t uid, uint32_t a, uint64_t b, uint64_t c, uint32_t d) = 0;
  virtual int Req23(uint32_t uid) = 0;
  virtual int Req25(uint32_t uid) = 0;
  // The one observer (null: none); the host keeps it alive while set.
  virtual void setWatcher(IService150Watcher* watcher) = 0;
};

class IService169Watcher {
 public:
  virtual void onRes9(uint32_t /*a*/, uint32_t /*b*/, const std::string& /*c*/, const std::string& /*d*/,
                      uint32_t /*e*/) {}
  virtual void onRes11(uint32_t /*d*/, uint32_t /*b*/, const std::string& /*c*/, uint32_t /*e*/) {}
  virtual void onRes7(uint32_t /*a*/, uint32_t /*b*/, uint32_t /*c*/, const std::vector<uint32_t>& /*d*/,
                      const std::vector<Svc169Entry>& /*e*/) {}

 protected:
  ~IService169Watcher() = default;
};

class IService169ProxyHost {
 public:
  virtual ~IService169ProxyHost() = default;
  // 1.
  virtual uint32_t getVersion() = 0;
  virtual int Req8(uint32_t uid, const std::string& s) = 0;
  virtual int Req10(uint32_t uid, const std::string& s) = 0;
  virtual int Req5(uint32_t uid, uint16_t v, const std::string& s) = 0;
  // -1 and nothing sent for an empty list or n outside 1..5.
  virtual int Req6(uint32_t uid, const std::vector<uint32_t>& l, int n) = 0;
  virtual void setWatcher(IService169Watcher* watcher) = 0;
};

}  // namespace protocol
