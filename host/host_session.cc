/*
 * Runs the example host's command loop over one module object. start obtains the module and its
 * message sink, registers this session as login watcher and error listener, and attaches each
 * command helper. command queues lines that pump runs in order while no wait is open. run forwards
 * each line to the first helper that claims it, else to the session's own handlers, which print
 * one event line through out_. Module callbacks print event lines too. release undoes start in
 * reverse, and the destructor calls it only while a module is still held.
 */
#include "host/host_session.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>
#include <sstream>

#include "host/host_text.h"
#include "host/parse_number.h"

namespace chatcore_host {
namespace {

// One help entry. The first word of usage is the command name that collectCommandNames picks up.
struct CommandHelp {
  const char* usage;
  const char* text;
};

// Listing a command here also puts it under the online gate in run, unless its name is in
// kOfflineCommands.
constexpr CommandHelp kCommands[] = {
    {"help",
     "list the commands. A word that starts with # ends the line (a comment), also inside TEXT. "
     "A command that talks to a server, given while not online (before login code 25), prints error not online"},
    {"id", "print the module id"},
    {"setuid N", "tell the module the own user id (host message 0, flag 1); another user is reset first"},
    {"reset", "reset every service as at logout (host message 0, flag 0)"},
    {"punch", "load the hole-punching library and hand its instance to the services"},
    {"login UID CRED1 CRED2 CRED3 [STATUS]", "log in through the load balancer with these credentials"},
    {"logout", "log out, also from a login still trying; error not logged in without a login"},
    {"wait CODE [SECONDS]", "run the next commands once the login code CODE was told (10 s at most)"},
    {"buddies", "print the buddy list: a folder line per folder, a buddy line per buddy"},
    {"imid UID...", "ask the IM ids of these users; an imid line per answer"},
    {"chat UID SEQ TEXT...", "send TEXT to the user (sequence id and guid SEQ, default font, time now)"},
    {"grpchat UID CONTEXT SEQ TEXT...", "send TEXT to the user met through the group context CONTEXT"},
    {"read UID MSGID", "tell the user that his message MSGID was read"},
    {"offline", "fetch the own offline messages"},
    {"offlineforce", "fetch the own forced offline messages"},
    {"uinfo UID", "ask a user's information; a uinfo line, from the cache or the server, else an error after 10 s"},
    {"photo UID", "ask a user's head photo; a photo line, from the cache or the server, else an error after 10 s"},
    {"other UID", "ask the status of a user who is not a buddy; an other line, from the cache or the server"},
    {"recent", "print the recent contacts: a recent line per entry, oldest first (recent n=0: none)"},
    {"hide UID", "hide the own online state from this user (privilege op 0); a privilege line when answered"},
    {"unhide UID", "stop hiding the own online state from this user (op 2, undoes hide); a privilege line when answered"},
    {"showto UID", "show the own online state to this user, also while hidden (op 1); a privilege line when answered"},
    {"unshowto UID", "stop showing it to this user (op 3, undoes showto); a privilege line when answered"},
    {"quit", "reset every service, release the module and exit (end of input does the same)"},
};

// Used by wait when no SECONDS are given.
constexpr int64_t kDefaultWaitSeconds = 10;

// Commands that work without a server: everything else needs the user online.
const std::set<std::string> kOfflineCommands = {
    "help",  "id",      "setuid",     "reset",       "punch",   "login",    "logout",  "wait",
    "quit",  "buddies", "recent",     "autoaccept",  "waitp2p", "remove",   "vremove", "acceptparam",
    "mcnick", "profile", "hostchannels",
};

// The line without its comment: a '#' that starts a word ends it.
std::string WithoutComment(const std::string& line) {
  // The '#' counts only at the line start or after whitespace, so "a#b" is kept whole while "say
  // hi #x" becomes "say hi".
  for (size_t at = 0; at < line.size(); ++at) {
    if (line[at] == '#' && (at == 0 || std::isspace(static_cast<unsigned char>(line[at - 1])))) {
      // Trailing whitespace before the '#' is trimmed as well.
      size_t end = at;
      while (end > 0 && std::isspace(static_cast<unsigned char>(line[end - 1]))) --end;
      return line.substr(0, end);
    }
  }
  // No comment marker: the line is returned unchanged.
  return line;
}

// The leading space lets fields be appended straight after an event word, e.g. Field("id", 3)
// gives " id=3".
std::string Field(const char* key, uint64_t value) { return std::string(" ") + key + "=" + std::to_string(value); }
std::string SignedField(const char* key, int64_t value) { return std::string(" ") + key + "=" + std::to_string(value); }

// The online-privilege operation a command sends.
std::optional<uint32_t> PrivilegeOp(const std::string& name) {
  // The value doubles as a test: run uses it only to tell privilege commands apart, and aboutUser
  // sends the number itself.
  if (name == "hide") return 0;
  if (name == "showto") return 1;
  if (name == "unhide") return 2;
  if (name == "unshowto") return 3;
  return std::nullopt;
}

// The peer key for a uid, e.g. 42 becomes "42_@U" in UTF-16, matching the peer= field that chat
// and grpchat print.
std::u16string UserKey(uint32_t uid) { return Utf8ToUtf16(std::to_string(uid) + "_@U"); }

}  // namespace

// Any type not listed here adds no fields, so the posted line ends after type=. A PayloadMsg with
// uri 7 and 12 bytes gives " uri=7 bytes=12".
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

// Every part prints through out_; while the command names are collected
// from the help lines, they go to that list instead.
HostSession::HostSession(ModuleLibrary& library, Output output)
    : library_(library),
      out_([this, print = std::move(output)](const std::string& line) {
        // collectCommandNames sets helpLines_ for the length of one help() call; during that call
        // lines are stored and nothing is printed.
        if (helpLines_) return helpLines_->push_back(line);
        print(line);
      }),
      qa_(out_), images_(out_), chatServices_(out_), groups_(out_), groupManage_(out_), properties_(out_), chatPrinter_(out_), buddyView_(out_), infoView_(out_) {}

// Once quit has released the module, module_ is null and this does nothing, so the module is never
// released twice.
HostSession::~HostSession() {
  if (module_) release();
}

bool HostSession::start() {
  module_ = library_.getModule(this);
  if (!module_) {
    out_("error the library gave no module object");
    return false;
  }
  // Without the sink no host message can be sent, so the module is handed back and module_
  // cleared; done() then reports true.
  sink_ = chatcore::moduleMsgSink(module_);
  if (!sink_) {
    out_("error the module object has no message interface");
    library_.releaseModule();
    module_ = nullptr;
    return false;
  }
  login_ = module_->getImLogin();
  // Each watcher and listener added here is removed in release.
  if (login_) login_->addWatcher(this);
  errors_ = module_->getErrorListeners();
  if (errors_) errors_->add(this);
  buddyView_.attach(module_);
  chat_ = module_->getImChat();
  if (chat_) chat_->addWatcher(&chatPrinter_);
  qa_.attach(module_->getQASystem());
  mulChat_.attach(module_->getMulChatManager());
  images_.attach(module_->getDataService());
  chatServices_.attach(module_);
  game_.attach(module_->getGameInfoCollector());
  groups_.attach(module_);
  apps_.attach(module_);
  groupManage_.attach(module_, sink_);
  groupLists_.attach(module_);
  properties_.attach(module_, sink_);
  groupChat_.attach(module_);
  p2p_.attach(module_->getP2PUi());
  video_.attach(module_->getP2PVideo());
  infoView_.attach(module_);
  // Runs after every helper is attached, so the help lines of all helpers are included.
  collectCommandNames();
  out_("loaded" + Field("id", sink_->moduleId()));
  return true;
}

void HostSession::command(const std::string& line) {
  pending_.push_back(line);
  pump();
}

void HostSession::pump() {
  // A wait that expired is reported before any new line runs. The text adds the last login code
  // and the no-server reason when known.
  if (waitCode_ && Clock::now() >= waitUntil_) {
    std::string text = "error no login code " + std::to_string(*waitCode_) + " in time";
    if (!codes_.empty()) text += " (last code " + std::to_string(codes_.back()) + ")";
    if (noServer_) text += ": " + *noServer_;
    out_(text);
    waitCode_.reset();
  }
  // Lets infoView_ report asks whose deadline has passed, and lets p2p_ do its pending work before
  // lines run.
  infoView_.expire(Clock::now());
  p2p_.pump();
  // Stops at an open wait or a waiting transfer. The remaining lines stay queued for a later pump.
  while (!waitCode_ && !p2p_.waiting() && !pending_.empty()) {
    const std::string line = WithoutComment(pending_.front());
    pending_.pop_front();
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    // Blank lines and lines that held only a comment are skipped.
    if (words.empty()) continue;
    // Whatever follows `quit` is not run.
    if (done()) break;
    // The whole line is passed along so that text arguments keep their spacing.
    run(words, line);
  }
}

std::optional<int64_t> HostSession::waitLeftMs() const {
  // Takes the earliest of the transfer, wait and info deadlines, each clamped at zero. With no
  // transfer wait, a wait 3000 ms away and an ask due in 500 ms, it returns 500.
  std::optional<int64_t> left = p2p_.waitLeftMs();
  auto sooner = [&](Clock::time_point until) {
    const int64_t ms = std::max<int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count(), 0);
    left = left ? std::min(*left, ms) : ms;
  };
  if (waitCode_) sooner(waitUntil_);
  if (std::optional<Clock::time_point> asked = infoView_.nextDeadline()) sooner(*asked);
  return left;
}

