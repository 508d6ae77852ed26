#pragma once
// The example host's commands for the app channels (app messages and
// actions, app 18, app status, general app data, plug-in data and the
// clients of backend services 150 and 169) and the lines their handlers and
// observers print, one per call, named after it; a free text comes last as
// text=... (the rest of the line).
//
//   appmsg app=<a> from=<uid> seq=<s> text=...              app handler: a text app message
//   appofflinecount app=<a> n=<count>                       app handler: offline message counts
//   appofflinemsg app=<a> from=<uid> third=<t> second=<s> text=...   app handler: one offline message
//   appbin app=<a> from=<uid> value=<first> text=<body>     app handler: a byte message or action
//   appactioncount app=<a> n=<count>                        app handler: offline action counts
//   appactionnotify app=<a> n=<count>                       app handler: notified action counts
//   applogin app=<a> status=<s>                             status handler: the login answer
//   appstatuschange app=<a> status=<s>                      status handler: a status change
//   appuserstatus app=<a> n=<count> <uid>=<status>...       status handler: users' status
//   app18 from=<uid> value=<v>                              app-18 observer
//   appdatares app=<a> first=<n> second=<n> text=<first data>        general-app observer, slot 1
//   appdata uid=<uid> app=<a> first=<n> second=<n> text=<first data> general-app observer, slot 2
//   plugindata param2=<p> uri=<C>|<S> text=<data>           plug-in observer
//   svc150res slot=<s> ...                                  service-150 observer (its arguments as a1=...)
//   svc169res slot=<s> ...                                  service-169 observer
// and, for the commands themselves, one line naming what was handed to the
// module.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chatcore/app_chat.h"
#include "chatcore/app_status.h"
#include "chatcore/backend_services.h"
#include "chatcore/general_app.h"
#include "chatcore/im_module.h"
#include "chatcore/plugin_service.h"

namespace chatcore_host {

class AppCommands final : public protocol::IApp18Watcher,
                          public protocol::IGeneralAppWatcher,
                          public protocol::IPluginDataWatcher,
                          public protocol::IService150Watcher,
                          public protocol::IService169Watcher {
 public:
  using Output = std::function<void(const std::string& line)>;

  explicit AppCommands(Output output);
  ~AppCommands() override;
  AppCommands(const AppCommands&) = delete;
  AppCommands& operator=(const AppCommands&) = delete;

  // Observes the module's services until detach.
  void attach(protocol::ImModule* module);
  void detach();
  void help() const;
  // False when `words[0]` is none of its commands.
  bool run(const std::vector<std::string>& words, const std::string& line);

  void onApp18Value(uint32_t sender, uint32_t value) override;
  void onAppDataRes(const protocol::AppDataRecord& record) override;
  void onUserAppData(uint32_t uid, const protocol::AppDataRecord& record) override;
  void OnPluginData(const uint32_t& param2, const uint32_t& uri, const std::string& data) override;

  void onRes2(uint32_t a, uint32_t b, uint32_t c, const std::string& d, const std::string& e,
              const std::vector<protocol::VipExpItem>& f, const std::vector<protocol::VipExpItem>& g,
              const std::vector<std::string>& h, const std::string& i, uint32_t j) override;
  void onRes4(uint32_t d, uint32_t b, uint32_t c, uint32_t e) override;
  void onRes6(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f, uint32_t g1, uint32_t g2,
              uint32_t g3, uint32_t g4, uint32_t g5, const std::string& h, const std::string& i) override;
  void onRes8(uint32_t a, uint32_t c, uint32_t b) override;
  void onRes10(uint32_t a, uint32_t b, uint32_t d) override;
  void onRes12(uint32_t a, uint32_t c, uint32_t d, uint32_t b) override;
  void onRes14(uint32_t a, uint32_t c, uint32_t e, uint32_t b, uint32_t d, std::string f) override;
  void onRes16(uint32_t a, uint32_t b, uint32_t c, uint32_t d) override;
  void onRes18(uint32_t a, uint32_t b, uint32_t c, uint64_t d, uint32_t e) override;
  void onRes19(uint32_t flag, uint32_t value, uint64_t id, const protocol::Svc150StringPair& pair) override;
  void onRes21(uint32_t flag, uint32_t value, uint64_t id, uint64_t id2,
               const protocol::Svc150StringPair& pair) override;
  void onRes24(uint32_t c, uint32_t b, uint32_t d) override;
  void onRes26(uint32_t c, uint32_t b, const std::vector<protocol::Svc150Item>& d,
               const std::vector<protocol::Svc150ItemEx>& e) override;

  void onRes9(uint32_t a, uint32_t b, const std::string& c, const std::string& d, uint32_t e) override;
  void onRes11(uint32_t d, uint32_t b, const std::string& c, uint32_t e) override;
  void onRes7(uint32_t a, uint32_t b, uint32_t c, const std::vector<uint32_t>& d,
              const std::vector<protocol::Svc169Entry>& e) override;

 private:
  class Handler;
  // The printing handler of an app, registered with both app services on
  // first use.
  Handler& handlerFor(uint32_t appId);
  void runApp(const std::vector<std::string>& words, const std::string& line);
  void runOther(const std::vector<std::string>& words, const std::string& line);
  void numbers150(uint32_t slot, const std::vector<uint64_t>& values, const std::string& text = "");

  Output out_;
  protocol::IAppChatHost* chat_ = nullptr;
  protocol::IAppStatusHost* status_ = nullptr;
  protocol::IApp18ClientHost* app18_ = nullptr;
  protocol::IGeneralAppHost* data_ = nullptr;
  protocol::IPluginServiceHost* plugin_ = nullptr;
  protocol::IService150ProxyHost* svc150_ = nullptr;
  protocol::IService169ProxyHost* svc169_ = nullptr;
  std::map<uint32_t, std::unique_ptr<Handler>> handlers_;
};

}  // namespace chatcore_host
