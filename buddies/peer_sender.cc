/*
 * Checks the sender of a peer message against the user that message concerns; a failed check logs
 * one line through Drop and yields false.
 */
#include "buddies/peer_sender.h"

#include "engine/module_log.h"

namespace protocol::im {
namespace {

bool Drop(uint32_t uri, uint32_t from) {
  ModuleLog::Write(3, "[AppPeer] uri:%u from:%u not accepted from this sender, dropped", uri, from);
  return false;
}

}  // namespace

bool PeerSpeaksForItself(uint32_t uri, uint32_t from, uint32_t subject) {
  // Drop always returns false, so the result is the check itself, with logging only on failure.
  return from == subject ? true : Drop(uri, from);
}

bool PeerIsServerOrSelf(uint32_t uri, uint32_t from, uint32_t ownUid) {
  return from == 0 || from == ownUid ? true : Drop(uri, from);
}

}  // namespace protocol::im