void HostSession::run(const std::vector<std::string>& words, const std::string& line) {
  const std::string& name = words[0];
  // Only names from the help lines are gated, and only while a login object exists and reports not
  // logged in. Unknown names fall through to the unknown-command error.
  if (commandNames_.count(name) && !kOfflineCommands.count(name) && login_ && !login_->isLoggedIn()) {
    return out_("error not online");
  }
  if (name == "login") return login(words);
  if (name == "wait") return wait(words);
  if (name == "imid") return imid(words);
  if (name == "chat") return chat(words, line);
  if (name == "grpchat") return grpChat(words, line);
  if (name == "read") return readReceipt(words);
  // Helpers are tried before the argument-count checks below, because their commands take their
  // own arguments.
  if (name == "qa") return qa_.run(words, line);
  if (MulChatCommands::Handles(name)) return mulChat_.run(words, line);
  if (images_.run(words, line)) return;
  if (chatServices_.run(words, line)) return;
  if (GameCommands::IsCommand(name)) return game_.run(words, line);
  if (GroupCommands::Handles(name)) return groups_.run(words, line);
  if (apps_.run(words, line)) return;
  if (GroupManageCommands::Handles(name)) return groupManage_.run(words, line);
  if (GroupListCommands::Handles(name)) return groupLists_.run(words, line);
  if (PropertyCommands::Handles(name)) return properties_.run(words, line);
  if (GroupChatCommands::Handles(name)) return groupChat_.run(words, line);
  if (p2p_.run(words, line)) return;
  if (video_.run(words)) return;
  // From here on, each remaining command takes at most one argument.
  if (words.size() > 2) return out_("error too many arguments: " + line);
  if (name == "setuid") return setUid(words.size() > 1 ? words[1] : "");
  if (name == "uinfo" || name == "photo" || name == "other" || PrivilegeOp(name)) {
    return aboutUser(name, words.size() > 1 ? words[1] : "");
  }
  // The rest take none.
  if (words.size() > 1) return out_("error " + name + " takes no argument");
  if (name == "help") return help();
  if (name == "id") return moduleId();
  if (name == "reset") return reset();
  if (name == "punch") return punch();
  if (name == "logout") return logout();
  if (name == "buddies") return buddies();
  if (name == "recent") {
    if (!infoView_.printRecent()) out_("error this module has no recent contacts");
    return;
  }
  if (name == "quit") return quit();
  if (name == "offline") return offline(false);
  if (name == "offlineforce") return offline(true);
  out_("error unknown command: " + name + " (try help)");
}

