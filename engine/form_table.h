#pragma once
// Handler tables: each service declares once which packet structure each URI
// carries and which of its member functions handles it, with the argument list
// named by the row's HandlerKind.
//
//   const protocol::FormTable<CImId>& CImId::GetFormTable() {
//     using T = protocol::FormTable<CImId>;
//     static const T table{
//         T::row<protocol::fpt_fun_vc, &CImId::OnGetBuddyImid>(41218),
//         T::row<protocol::fpt_fun_vucr, &CImId::OnImIdRes>(41474),
//     };
//     return table;
//   }
//   ...
//   dispatcher.addForms(CImId::GetFormTable(), imId);
//
// The packet type is taken from the handler's body parameter (a reference,
// or a pointer for the kinds that may pass null); name it as a third template
// argument when it differs (a handler taking a base class) or for kinds that
// pass no body. The handler's signature is checked against the kind at
// compile time. The table holds no target: registering copies the rows into
// the dispatcher together with the object they are called on.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "engine/incoming_packet.h"
#include "engine/packet_factory.h"

namespace protocol {

class LinkBase;

// The argument list a handler receives, by number. 7 and 17 never call.
enum HandlerKind : uint32_t {
  fpt_fun_v = 0,       // ()
  fpt_fun_vr = 1,      // (result code)
  fpt_fun_vc = 2,      // (body)                               body needed
  fpt_fun_vcr = 3,     // (body, result code)                  body needed
  fpt_fun_vcc = 4,     // (body, link)                         body needed
  fpt_fun_vccr = 5,    // (body or null, link, result code)
  fpt_fun_vccrp = 6,   // (body or null, link, result code, packet)
  fpt_vkc = 8,         // (key, body)                          body needed
  fpt_vkcr = 9,        // (key, body or null, result code)
  fpt_vk = 10,         // (key)
  fpt_fun_vuc = 11,    // (uid, body)                          body needed
  fpt_fun_vucr = 12,   // (uid, body, result code)             body needed
  fpt_fun_vu = 13,     // (uid)
  fpt_fun_vsc = 14,    // (sid, body)                          body needed
  fpt_fun_vlc = 15,    // (list, body or null)
  fpt_fun_vulc = 16,   // (uid, list, body or null)
  fpt_end = 18,
};

// What the dispatcher hands a row's handler; which parts reach the member
// function depends on the kind.
struct HandlerArgs {
  IncomingPacket& packet;
  LinkBase* link = nullptr;
  uint32_t id = 0;                         // uid or sid
  std::vector<uint32_t>* list = nullptr;   // kinds 15 and 16
};

// Calls the row's member function on `target` (which is of the table's class).
using HandlerThunk = void (*)(void* target, const HandlerArgs& args);

struct FormEntry {
  uint32_t uri = 0;
  const PacketFactory* factory = nullptr;
  HandlerKind kind = fpt_end;
  HandlerThunk handler = nullptr;
  void* target = nullptr;
};

namespace form_detail {

template <class F>
struct MemberFn;
template <class R, class C, class... A>
struct MemberFn<R (C::*)(A...)> {
  using Args = std::tuple<A...>;
};
template <class R, class C, class... A>
struct MemberFn<R (C::*)(A...) const> : MemberFn<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct MemberFn<R (C::*)(A...) noexcept> : MemberFn<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct MemberFn<R (C::*)(A...) const noexcept> : MemberFn<R (C::*)(A...)> {};

constexpr bool Calls(HandlerKind k) { return k <= fpt_fun_vulc && k != 7; }

constexpr size_t Arity(HandlerKind k) {
  switch (k) {
    case fpt_fun_v: return 0;
    case fpt_fun_vr: case fpt_fun_vc: case fpt_vk: case fpt_fun_vu: return 1;
    case fpt_fun_vccr: case fpt_vkcr: case fpt_fun_vucr: case fpt_fun_vulc: return 3;
    case fpt_fun_vccrp: return 4;
    default: return 2;
  }
}

// Position of the body among the handler's arguments, -1 when it takes none.
constexpr int BodyIndex(HandlerKind k) {
  switch (k) {
    case fpt_fun_vc: case fpt_fun_vcr: case fpt_fun_vcc: case fpt_fun_vccr: case fpt_fun_vccrp: return 0;
    case fpt_vkc: case fpt_vkcr: case fpt_fun_vuc: case fpt_fun_vucr: case fpt_fun_vsc: case fpt_fun_vlc: return 1;
    case fpt_fun_vulc: return 2;
    default: return -1;
  }
}

// Kinds called with or without a body: their handlers take a pointer.
constexpr bool BodyMayBeNull(HandlerKind k) {
  return k == fpt_fun_vccr || k == fpt_fun_vccrp || k == fpt_vkcr || k == fpt_fun_vlc || k == fpt_fun_vulc;
}

template <HandlerKind K, class Fn, int I = BodyIndex(K)>
struct BodyParam {
  using type = void;
};
template <HandlerKind K, class Fn, int I>
  requires(I >= 0 && I < static_cast<int>(std::tuple_size_v<typename MemberFn<Fn>::Args>))
struct BodyParam<K, Fn, I> {
  using type = std::tuple_element_t<I, typename MemberFn<Fn>::Args>;
};

template <HandlerKind K, class Fn>
using DeducedPacket =
    std::remove_cvref_t<std::remove_pointer_t<std::remove_reference_t<typename BodyParam<K, Fn>::type>>>;

// Passes the body as the handler's parameter asks: P&, const P&, P* or a base.
template <class P>
struct BodyArg {
  sox::Marshallable* body;
  operator P*() const { return static_cast<P*>(body); }
  operator P&() const { return *static_cast<P*>(body); }
};

struct PacketArg {
  IncomingPacket& packet;
  operator IncomingPacket*() const { return &packet; }
  operator IncomingPacket&() const { return packet; }
};

template <class C, auto H, class P, HandlerKind K>
void Thunk(void* target, const HandlerArgs& a) {
  C& self = *static_cast<C*>(target);
  const uint16_t res = a.packet.resCode();
  if constexpr (K == fpt_fun_v) {
    (self.*H)();
  } else if constexpr (K == fpt_fun_vr) {
    (self.*H)(res);
  } else if constexpr (K == fpt_vk) {
    (self.*H)(a.packet.key());
  } else if constexpr (K == fpt_fun_vu) {
    (self.*H)(a.id);
  } else {
    const BodyArg<P> body{a.packet.body()};
    if constexpr (K == fpt_fun_vc) {
      (self.*H)(body);
    } else if constexpr (K == fpt_fun_vcr) {
      (self.*H)(body, res);
    } else if constexpr (K == fpt_fun_vcc) {
      (self.*H)(body, a.link);
    } else if constexpr (K == fpt_fun_vccr) {
      (self.*H)(body, a.link, res);
    } else if constexpr (K == fpt_fun_vccrp) {
      (self.*H)(body, a.link, res, PacketArg{a.packet});
    } else if constexpr (K == fpt_vkc) {
      (self.*H)(a.packet.key(), body);
    } else if constexpr (K == fpt_vkcr) {
      (self.*H)(a.packet.key(), body, res);
    } else if constexpr (K == fpt_fun_vuc || K == fpt_fun_vsc) {
      (self.*H)(a.id, body);
    } else if constexpr (K == fpt_fun_vucr) {
      (self.*H)(a.id, body, res);
    } else if constexpr (K == fpt_fun_vlc) {
      (self.*H)(*a.list, body);
    } else {
      static_assert(K == fpt_fun_vulc);
      (self.*H)(a.id, *a.list, body);
    }
  }
}

}  // namespace form_detail

// The rows of one service class C. Rows are built with row<>() below.
template <class C>
class FormTable {
 public:
  class Row {
   public:
    const FormEntry& entry() const { return entry_; }

