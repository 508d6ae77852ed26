// chatcore-host as a person runs it: commands on standard input, one line per
// event on standard output.

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/lbs_env.h"
#include "tests/support/peer_client.h"
#include "testserver/app_channels_server.h"
#include "testserver/buddy_info_server.h"
#include "testserver/buddy_roster_server.h"
#include "testserver/front_server.h"
#include "testserver/game_info_server.h"
#include "testserver/group_server.h"
#include "testserver/lbs_server.h"
#include "testserver/mul_chat_server.h"
#include "testserver/property_server.h"
#include "testserver/qa_server.h"
#include "testserver/udp_link_server.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;

// The folder is fixed at compile time by CHATCORE_BIN_DIR; RunHost appends the binary name
// "chatcore-host" to it, so the build must put the host there before these tests run.
const fs::path kBinDir = CHATCORE_BIN_DIR;

// Holds one finished run of the host: the raw value std::system returned and standard output split
// into lines without their newlines. Standard error is sent to /dev/null, so it never shows up
// here.
struct HostRun {
  int status;
  std::vector<std::string> lines;
};

// Writes `input` to a temporary file, runs the host through the shell with standard input read
// from that file and standard output written to a second one, then reads the output back line by
// line. Both paths depend only on the process id, so every call in this test binary reuses them;
// each call removes them before it returns.
HostRun RunHost(const std::string& input, const std::string& args = "", const std::string& env = "") {
  fs::path in = fs::temp_directory_path() / ("chatcore-host-in-" + std::to_string(getpid()));
  fs::path out = fs::temp_directory_path() / ("chatcore-host-out-" + std::to_string(getpid()));
  std::ofstream(in) << input;
  // `env` goes in front of the binary as shell assignments, so it must be empty or end with a
  // space, as LbsEnv's result does. For example, env "X=1 " with empty args gives "X=1
  // <bin>/chatcore-host  < in > out 2>/dev/null".
  std::string command = env + (kBinDir / "chatcore-host").string() + " " + args + " < " + in.string() + " > " +
                        out.string() + " 2>/dev/null";
  // The status is whatever std::system returns, so a test's check for 0 holds only when the host
  // exits normally with code 0; the lines are filled in afterwards.
  HostRun run{std::system(command.c_str()), {}};
  std::ifstream result(out);
  // std::getline also yields a last line that has no newline, and it strips the newline from every
  // line, so the expected strings never end in '\n'.
  for (std::string line; std::getline(result, line);) run.lines.push_back(line);
  fs::remove(in);
  fs::remove(out);
  return run;
}

// Points the host's load-balancer login at `lbs` on loopback.
std::string LbsEnv(testserver::LbsServer& lbs) {
  std::string assignments;
  // Each pair becomes "NAME=value " with a trailing space, so the result can go straight in front
  // of the binary path in RunHost's command.
  for (const auto& [name, value] : LbsLoopbackVars(lbs)) assignments += name + "=" + value + " ";
  return assignments;
}

// Only a whole line counts as a match, so a test must give the exact text of an event, fields and
// order included.
bool Has(const HostRun& run, const std::string& line) {
  return std::find(run.lines.begin(), run.lines.end(), line) != run.lines.end();
}

// Runs `commands` logged in to a link server on loopback; what follows the
// login's "waited code=25", lines whose first word is one of `words` only
// (the server's own events may come in between).
std::vector<std::string> RunOnline(const std::string& commands, const std::set<std::string>& words) {
  testserver::FrontServer front;
  testserver::LbsServer lbs;
  // One server entry points at the front server's port on loopback; the other fields are passed as
  // the test server expects them.
  lbs.setServers({{"127.0.0.1", 1, {front.port()}}});
  // Every command list starts with the same login and a wait of up to 20 seconds for code 25, so
  // the commands run only once the host has printed "waited code=25" or the wait has run out.
  HostRun run = RunHost("login 100001 token key alice\nwait 25 20\n" + commands, "", LbsEnv(lbs));
  EXPECT_EQ(run.status, 0);
  auto online = std::find(run.lines.begin(), run.lines.end(), "waited code=25");
  // EXPECT_NE does not stop the test: if the marker is missing, `online` is the end iterator and
  // the loop below adds nothing, so the caller's comparison fails instead.
  EXPECT_NE(online, run.lines.end());
  std::vector<std::string> shown;
  for (auto it = online; it != run.lines.end(); ++it) {
    // The first word is the text before the first space; for a line without one, find returns npos
    // and substr keeps the whole line, so a bare "released" matches the word "released".
    if (words.count(it->substr(0, it->find(' ')))) shown.push_back(*it);
  }
  return shown;
}

TEST(ChatcoreHost, RunsTheCommandsAndPrintsOneLinePerEvent) {
  // "# a comment" and the empty line print nothing, and "quit" stops the reading, so the final
  // "id" after it never runs. "loaded" is printed at start-up and "module" answers the first "id".
  HostRun run = RunHost("# a comment\n\nid\nsetuid 42\nreset\npunch\npunch\nquit\nid\n");
  EXPECT_EQ(run.status, 0);
  // setuid prints the voice observer's line before its own confirmation, and reset prints its two
  // voice lines and login code 24 before its own "reset" line; the list is compared whole, so any
  // extra or reordered line fails the test.
  const std::vector<std::string> expected = {
      "loaded id=120100", "module id=120100", "voicemyuid uid=42", "setuid uid=42",
      // The reset reaches the voice observers twice: from the module, then from the login's logout.
      "voicereset value=1", "voicereset value=1", "logincode code=24", "reset", "punch", "punch", "released",
  };
  EXPECT_EQ(run.lines, expected);
}