void HostSession::onModuleMsg(uint32_t moduleType, uint32_t channel, protocol::ModuleMsg* msg) {
  // The session owns msg from here on, and it is deleted on every return path.
  std::unique_ptr<protocol::ModuleMsg> owned(msg);
  if (!owned) return;
  out_("posted" + Field("module", moduleType) + Field("channel", channel) + Field("type", owned->type) +
       DescribeMessage(*owned));
  // When the property helper accepts the message as an answer, nothing further is printed for it.
  if (properties_.answer(*owned)) return;
  if (owned->type != protocol::PayloadMsg::kType) return;
  const auto& payload = static_cast<const protocol::PayloadMsg&>(*owned);
  // Only payload messages can carry a read receipt.
  if (std::optional<std::string> receipt = ChatPrinter::ReceiptLine(payload.uri, payload.payload)) out_(*receipt);
}

void HostSession::onLoginCode(uint32_t code) {
  out_("logincode" + Field("code", code));
  // Every code is kept so that a later wait for a code already seen returns at once.
  codes_.push_back(code);
  // A logged-out code ends the login, so logout reports not logged in until the next login
  // command.
  if (code == protocol::IM_LOGGED_OUT) loginGiven_ = false;
  if (!waitCode_ || code != *waitCode_) return;
  out_("waited" + Field("code", code));
  waitCode_.reset();
}

