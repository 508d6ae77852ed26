#pragma once
// Bodies of the user search and add-buddy requests and answers (service 29).
// Little-endian, fields in wire order; strings are varstr (UTF-8).

#include <cstdint>
#include <string>

#include "buddies/verify_image.h"
#include "engine/packet.h"
#include "engine/shared_packets.h"

namespace protocol::im {

// {u32 uid, u32 folder id, u32 number, string answer}
struct PCS_ReqAddBuddyQuestion : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t uid = 0;
  uint32_t folderId = 0;
  uint32_t number = 0;
  std::string answer;
};

// {u32 uid, string key, string value}: a verification's key and what the
// user read from its image.
struct PCS_KeyValueRequest : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t uid = 0;
  std::string key;
  std::string value;
};

// {u32 uid, u32 folder id, string message, string key, string value}
struct PCS_ReqAddBuddyVerify : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t uid = 0;
  uint32_t folderId = 0;
  std::string message;
  std::string key;
  std::string value;
};

// {u32 uid, u32 result, u8 flag, PropertyMap}
struct PCS_SearchBuddyRes : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t uid = 0;
  uint32_t result = 0;
  uint8_t flag = 0;
  PropertyMap props;
};

// {u32 resCode, u32 uid, u32 celue, u32 value, string question, u8 flag}
struct PCS_GetBuddyCeLueRes : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t resCode = 200;
  uint32_t uid = 0;
  uint32_t celue = 0;
  uint32_t value = 0;
  std::string question;
  uint8_t flag = 0;
};

// {u32 uid, VerifyImageBase}
struct PCS_VerifyImageRes : VerifyImageBase {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t uid = 0;
};

// {u32 uid, u8 flag, VerifyImageBase, PropertyMap}
struct PCS_SearchBuddyRes2 : VerifyImageBase {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t uid = 0;
  uint8_t flag = 0;
  PropertyMap props;
};

// {u32 uid, u32 celue, u32 requestId, string question, VerifyImageBase}
struct PCS_GetBuddyCeLueVerifyTransRes : VerifyImageBase {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t uid = 0;
  uint32_t celue = 0;
  uint32_t requestId = 0;
  std::string question;
};

// {u32 uid, u32 folder id, string text, VerifyImageBase}
struct PCS_ReqAddBuddyVerifyRes : VerifyImageBase {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t uid = 0;
  uint32_t folderId = 0;
  std::string text;
};

// {u32 resCode, u32 uid, string text1, string text2}
struct PCS_AnswerBuddyQuestionRes : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t resCode = 200;
  uint32_t uid = 0;
  std::string text1;
  std::string text2;
};

// {u32 resCode, u32 uid, u32 value, string text1, string text2}
struct PCS_TestAnswerBuddyQuestionRes : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t resCode = 200;
  uint32_t uid = 0;
  uint32_t value = 0;
  std::string text1;
  std::string text2;
};

}  // namespace protocol::im