TEST(ChatcoreHost, ReportsBadCommandsAndGoesOn) {
  // "setuid" without an argument, "-1", 4294967296 (one above the 32-bit maximum) and "12x" with
  // trailing letters all fail the same range check, while 4294967295 is accepted. The input ends
  // without a newline.
  HostRun run = RunHost("bogus\nsetuid\nsetuid -1\nsetuid 4294967296\nsetuid 12x\nid 5\nsetuid 1 2\nsetuid 4294967295");
  EXPECT_EQ(run.status, 0);
  const std::vector<std::string> expected = {
      "loaded id=120100",
      "error unknown command: bogus (try help)",
      "error setuid needs a user id from 0 to 4294967295",
      "error setuid needs a user id from 0 to 4294967295",
      "error setuid needs a user id from 0 to 4294967295",
      "error setuid needs a user id from 0 to 4294967295",
      "error id takes no argument",
      "error too many arguments: setuid 1 2",
      "voicemyuid uid=4294967295",
      "setuid uid=4294967295",  // the last line needs no newline
      "released",                // end of input releases the module
  };
  EXPECT_EQ(run.lines, expected);
}

TEST(ChatcoreHost, HelpListsEveryCommand) {
  HostRun run = RunHost("help\n");
  // Besides the help lines the output holds at least the start-up "loaded" line, so fewer than two
  // lines means help printed nothing.
  ASSERT_GE(run.lines.size(), 2u);
  std::vector<std::string> commands;
  for (const std::string& line : run.lines) {
    // For a line such as "help setuid N: ..." this keeps the text from offset 5 up to the first ":
    // ", here "setuid N". A help line without ": " makes find return npos, and substr then keeps
    // the rest of the line.
    if (line.rfind("help ", 0) == 0) commands.push_back(line.substr(5, line.find(": ") - 5));
  }
  const std::vector<std::string> expected = {
      "help",
      "id",
      "setuid N",
      "reset",
      "punch",
      "login UID CRED1 CRED2 CRED3 [STATUS]",
      "logout",
      "wait CODE [SECONDS]",
      "buddies",
      "imid UID...",
      "chat UID SEQ TEXT...",
      "grpchat UID CONTEXT SEQ TEXT...",
      "read UID MSGID",
      "offline",
      "offlineforce",
      "uinfo UID",
      "photo UID",
      "other UID",
      "recent",
      "hide UID",
      "unhide UID",
      "showto UID",
      "unshowto UID",
      "quit",
      "qa listen WID",
      "qa unlisten WID",
      "qa worlds",
      "qa ask WID REWARD NICK TEXT...",
      "qa answer WID QID QUESTIONER TEXT...",
      "qa chat WID TEXT...",
      "qa result WID QID CID REWARD",
      "qa citizen",
      "qa members WID",
      "mcnick NICK",
      "mccreate KEY UID:NICK...",
      "mccreate2 KEY UID:NICK...",
      "mcinvite CHAT UID:NICK...",
      "mcinvite2 CHAT UID:NICK...",
      "mcleave CHAT",
      "mcleave2 CHAT",
      "mcsay CHAT SEQ GUID TEXT...",
      "mcsay2 CHAT SEQ TEXT...",
      "mctopic CHAT TEXT...",
      "mctopic2 CHAT TEXT...",
      "mcstatus CHAT STATUS",
      "mcquery CHAT",
      "imgup URL PATH",
      "imgdown URL",
      "imgcheck URL",
      "history UID BUDDY PAGE LEN REQID [CODE]",
      "delhistory UID BUDDY REQID MSGID...",
      "voicecall UID VALUE DATA",
      "voiceanswer UID ANSWER DATA",
      "voiceexit UID DATA",
      "securecfg",
      "secureset OPEN CODE",
      "pop UID TEXT...",
      "typing UID",
      "autoreply UID SEQ TEXT...",
      "appsay TYPE UID TEXT...",
      "mark UID TEXT...",
      "notice UID",
      "gameinfo",
      "gamebottom TYPE",
      "gameconfig VALUE",
      "glist",
      "galias GID TEXT...",
      "gmode GID FID MODE",
      "gowners GID...",
      "gstats UID...",
      "appreg APPID",
      "appbin APPID UID VALUE TEXT...",
      "appaction APPID UID URI SAVE TEXT...",
      "appoffline APPID",
      "app18 UID VALUE",
      "applogin APPID STATUS",
      "appstatus APPID UID...",
      "appdata APPID UID FIRST TEXT...",
      "plugin URI P1 P2 TEXT...",
      "pluginauto URI SVC UID TEXT...",
      "svc150 req3 UID A",
      "svc169 req8 UID TEXT",
      "profile CREDIT",
      "gcreate NAME...",
      "gfolder GID NAME...",
      "gjoin GID [MSG...]",
      "gapprove GID UID",
      "ginvite GID FID UID TYPE [MSG...]",
      "gaccept GID FID INVITER TYPE",
      "gquit GID [FID]",
      "gkick GID FID UID...",
      "gdismiss GID",
      "gfolders GID...",
      "gmembers GID FID [full]",
      "gsum GID",
      "gcopy GID FROM TO UID...",
      "gmove GID FROM TO UID...",
      "gadmin GID FID UID",
      "gunadmin GID FID UID",
      "gtransfer GID UID",
      "gban GID FID UID... [TEXT...]",
      "gunban GID FID UID...",
      "gbans GID FID...",
      "gimport GID CHANNEL MASK",
      "gprops GID...",
      "gsimple GID...",
      "gfprops GID FID...",
      "gsetname GID NAME...",
      "gminfo GID UID...",
      "gsetnick GID NICK...",
      "hostchannels SHORT=LONG,...",
      "gsay GID FID SEQ TEXT...",
      "glatest GID FID N",
      "gtyping UID",
      "gofflineactions",
      "gofflinemsgs",
      "gfind GID",
      "gfindname NAME...",
      "sendfile UID PATH",
      "senddir UID PATH",
      "accept GUID DIR [resume]",
      "autoaccept DIR [resume]|off",
      "refuse GUID",
      "cancel GUID",
      "remove GUID STATE [keep]",
      "retransmit GUID METHOD",
      "acceptparam N",
      "waitp2p STATE [SECONDS]",
      "video UID",
      "vaccept GUID",
      "vrefuse GUID",
      "vcancel GUID",
      "vcamera GUID ACTION",
      "vframe BYTES [TYPE]",
      "vremove GUID STATE"};
  // The comparison covers the order too, so a new command needs an entry here at the place where
  // help prints it.
  EXPECT_EQ(commands, expected);
}

