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
//   login uid=<n> status=<s>           the login was handed to the module (the own
//                                      uid told first, unless `setuid` told it)
//   logout                             the logout was handed to the module
//   logincode code=<c>                 the login controller told a login code
//   status status=<s>                  the server confirmed the presence status
//   moduleerror kind=<k> code=<errno> path=<p> reason=<text>   the module's own
//                                      error listeners heard trouble (kind 1: a
//                                      data folder it cannot use; files stay in memory)
//   servertime time=<seconds>          the server's time arrived
//   waited code=<c>                    a `wait` saw its code
//   posted module=<m> channel=<c> type=<t> [fields]   a message the module posted
//   chat peer=<key> seq=<n>            a `chat` was handed to the module
//   grpchat peer=<key> context=<c> seq=<n>   a `grpchat` was handed to the module
//   read to=<uid> msg=<id>             a read receipt was handed to the module
//   offline force=<0|1>                an offline fetch was handed to the module
//   ... and the chat's lines (host/chat_printer.h)
//   released                           the module object was destroyed
//   folder, buddy, buddystatus, imid, logout-notice   see buddy_view.h
//   uinfo, photo, privilege, recent, other             see info_view.h
//   help <command>: <text>             answer to `help`, one line per command
//   qa...                              the question-and-answer lines (host/qa_commands.h)
//   mc..., createmulchatres, ...       the multi-person chat lines (host/mul_chat_commands.h)
//   imgup, imgdown, imgalive           the chat-image lines (host/image_commands.h)
//   history, voicecall, pop, typing... the chat services' lines (host/chat_service_commands.h)
//   gameplugin, gameconfig, gamebottom the game information lines (host/game_commands.h)
//   getgrouplist, groupowner, ...      the group lines (host/group_commands.h)
//   appmsg, appbin, app18, plugindata, svc150res...   the app channels' lines (host/app_commands.h)
//   p2p-offer, p2p-incoming, ...       the file-transfer lines (host/p2p_commands.h)
//   video-request, video-frame, ...    the video-call lines (host/video_commands.h)
//   error <text>                       a command that could not run
// Credentials are never printed.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "chatcore/error_listener.h"
#include "chatcore/im_chat.h"
#include "chatcore/im_login.h"
#include "chatcore/im_module.h"
#include "chatcore/module_msg.h"
#include "host/app_commands.h"
#include "host/buddy_view.h"
#include "host/chat_service_commands.h"
#include "host/chat_printer.h"
#include "host/group_commands.h"
#include "host/group_chat_commands.h"
#include "host/group_manage_commands.h"
#include "host/group_list_commands.h"
#include "host/info_view.h"
#include "host/module_library.h"
#include "host/mul_chat_commands.h"
#include "host/property_commands.h"
#include "host/game_commands.h"
#include "host/qa_commands.h"
#include "host/image_commands.h"
#include "host/p2p_commands.h"
#include "host/video_commands.h"

namespace chatcore_host {

class HostSession final : public protocol::ProtocolMgr, public protocol::ImLoginWatcher, public protocol::IErrorListener {
 public:
  using Output = std::function<void(const std::string& line)>;
  using Clock = std::chrono::steady_clock;

  HostSession(ModuleLibrary& library, Output output);
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // Gets the module object; false, with an error line, when there is none.
  bool start();
  // Queues one command line and runs what can run. A '#' that starts a word
  // ends the line (a comment, also inside a TEXT); empty lines are skipped.
  // Lines after a `wait` run once it ends.
  void command(const std::string& line);
  // Runs queued commands once a `wait` has seen its code or timed out; tells
  // the asks that went unanswered and removes the transfers that ended.
  void pump();
  // Milliseconds until a `wait` or an ask times out; none when nothing waits.
  std::optional<int64_t> waitLeftMs() const;
  // True once the module was released (`quit`).
  bool done() const { return module_ == nullptr; }

  void onModuleMsg(uint32_t moduleType, uint32_t channel, protocol::ModuleMsg* msg) override;
  protocol::IProxySettingsProvider* proxySettings() override { return nullptr; }

  void onLoginCode(uint32_t code) override;
  void onStatusChanged(uint32_t& status) override;
  void onServerTime(int64_t& time) override;

  void onError(uint32_t kind, uint32_t code) override;

 private:
  void run(const std::vector<std::string>& words, const std::string& line);
  void help();
  // The first word of every help line: what the gate for online commands knows.
  void collectCommandNames();
  void moduleId();
  void setUid(const std::string& arg);
  // Host message 0 with flag 1, preceded by the reset when another uid was told.
  void tellOwnUid(uint32_t uid);
  void reset();
  void punch();
  void login(const std::vector<std::string>& words);
  void logout();
  void wait(const std::vector<std::string>& words);
  void quit();
  // Resets the services, detaches every printer and releases the module.
  void release();
  void buddies();
  void imid(const std::vector<std::string>& words);
  // `uinfo UID`, `photo UID`, `other UID`, and the online privilege's
  // `hide UID`, `unhide UID`, `showto UID`, `unshowto UID`.
  void aboutUser(const std::string& name, const std::string& arg);
  void sendOwnUid(uint32_t uid, uint8_t flag);
  // The chat commands; `line` gives the text, which runs to its end.
  void chat(const std::vector<std::string>& words, const std::string& line);
  void grpChat(const std::vector<std::string>& words, const std::string& line);
  void readReceipt(const std::vector<std::string>& words);
  void offline(bool force);

  ModuleLibrary& library_;
  std::vector<std::string>* helpLines_ = nullptr;
  std::set<std::string> commandNames_;
  Output out_;
  QaCommands qa_;
  MulChatCommands mulChat_{out_};
  ImageCommands images_;
  ChatServiceCommands chatServices_;
  GameCommands game_{out_};
  GroupCommands groups_;
  AppCommands apps_{out_};
  GroupManageCommands groupManage_;
  GroupListCommands groupLists_{out_};
  PropertyCommands properties_;
  GroupChatCommands groupChat_{out_};
  P2PCommands p2p_{out_};
  VideoCommands video_{out_};
  protocol::ImModule* module_ = nullptr;
  protocol::ModuleMsgSink* sink_ = nullptr;
  std::optional<uint32_t> ownUid_;  // told (`setuid` or `login`) since the last reset
  protocol::ImLogin* login_ = nullptr;
  protocol::IModuleErrorListenerList* errors_ = nullptr;
  protocol::IImChatHost* chat_ = nullptr;
  ChatPrinter chatPrinter_;
  std::deque<std::string> pending_;
  std::vector<uint32_t> codes_;  // told since the last login command
  bool loginGiven_ = false;      // a login command since the last logout (code 24)
  std::optional<std::string> noServer_;  // why no server was reached, since the last login
  std::optional<uint32_t> waitCode_;
  Clock::time_point waitUntil_;
  BuddyView buddyView_;
  InfoView infoView_;
};

// The text of a posted message after its type: the fields a host reads.
std::string DescribeMessage(const protocol::ModuleMsg& msg);

}  // namespace chatcore_host
