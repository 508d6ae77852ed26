#include "module/service_assembly.h"

#include "module/assembly_observer.h"
#include "module/service_table.h"

namespace protocol {
namespace {

using assembly::ServiceSteps;
using Step = AssemblyObserver::Step;

}  // namespace

ServiceAssembly::ServiceAssembly(ModuleServices& services, ModuleMsgSinkImp& sink)
    : s_(services), sink_(sink) {}

void ServiceAssembly::createEngineObjects() {
  for (const ServiceSteps* each : assembly::Orders().engine) {
    each->create(s_, sink_);
    AssemblyObserver::Note(Step::Create, each->name);
  }
}

// Each core object is built with what exists before it; then each is wired
// to the rest and the tables are registered; then the late services are
// built, wired and registered one by one.
void ServiceAssembly::run() {
  const assembly::FixedOrders& orders = assembly::Orders();
  for (const ServiceSteps* each : orders.build) {
    each->create(s_, sink_);
    AssemblyObserver::Note(Step::Create, each->name);
  }
  for (const ServiceSteps* each : orders.build) {
    if (each->wire) each->wire(s_, sink_);
  }
  for (const ServiceSteps* each : orders.enroll) each->enroll(s_, each->name);
  for (const ServiceSteps* each : orders.late) {
    each->create(s_, sink_);
    AssemblyObserver::Note(Step::Create, each->name);
    if (each->wire) each->wire(s_, sink_);
    if (each->enroll) each->enroll(s_, each->name);
  }
}

void ServiceAssembly::setMyUid(uint32_t uid) {
  for (const ServiceSteps* each : assembly::Orders().setUid) {
    if (!each->owned.exists(s_)) continue;
    each->setUid(s_, uid);
    if (each->reportsUidAndReset) AssemblyObserver::Note(Step::SetMyUid, each->name);
  }
}

void ServiceAssembly::resetAll() {
  for (const ServiceSteps* each : assembly::Orders().reset) {
    if (!each->owned.exists(s_)) continue;
    each->reset(s_);
    if (each->reportsUidAndReset) AssemblyObserver::Note(Step::ResetAll, each->name);
  }
}

// A process-wide pointer is cleared with the object it points to.
void ServiceAssembly::deleteAll() {
  for (const ServiceSteps* each : assembly::Orders().destroy) {
    if (!each->owned.exists(s_)) continue;
    each->owned.destroy(s_);
    AssemblyObserver::Note(Step::Delete, each->name);
  }
}

}  // namespace protocol