TEST(ChatcoreHost, ChatCommandsCheckTheirArguments) {
  // "chat x 1 hi" fails on a uid that is not a number and gets the same usage line as "chat 5",
  // which lacks arguments. The last command, with doubled spaces inside its text, is accepted, and
  // its confirmation shows only the peer key and the sequence number.
  const std::vector<std::string> lines =
      RunOnline("chat 5\nchat x 1 hi\ngrpchat 5 6 hi\nread 5\noffline now\nchat 5 1  two  words\n",
                {"error", "chat", "released"});
  const std::vector<std::string> expected = {
      "error chat needs UID SEQ TEXT...",
      "error chat needs UID SEQ TEXT...",
      "error grpchat needs UID CONTEXT SEQ TEXT...",
      "error read needs UID MSGID",
      "error offline takes no argument",
      "chat peer=5_@U seq=1",
      "released",
  };
  EXPECT_EQ(lines, expected);
}

// Against the load balancer and link server on loopback, as the demo runs it.
// Without a profile the credit is 0: the creation is refused at once.
TEST(ChatcoreHost, GroupManagementCommandsCheckTheirArguments) {
  // The creation comes before "profile 60" sets a credit, so it is refused; "gjoin 7 hello there"
  // is accepted and prints nothing the filter keeps, so "released" follows the last usage error
  // directly.
  const std::vector<std::string> lines = RunOnline(
      "gcreate club\nprofile 60\nprofile x\ngjoin x\ngkick 5 5\ngquit\nginvite 5 0 7\ngaccept 5 5 7\n"
      "gapprove 5\ngdismiss\ngjoin 7 hello there\n",
      {"error", "newgroupres", "profile", "released"});
  const std::vector<std::string> expected = {
      "newgroupres rc=10104 gid=0",
      "profile credit=60",
      "error profile needs CREDIT",
      "error gjoin needs GID [MSG...]",
      "error gkick needs GID FID UID...",
      "error gquit needs GID [FID]",
      "error ginvite needs GID FID UID TYPE [MSG...]",
      "error gaccept needs GID FID INVITER TYPE",
      "error gapprove needs GID UID",
      "error gdismiss needs GID",
      "released",
  };
  EXPECT_EQ(lines, expected);
}

// Without group information every ban is refused locally.
TEST(ChatcoreHost, GroupListCommandsCheckTheirArguments) {
  // "gmembers 5 0 all" fails because the optional third word may only be "full", and "gimport 5 6
  // 70000" gets the same usage line as the command missing its mask. The final ban is accepted as
  // a command but, as above, refused locally, so user 7 shows up under refused=.
  const std::vector<std::string> lines = RunOnline(
      "gfolders\ngmembers 5\ngmembers 5 0 all\ngsum x\ngcopy 5 6 7\ngadmin 5 5\ngtransfer 5\ngban 5 5\n"
      "gunban 5\ngbans\ngimport 5 6\ngimport 5 6 70000\ngban 5 5 7 no spam\n",
      {"error", "addgrpfldchatbanlistres", "released"});
  const std::vector<std::string> expected = {
      "error gfolders needs GID...",
      "error gmembers needs GID FID [full]",
      "error gmembers needs GID FID [full]",
      "error gsum takes numbers: gsum x",
      "error gcopy needs GID FROM TO UID...",
      "error gadmin needs GID FID UID",
      "error gtransfer needs GID UID",
      "error gban needs GID FID UID... [TEXT...]",
      "error gunban needs GID FID UID...",
      "error gbans needs GID FID...",
      "error gimport needs GID CHANNEL MASK",
      "error gimport needs GID CHANNEL MASK",
      "addgrpfldchatbanlistres gid=5 fid=5 banned= refused=7",
      "released",
  };
  EXPECT_EQ(lines, expected);
}

