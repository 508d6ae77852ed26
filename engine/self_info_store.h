#pragma once
// The own-account store: the profile (host message 2) and network settings
// (host message 3) that the host sends. The own-profile broadcaster observes
// it; the load-balancer login reads the network carrier.

#include <cstdint>
#include <string>

#include "chatcore/module_msg.h"

namespace protocol {

class SelfInfoStore {
 public:
  SelfInfoStore();

  // Keeps the profile; the caller then tells the observers.
  void storeProfile(const ProfileMsg& msg) { profile_ = msg; }
  // Keeps the network settings; nobody is told.
  void storeNetwork(const NetworkMsg& msg) { network_ = msg; }

  std::string getAccountText() const { return profile_.text0; }
  std::string getProfileText1() const { return profile_.text1; }
  std::string getProfileText2() const { return profile_.text2; }
  std::string getProfileText3() const { return profile_.text3; }
  uint32_t getProfileValue() const { return profile_.value; }
  uint32_t getProfileInt1() const { return profile_.int1; }
  uint32_t getProfileInt2() const { return profile_.int2; }
  uint32_t getProfileInt3() const { return profile_.int3; }
  uint32_t getProfileInt4() const { return profile_.int4; }
  uint32_t getProfileInt5() const { return profile_.int5; }
  uint32_t getProfileInt6() const { return profile_.int6; }
  uint64_t getProfileStamp() const { return profile_.stamp; }
  uint32_t getNetworkCarrier() const { return network_.carrier; }

 private:
  ProfileMsg profile_;
  NetworkMsg network_;
};

}  // namespace protocol