   private:
    friend class FormTable;
    explicit Row(FormEntry e) : entry_(e) {}
    FormEntry entry_;
  };

  FormTable(std::initializer_list<Row> rows) {
    rows_.reserve(rows.size());
    for (const Row& r : rows) rows_.push_back(r.entry());
  }

  template <HandlerKind K, auto H, class P = form_detail::DeducedPacket<K, decltype(H)>>
  static Row row(uint32_t uri) {
    using Args = typename form_detail::MemberFn<decltype(H)>::Args;
    static_assert(form_detail::Calls(K), "kinds 7, 17 and 18 have no handler");
    static_assert(std::tuple_size_v<Args> == form_detail::Arity(K),
                  "the handler's parameters do not match its HandlerKind");
    static_assert(std::is_void_v<P> || (std::is_base_of_v<sox::Marshallable, P> && !std::is_abstract_v<P>),
                  "the packet type must be a concrete sox::Marshallable; name it as the third argument");
    if constexpr (form_detail::BodyIndex(K) >= 0) {
      static_assert(!std::is_void_v<P>, "this HandlerKind passes a body");
      static_assert(!form_detail::BodyMayBeNull(K) ||
                        std::is_pointer_v<std::tuple_element_t<form_detail::BodyIndex(K), Args>>,
                    "this HandlerKind may pass a null body: take it by pointer");
    }
    return Row(FormEntry{uri, FactoryOf<P>(), K, &form_detail::Thunk<C, H, P, K>, nullptr});
  }

  std::span<const FormEntry> rows() const { return rows_; }

 private:
  std::vector<FormEntry> rows_;
};

}  // namespace protocol