TEST(ChatcoreHost, LogsInThroughTheLoadBalancerAndOut) {
  testserver::FrontServer front;
  testserver::LbsServer lbs;
  lbs.setServers({{"127.0.0.1", 1, {front.port()}}});
  // The login's extra word sets status 3, which comes back as "status status=3". After the logout,
  // "wait 7 0" cannot see code 7, so it reports the last code, 26.
  HostRun run = RunHost("login 100001 secret-token secret-key alice 3\nwait 25 20\nlogout\nwait 7 0\nquit\n", "",
                        LbsEnv(lbs));
  EXPECT_EQ(run.status, 0);
  // Gives a line's position, or the line count when it is missing, so that an EXPECT_LT against a
  // missing line fails.
  auto index = [&](const std::string& line) {
    return std::find(run.lines.begin(), run.lines.end(), line) - run.lines.begin();
  };
  for (const char* line : {"login uid=100001 status=3", "logincode code=34", "logincode code=30", "logincode code=25",
                           "status status=3", "waited code=25", "logout", "logincode code=24", "logincode code=26",
                           "posted module=200 channel=1 type=10 imid=80100001",
                           "error no login code 7 in time (last code 26)",
                           "released"}) {
    EXPECT_TRUE(Has(run, line)) << line;
  }
  EXPECT_LT(index("logincode code=25"), index("waited code=25"));
  EXPECT_LT(index("waited code=25"), index("logout"));
  // The front server still lists the user after the logout and quit, so this checks only that the
  // login reached it once.
  EXPECT_EQ(front.onlineUsers().count(100001), 1u);
  // The credential words both contain "secret"; no output line may contain that text, so the host
  // must never echo its login credentials.
  for (const std::string& line : run.lines) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

// A data folder where nothing can be made: the host prints it once, with the
// path and the reason, and the user logs in all the same.
TEST(ChatcoreHost, PrintsADataFolderTheModuleCannotUseOnceAndLogsIn) {
  testserver::FrontServer front;
  testserver::LbsServer lbs;
  lbs.setServers({{"127.0.0.1", 1, {front.port()}}});
  const fs::path plain = fs::temp_directory_path() / ("chatcore-host-plain-" + std::to_string(getpid()));
  // A regular file sits where the data folder's parent should be, so creating the folder under it
  // fails with "Not a directory".
  std::ofstream(plain) << "a file, not a folder";
  const fs::path folder = plain / "data";
  // The same login runs twice with the same bad folder, to show that the error is reported for the
  // first login only while both logins still reach code 25.
  HostRun run = RunHost("login 100001 token key alice 3\nwait 25 20\nlogout\nlogin 100001 token key alice 3\n"
                        "wait 25 20\nquit\n",
                        "", "CHATCORE_DATA_DIR=" + folder.string() + " " + LbsEnv(lbs));
  // The file is removed right after the run, before any check, so a failing expectation cannot
  // leave it behind.
  fs::remove(plain);
  EXPECT_EQ(run.status, 0);
  // Spaces in the reason are written as %20, so the whole error stays one line made of
  // space-separated fields.
  const std::string told = "moduleerror kind=1 code=20 path=" + folder.string() + " reason=Not%20a%20directory";
  EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), told), 1) << told;
  EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "waited code=25"), 2);
  auto index = [&](const std::string& line) {
    return std::find(run.lines.begin(), run.lines.end(), line) - run.lines.begin();
  };
  EXPECT_LT(index("login uid=100001 status=3"), index(told));
  // The error comes after the login command's own line and before the login reaches code 25, so
  // the folder problem does not hold up the login.
  EXPECT_LT(index(told), index("logincode code=25"));
}

// The module's own UDP link: with the front link's online request left
// unanswered, only the UDP link of route 3 (on the second server group) can
// make the user online.
TEST(ChatcoreHost, GoesOnlineOverItsUdpLinkWhenTheFrontLinkLeavesOnlineUnanswered) {
  testserver::FrontServer front;
  // The front server leaves the online request unanswered, so code 25 can only come from the UDP
  // link server.
  front.setOnlineReply(false);
  std::mutex lock;
  std::vector<std::pair<uint32_t, uint32_t>> told;
  testserver::UdpLinkServer udp;
  // The listener is called on the UDP server's own thread, so `told` is written under the mutex.
  udp.setOnlineListener([&](uint32_t uid, uint32_t route) {
    std::lock_guard<std::mutex> guard(lock);
    told.emplace_back(uid, route);
  });
  testserver::LbsServer lbs;
  // The second entry carries the UDP link server's port; per the test's comment, route 3 belongs
  // to this second group.
  lbs.setServers({{"127.0.0.1", 1, {front.port()}}, {"127.0.0.1", 2, {udp.port()}}});
  HostRun run = RunHost("login 100001 token key alice 3\nwait 25 20\nlogout\nquit\n", "", LbsEnv(lbs));
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(Has(run, "logincode code=25"));
  EXPECT_TRUE(Has(run, "waited code=25"));
  // No status line means the front server never made the user online; code 25 still came, through
  // the UDP link alone.
  EXPECT_FALSE(Has(run, "status status=3"));
  EXPECT_TRUE(front.onlineUsers().empty());
  // The lock is taken before reading `told`, because the UDP server's thread may still be running.
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(told, (std::vector<std::pair<uint32_t, uint32_t>>{{100001, 3}}));
}

