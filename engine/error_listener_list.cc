#include "engine/error_listener_list.h"

#include <algorithm>

namespace protocol {

void ErrorListenerList::add(IErrorListener* listener) {
  // The whole table is searched, not only the slots before the first hole:
  // a listener stored twice would hear every error twice.
  if (!listener || std::find(slots_.begin(), slots_.end(), listener) != slots_.end()) return;
  auto hole = std::find(slots_.begin(), slots_.end(), nullptr);
  if (hole != slots_.end()) *hole = listener;
}

void ErrorListenerList::remove(IErrorListener* listener) {
  if (!listener) return;
  std::replace(slots_.begin(), slots_.end(), listener, static_cast<IErrorListener*>(nullptr));
}

void ErrorListenerList::notify(uint32_t kind, uint32_t code) {
  for (int i = 0; i < kSlots; ++i) {
    if (IErrorListener* listener = at(i)) listener->onError(kind, code);
  }
}

}  // namespace protocol
