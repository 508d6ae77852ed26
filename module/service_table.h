#pragma once
// One entry per object the module assembles: how it is built, wired to the
// services it uses, registered, told the own uid, reset at logout and deleted;
// and the fixed orders ServiceAssembly walks the entries in.

#include <cstdint>
#include <span>

#include "engine/module_msg_sink_imp.h"
#include "module/module_services.h"

namespace protocol::assembly {

using Svc = ModuleServices;
using Sink = ModuleMsgSinkImp;

// Whether the object exists, and deleting it.
struct Ownership {
  bool (*exists)(const Svc&);
  void (*destroy)(Svc&);
};

struct ServiceSteps {
  // What the observer hears it called.
  const char* name;
  Ownership owned;
  // Registering its handler table under `name`.
  void (*enroll)(Svc&, const char* name) = nullptr;
  // Building it: only with objects built before it, and wired to those only.
  void (*create)(Svc&, Sink&) = nullptr;
  // Wiring it to the rest, once every object of the core exists.
  void (*wire)(Svc&, Sink&) = nullptr;
  void (*setUid)(Svc&, uint32_t uid) = nullptr;
  void (*reset)(Svc&) = nullptr;
  // Whether the observer hears that setMyUid and resetAll reached it.
  bool reportsUidAndReset = true;
};

using Order = std::span<const ServiceSteps* const>;

struct FixedOrders {
  Order engine;
  Order build;
  Order enroll;
  Order late;
  Order setUid;
  Order reset;
  Order destroy;
};

const FixedOrders& Orders();

}  // namespace protocol::assembly