// The buddy list the server keeps for the user, with a buddy who is online
// elsewhere: the host hears his status, prints the tree and asks IM ids. A
// wait for a code that never comes lets the paced requests run first.
TEST(ChatcoreHost, PrintsTheBuddyListItsStatusChangesAndImIds) {
  testserver::FrontServer front;
  testserver::BuddyRosterServices rosters(front);
  testserver::Roster roster;
  roster.folders = {{2, "Friends"}};
  roster.buddies = {{100002, 2}};
  rosters.setRoster(100001, roster);
  front.setPresence(100002, 1);
  testserver::LbsServer lbs;
  lbs.setServers({{"127.0.0.1", 1, {front.port()}}});
  HostRun run = RunHost(
      "login 100001 token key alice 1\nwait 25 20\nwait 99 3\nbuddies\nimid 100002 42\nimid\nwait 99 1\n"
      "logout\nquit\n",
      "", LbsEnv(lbs));
  EXPECT_EQ(run.status, 0);
  auto index = [&](const std::string& line) {
    return std::find(run.lines.begin(), run.lines.end(), line) - run.lines.begin();
  };
  for (const char* line : {"buddystatus uid=100002 status=1", "folder id=2 name=Friends",
                           "buddy uid=100002 folder=2 status=1 imid=80100002 nick=", "imid uid=42 imid=80000042",
                           "imid uid=100002 imid=80100002", "error imid needs user ids from 0 to 4294967295",
                           "logout-notice"}) {
    EXPECT_TRUE(Has(run, line)) << line;
  }
  // The buddy's status reaches the host before the tree is printed, and inside the tree the folder
  // line comes before its buddy.
  EXPECT_LT(index("buddystatus uid=100002 status=1"), index("folder id=2 name=Friends"));
  EXPECT_LT(index("folder id=2 name=Friends"), index("buddy uid=100002 folder=2 status=1 imid=80100002 nick="));
  // The "logout-notice" line must come after login code 24, which the logout prints.
  EXPECT_LT(index("logincode code=24"), index("logout-notice"));
}

// The question-and-answer commands against the link server's world store.
TEST(ChatcoreHost, AsksInAWorldAndPrintsTheServersAnswers) {
  testserver::FrontServer front;
  testserver::QaServices qa(front);
  // The world's fields are given in the order the test server's struct declares them; world 1
  // named "Harbor" is what "qa worlds" prints.
  qa.setWorld({3, 1, 0, "Harbor", 0, ""});
  qa.setMyWorlds(100001, {1});
  // These values come back as "qacitizen ... coins=100 exp=4", so the first two fields map
  // directly onto the printed coins and exp.
  qa.setCitizen(100001, {100, 4, "alice"});
  testserver::LbsServer lbs;
  lbs.setServers({{"127.0.0.1", 1, {front.port()}}});
  HostRun run = RunHost(
      "login 100001 token key alice\nwait 25 20\nqa listen 1\nqa citizen\nqa ask 1 30 alice why is the sea salty\n"
      "qa worlds\nqa members 1\nqa chat 1 hello\nqa bogus\nqa ask 1 x alice why\nwait 7 1\nquit\n",
      "", LbsEnv(lbs));
  EXPECT_EQ(run.status, 0);
  for (const char* line : {"qacitizen cid=100001 coins=100 exp=4", "qaquestionres taskid=1 qid=1",
                           "qaworld wid=1 name=Harbor", "qamember wid=1 cid=100001 online=1 nick=alice",
                           "error bad qa command: qa bogus (try help)",
                           "error bad qa command: qa ask 1 x alice why (try help)"}) {
    EXPECT_TRUE(Has(run, line)) << line;
  }
  // After "qa listen 1" the server must list exactly this user as a listener of world 1.
  EXPECT_EQ(qa.listeners(1), (std::set<uint32_t>{100001}));
}

TEST(ChatcoreHost, AppChannelCommandsPrintWhatComesBack) {
  testserver::FrontServer front;
  testserver::AppChannelServices apps(front);
  // Canned answers for two service numbers; their bytes come back as the "svc150res" and
  // "svc169res" lines checked below.
  apps.setServiceAnswer(1174, std::string("\x00\x02\x00\x00\x00\x03\x00\x00\x00\x01\x04\x00\x00\x00", 14));
  apps.setServiceAnswer(2473, std::string("\x00\x01\x00\x00\x00\x02\x00ok\x00\x00\x00\x00\x00\x00", 15));
  testserver::LbsServer lbs;
  lbs.setServers({{"127.0.0.1", 1, {front.port()}}});
  // Everything goes to the user himself; byte messages name him only once he set his uid.
  HostRun run = RunHost(
      "setuid 100001\nlogin 100001 token key alice\nwait 25 20\nappreg 40\napplogin 40 1\nwait 7 1\nappstatus 40 100001\n"
      "plugin 4660 7 9 abc\npluginauto 8705 88 100001 wrapped\nappdata 3 0 5 hello\nappdata 3 100001 6 self\n"
      "svc150 req3 100001 5\nsvc169 req8 100001 q\napp18 100001 7\nappaction 40 100001 2 0 act\n"
      "appbin 40 100001 3 bin\nappbin 40 x\napplogin 40\nwait 7 1\nquit\n",
      "", LbsEnv(lbs));
  EXPECT_EQ(run.status, 0);
  // The plugin lines show the uri in the host's printed form, which differs from the decimal
  // number the command was given.
  for (const char* line : {"appreg app=40", "applogin app=40 status=1", "appuserstatus app=40 n=1 100001=1",
                           "plugindata param2=9 uri=18|52 text=abc", "plugindata param2=0 uri=34|1 text=wrapped",
                           "appdatares app=3 first=5 second=0 text=hello",
                           "appdata uid=100001 app=3 first=6 second=0 text=self",
                           "svc150res slot=1 a1=1 a2=2 a3=3 a4=4", "svc169res slot=0 a1=0 a2=1 a3=ok a5=0 text=",
                           "app18 from=100001 value=7", "appbin app=40 from=100001 value=2 text=act",
                           "appbin app=40 from=100001 value=3 text=bin",
                           "error bad appbin command: appbin 40 x (try help)",
                           "error bad applogin command: applogin 40 (try help)"}) {
    EXPECT_TRUE(Has(run, line)) << line;
  }
}

