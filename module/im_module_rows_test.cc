// The assembled module's handler tables, counted by handler kind, and the
// host messages that must be ignored before init.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "chatcore/module_msg.h"
#include "tests/support/assembly_recorder.h"
#include "module/im_module_imp.h"
#include "tests/support/null_host.h"

namespace {

using protocol::AssemblyRecorder;
using protocol::HandlerKind;

// Turns the recorder's rows into one line per table, "table: kind=count ...", with each kind
// printed as an integer; it serves only as the failure message for the kind comparison.
std::string Breakdown(const AssemblyRecorder& recorder) {
  std::ostringstream out;
  for (const auto& [table, kinds] : recorder.rowsByTable()) {
    out << table << ":";
    for (const auto& [kind, count] : kinds) out << " " << static_cast<int>(kind) << "=" << count;
    out << "\n";
  }
  return out.str();
}

TEST(ModuleHandlerRows, TheRegisteredTablesHoldEveryRowOfTheModuleByKind) {
  AssemblyRecorder recorder;
  testhost::NullHost host;
  protocol::ImModuleImp module;
  module.setProtocolMgr(&host);
  module.init();

  // The six kinds sum to the total checked below: 253+41+11+1+4+61 = 371.
  const std::map<HandlerKind, size_t> expected = {
      {protocol::fpt_fun_vc, 253},   {protocol::fpt_fun_vcr, 41},  {protocol::fpt_fun_vcc, 11},
      {protocol::fpt_fun_vccr, 1},   {protocol::fpt_fun_vuc, 4},   {protocol::fpt_fun_vucr, 61},
  };
  // Summed separately, so a change in the total shows even if the per-kind map check is read
  // alone.
  size_t total = 0;
  for (const auto& [kind, count] : recorder.rowsByKind()) total += count;
  EXPECT_EQ(recorder.rowsByKind(), expected) << Breakdown(recorder);
  EXPECT_EQ(total, 371u);
  // Init records 57 names at the Register step.
  EXPECT_EQ(recorder.names(AssemblyRecorder::Step::Register).size(), 57u);
}

// The module gets no host and no init, then receives four messages; it must handle them and still
// report not initialised.
TEST(ModuleHandlerRows, HostMessagesBeforeInitReachNothing) {
  protocol::ImModuleImp module;
  protocol::OwnUidMsg uid;
  uid.uid = 5;
  uid.flag = 1;
  protocol::ChannelAllocatedMsg allocated;
  protocol::PayloadMsg payload;
  payload.uri = 5014;
  protocol::LogoutMsg logout;
  // Holding base pointers lets one loop pass four different message types through handleMessage.
  for (const protocol::ModuleMsg* msg : std::initializer_list<const protocol::ModuleMsg*>{&uid, &allocated, &payload, &logout}) {
    module.handleMessage(msg);
  }
  EXPECT_FALSE(module.isInited());
}

}  // namespace
