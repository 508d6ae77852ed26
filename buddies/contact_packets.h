/*
 * Plain wire structs, one per URI, each packed by the matching code in contact_packets.cc. Each
 * URI is its first number times 256 plus the service number: 155 × 256 + 150 = 39830.
 */
#pragma once
// Packets of the contact service (service 150).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/packet.h"

namespace protocol::im {

inline constexpr uint32_t kContactService = 150;

// One contact on the wire.
struct ContactItem : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t uid = 0;
  std::string name;
  uint32_t value = 0;
  uint8_t flag = 0;
};

// 39830 = (155, 150).
struct PCS_GetSlimContactList : sox::Marshallable {
  static constexpr uint32_t kUri = 39830;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  // The requester's own uid.
  uint32_t uid = 0;
  // One byte on the wire, so a request body is five bytes: u32 uid, then this byte.
  uint8_t property = 0;
};

// 40086 = (156, 150).
struct PCS_GetSlimContactListRes : sox::Marshallable {
  static constexpr uint32_t kUri = 40086;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t reserved = 0;
  // The list type this answer is for; CImContact replaces its whole list of that type with these
  // contacts.
  uint8_t type = 0;
  // Uid and name pairs in server order.
  std::vector<std::pair<uint32_t, std::string>> contacts;
};

// 40342 = (157, 150).
struct PCS_GetContactInfo : sox::Marshallable {
  static constexpr uint32_t kUri = 40342;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t uid = 0;
  // Only uids not already cached are put here.
  std::vector<uint32_t> uids;
};

// 40598 = (158, 150).
struct PCS_GetContactInfoRes : sox::Marshallable {
  static constexpr uint32_t kUri = 40598;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t reserved = 0;
  std::vector<ContactItem> contacts;
};

// 40854 = (159, 150) adds, 41366 = (161, 150) removes a contact; 41878 =
// (163, 150) tells the added user, from the user who added him.
struct PCS_ContactPair : sox::Marshallable {
  static constexpr uint32_t kAddUri = 40854;
  static constexpr uint32_t kDelUri = 41366;
  static constexpr uint32_t kFansAddedUri = 41878;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  // The sending user's own uid. In 41878 it is the user who added, and a forwarded notice whose
  // uid differs from its forwarding sender is dropped.
  uint32_t uid = 0;
  uint32_t peerId = 0;
};

// 41110 = (160, 150).
struct PCS_AddContactRes : sox::Marshallable {
  static constexpr uint32_t kUri = 41110;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  // The handler forwards the 41878 notice for 200 and not for 0; watchers hear both.
  uint32_t result = 0;
  ContactItem self;
  // The added user; its uid is the bid given to watchers and the forward's target.
  ContactItem added;
};

// 41622 = (162, 150).
struct PCS_DeleteContactRes : sox::Marshallable {
  static constexpr uint32_t kUri = 41622;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  // Uid of the removed contact, passed to watchers together with result.
  uint32_t bid = 0;
  uint32_t result = 0;
};

}  // namespace protocol::im