TEST(ChatcoreHost, GameInformationCommands) {
  testserver::FrontServer front;
  testserver::BuddyRosterServices rosters(front);
  testserver::GameInfoServices games(front);
  games.setPluginInfo({0, "1.0", "", "", 1});
  // The second text holds a newline, and the host prints it as a space ("text=two lines") so that
  // each event stays on one output line.
  games.setBottomInfo({{1, "one"}, {2, "two\nlines"}});
  games.setConfigStatus(1);
  testserver::LbsServer lbs;
  lbs.setServers({{"127.0.0.1", 1, {front.port()}}});
  HostRun run = RunHost(
      "login 100001 token key alice\nwait 25 20\ngameinfo\ngamebottom 2\ngameconfig 1\ngamebottom x\n"
      "gameinfo 1\nwait 7 1\nquit\n",
      "", LbsEnv(lbs));
  EXPECT_EQ(run.status, 0);
  for (const char* line : {"gameplugin type=0 status=1", "gamebottom key=1 text=one", "gamebottom key=2 text=two lines",
                           "gameconfig type=0 status=1", "error bad game command: gamebottom x (try help)",
                           "error bad game command: gameinfo 1 (try help)"}) {
    EXPECT_TRUE(Has(run, line)) << line;
  }
  // Only "gameconfig 1" sends a config request, so the server must have seen exactly one.
  EXPECT_EQ(games.requests(testserver::GameInfoServices::kUriConfigReq).size(), 1u);
}

TEST(ChatcoreHost, PrintsWhatItAsksAboutOtherUsers) {
  testserver::FrontServer front;
  testserver::BuddyRosterServices rosters(front);
  testserver::BuddyInfoServices info(front);
  info.setUserInfo(100003, {"stranger", 0, {}, "hello", ""});
  info.setUserPhoto(100003, 3, "me.png");
  testserver::LbsServer lbs;
  lbs.setServers({{"127.0.0.1", 1, {front.port()}}});
  HostRun run = RunHost(
      "login 100001 token key alice 1\nwait 25 20\nuinfo 100003\nphoto 100003\nother 100003\nhide 100002\n"
      "recent\nuinfo x\nwait 99 2\nlogout\nquit\n",
      "", LbsEnv(lbs));
  EXPECT_EQ(run.status, 0);
  for (const char* line : {"uinfo uid=100003 nick=stranger sign=hello", "photo uid=100003 index=3 custom=me.png",
                           "other uid=100003 status=2 nick=stranger", "privilege bid=100002 op=0 result=0",
                           "error uinfo needs a user id from 0 to 4294967295"}) {
    EXPECT_TRUE(Has(run, line)) << line;
  }
  // The recent-contacts command must reach the module: the host must not fall back to saying it
  // has none.
  EXPECT_FALSE(Has(run, "error this module has no recent contacts"));
}

// The host answers the module's channel questions from its table: the
// channel-mode group shows its long channel id, and the rename is signed and
// answered. The group list comes later (paced after the login), so the
// group is not kept after the first read and the answer shows only the name.
TEST(ChatcoreHost, ReadsAndRenamesAGroupAnsweringTheChannelQuestions) {
  testserver::FrontServer front;
  testserver::BuddyRosterServices rosters(front);
  testserver::GroupServices groups(front);
  // Group 30 holds the user and 100002 as members; the properties service reads this group to
  // answer property requests.
  groups.setGroup({30, 100002, {100001, 100002}, {}, {}, {}});
  testserver::PropertyServices properties(front, groups, nullptr);
  // Property 0x300 is the name (the last check reads it back after the rename) and 0x305 is
  // printed as authmode=3; the third value's bytes show up as "channels=900:2" once channel 31 is
  // mapped.
  properties.setGroupProps(30, {{0x300, "Club"}, {0x305, "3"}, {0x316, std::string("\x01\0\0\0\x1f\0\0\0\x02\0", 10)}});
  testserver::LbsServer lbs;
  lbs.setServers({{"127.0.0.1", 1, {front.port()}}});
  HostRun run = RunHost(
      "setuid 100001\nlogin 100001 token key alice 1\nwait 25 20\nhostchannels 31=900,32=x\nhostchannels 31=900\ngprops 30\n"
      "wait 99 2\ngsetname 30 Den\nwait 99 2\ngsetname x\nlogout\nquit\n",
      "", LbsEnv(lbs));
  EXPECT_EQ(run.status, 0);
  for (const char* line : {"error hostchannels needs SHORT=LONG,...", "hostchannels count=1",
                           "channelquestion channel=31 short=0 resolved=900",
                           "groupprops gid=30 name=Club authmode=3 channels=900:2", "updategroupprops rc=200 gid=30",
                           "groupprops gid=30 name=Den authmode=0 channels=",
                           "error gsetname needs GID NAME..."}) {
    EXPECT_TRUE(Has(run, line)) << line;
  }
  // The rename request must carry a valid signature; the server counts any bad one, and the stored
  // name must now be "Den".
  EXPECT_EQ(properties.badSigns(), 0u);
  EXPECT_EQ(properties.groupProps(30)->at(0x300), "Den");
}

