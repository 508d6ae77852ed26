/*
 * Holds up to ten error listeners in fixed slots and passes each error to them in slot order. The
 * module's list also remembers, for each error kind, the path and reason of its latest report, so
 * that lastError can return them later.
 */
#include "engine/error_listener_list.h"

#include <algorithm>
#include <cstring>

namespace protocol {

void ErrorListenerList::add(IErrorListener* listener) {
  // The whole table is searched, not only the slots before the first hole:
  // a listener stored twice would hear every error twice.
  if (!listener || std::find(slots_.begin(), slots_.end(), listener) != slots_.end()) return;
  auto hole = std::find(slots_.begin(), slots_.end(), nullptr);
  // When all ten slots are taken, the listener is not added and nothing signals it.
  if (hole != slots_.end()) *hole = listener;
}

void ErrorListenerList::remove(IErrorListener* listener) {
  if (!listener) return;
  // Every slot holding the listener is cleared, leaving holes that the next add fills first.
  std::replace(slots_.begin(), slots_.end(), listener, static_cast<IErrorListener*>(nullptr));
}

void ErrorListenerList::notify(uint32_t kind, uint32_t code) {
  for (int i = 0; i < kSlots; ++i) {
    if (IErrorListener* listener = at(i)) listener->onError(kind, code);
  }
}

bool ModuleErrorListenerList::lastError(uint32_t kind, std::string& path, std::string& reason) {
  auto it = told_.find(kind);
  if (it == told_.end()) return false;
  path = it->second.path;
  reason = it->second.reason;
  return true;
}

void ModuleErrorListenerList::report(uint32_t kind, int error, const std::string& path) {
  report(kind, error, path, std::strerror(error));
}

void ModuleErrorListenerList::report(uint32_t kind, int error, const std::string& path, const std::string& reason) {
  // The record is stored before the listeners run, so a listener that calls lastError from onError
  // already sees this report; an earlier report of the same kind is replaced.
  told_[kind] = {path, reason};
  listeners_.notify(kind, static_cast<uint32_t>(error));
}

}  // namespace protocol
