#pragma once
// The observer table at the head of every host-facing service, and the loops
// that call one observer operation on every attached observer.
//
// The loops read each slot when they reach it and take no copy: an observer
// detached by an earlier one during a notification is not called if its slot
// comes later; one attached during a notification is called only if it lands
// in a later slot. Host thread only; nothing allocates.

#include <array>
#include <cstddef>

namespace protocol {

inline constexpr int kWatcherSlots = 200;

template <class W>
class WatcherList {
 public:
  WatcherList() = default;
  WatcherList(const WatcherList&) = delete;
  WatcherList& operator=(const WatcherList&) = delete;

  // Into the lowest empty slot, unless present already; a full table and a
  // null observer are silently ignored.
  void addWatcher(W* watcher) {
    if (!watcher || hasWatcher(watcher)) return;
    for (size_t i = 0; i < slots_.size(); ++i) {
      if (!slots_[i]) {
        slots_[i] = watcher;
        if (i >= used_) used_ = i + 1;
        return;
      }
    }
  }
  // Empties every slot holding it; the others keep their positions.
  void removeWatcher(W* watcher) {
    if (!watcher) return;
    for (W*& slot : slots_) {
      if (slot == watcher) slot = nullptr;
    }
    while (used_ > 0 && !slots_[used_ - 1]) --used_;
  }
  bool hasWatcher(const W* watcher) const {
    for (W* slot : slots_) {
      if (slot == watcher) return true;
    }
    return false;
  }
  W* at(int slot) const { return slots_[static_cast<size_t>(slot)]; }
  // One past the highest slot in use: the loops stop there, as every slot
  // after it is empty. A few observers in a table of 200 is the usual case.
  int used() const { return static_cast<int>(used_); }

 private:
  std::array<W*, kWatcherSlots> slots_{};
  size_t used_ = 0;
};

namespace watcher_detail {

template <class W, class Op, class... A>
void Forward(const WatcherList<W>& list, Op op, A&... args) {
  // used() is read again after every call: an observer attached meanwhile may
  // land past the old end.
  for (int i = 0; i < list.used(); ++i) {
    if (W* w = list.at(i)) (w->*op)(args...);
  }
}

template <class W, class Op, class... A>
void Backward(const WatcherList<W>& list, Op op, A&... args) {
  for (int i = list.used() - 1; i >= 0; --i) {
    if (W* w = list.at(i)) (w->*op)(args...);
  }
}

}  // namespace watcher_detail

// The plain forms take their arguments by value and pass those copies on.
template <class W, class Op>
void forEachWatcher0(const WatcherList<W>& list, Op op) {
  watcher_detail::Forward(list, op);
}
template <class W, class Op, class A1>
void forEachWatcher1(const WatcherList<W>& list, Op op, A1 a1) {
  watcher_detail::Forward(list, op, a1);
}
template <class W, class Op, class A1, class A2>
void forEachWatcher2(const WatcherList<W>& list, Op op, A1 a1, A2 a2) {
  watcher_detail::Forward(list, op, a1, a2);
}
template <class W, class Op, class A1, class A2, class A3>
void forEachWatcher3(const WatcherList<W>& list, Op op, A1 a1, A2 a2, A3 a3) {
  watcher_detail::Forward(list, op, a1, a2, a3);
}
template <class W, class Op, class A1, class A2, class A3, class A4>
void forEachWatcher4(const WatcherList<W>& list, Op op, A1 a1, A2 a2, A3 a3, A4 a4) {
  watcher_detail::Forward(list, op, a1, a2, a3, a4);
}
template <class W, class Op, class A1, class A2, class A3, class A4, class A5>
void forEachWatcher5(const WatcherList<W>& list, Op op, A1 a1, A2 a2, A3 a3, A4 a4, A5 a5) {
  watcher_detail::Forward(list, op, a1, a2, a3, a4, a5);
}
template <class W, class Op, class A1, class A2, class A3, class A4, class A5, class A6>
void forEachWatcher6(const WatcherList<W>& list, Op op, A1 a1, A2 a2, A3 a3, A4 a4, A5 a5, A6 a6) {
  watcher_detail::Forward(list, op, a1, a2, a3, a4, a5, a6);
}
template <class W, class Op, class A1, class A2, class A3, class A4, class A5, class A6, class A7>
void forEachWatcher7(const WatcherList<W>& list, Op op, A1 a1, A2 a2, A3 a3, A4 a4, A5 a5, A6 a6, A7 a7) {
  watcher_detail::Forward(list, op, a1, a2, a3, a4, a5, a6, a7);
}

// The by-reference forms pass the caller's objects, so observers may fill them.
template <class W, class Op, class A1>
void forEachWatcherRef1(const WatcherList<W>& list, Op op, A1& a1) {
  watcher_detail::Forward(list, op, a1);
}
template <class W, class Op, class A1, class A2>
void forEachWatcherRef2(const WatcherList<W>& list, Op op, A1& a1, A2& a2) {
  watcher_detail::Forward(list, op, a1, a2);
}
template <class W, class Op, class A1, class A2, class A3>
void forEachWatcherRef3(const WatcherList<W>& list, Op op, A1& a1, A2& a2, A3& a3) {
  watcher_detail::Forward(list, op, a1, a2, a3);
}

// Slots 199 down to 0.
template <class W, class Op, class A1, class A2>
void forEachWatcherReverse2(const WatcherList<W>& list, Op op, A1 a1, A2 a2) {
  watcher_detail::Backward(list, op, a1, a2);
}

}  // namespace protocol