// Before the login: a command that needs a server says so, a logout without
// a login too; a word that starts with '#' ends the line.
TEST(ChatcoreHost, SaysNotOnlineBeforeTheLoginAndSkipsComments) {
  HostRun run = RunHost(
      "# a comment\nchat 5 1 hi\nlogout\nuinfo 100003\nmcsay mc-1 1 2 hi\nid # what is it\nsetuid 7 #7\n"
      "setuid 8#\n  #indented\n");
  EXPECT_EQ(run.status, 0);
  // Commands that need a server answer "not online" before any login, while "logout" answers "not
  // logged in"; "id" and "setuid" work offline.
  const std::vector<std::string> expected = {
      "loaded id=120100",
      "error not online",
      "error not logged in",
      "error not online",
      "error not online",
      "module id=120100",
      "voicemyuid uid=7",
      "setuid uid=7",
      "error setuid needs a user id from 0 to 4294967295",
      "released",
  };
  EXPECT_EQ(run.lines, expected);
}

// Online, every mistake gets an error line, and the commands whose answer is
// not an event of their own a line that confirms them. The server leaves a
// user it does not know out of its answers, and the module tells nothing of
// him: the host says so after its wait.
TEST(ChatcoreHost, AnswersEveryMistakeAndConfirmsWhatHasNoAnswer) {
  testserver::FrontServer front;
  testserver::BuddyInfoServices info(front);
  testserver::QaServices qa(front);
  qa.setWorld({3, 1, 0, "Harbor", 0, ""});
  testserver::LbsServer lbs;
  lbs.setServers({{"127.0.0.1", 1, {front.port()}}});
  HostRun run = RunHost(
      "login 100001 token key alice\nwait 25 20\nuinfo 100009\nphoto 100009\nmcsay mc-9 1 2 hi\nvframe 100\n"
      "vcancel G1\nvrefuse G1\nvremove G1 6\nrefuse G2\ncancel G2\nremove G2 2\nappsay 16 100002 hi\n"
      "acceptparam 0\nqa listen 1\nqa answer 1 2 100002 because\nwait 99 12\nlogout\nlogout\nquit\n",
      "", LbsEnv(lbs));
  EXPECT_EQ(run.status, 0);
  // Text the host appends to its "no uinfo" and "no photo" errors for user 100009.
  const std::string unknown = " in 10 s: the server does not know the user, or did not answer";
  for (const std::string& line :
       {std::string("error no chat mc-9: none was created or joined by this host"),
        std::string("error vframe: no call"),
        std::string("error vcancel: unknown call"), std::string("error vrefuse: unknown call"),
        std::string("error vremove: unknown call"), std::string("error appsay needs a TYPE of 17 to 255"),
        std::string("acceptparam param=0"), std::string("qasent verb=listen wid=1"),
        std::string("qasent verb=answer wid=1 qid=2 to=100002"), "error no uinfo for uid=100009" + unknown,
        "error no photo for uid=100009" + unknown, std::string("error not logged in")}) {
    EXPECT_TRUE(Has(run, line)) << line;
  }
  // "refuse", "cancel" and "remove" each name the unknown transfer G2, so the same error comes out
  // three times.
  EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "error no transfer G2"), 3);
  // Only the first of the two logouts reaches the module and prints code 26; the second ends in
  // "not logged in".
  EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "logincode code=26"), 1);
}

// Settings the module dropped or kept at their default reach the host once
// each, however many logins follow; the login works with what is left.
TEST(ChatcoreHost, PrintsEachSettingTheModuleDroppedOnce) {
  testserver::FrontServer front;
  testserver::LbsServer lbs;
  lbs.setServers({{"127.0.0.1", 1, {front.port()}}});
  HostRun run = RunHost("login 100001 token key alice\nwait 25 20\nlogout\nlogin 100001 token key alice\nwait 25 20\n",
                        "",
                        LbsEnv(lbs) + "CHATCORE_LBS_TCP_PORTS=abc," + std::to_string(lbs.tcpPort()) +
                            " CHATCORE_UDP_TOKEN_KEY=short CHATCORE_ANSI_CHARSET=NO-SUCH-CHARSET ");
  EXPECT_EQ(run.status, 0);
  // Both logins still reach code 25 even though the settings were reported.
  EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "waited code=25"), 2);
  for (const char* line :
       {"moduleerror kind=2 code=22 path=CHATCORE_LBS_TCP_PORTS reason=abc%20is%20not%20a%20port%20from%201%20to%20"
        "65535,%20dropped",
        "moduleerror kind=2 code=22 path=CHATCORE_UDP_TOKEN_KEY reason=not%2016%20bytes,%20the%20built-in%20"
        "value%20kept",
        "moduleerror kind=2 code=22 path=CHATCORE_ANSI_CHARSET reason=NO-SUCH-CHARSET%20is%20no%20charset%20iconv%20"
        "knows,%20GBK%20kept"}) {
    // Each dropped or defaulted setting is reported exactly once, though two logins read the
    // settings.
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), line), 1) << line;
  }
  // The rejected key value "short" must not appear in any line, so the host does not echo it.
  for (const std::string& line : run.lines) EXPECT_EQ(line.find("short"), std::string::npos) << line;
}