void HostSession::onStatusChanged(uint32_t& status) { out_("status" + Field("status", status)); }

void HostSession::onServerTime(int64_t& time) { out_("servertime" + SignedField("time", time)); }

void HostSession::onError(uint32_t kind, uint32_t code) {
  std::string path;
  std::string reason;
  // The listener list fills path and reason for this kind. Without a list both stay empty.
  if (errors_) errors_->lastError(kind, path, reason);
  // Kept for the wait timeout text. login clears it.
  if (kind == protocol::kModuleErrorNoServer) noServer_ = reason + " (" + path + ")";
  // Path and reason are percent-encoded so that spaces do not split them into extra fields.
  out_("moduleerror" + Field("kind", kind) + Field("code", code) + " path=" + PercentEncode(path) +
       " reason=" + PercentEncode(reason));
}

// collectCommandNames also calls this, so every helper whose commands should pass the online gate
// must print its help lines here.
void HostSession::help() {
  for (const CommandHelp& c : kCommands) out_(std::string("help ") + c.usage + ": " + c.text);
  qa_.help();
  mulChat_.help();
  images_.help();
  chatServices_.help();
  game_.help();
  groups_.help();
  apps_.help();
  groupManage_.help();
  groupLists_.help();
  properties_.help();
  groupChat_.help();
  p2p_.help();
  video_.help();
}

void HostSession::collectCommandNames() {
  std::vector<std::string> lines;
  helpLines_ = &lines;
  help();
  helpLines_ = nullptr;
  for (const std::string& line : lines) {
    // A line such as "help setuid N: ..." yields "setuid": the text from after the first space up
    // to the next space or colon.
    const size_t name = line.find(' ') + 1;
    commandNames_.insert(line.substr(name, line.find_first_of(" :", name) - name));
  }
}

void HostSession::moduleId() { out_("module" + Field("id", sink_->moduleId())); }

// Leads to sendOwnUid, which writes to sink_; start returns true only once sink_ is set.
void HostSession::setUid(const std::string& arg) {
  uint32_t uid = 0;
  if (!ParseNumber(arg, uid)) return out_("error setuid needs a user id from 0 to 4294967295");
  tellOwnUid(uid);
  out_("setuid" + Field("uid", uid));
}

