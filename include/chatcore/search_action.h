/*
 * Declares the records that store-service search answers carry, the observer class that receives
 * them and the host class that starts the searches. A host registers a CSearchActionWatcher
 * through addWatcher and then calls a Do method. Results arrive through the watcher's callbacks,
 * passed by non-const reference. Message lists carry StoreMsgItem vectors, group look-ups carry
 * StoreGroupRecord or StoreGroupRecord2, and the topic search carries Uint32Triple records.
 */
#pragma once
// Host interface of the store-service searches (the module object's
// getSearchAction): topic search, lists and counts, group chat history lists
// and pages, and group look-ups by id or name, after which the member counts
// of the groups found follow. Requests are sent at once; the answers' fields
// reach the observers unchanged.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "chatcore/gchat_msg_cache.h"

namespace protocol {

// One stored message. The defaulted operator== compares every member in order, so it exists only
// if MsgTextRecord is equality-comparable.
struct StoreMsgItem {
  uint32_t senderId = 0;
  uint32_t sendTime = 0;
  uint64_t ts = 0;
  MsgTextRecord body;
  bool operator==(const StoreMsgItem&) const = default;
};

struct StoreGroupRecord {
  uint32_t gid = 0;
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  std::string text;  // UTF-8, as the server sends it
  bool operator==(const StoreGroupRecord&) const = default;
};

// Holds the same leading fields as StoreGroupRecord plus value4 and value5. Only onGetGrpByName2
// delivers it.
struct StoreGroupRecord2 {
  uint32_t gid = 0;
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  std::string text;
  uint32_t value4 = 0;
  uint16_t value5 = 0;
  bool operator==(const StoreGroupRecord2&) const = default;
};

struct Uint32Triple {
  uint32_t first = 0;
  uint32_t second = 0;
  uint32_t third = 0;
  bool operator==(const Uint32Triple&) const = default;
};

// Unlike the record types, it has no operator==. lists maps each key to a vector of values, and
// the whole query reaches DoGTopicSearch by const reference.
struct GTopicSearchQuery {
  std::map<uint32_t, std::vector<uint32_t>> lists;
  uint32_t p1 = 0;
  std::string text;  // UTF-8
  uint32_t p2 = 0, p3 = 0, p4 = 0, p5 = 0, p6 = 0, p7 = 0;
};

class CSearchActionWatcher {
 public:
  // Has an empty default body, so a watcher need not override it. Every other callback is pure
  // virtual.
  virtual void onSearchReserved0() {}
  virtual void onGTopicSearch(uint32_t& a1, std::vector<Uint32Triple>& records) = 0;
  virtual void onGTopicMsgList(uint32_t& a1, uint32_t& a5, uint32_t& a4, uint32_t& a3, uint64_t& a2,
                               std::vector<StoreMsgItem>& items) = 0;
  virtual void onGChatMsgList(uint32_t& a1, uint32_t& a4, uint32_t& a3, uint64_t& a2,
                              std::vector<StoreMsgItem>& items) = 0;
  virtual void onGChatMsgGet(uint32_t& a1, uint32_t& page, uint32_t& gid, uint32_t& fid,
                             std::vector<StoreMsgItem>& items) = 0;
  virtual void onGTopicList(uint32_t& a1, uint32_t& a2, std::vector<uint32_t>& ids) = 0;
  virtual void onGTopicMsgCount(uint32_t& a1, uint32_t& a2, uint32_t& a3, uint64_t& a4, uint64_t& a5) = 0;
  virtual void onGetGrpById(uint32_t& result, StoreGroupRecord& record) = 0;
  virtual void onGetGrpByName(uint32_t& result, std::vector<StoreGroupRecord>& records) = 0;
  virtual void onGetGrpById2(uint32_t& result, StoreGroupRecord& record) = 0;
  virtual void onGetGrpByName2(uint32_t& result, uint32_t& a1, uint32_t& context,
                               std::vector<StoreGroupRecord2>& records) = 0;
  virtual void onGMemberSum(uint32_t& value, std::map<uint32_t, uint32_t>& counts) = 0;

 protected:
  // Protected and non-virtual, so nobody can destroy a watcher through this interface; the
  // implementing host keeps ownership of it.
  ~CSearchActionWatcher() = default;
};

class ISearchActionHost {
 public:
  virtual void addWatcher(CSearchActionWatcher* watcher) = 0;
  virtual void removeWatcher(CSearchActionWatcher* watcher) = 0;
  virtual void DoGTopicSearch(const GTopicSearchQuery& query) = 0;
  virtual void DoGTopicMsgList(uint32_t p1, uint32_t p2, uint32_t gid, uint64_t p3, uint64_t p4, uint32_t p5) = 0;
  virtual void DoGChatMsgList(uint32_t p1, uint32_t gid, uint64_t p2, uint64_t p3, uint32_t p4) = 0;
  virtual void DoGChatMsgGet(uint32_t fid, uint32_t gid, uint32_t page, uint32_t p1, uint32_t p2) = 0;
  virtual void DoGTopicList(uint32_t p1, uint32_t gid, uint32_t p2, uint32_t p3, uint32_t p4) = 0;
  virtual void DoGTopicMsgCount(uint32_t p1, uint32_t p2, uint32_t gid, uint64_t p3, uint64_t p4, uint32_t p5,
                                uint32_t p6) = 0;
  virtual void DoGetGrpById(uint32_t id) = 0;
  virtual void DoGetGrpByName(const std::string& name, uint32_t p1, uint32_t p2) = 0;
  virtual void DoGetGrpById2(uint32_t id) = 0;
  virtual void DoGetGrpByName2(const std::string& name, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4) = 0;

 protected:
  // Protected and non-virtual, so a host can't delete the service through an ISearchActionHost
  // pointer.
  ~ISearchActionHost() = default;
};

}  // namespace protocol
