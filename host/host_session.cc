#include "host/host_session.h"

#include <charconv>
#include <memory>
#include <sstream>

namespace chatcore_host {
namespace {

struct CommandHelp {
  const char* usage;
  const char* text;
};

constexpr CommandHelp kCommands[] = {
    {"help", "list the commands"},
    {"id", "print the module id"},
    {"setuid N", "tell the module the own user id (host message 0, flag 1)"},
    {"reset", "reset every service as at logout (host message 0, flag 0)"},
    {"punch", "load the hole-punching library and hand its instance to the services"},
    {"quit", "release the module and exit (end of input does the same)"},
};

std::string Field(const char* key, uint64_t value) { return std::string(" ") + key + "=" + std::to_string(value); }

}  // namespace

std::string DescribeMessage(const protocol::ModuleMsg& msg) {
  switch (msg.type) {
    case protocol::PayloadMsg::kType: {
      const auto& m = static_cast<const protocol::PayloadMsg&>(msg);
      return Field("uri", m.uri) + Field("bytes", m.payload.size());
    }
    case protocol::ImIdMsg::kType:
      return Field("imid", static_cast<const protocol::ImIdMsg&>(msg).imid);
    case protocol::ChannelQuestionMsg::kType: {
      const auto& m = static_cast<const protocol::ChannelQuestionMsg&>(msg);
      return Field("uri", m.uri) + Field("bytes", m.body.size());
    }
    case protocol::KickedMsg::kType:
      return Field("flag", static_cast<const protocol::KickedMsg&>(msg).flag);
    default:
      return {};
  }
}

HostSession::HostSession(ModuleLibrary& library, Output output) : library_(library), out_(std::move(output)) {}

HostSession::~HostSession() {
  if (module_) library_.releaseModule();
}

bool HostSession::start() {
  module_ = library_.getModule(this);
  if (!module_) {
    out_("error the library gave no module object");
    return false;
  }
  sink_ = chatcore::moduleMsgSink(module_);
  if (!sink_) {
    out_("error the module object has no message interface");
    library_.releaseModule();
    module_ = nullptr;
    return false;
  }
  out_("loaded" + Field("id", sink_->moduleId()));
  return true;
}

void HostSession::command(const std::string& line) {
  std::istringstream words(line);
  std::string name, arg, extra;
  words >> name >> arg >> extra;
  if (name.empty() || name[0] == '#') return;
  if (done()) return out_("error the module was released");
  if (!extra.empty()) return out_("error too many arguments: " + line);
  if (name == "setuid") return setUid(arg);
  if (!arg.empty()) return out_("error " + name + " takes no argument");
  if (name == "help") return help();
  if (name == "id") return moduleId();
  if (name == "reset") return reset();
  if (name == "punch") return punch();
  if (name == "quit") return quit();
  out_("error unknown command: " + name + " (try help)");
}

void HostSession::onModuleMsg(uint32_t moduleType, uint32_t channel, protocol::ModuleMsg* msg) {
  std::unique_ptr<protocol::ModuleMsg> owned(msg);
  if (!owned) return;
  out_("posted" + Field("module", moduleType) + Field("channel", channel) + Field("type", owned->type) +
       DescribeMessage(*owned));
}

void HostSession::help() {
  for (const CommandHelp& c : kCommands) out_(std::string("help ") + c.usage + ": " + c.text);
}

void HostSession::moduleId() { out_("module" + Field("id", sink_->moduleId())); }

void HostSession::setUid(const std::string& arg) {
  uint32_t uid = 0;
  auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), uid);
  if (arg.empty() || ec != std::errc() || end != arg.data() + arg.size()) {
    return out_("error setuid needs a user id from 0 to 4294967295");
  }
  sendOwnUid(uid, 1);
  out_("setuid" + Field("uid", uid));
}

void HostSession::reset() {
  sendOwnUid(0, 0);
  out_("reset");
}

void HostSession::punch() {
  module_->ensurePunchInstance();
  out_("punch");
}

void HostSession::quit() {
  library_.releaseModule();
  module_ = nullptr;
  sink_ = nullptr;
  out_("released");
}

void HostSession::sendOwnUid(uint32_t uid, uint8_t flag) {
  protocol::OwnUidMsg msg;
  msg.uid = uid;
  msg.flag = flag;
  sink_->handleMessage(&msg);
}

}  // namespace chatcore_host
