/*
 * Maps console words for app, plug-in and two backend-service commands onto the module's services,
 * and prints every result and callback as one "name key=value" line through the output callback.
 * attach fetches the service pointers from the module and subscribes this object as a watcher;
 * detach undoes both, and the destructor calls it. run filters by command name and splits the work
 * between runApp, which needs the app chat and status services plus a per-app Handler, and
 * runOther, which checks each optional service itself. Handlers are created lazily per APPID,
 * registered with the chat and status services, and owned in handlers_ until detach.
 */
#include "host/app_commands.h"

#include <set>

#include "host/host_text.h"
#include "host/parse_number.h"

namespace chatcore_host {
namespace {

struct AppHelp {
  const char* usage;
  const char* text;
};

// Read only by help(). A command is accepted only if its name is also in kAppCommandNames.
constexpr AppHelp kAppCommands[] = {
    {"appreg APPID", "print what app APPID receives (messages, actions, status)"},
    {"appbin APPID UID VALUE TEXT...", "send the user bytes of app APPID through the server's forwarding"},
    {"appaction APPID UID URI SAVE TEXT...", "send the user an action of app APPID (SAVE 1: kept while he is away)"},
    {"appoffline APPID", "fetch app APPID's offline message and action counts, messages and actions"},
    {"app18 UID VALUE", "send the user a number as app 18"},
    {"applogin APPID STATUS", "log in to app APPID with STATUS"},
    {"appstatus APPID UID...", "show the own status in app APPID and ask for the users' status"},
    {"appdata APPID UID FIRST TEXT...", "send app data to the user (UID 0: to the server)"},
    {"plugin URI P1 P2 TEXT...", "send plug-in data"},
    {"pluginauto URI SVC UID TEXT...", "send plug-in data wrapped for backend service SVC, retried"},
    {"svc150 req3 UID A", "ask backend service 150 (request 3)"},
    {"svc169 req8 UID TEXT", "ask backend service 169 (request 8)"},
};

// run answers only these names; for any other first word it returns false without output.
const std::set<std::string> kAppCommandNames = {"appreg", "appbin", "appaction", "appoffline", "app18", "applogin",
                                                "appstatus", "appdata", "plugin", "pluginauto", "svc150", "svc169"};

// F and S each build one " key=value" field with a leading space, so fields concatenate directly
// after a command word: F("app", 7) gives " app=7". F takes uint64_t, so 64-bit ids print whole.
std::string F(const char* key, uint64_t value) { return std::string(" ") + key + "=" + std::to_string(value); }
std::string S(const char* key, const std::string& value) { return std::string(" ") + key + "=" + value; }

// The count comes first, then pairs in ascending key order: {3:1, 9:2} gives " n=2 3=1 9=2".
std::string Counts(const std::map<uint32_t, uint32_t>& counts) {
  std::string out = F("n", counts.size());
  for (const auto& [k, v] : counts) out += " " + std::to_string(k) + "=" + std::to_string(v);
  return out;
}

// Once a word fails to parse, ok stays false and later words are not parsed, but each still adds a
// 0, so uids has one entry per word from first on.
std::vector<uint32_t> Uids(const std::vector<std::string>& words, size_t first, bool& ok) {
  std::vector<uint32_t> uids;
  for (size_t i = first; i < words.size(); ++i) {
    uint32_t uid = 0;
    ok = ok && ParseNumber(words[i], uid);
    uids.push_back(uid);
  }
  return uids;
}

}  // namespace

// One Handler per APPID receives that app's message, offline and status callbacks, and prints each
// one tagged with the app id.
class AppCommands::Handler final : public protocol::IAppHandler, public protocol::IAppStatusHandler {
 public:
  // out_ refers to the owning AppCommands' output, which stays valid because handlers_ owns every
  // Handler.
  Handler(uint32_t appId, const Output& out) : appId_(appId), out_(out) {}
  uint32_t appId() const override { return appId_; }

