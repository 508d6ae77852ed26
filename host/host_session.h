#pragma once
// The example host's side of the module: it holds the module object, turns
// command lines into calls and host messages, and prints one line per event.
//
// Output lines: an event word, then key=value fields separated by spaces.
//   loaded id=<module id>              the module object was created and started
//   module id=<module id>              answer to `id`
//   setuid uid=<n>                     host message 0 sent with flag 1
//   reset                              host message 0 sent with flag 0
//   punch                              the punch instance was asked for
//   posted module=<m> channel=<c> type=<t> [fields]   a message the module posted
//   released                           the module object was destroyed
//   help <command>: <text>             answer to `help`, one line per command
//   error <text>                       a command that could not run

#include <cstdint>
#include <functional>
#include <string>

#include "chatcore/im_module.h"
#include "chatcore/module_msg.h"
#include "host/module_library.h"

namespace chatcore_host {

class HostSession final : public protocol::ProtocolMgr {
 public:
  using Output = std::function<void(const std::string& line)>;

  HostSession(ModuleLibrary& library, Output output);
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // Gets the module object; false, with an error line, when there is none.
  bool start();
  // Runs one command line. Empty lines and lines starting with '#' are skipped.
  void command(const std::string& line);
  // True once the module was released (`quit`).
  bool done() const { return module_ == nullptr; }

  void onModuleMsg(uint32_t moduleType, uint32_t channel, protocol::ModuleMsg* msg) override;
  protocol::IProxySettingsProvider* proxySettings() override { return nullptr; }

 private:
  void help();
  void moduleId();
  void setUid(const std::string& arg);
  void reset();
  void punch();
  void quit();
  void sendOwnUid(uint32_t uid, uint8_t flag);

  ModuleLibrary& library_;
  Output out_;
  protocol::ImModule* module_ = nullptr;
  protocol::ModuleMsgSink* sink_ = nullptr;
};

// The text of a posted message after its type: the fields a host reads.
std::string DescribeMessage(const protocol::ModuleMsg& msg);

}  // namespace chatcore_host
