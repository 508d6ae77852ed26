#pragma once
// Containers on the wire: a uint32 element count, then the elements in the
// container's order (a sequence by index, a set or map by ascending key).
// Elements are integers, strings (varstr), Marshallable records, pairs and
// nested containers.
//
// Reading checks the count against the bytes left before anything is
// allocated, so a hostile count can neither allocate without bound nor spin
// over elements that take no bytes. A repeated set or map key keeps its first
// value; the repeated entry is read and dropped.

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/packet.h"

namespace sox {

template <class A, class B>
Pack& operator<<(Pack& pk, const std::pair<A, B>& p) {
  return pk << p.first << p.second;
}
template <class A, class B>
const Unpack& operator>>(const Unpack& up, std::pair<A, B>& p) {
  return up >> p.first >> p.second;
}

namespace container_detail {

inline constexpr size_t kMaxReserveBytes = 1u << 20;

// Elements whose wire form is their memory image: read and written in bulk.
template <class T>
concept WireInteger = std::same_as<T, uint8_t> || std::same_as<T, uint16_t> || std::same_as<T, uint32_t> ||
                      std::same_as<T, uint64_t>;

// The text the integer's own reader raises when it runs short.
template <class T>
constexpr const char* ShortIntegerText() {
  if constexpr (sizeof(T) == 1) {
    return "pop_uint8: not enough data";
  } else if constexpr (sizeof(T) == 2) {
    return "pop_uint16: not enough data";
  } else if constexpr (sizeof(T) == 4) {
    return "pop_uint32: not enough data";
  } else {
    return "pop_uint64: not enough data";
  }
}

template <class C>
concept Sequence = requires(C c, typename C::value_type v) { c.push_back(std::move(v)); };

// A fresh element to read into: map entries need a key that is not const.
template <class C>
struct FreshElement {
  using type = typename C::value_type;
};
template <class C>
  requires requires { typename C::mapped_type; }
struct FreshElement<C> {
  using type = std::pair<typename C::key_type, typename C::mapped_type>;
};

}  // namespace container_detail

template <class C>
void marshal_container(Pack& pk, const C& c) {
  using T = typename C::value_type;
  pk.push_uint32(static_cast<uint32_t>(c.size()));
  if constexpr (container_detail::WireInteger<T> && std::same_as<C, std::vector<T>>) {
    pk.push(c.data(), c.size() * sizeof(T));
  } else {
    for (const auto& e : c) pk << e;
  }
}

template <class C>
void unmarshal_container(const Unpack& up, C& c) {
  using T = typename container_detail::FreshElement<C>::type;
  const uint32_t count = up.pop_uint32();
  if constexpr (container_detail::WireInteger<T> && std::same_as<C, std::vector<T>>) {
    // The bytes are all there before the vector grows.
    if (count > up.size() / sizeof(T)) ThrowUnpackError(container_detail::ShortIntegerText<T>());
    const size_t old = c.size();
    c.resize(old + count);
    if (count != 0) std::memcpy(c.data() + old, up.pop_fetch_ptr(count * sizeof(T)), count * sizeof(T));
  } else if constexpr (container_detail::Sequence<C>) {
    // Every element that takes bytes takes at least one.
    if (count > up.size()) ThrowUnpackError("unmarshal_container: not enough data");
    // Room up front, bounded: a count of tiny wire elements must not reserve
    // big ones by the million.
    if constexpr (requires { c.reserve(size_t{}); }) {
      c.reserve(c.size() + std::min<size_t>(count, container_detail::kMaxReserveBytes / sizeof(typename C::value_type) + 1));
    }
    // Each element is read where it stays; one cut short is not kept.
    for (uint32_t i = 0; i < count; ++i) {
      auto& e = c.emplace_back();
      try {
        up >> e;
      } catch (...) {
        c.pop_back();
        throw;
      }
    }
  } else if constexpr (requires { typename C::mapped_type; }) {
    if (count > up.size()) ThrowUnpackError("unmarshal_container: not enough data");
    for (uint32_t i = 0; i < count; ++i) {
      typename C::key_type key{};
      up >> key;
      const size_t before = c.size();
      auto it = c.try_emplace(c.end(), std::move(key));
      if (c.size() != before) {
        // The value is read into its node; one cut short is not kept.
        try {
          up >> it->second;
        } catch (...) {
          c.erase(it);
          throw;
        }
      } else {
        // A repeated key: its value is read and dropped.
        typename C::mapped_type dropped{};
        up >> dropped;
      }
    }
  } else {
    if (count > up.size()) ThrowUnpackError("unmarshal_container: not enough data");
    for (uint32_t i = 0; i < count; ++i) {
      T e{};
      up >> e;
      c.emplace_hint(c.end(), std::move(e));
    }
  }
}

template <class T, class A>
Pack& operator<<(Pack& pk, const std::vector<T, A>& c) {
  marshal_container(pk, c);
  return pk;
}
template <class T, class A>
const Unpack& operator>>(const Unpack& up, std::vector<T, A>& c) {
  unmarshal_container(up, c);
  return up;
}
template <class T, class Cmp, class A>
Pack& operator<<(Pack& pk, const std::set<T, Cmp, A>& c) {
  marshal_container(pk, c);
  return pk;
}
template <class T, class Cmp, class A>
const Unpack& operator>>(const Unpack& up, std::set<T, Cmp, A>& c) {
  unmarshal_container(up, c);
  return up;
}
template <class K, class V, class Cmp, class A>
Pack& operator<<(Pack& pk, const std::map<K, V, Cmp, A>& c) {
  marshal_container(pk, c);
  return pk;
}
template <class K, class V, class Cmp, class A>
const Unpack& operator>>(const Unpack& up, std::map<K, V, Cmp, A>& c) {
  unmarshal_container(up, c);
  return up;
}

}  // namespace sox