  void onAppMessage(uint32_t sender, const protocol::TextChat& text, uint32_t, uint32_t seqId, uint32_t) override {
    out_("appmsg" + F("app", appId_) + F("from", sender) + F("seq", seqId) + S("text", Utf16ToUtf8(text.text)));
  }
  void onOfflineMsgCount(const std::map<uint32_t, uint32_t>& counts) override {
    out_("appofflinecount" + F("app", appId_) + Counts(counts));
  }
  void onOfflineMsg(uint32_t sender, uint32_t, uint32_t third, uint32_t second,
                    const protocol::TextChat& text) override {
    out_("appofflinemsg" + F("app", appId_) + F("from", sender) + F("third", third) + F("second", second) +
         S("text", Utf16ToUtf8(text.text)));
  }
  void onAppBin(uint32_t sender, uint32_t first, const std::string& body) override {
    out_("appbin" + F("app", appId_) + F("from", sender) + F("value", first) + S("text", body));
  }
  void onOfflineActionCount(const std::map<uint32_t, uint32_t>& counts) override {
    out_("appactioncount" + F("app", appId_) + Counts(counts));
  }
  void onOfflineActionCountNotify(const std::map<uint32_t, uint32_t>& counts) override {
    out_("appactionnotify" + F("app", appId_) + Counts(counts));
  }
  void onLoginApp(uint16_t status) override { out_("applogin" + F("app", appId_) + F("status", status)); }
  void onAppStatusChange(uint16_t status) override {
    out_("appstatuschange" + F("app", appId_) + F("status", status));
  }
  void onUsersStatus(const std::map<uint32_t, uint8_t>& statuses) override {
    // Users come in ascending uid order; the uint8_t status goes through to_string, so it prints
    // as a number, not a character.
    std::string line = "appuserstatus" + F("app", appId_) + F("n", statuses.size());
    for (const auto& [uid, st] : statuses) line += " " + std::to_string(uid) + "=" + std::to_string(st);
    out_(line);
  }