// Order matters: the reset for the old uid goes out before the new uid, and the property helper
// learns the uid last.
void HostSession::tellOwnUid(uint32_t uid) {
  // Another user: the last one's services are reset first, as at a logout.
  if (ownUid_ && *ownUid_ != uid) sendOwnUid(0, 0);
  ownUid_ = uid;
  sendOwnUid(uid, 1);
  properties_.setOwnUid(uid);
}

// Sends a reset and clears the remembered uid, so the next login tells its uid again.
void HostSession::reset() {
  sendOwnUid(0, 0);
  ownUid_.reset();
  out_("reset");
}

void HostSession::punch() {
  module_->ensurePunchInstance();
  out_("punch");
}

void HostSession::login(const std::vector<std::string>& words) {
  // Five words without STATUS, which then stays 0, or six with it.
  uint32_t uid = 0;
  uint32_t status = 0;
  if (words.size() < 5 || words.size() > 6 || !ParseNumber(words[1], uid) ||
      (words.size() == 6 && !ParseNumber(words[5], status))) {
    return out_("error login needs UID CRED1 CRED2 CRED3 [STATUS]");
  }
  if (!login_) return out_("error this module has no login");
  // Codes from an earlier login are dropped so that they cannot satisfy a wait meant for this one.
  codes_.clear();
  noServer_.reset();
  loginGiven_ = true;
  out_("login" + Field("uid", uid) + Field("status", status));
  // Without the own uid the services would name the user 0 (to peers, and in
  // the data folder's users/0/).
  if (ownUid_ != uid) tellOwnUid(uid);
  // login2 follows login right away. The trailing nullptr is passed for login's last parameter.
  login_->login(uid, words[2], words[3], words[4], status, nullptr);
  login_->login2();
}

void HostSession::logout() {
  if (!login_) return out_("error this module has no login");
  // Refused until a login command has run, and again after a logged-out code.
  if (!loginGiven_) return out_("error not logged in");
  out_("logout");
  login_->logout();
}

void HostSession::wait(const std::vector<std::string>& words) {
  uint32_t code = 0;
  int64_t seconds = kDefaultWaitSeconds;
  if (words.size() < 2 || words.size() > 3 || !ParseNumber(words[1], code) ||
      (words.size() == 3 && !ParseNumber(words[2], seconds))) {
    return out_("error wait needs CODE [SECONDS]");
  }
  // A code already told since the last login ends the wait at once, and no deadline is set.
  if (std::find(codes_.begin(), codes_.end(), code) != codes_.end()) return out_("waited" + Field("code", code));
  // While waitCode_ is set, pump runs no queued lines until onLoginCode sees the code or the
  // deadline passes.
  waitCode_ = code;
  waitUntil_ = Clock::now() + std::chrono::seconds(seconds);
}

void HostSession::chat(const std::vector<std::string>& words, const std::string& line) {
  uint32_t uid = 0;
  uint32_t seq = 0;
  if (words.size() < 4 || !ParseNumber(words[1], uid) || !ParseNumber(words[2], seq)) {
    return out_("error chat needs UID SEQ TEXT...");
  }
  if (!chat_) return out_("error this module has no chat");
  out_("chat" + std::string(" peer=") + std::to_string(uid) + "_@U" + Field("seq", seq));
  // The sequence number is used for both the sequence id and the guid, and the text is everything
  // after the first three words.
  chat_->SayToPeer(UserKey(uid), seq, seq, NowText(TextAfter(line, 3)));
}

void HostSession::grpChat(const std::vector<std::string>& words, const std::string& line) {
  uint32_t uid = 0;
  uint32_t context = 0;
  uint32_t seq = 0;
  if (words.size() < 5 || !ParseNumber(words[1], uid) || !ParseNumber(words[2], context) ||
      !ParseNumber(words[3], seq)) {
    return out_("error grpchat needs UID CONTEXT SEQ TEXT...");
  }
  if (!chat_) return out_("error this module has no chat");
  out_("grpchat" + std::string(" peer=") + std::to_string(uid) + "_@U" + Field("context", context) +
       Field("seq", seq));
  // The text is built like a plain chat and then copied field by field into the group form along
  // with the context id.
  const protocol::TextChat plain = NowText(TextAfter(line, 4));
  protocol::TextChat4Grp text;
  text.font = plain.font;
  text.contextId = context;
  text.text = plain.text;
  text.time = plain.time;
  // The text starts after the first four words.
  chat_->SayToGrpPeer(UserKey(uid), seq, seq, text);
}