// No load balancer listens: the login goes on trying every five seconds, the
// host hears it once, and a wait that runs out says why.
TEST(ChatcoreHost, SaysOnceThatNoServerCanBeReachedAndWhyTheWaitRanOut) {
  uint16_t tcp = 0;
  uint16_t udp = 0;
  {
    testserver::LbsServer gone;
    tcp = gone.tcpPort();
    udp = gone.udpPort();
  }
  // The host list is set empty and only the two loopback address lists are given, so the module
  // tries exactly the addresses shown in `tried`.
  HostRun run = RunHost("login 100001 token key alice\nwait 25 12\nquit\n", "",
                        "CHATCORE_LBS_HOSTS= CHATCORE_LBS_CTL_ADDRESSES=127.0.0.1 CHATCORE_LBS_CNC_ADDRESSES=127.0.0.1 "
                        "CHATCORE_LBS_TCP_PORTS=" + std::to_string(tcp) + " CHATCORE_LBS_UDP_PORT=" +
                            std::to_string(udp) + " ");
  EXPECT_EQ(run.status, 0);
  // Retries every five seconds within a 12-second wait give at least three reports of code 30.
  EXPECT_GE(std::count(run.lines.begin(), run.lines.end(), "logincode code=30"), 3);
  const std::string tried = "tcp 127.0.0.1 127.0.0.1 ports " + std::to_string(tcp) +
                            "; udp 127.0.0.1 127.0.0.1 127.0.0.1 127.0.0.1 port " + std::to_string(udp);
  const std::string reason = "no load-balancing server could be reached; the login goes on trying";
  auto encoded = [](std::string text) {
    // Replaces spaces only, which is enough for these strings: they contain no other character the
    // host would encode.
    for (size_t at; (at = text.find(' ')) != std::string::npos;) text.replace(at, 1, "%20");
    return text;
  };
  const std::string told = "moduleerror kind=3 code=110 path=" + encoded(tried) + " reason=" + encoded(reason);
  EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), told), 1) << told;
  // The timed-out wait names its code, the last code seen, the same reason and the addresses
  // tried, unencoded, in one error line.
  EXPECT_TRUE(Has(run, "error no login code 25 in time (last code 30): " + reason + " (" + tried + ")"));
}

TEST(ChatcoreHost, SaysWhyWhenTheLibraryCannotBeLoaded) {
  // A library path that does not exist stops the host before any command runs.
  HostRun run = RunHost("id\n", "--lib /nonexistent/libchatcore.so");
  EXPECT_NE(run.status, 0);
  ASSERT_EQ(run.lines.size(), 1u);
  // The host prints exactly one line, starting with "error ", and exits with a nonzero status.
  EXPECT_EQ(run.lines[0].rfind("error ", 0), 0u) << run.lines[0];
}

}  // namespace

namespace {

// The multi-person chat commands against the link server's multi-chat
// service, with B and C as plain clients: B answers the invitation with a
// message and C's notice of his status.
TEST(ChatcoreHost, RunsAMultiPersonChatAndPrintsWhatItsMembersDo) {
  testserver::FrontServer front;
  testserver::MulChatServer server(front);
  testserver::LbsServer lbs;
  lbs.setServers({{"127.0.0.1", 1, {front.port()}}});
  // B and C log in as plain clients straight to the front server, before the host starts, so they
  // are online when the chats are created.
  logintest::PeerClient b(front.port());
  b.login(100002);
  logintest::PeerClient c(front.port());
  c.login(100003);
  std::thread bob([&] {
    // The thread sends nothing until B has received a body of type 26912, so B's message can only
    // follow the host's invitation.
    testwait::SpinUntil([&] { return !b.bodies(26912).empty(); });
    // {chat, no members, 0, sender, text (no font, "hi", time 0), seq, time, 0}
    testserver::WireWriter text;
    text.u32(0).u32(0).u32(0).u32(0).u32(4).raw(std::string("h\0i\0", 4)).u32(0);
    testserver::WireWriter msg;
    msg.varstr("mc-1").u32(0).u32(0).u32(100002).varstr("bob").varstr(text.bytes());
    msg.u32(3).u32(1700000000).u32(0);
    // The message goes from B to the server as type 27680, and the host must print it as
    // "mulchatmessage" with B's sequence number and time.
    b.send(27680, msg.bytes());
  });
  HostRun run = RunHost(
      "login 100001 token key alice\nwait 25 20\nmcnick alice smith\nmccreate2 7 100002:bob 100003:carol\n"
      "mccreate 8 100002:bob\nmccreate x\nmcsay mc-1 1\nwait 99 2\nmctopic2 mc-1 our plans\nmcquery mc-1\n"
      "mcstatus mc-1 259\nwait 99 1\nmcleave2 mc-1\nquit\n",
      "", LbsEnv(lbs));
  // The thread is joined only after the host has quit, since it waits for the invitation that the
  // host's commands send.
  bob.join();
  EXPECT_EQ(run.status, 0);
  for (const char* line : {"mcnick nick=alice smith", "mccreate2 key=7 invitees=100002:bob,100003:carol",
                           "createmulchatres key=7 result=0 chat=mc-1 online=100002:bob,100003:carol offline=",
                           "createmulchatrefused key=8 reason=1", "error mccreate needs KEY UID:NICK...",
                           "error mcsay needs CHAT SEQ GUID TEXT...",
                           "mulchatmessage chat=mc-1 sender=100002:bob time=1700000000 seq=3 id=1700000000000001 "
                           "text=hi",
                           "mctopic2 chat=mc-1 topic=our plans", "memberstatus chat=mc-1 uid=100002 status=0",
                           "memberstatus chat=mc-1 uid=100003 status=0", "mcstatus chat=mc-1 status=259",
                           "mcleave2 chat=mc-1"}) {
    EXPECT_TRUE(Has(run, line)) << line;
  }
  // The topic, the status notice through the wrapped user list, and the leave reached C.
  auto reached = [&] { return !c.bodies(28192).empty() && !c.bodies(8224).empty() && !c.bodies(27424).empty(); };
  // C's client receives on its own, so the test spins until all three bodies are there, not just
  // checking once.
  EXPECT_TRUE(testwait::SpinUntil(reached));
}

}  // namespace