 private:
  uint32_t appId_;
  const Output& out_;
};

AppCommands::AppCommands(Output output) : out_(std::move(output)) {}

AppCommands::~AppCommands() { detach(); }

// module is dereferenced, so it must not be null. Any service the module lacks stays null;
// watchers are added only for the services present, and each later use checks its pointer.
void AppCommands::attach(protocol::ImModule* module) {
  chat_ = module->getIMAppChat();
  status_ = module->getAppStatus();
  app18_ = module->getApp18Client();
  data_ = module->getGeneralApp();
  plugin_ = module->getPluginService();
  svc150_ = module->getService150Proxy();
  svc169_ = module->getService169Proxy();
  if (app18_) app18_->addWatcher(this);
  if (data_) data_->addWatcher(this);
  if (plugin_) plugin_->addWatcher(this);
  if (svc150_) svc150_->setWatcher(this);
  if (svc169_) svc169_->setWatcher(this);
}

void AppCommands::detach() {
  // Handlers are unregistered from both services before handlers_ is cleared, since clearing
  // destroys them.
  for (auto& [appId, handler] : handlers_) {
    if (chat_) chat_->UnregisterHandler(handler.get());
    if (status_) status_->UnregisterHandler(handler.get());
  }
  handlers_.clear();
  if (app18_) app18_->removeWatcher(this);
  if (data_) data_->removeWatcher(this);
  if (plugin_) plugin_->removeWatcher(this);
  if (svc150_) svc150_->setWatcher(nullptr);
  if (svc169_) svc169_->setWatcher(nullptr);
  // Nulling every pointer makes a second detach, such as the destructor's after an explicit call,
  // do nothing further.
  chat_ = nullptr;
  status_ = nullptr;
  app18_ = nullptr;
  data_ = nullptr;
  plugin_ = nullptr;
  svc150_ = nullptr;
  svc169_ = nullptr;
}

// One line per table entry, in table order, each prefixed "help ".
void AppCommands::help() const {
  for (const AppHelp& c : kAppCommands) out_(std::string("help ") + c.usage + ": " + c.text);
}

AppCommands::Handler& AppCommands::handlerFor(uint32_t appId) {
  // operator[] inserts an empty slot for a new APPID. Registration happens only on that first
  // creation, so repeated commands for one app reuse a single registered Handler.
  std::unique_ptr<Handler>& handler = handlers_[appId];
  if (!handler) {
    handler = std::make_unique<Handler>(appId, out_);
    if (chat_) chat_->RegisterHandler(handler.get());
    if (status_) status_->RegisterHandler(handler.get());
  }
  return *handler;
}

// words must be non-empty, since words[0] is read unchecked; line is the raw text, used for free
// text and error messages.
bool AppCommands::run(const std::vector<std::string>& words, const std::string& line) {
  const std::string& name = words[0];
  if (kAppCommandNames.count(name) == 0) return false;
  // Names starting with "app" go to runApp, except app18 and appdata, which use their own
  // services. For example, "appbin" needs both chat and status, while "app18" needs only app18_.
  const bool app = name.rfind("app", 0) == 0 && name != "app18" && name != "appdata";
  if (!app) {
    runOther(words, line);
  } else if (!chat_ || !status_) {
    out_("error this module has no app services");
  } else {
    runApp(words, line);
  }
  return true;
}

void AppCommands::runApp(const std::vector<std::string>& words, const std::string& line) {
  const std::string& name = words[0];
  uint32_t appId = 0;
  uint32_t uid = 0;
  uint32_t value = 0;
  uint32_t save = 0;
  if (words.size() < 2 || !ParseNumber(words[1], appId)) return out_("error " + name + " needs APPID first");
  // The Handler is created and registered before the rest of the command is validated, so even a
  // malformed command leaves its APPID registered.
  Handler& h = handlerFor(appId);
  if (name == "appreg" && words.size() == 2) return out_("appreg" + F("app", appId));
  // Parsing happens inside the condition, so a word that fails to parse falls through to the error
  // line at the end.
  if (name == "appbin" && words.size() >= 4 && ParseNumber(words[2], uid) && ParseNumber(words[3], value)) {
    chat_->SayBinToPeer(&h, &uid, value, TextAfter(line, 4));
    return out_("appbin" + F("app", appId) + F("uid", uid) + F("value", value));
  }
  if (name == "appaction" && words.size() >= 5 && ParseNumber(words[2], uid) && ParseNumber(words[3], value) &&
      ParseNumber(words[4], save)) {
    // Any nonzero SAVE is passed as 1, while the output echoes the number as typed.
    const bool sent = chat_->AppAction(&h, uid, value, TextAfter(line, 5), save != 0 ? 1 : 0);
    return out_("appaction" + F("app", appId) + F("uid", uid) + F("uri", value) + F("save", save) + F("sent", sent));
  }
  if (name == "appoffline" && words.size() == 2) {
    // Four requests go out in this order; their answers arrive later through the Handler's
    // callbacks.
    chat_->GetOfflineMsgCount(&h);
    chat_->GetOfflineMsg(&h);
    chat_->GetOfflineActionCount(&h);
    chat_->GetOfflineAction(&h, {});
    return out_("appoffline" + F("app", appId));
  }
  uint16_t status = 0;
  if (name == "applogin" && words.size() == 3 && ParseNumber(words[2], status)) {
    status_->LoginApp(&h, status);
    return out_("applogin" + F("app", appId) + F("status", status) + S("sent", "1"));
  }
  bool ok = true;
  if (name == "appstatus" && words.size() >= 3) {
    // A bad uid leaves ok false, skips the request and falls through to the error line.
    const std::vector<uint32_t> uids = Uids(words, 2, ok);
    if (ok) {
      status_->RequestUserStatus(&h, uids);
      return out_("appstatus" + F("app", appId) + F("own", status_->GetAppStatus(&h)) + F("n", uids.size()));
    }
  }
  // Every unmatched shape of an app command ends here, echoing the whole line.
  out_("error bad " + name + " command: " + line + " (try help)");
}

void AppCommands::runOther(const std::vector<std::string>& words, const std::string& line) {
  const std::string& name = words[0];
  uint32_t uid = 0;
  uint32_t value = 0;
  uint32_t first = 0;
  uint32_t second = 0;
  // The word shape is checked before the service, so a malformed app18 reports a bad command even
  // when the client is missing.
  if (name == "app18" && words.size() == 3 && ParseNumber(words[1], uid) && ParseNumber(words[2], value)) {
    if (!app18_) return out_("error this module has no app-18 client");
    return out_("app18send" + F("uid", uid) + F("value", value) + F("sent", app18_->Send(uid, value)));
  }
  uint16_t appId = 0;
  if (name == "appdata" && words.size() >= 4 && ParseNumber(words[1], appId) && ParseNumber(words[2], uid) &&
      ParseNumber(words[3], first)) {
    if (!data_) return out_("error this module has no general app service");
    protocol::AppDataRecord record;
    record.appId = appId;
    record.first = first;
    record.firstData = TextAfter(line, 4);
    // UID 0 selects the server path instead of a user.
    if (uid == 0) {
      data_->SendDataToSrv(record);
    } else {
      data_->SendDataToImSrv(uid, record);
    }
    return out_("appdatasend" + F("app", appId) + F("uid", uid));
  }
  if (name == "plugin" && words.size() >= 4 && ParseNumber(words[1], value) && ParseNumber(words[2], first) &&
      ParseNumber(words[3], second)) {
    if (!plugin_) return out_("error this module has no plug-in service");
    plugin_->SendPluginData(value, first, second, TextAfter(line, 4));
    return out_("pluginsend" + F("uri", value));
  }
  if (name == "pluginauto" && words.size() >= 4 && ParseNumber(words[1], value) && ParseNumber(words[2], first) &&
      ParseNumber(words[3], uid)) {
    if (!plugin_) return out_("error this module has no plug-in service");
    // The single UID becomes a one-element uid list, and the second number is passed as the
    // backend service.
    plugin_->SendAuto(value, {uid}, first, TextAfter(line, 4));
    return out_("pluginautosend" + F("uri", value) + F("svc", first));
  }
  if (name == "svc150" && words.size() == 4 && words[1] == "req3" && ParseNumber(words[2], uid) &&
      ParseNumber(words[3], value)) {
    if (!svc150_) return out_("error this module has no service-150 client");
    // Req3's return is cast to uint32_t for printing.
    return out_("svc150" + S("req", "3") + F("uid", uid) + F("ret", static_cast<uint32_t>(svc150_->Req3(uid, value))));
  }
  // Only UID is parsed as a number; TEXT is taken from the raw line.
  if (name == "svc169" && words.size() >= 4 && words[1] == "req8" && ParseNumber(words[2], uid)) {
    if (!svc169_) return out_("error this module has no service-169 client");
    return out_("svc169" + S("req", "8") + F("uid", uid) +
                F("ret", static_cast<uint32_t>(svc169_->Req8(uid, TextAfter(line, 3)))));
  }
  out_("error bad " + name + " command: " + line + " (try help)");
}

void AppCommands::onApp18Value(uint32_t sender, uint32_t value) {
  out_("app18" + F("from", sender) + F("value", value));
}

void AppCommands::onAppDataRes(const protocol::AppDataRecord& r) {
  out_("appdatares" + F("app", r.appId) + F("first", r.first) + F("second", r.second) + S("text", r.firstData));
}

void AppCommands::onUserAppData(uint32_t uid, const protocol::AppDataRecord& r) {
  out_("appdata" + F("uid", uid) + F("app", r.appId) + F("first", r.first) + F("second", r.second) +
       S("text", r.firstData));
}

// The URI is printed split into its high bits and low byte: 0x1234 prints as "18|52".
void AppCommands::OnPluginData(const uint32_t& param2, const uint32_t& uri, const std::string& data) {
  out_("plugindata" + F("param2", param2) + S("uri", std::to_string(uri >> 8) + "|" + std::to_string(uri & 0xFF)) +
       S("text", data));
}

// Prints the values as a1, a2, ... in the order given, then the text only when it is non-empty;
// slot tells which callback produced the line.
void AppCommands::numbers150(uint32_t slot, const std::vector<uint64_t>& values, const std::string& text) {
  std::string line = "svc150res" + F("slot", slot);
  for (size_t i = 0; i < values.size(); ++i) line += " a" + std::to_string(i + 1) + "=" + std::to_string(values[i]);
  if (!text.empty()) line += S("text", text);
  out_(line);
}

void AppCommands::onRes2(uint32_t a, uint32_t b, uint32_t c, const std::string& d, const std::string&,
                         const std::vector<protocol::VipExpItem>& f, const std::vector<protocol::VipExpItem>& g,
                         const std::vector<std::string>& h, const std::string&, uint32_t j) {
  // Vectors are reported only by their sizes, and the two unnamed strings are not printed.
  numbers150(0, {a, b, c, f.size(), g.size(), h.size(), j}, d);
}
void AppCommands::onRes4(uint32_t d, uint32_t b, uint32_t c, uint32_t e) { numbers150(1, {d, b, c, e}); }
void AppCommands::onRes6(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f, uint32_t g1,
                         uint32_t g2, uint32_t g3, uint32_t g4, uint32_t g5, const std::string& h,
                         const std::string&) {
  numbers150(2, {a, b, c, d, e, f, g1, g2, g3, g4, g5}, h);
}
void AppCommands::onRes8(uint32_t a, uint32_t c, uint32_t b) { numbers150(3, {a, c, b}); }
void AppCommands::onRes10(uint32_t a, uint32_t b, uint32_t d) { numbers150(4, {a, b, d}); }
void AppCommands::onRes12(uint32_t a, uint32_t c, uint32_t d, uint32_t b) { numbers150(5, {a, c, d, b}); }
void AppCommands::onRes14(uint32_t a, uint32_t c, uint32_t e, uint32_t b, uint32_t d, std::string f) {
  numbers150(6, {a, c, e, b, d}, f);
}
void AppCommands::onRes16(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { numbers150(7, {a, b, c, d}); }
void AppCommands::onRes18(uint32_t a, uint32_t b, uint32_t c, uint64_t d, uint32_t e) {
  numbers150(8, {a, b, c, d, e});
}
void AppCommands::onRes19(uint32_t flag, uint32_t value, uint64_t id, const protocol::Svc150StringPair& pair) {
  // The pair's four numbers follow the ids, and its s1 becomes the text.
  numbers150(9, {flag, value, id, pair.n1, pair.n2, pair.n3, pair.n4}, pair.s1);
}
void AppCommands::onRes21(uint32_t flag, uint32_t value, uint64_t id, uint64_t id2,
                          const protocol::Svc150StringPair& pair) {
  numbers150(10, {flag, value, id, id2, pair.n1, pair.n2, pair.n3, pair.n4}, pair.s1);
}
void AppCommands::onRes24(uint32_t c, uint32_t b, uint32_t d) { numbers150(11, {c, b, d}); }
void AppCommands::onRes26(uint32_t c, uint32_t b, const std::vector<protocol::Svc150Item>& d,
                          const std::vector<protocol::Svc150ItemEx>& e) {
  numbers150(12, {c, b, d.size(), e.size()});
}

void AppCommands::onRes9(uint32_t a, uint32_t b, const std::string& c, const std::string& d, uint32_t e) {
  // Fields keep fixed position names and missing ones are skipped: slot 0 prints a1, a2, a3 and
  // a5, while slot 1 prints a1, a2 and a4.
  out_("svc169res" + F("slot", 0) + F("a1", a) + F("a2", b) + S("a3", c) + F("a5", e) + S("text", d));
}
void AppCommands::onRes11(uint32_t d, uint32_t b, const std::string& c, uint32_t e) {
  out_("svc169res" + F("slot", 1) + F("a1", d) + F("a2", b) + F("a4", e) + S("text", c));
}
void AppCommands::onRes7(uint32_t a, uint32_t b, uint32_t c, const std::vector<uint32_t>& d,
                         const std::vector<protocol::Svc169Entry>& e) {
  // Both vectors are reported only by size.
  out_("svc169res" + F("slot", 2) + F("a1", a) + F("a2", b) + F("a3", c) + F("a4", d.size()) + F("a5", e.size()));
}

}  // namespace chatcore_host