void HostSession::readReceipt(const std::vector<std::string>& words) {
  uint32_t uid = 0;
  uint32_t msgId = 0;
  if (words.size() != 3 || !ParseNumber(words[1], uid) || !ParseNumber(words[2], msgId)) {
    return out_("error read needs UID MSGID");
  }
  if (!chat_) return out_("error this module has no chat");
  out_("read" + Field("to", uid) + Field("msg", msgId));
  chat_->SendReadStatus(uid, msgId);
}

void HostSession::offline(bool force) {
  if (!chat_) return out_("error this module has no chat");
  out_("offline" + Field("force", force ? 1 : 0));
  if (force) {
    chat_->GetOfflineMsgForce();
  } else {
    chat_->GetOfflineMsg();
  }
}

void HostSession::quit() {
  // The released line is printed after release, which leaves done() true, so pump runs nothing
  // more.
  release();
  out_("released");
}

void HostSession::release() {
  // Watchers are removed before the pointers are cleared, while the objects are still reachable.
  if (login_) login_->removeWatcher(this);
  if (errors_) errors_->remove(this);
  errors_ = nullptr;
  buddyView_.detach();
  infoView_.detach();
  login_ = nullptr;
  if (chat_) chat_->removeWatcher(&chatPrinter_);
  chat_ = nullptr;
  qa_.detach();
  mulChat_.detach();
  images_.detach();
  chatServices_.detach();
  game_.detach();
  groups_.detach();
  apps_.detach();
  groupManage_.detach();
  groupLists_.detach();
  properties_.detach();
  groupChat_.detach();
  p2p_.detach();
  video_.detach();
  // The reset, as at a logout, before the module goes: the services keep
  // what the user added (the recent contacts are saved). Nothing prints it.
  if (sink_) sendOwnUid(0, 0);
  library_.releaseModule();
  module_ = nullptr;
  sink_ = nullptr;
}

void HostSession::buddies() {
  if (!buddyView_.printTree()) out_("error this module has no buddy list");
}

void HostSession::imid(const std::vector<std::string>& words) {
  std::vector<uint32_t> uids;
  // One bad id rejects the whole command and nothing is asked.
  for (size_t i = 1; i < words.size(); ++i) {
    uint32_t uid = 0;
    if (!ParseNumber(words[i], uid)) return out_("error imid needs user ids from 0 to 4294967295");
    uids.push_back(uid);
  }
  if (uids.empty()) return out_("error imid needs user ids from 0 to 4294967295");
  if (!buddyView_.askImIds(uids)) out_("error this module has no IM-id service");
}

void HostSession::aboutUser(const std::string& name, const std::string& arg) {
  uint32_t uid = 0;
  if (!ParseNumber(arg, uid)) return out_("error " + name + " needs a user id from 0 to 4294967295");
  bool asked = false;
  if (name == "uinfo") asked = infoView_.askUInfo(uid);
  if (name == "photo") asked = infoView_.askPhoto(uid);
  if (name == "other") asked = infoView_.askOther(uid);
  // For hide, showto, unhide and unshowto the op number comes from PrivilegeOp. Only one branch in
  // this function can match a given name.
  if (std::optional<uint32_t> op = PrivilegeOp(name)) asked = infoView_.setPrivilege(uid, *op);
  if (!asked) out_("error this module cannot answer " + name);
}

void HostSession::sendOwnUid(uint32_t uid, uint8_t flag) {
  protocol::OwnUidMsg msg;
  msg.uid = uid;
  msg.flag = flag;
  // msg lives on the stack, so the sink receives it only for the length of this call.
  sink_->handleMessage(&msg);
}

}  // namespace chatcore_host
