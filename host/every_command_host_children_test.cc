// Every command `help` lists, run by chatcore-host children against the test
// servers chatcore-testserver runs, with the data they hold for alice, bob
// and carol: each prints its documented line (on the host that gave it, or
// on the one it reaches). One table, in order: later rows build on what
// earlier rows did (a group made, a member moved), as a person trying the
// host by hand would.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/host_child.h"
#include "tests/support/temp_data_dir.h"
#include "testserver/standalone_servers.h"

namespace {

namespace fs = std::filesystem;
using hostchild::HostChild;
using hostchild::Joined;
using Servers = testserver::StandaloneServers;

// Each value is also an index into `hosts`, because SetUp pushes the host children in the order
// alice, bob, carol. Reordering either this enum or the users array in SetUp would send every row
// to the wrong person.
enum Who { kAlice, kBob, kCarol };

// `command` (nothing when empty) is given to `by`; `line` (a pattern of the
// whole line; nothing when empty) must follow on `on`. In both, {name} stands for what an earlier row captured; a row with
// `capture` keeps its line's first group under that name.
struct Row {
  // Lets the table write each row as a braced list of four or five items. `capture` defaults to
  // empty, so most rows keep nothing.
  Row(Who by, std::string command, Who on, std::string line, std::string capture = {})
      : by(by), command(std::move(command)), on(on), line(std::move(line)), capture(std::move(capture)) {}
  // The host that receives `command`. It is ignored when `command` is empty, so rows that only
  // wait still name a sender, usually the one whose command caused the line.
  Who by;
  // Sent as written, after Filled. One row joins two commands with a newline so both go in a
  // single write.
  std::string command;
  // The host whose output is searched for `line`. It differs from `by` when the command's effect
  // shows up on the receiving side, as with chatmsg on bob after alice's chat.
  Who on;
  // Used as a regular expression, so literal metacharacters in expected output are escaped in the
  // rows, for example "salty\\?" and "1\\|188".
  std::string line;
  // Key into `captured`. A row that sets it needs at least one group in `line`, because Run reads
  // group 1 of the match.
  std::string capture;
};

// Three host children, logged in as alice, bob and carol against one set of test servers. Run
// executes the table against them and keeps captured values from row to row.
class EveryCommandHostChildrenTest : public ::testing::Test {
 protected:
  // Starts every host and then waits in stages: the login's code 25, then the group list, then the
  // group folders. A failed ASSERT_TRUE here is fatal, so googletest does not run the test body,
  // and the message carries that host's output.
  void SetUp() override {
    // The order of this array sets the index order of `hosts`, which Who depends on.
    const std::pair<uint32_t, const char*> users[] = {
        {Servers::kAlice, "alice"}, {Servers::kBob, "bob"}, {Servers::kCarol, "carol"}};
    // Each user gets a separate data folder under the temporary directory.
    for (const auto& [uid, name] : users) {
      // Creates the user folder and its "in" subfolder in one call. Bob's "in" is the inbox that
      // the file rows later pass to autoaccept and accept.
      fs::create_directories(data.path() / name / "in");
      // Each child is given its own folder, the servers' lbs, and its uid and name. The unique_ptr
      // in `hosts` owns the child.
      hosts.push_back(hostchild::StartLoggedIn(hostchild::HostProgram(), data.path() / name, servers.lbs, uid, name));
    }
    // All three children are started before this first wait, so each waits only for its own login
    // to report code 25.
    for (auto& host : hosts) ASSERT_TRUE(host->waitFor("waited code=25", 60)) << Joined(host->lines());
    // The group commands need the login's group list, which comes last.
    for (auto& host : hosts) ASSERT_TRUE(host->waitFor("getgrouplist gids=.*", 60)) << Joined(host->lines());
    // The host loads the folders of the groups it was told of.
    for (Who who : {kAlice, kBob, kCarol}) {
      // Every user must load group 7 with its folder 71.
      ASSERT_TRUE(hosts[who]->waitFor("ginfoadd reason=0 fqids=7/7/0,7/71/0", 60)) << Joined(hosts[who]->lines());
    }
    // Only alice and bob are expected to load group 5 at login. Carol reaches it later in the
    // table through the import row and then lists its folders herself.
    for (Who who : {kAlice, kBob}) {
      ASSERT_TRUE(hosts[who]->waitFor("ginfoadd reason=0 fqids=5/5/0,5/51/0,5/52/0", 60))
          << Joined(hosts[who]->lines());
    }
  }

  // Replaces every "{name}" with the value captured under that name, for each captured name in
  // turn. For example, with captured["qid"] = "42", the text "qa answer 1 {qid} 100001" becomes
  // "qa answer 1 42 100001". Placeholders whose name has not been captured are left as typed.
  std::string Filled(const std::string& text) const {
    std::string out = text;
    // `captured` is a std::map, so names are substituted in key order.
    for (const auto& [name, value] : captured) {
      // Searching again from the start after each replacement catches every occurrence of the same
      // placeholder in one text.
      for (size_t at; (at = out.find("{" + name + "}")) != std::string::npos;) {
        // The length replaced is the name plus its two braces. For "{qid}" that is 3 + 2 = 5
        // characters.
        out.replace(at, name.size() + 2, value);
      }
    }
    return out;
  }

  // Runs the rows in order; false once one fails (the later rows may need it).
  bool Run(const std::vector<Row>& rows) {
    // For each row: fill in the placeholders, send the command, wait for the line, then store a
    // capture if the row asks for one.
    for (const Row& row : rows) {
      // Filling happens while the rows run, not when the table is built. That lets a row use a
      // value, such as a chat key or a transfer guid, that only an earlier row's output supplied.
      const std::string command = Filled(row.command);
      const std::string line = Filled(row.line);
      // Rows with an empty command only wait, for a further line caused by an earlier command, on
      // the same host or another.
      if (!command.empty()) hosts[row.by]->send(command);
      // Rows with an empty line send without waiting. An example is alice's waitp2p before bob
      // accepts the folder; its result is checked by later rows.
      if (line.empty()) continue;
      // Each row gets the full testwait::kDeadlineSeconds on its own. The result is indexed below
      // as a match whose element 1 is the first group.
      auto seen = hosts[row.on]->waitFor(line, testwait::kDeadlineSeconds);
      if (!seen) {
        // The dump shows all three hosts' output, because the missing line may belong on a host
        // other than the one that sent the command.
        ADD_FAILURE() << "`" << command << "` printed no `" << line << "`\n--- alice\n"
                      << Joined(hosts[kAlice]->lines()) << "--- bob\n"
                      << Joined(hosts[kBob]->lines()) << "--- carol\n"
                      << Joined(hosts[kCarol]->lines());
        // Stopping at the first failure keeps one broken step from showing up as a cascade of
        // failures in rows that depend on its state or its captures.
        return false;
      }
      // A later row with the same capture name overwrites the earlier value. Captures persist
      // across all later rows of this Run call.
      if (!row.capture.empty()) captured[row.capture] = (*seen)[1];
    }
    return true;
  }

  // Declared first, so it is constructed before SetUp reads its lbs. Members are destroyed in
  // reverse order, so the host children go before the data directory, and the data directory
  // before the servers.
  Servers servers;
  // Holds each user's folder and the files the test body writes for upload and transfer.
  TempDataDir data;
  // Indexed by Who. It is filled only in SetUp, in the users array's order.
  std::vector<std::unique_ptr<HostChild>> hosts;
  // Written by Run from row captures and read by Filled. It starts empty for each test.
  std::map<std::string, std::string> captured;
};

// The test body writes the files the rows need and then runs the single table. All checking
// happens inside Run through ADD_FAILURE.
TEST_F(EveryCommandHostChildrenTest, EveryHelpCommandPrintsItsLine) {
  // The sendfile row offers this file to bob. Bob's p2p-incoming row expects size=20000, which
  // matches the string written below.
  const fs::path offered = data.path() / "offered.bin";
  // The temporary ofstream is closed at the end of the statement, so the file is complete on disk
  // before any row sends it.
  std::ofstream(offered) << std::string(20000, 'o');
  // A folder with one small file. It is offered twice with senddir: once cancelled before bob
  // answers, and once accepted into the inbox.
  const fs::path album = data.path() / "album";
  fs::create_directories(album);
  std::ofstream(album / "a.txt") << "a";
  // The imgup row uploads this file, and bob's imgdown row expects bytes=3000, matching the 3000
  // characters written below.
  const fs::path image = data.path() / "harbor.jpg";
  std::ofstream(image) << std::string(3000, 'j');
  // Bob's "in" folder, made in SetUp. It is given to autoaccept and later to accept.
  const std::string inbox = (data.path() / "bob" / "in").string();

  // The order is part of the test: later rows rely on earlier ones. The qa rows reuse the question
  // id captured from the ask, the multi-person chat rows use the key from mccreate, and the file
  // rows use the guids captured from the offers. Carol's logout comes near the end so the
  // group-temporary message to her can be checked as stored and then fetched after she logs in
  // again.
  const std::vector<Row> rows = {
      // The host itself.
      {kAlice, "help", kAlice, "help help: .*"},
      {kAlice, "id", kAlice, "module id=120100"},
      {kAlice, "punch", kAlice, "punch"},
      // Buddies and users.
      {kAlice, "buddies", kAlice, "folder id=1 name=Buddies"},
      {kAlice, "", kAlice, "buddy uid=100002 folder=1 status=1 imid=\\d+ nick=bob"},
      {kAlice, "imid 100002", kAlice, "imid uid=100002 imid=80100002"},
      {kAlice, "uinfo 100002", kAlice, "uinfo uid=100002 nick=bob sign=gone fishing"},
      {kAlice, "photo 100002", kAlice, "photo uid=100002 index=2 custom="},
      {kAlice, "hide 100003", kAlice, "privilege bid=100003 op=0 result=0"},
      {kAlice, "unhide 100003", kAlice, "privilege bid=100003 op=2 result=0"},
      {kAlice, "showto 100003", kAlice, "privilege bid=100003 op=1 result=0"},
      {kAlice, "unshowto 100003", kAlice, "privilege bid=100003 op=3 result=0"},
      // One-to-one chat and the chat services.
      {kAlice, "chat 100002 1 hello bob", kAlice, "chat peer=100002_@U seq=1"},
      {kAlice, "", kBob, "chatmsg peer=100001_@U seq=1 .* text=hello bob"},
      {kAlice, "", kAlice, "chatack peer=100002_@U seq=1"},
      {kAlice, "recent", kAlice, "recent key=100002_@U kind=buddy"},
      {kBob, "read 100001 1", kBob, "read to=100001 msg=1"},
      {kBob, "", kAlice, "receipt kind=read from=100002 msg=1"},
      {kAlice, "grpchat 100003 5 2 about the deck", kAlice, "grpchat peer=100003_@U context=5 seq=2"},
      {kAlice, "", kCarol, "grpmsg peer=100001_@U seq=2 context=5_@U text=about the deck"},
      {kAlice, "offline", kAlice, "offline force=0"},
      {kAlice, "", kAlice, "offlinedone force=0 senders=\\d+"},
      {kAlice, "offlineforce", kAlice, "offline force=1"},
      {kAlice, "history 100001 100002 1 10 7", kAlice, "history uid=100001 buddy=100002 page=1 len=10 reqid=7"},
      {kAlice, "", kAlice, "imchatmsgs sum=\\d+ reqid=7 n=\\d+"},
      {kAlice, "delhistory 100001 100002 8 1", kAlice, "delhistory uid=100001 buddy=100002 reqid=8 n=1"},
      {kAlice, "", kAlice, "delfriendmsg value=8 success=1"},
      {kAlice, "voicecall 100002 1 hi", kAlice, "voicecall uid=100002 value=1"},
      {kAlice, "", kBob, "imvoicestartreq value=1 caller=100001 data=6869"},
      {kBob, "voiceanswer 100001 1 ok", kBob, "voiceanswer uid=100001 answer=1"},
      {kBob, "", kAlice, "imvoicestartres answer=1 uid=100002 data=6f6b"},
      {kAlice, "voiceexit 100002 bye", kAlice, "voiceexit uid=100002"},
      {kAlice, "", kBob, "imvoiceexit uid=100001 first=0 second=0 data=627965"},
      {kAlice, "securecfg", kAlice, "securecfg"},
      {kAlice, "", kAlice, "msgsecureconfig config=0"},
      {kAlice, "secureset 1 1234", kAlice, "secureset open=1"},
      {kAlice, "", kAlice, "msgsecureconfigset result=1"},
      {kAlice, "pop 100002 look up", kAlice, "pop uid=100002"},
      {kAlice, "", kBob, "popmessage type=101 text=look up"},
      {kAlice, "typing 100002", kAlice, "typing uid=100002"},
      {kAlice, "", kBob, "arriveinputstatus peer=100001_@U"},
      {kAlice, "autoreply 100002 9 away", kAlice, "autoreply uid=100002 seq=9"},
      {kAlice, "", kBob, "autoreplymsg peer=100001_@U seq=9 .* text=away"},
      {kAlice, "appsay 16 100002 too low", kAlice, "error appsay needs a TYPE of 17 to 255"},
      {kAlice, "uinfo 100009", kAlice, "error no uinfo for uid=100009 in 10 s: .*"},
      {kAlice, "mcsay mc-9 1 2 hi", kAlice, "error no chat mc-9: .*"},
      {kAlice, "appsay 17 100002 hello app", kAlice, "appsay type=17 uid=100002 seq=(\\d+)", "appseq"},
      {kAlice, "", kAlice, "receipt kind=arrive from=100002 msg={appseq}"},
      {kAlice, "mark 100002 star", kAlice, "mark uid=100002"},
      {kAlice, "", kBob, "arrivefriendmark peer=100001_@U text=star"},
      {kAlice, "notice 100002", kAlice, "notice uid=100002"},
      {kAlice, "", kBob, "arrivepeernotice peer=100001_@U text=.*"},
      {kAlice, "other 100003", kAlice, "other uid=100003 status=1 nick=carol"},
      // Question and answer.
      {kAlice, "qa worlds", kAlice, "qaworld wid=1 name=Harbor"},
      {kBob, "qa listen 1", kBob, "qasent verb=listen wid=1"},
      {kBob, "qa worlds", kBob, "qaworld wid=1 name=Harbor"},
      {kAlice, "qa ask 1 10 alice why is the sea salty?", kAlice, "qaquestionres taskid=\\d+ qid=(\\d+)", "qid"},
      {kAlice, "", kBob, "qaquestion wid=1 qid={qid} cid=100001 reward=10 nick=alice text=why is the sea salty\\?"},
      {kAlice, "qa chat 1 hello world", kBob, "qachat wid=1 from=100001 text=hello world"},
      {kBob, "qa answer 1 {qid} 100001 it is the rivers", kBob, "qasent verb=answer wid=1 qid={qid} to=100001"},
      {kBob, "", kAlice, "qaanswer wid=1 qid={qid} from=100002 text=it is the rivers"},
      {kAlice, "qa result 1 {qid} 100002 10", kBob, "qaresult wid=1 qid={qid} n=1"},
      {kAlice, "qa citizen", kAlice, "qacitizen cid=100001 coins=\\d+ exp=\\d+"},
      {kAlice, "qa members 1", kAlice, "qamember wid=1 cid=100002 online=1 nick=.*"},
      // Multi-person chat.
      {kAlice, "mcnick alice", kAlice, "mcnick nick=alice"},
      {kAlice, "mccreate 7 100002:bob 100003:carol", kAlice, "createmulchatres key=7 result=0 chat=(\\S+) .*", "mc"},
      {kAlice, "", kBob, "invitedtomulchat chat={mc} inviter=100001:alice .*"},
      {kAlice, "mcsay {mc} 1 11 hello both", kBob, "mulchatmessage chat={mc} sender=100001:alice .* text=hello both"},
      {kAlice, "mcsay2 {mc} 2 hello again", kBob, "mulchatmessage chat={mc} sender=100001:alice .* text=hello again"},
      {kAlice, "mctopic {mc} boats", kBob, "topicchanged chat={mc} topic=boats"},
      {kAlice, "mctopic2 {mc} ships", kBob, "topicchanged chat={mc} topic=ships"},
      {kAlice, "mcstatus {mc} 1", kBob, "memberstatus chat={mc} uid=100001 status=1"},
      {kAlice, "mcquery {mc}", kAlice, "memberstatus chat={mc} uid=100002 status=1"},
      {kAlice, "mcinvite {mc} 100003:carol", kAlice, "mcinvite chat={mc} invitees=100003:carol"},
      {kAlice, "mcinvite2 {mc} 100003:carol", kAlice, "mcinvite2 chat={mc} invitees=100003:carol"},
      {kBob, "mcleave {mc}", kAlice, "memberleft chat={mc} member=100002:.*"},
      {kAlice, "mccreate2 8 100002:bob 100003:carol", kAlice, "createmulchatres key=8 result=0 chat=(\\S+) .*", "mc2"},
      {kAlice, "mcleave2 {mc2}", kBob, "memberleft chat={mc2} member=100001:alice"},
      // Chat images.
      {kAlice, "imgup http://127.0.0.1/upl/3000-harbor.jpg " + image.string(), kAlice,
       "imgup failed=0 url=http://127.0.0.1/upl/3000-harbor.jpg .*"},
      {kBob, "imgdown http://127.0.0.1/upl/3000-harbor.jpg", kBob,
       "imgdown failed=0 url=http://127.0.0.1/upl/3000-harbor.jpg .* bytes=3000 .*"},
      {kBob, "imgcheck http://127.0.0.1/upl/3000-harbor.jpg", kBob,
       "imgalive alive=1 url=http://127.0.0.1/upl/3000-harbor.jpg .*"},
      // Game information.
      {kAlice, "gameinfo", kAlice, "gameplugin type=0 status=3"},
      {kAlice, "gamebottom 2", kAlice, "gamebottom key=2 text=2 buddies playing"},
      {kAlice, "gameconfig 1", kAlice, "gameconfig type=0 status=1"},
      // Apps, plug-ins and backend services.
      {kBob, "appreg 40", kBob, "appreg app=40"},
      {kAlice, "appbin 40 100002 3 bytes", kAlice, "appbin app=40 uid=100002 value=3"},
      {kAlice, "", kBob, "appbin app=40 from=100001 value=3 text=bytes"},
      {kAlice, "appaction 40 100002 7 0 act", kAlice, "appaction app=40 uid=100002 uri=7 save=0 sent=1"},
      {kAlice, "", kBob, "appbin app=40 from=100001 value=7 text=act"},
      {kAlice, "appoffline 40", kAlice, "appoffline app=40"},
      {kAlice, "", kAlice, "appofflinecount app=40 n=0"},
      {kAlice, "app18 100002 7", kAlice, "app18send uid=100002 value=7 sent=1"},
      {kAlice, "", kBob, "app18 from=100001 value=7"},
      {kAlice, "applogin 40 1", kAlice, "applogin app=40 status=1 sent=1"},
      {kAlice, "", kAlice, "applogin app=40 status=1"},
      {kAlice, "appstatus 40 100002", kAlice, "appstatus app=40 own=1 n=1"},
      {kAlice, "", kAlice, "appuserstatus app=40 n=0"},
      {kAlice, "appdata 40 100002 1 block", kAlice, "appdatasend app=40 uid=100002"},
      {kAlice, "", kBob, "appdata uid=100001 app=40 first=1 second=0 text=block"},
      {kAlice, "plugin 444 1 2 data", kAlice, "pluginsend uri=444"},
      {kAlice, "", kAlice, "plugindata param2=2 uri=1\\|188 text=data"},
      {kAlice, "pluginauto 444 150 100002 data", kAlice, "pluginautosend uri=444 svc=150"},
      {kAlice, "", kAlice, "plugindata param2=0 uri=1\\|188 text=data"},
      {kAlice, "svc150 req3 100002 1", kAlice, "svc150 req=3 uid=100002 ret=0"},
      {kAlice, "", kAlice, "svc150res slot=1 a1=1 a2=2 a3=3 a4=4"},
      {kAlice, "svc169 req8 100002 hi", kAlice, "svc169 req=8 uid=100002 ret=0"},
      {kAlice, "", kAlice, "svc169res slot=0 a1=0 a2=1 a3=ok .*"},
      // Groups: the lists. The list asked again empties the group
      // information, which the folder lists and member lists then fill.
      {kAlice, "glist", kAlice, "getgrouplist gids=5,7"},
      {kAlice, "", kAlice, "ginfoadd reason=0 fqids=5/5/0,5/51/0,5/52/0"},
      {kAlice, "", kAlice, "ginfoadd reason=0 fqids=7/7/0,7/71/0"},
      {kAlice, "galias 7 the club", kAlice, "setgroupalias gid=7 success=1"},
      {kAlice, "", kAlice, "groupaliases 5= 7=the club"},
      {kAlice, "gmode 5 51 3", kAlice, "setmsgrecvmode gid=5 fid=51 mode=3 success=1"},
      {kAlice, "gowners 7 5", kAlice, "groupowner gid=5 owner=100001"},
      {kAlice, "", kAlice, "groupowner gid=7 owner=100002"},
      {kAlice, "gstats 100001 100002", kAlice, "groupuserstats uids=100001,100002 details=0,0 statuses=0,0"},
      {kAlice, "gfolders 5 7", kAlice, "ginfoadd reason=0 fqids=5/5/0,5/51/0,5/52/0"},
      {kAlice, "", kAlice, "ginfoadd reason=0 fqids=7/7/0,7/71/0"},
      {kAlice, "gmembers 5 0", kAlice, "ginfoadd reason=1 fqids=5/5/100001,5/5/100002"},
      {kAlice, "", kAlice, "ginforoleadd roles=5/0/100001/0"},
      {kAlice, "gmembers 5 52", kAlice, "ginfoadd reason=1 fqids=5/52/100001,5/52/100002"},
      {kAlice, "gmembers 7 71 full", kAlice, "ginfoadd reason=1 fqids=7/71/100002,7/71/100003"},
      {kAlice, "", kAlice, "ginforoleadd roles=7/71/100003/2"},
      {kAlice, "gsum 7", kAlice, "getgrpmembersumres rc=200 gid=7 count=3"},
      {kAlice, "gprops 5", kAlice, "groupprops gid=5 name=demo authmode=0 channels="},
      {kAlice, "gsimple 7", kAlice, "groupsimpleprops gid=7 logo=\\d+ name=harbor"},
      {kAlice, "gfprops 5 51", kAlice, "folderprops gid=5 fid=51 name=deck authmode=0 channels="},
      {kAlice, "gminfo 5 100001 100002", kAlice, "gmemberinfo gid=5 uid=100001 sex=0 nick=captain"},
      {kAlice, "", kAlice, "gmemberinfo gid=5 uid=100002 sex=1 nick=deckhand"},
      {kCarol, "gsetnick 7 crow", kCarol, "gmemberdetail gid=7 uid=100003 sex=0 nick=crow"},
      {kCarol, "", kBob, "gmemberinfo gid=7 uid=100003 sex=0 nick=crow"},
      {kAlice, "gbans 7 71", kAlice, "banlist gid=7 bans=71:100002"},
      {kAlice, "gfind 5", kAlice, "grpbyid result=200 v1=100001 v2=2 v3=0 text=demo"},
      {kAlice, "gfindname demo", kAlice, "grpbyname result=200 count=1"},
      {kAlice, "", kAlice, "grpbynameitem v1=100001 v2=2 v3=0 text=demo"},
      {kAlice, "hostchannels 1=300", kAlice, "hostchannels count=1"},
      // Groups: copies, moves, imports, folder invitations, kicks, roles and
      // bans.
      {kAlice, "gcopy 5 52 51 100002", kAlice, "copygrpfoldermembersres rc=200 gid=5 from=52 to=51 uids=100002"},
      {kAlice, "", kBob, "memberadd gid=5 fid=51 by=100001 uids=100002"},
      {kBob, "gquit 5 51", kBob, "quitgrouporfolderres rc=200 gid=5 fid=51"},
      {kBob, "", kAlice, "ginforemove reason=11 fqids=5/51/100002"},
      {kAlice, "gimport 5 300 15", kAlice, "importfromchannelres rc=200 gid=5 channel=300 total=1 succeeded=1"},
      {kAlice, "", kCarol, "importedme gid=5 fid=5 channel=300 by=100001 uids=100003"},
      {kCarol, "gfolders 5", kCarol, "ginfoadd reason=0 fqids=5/5/0,5/51/0,5/52/0"},
      {kAlice, "gmove 5 5 52 100003", kAlice, "movegrpfoldermembersres rc=200 gid=5 from=5 to=52 uids=100003"},
      {kAlice, "", kCarol, "movedme gid=5 from=5 to=52 by=100001 uids=100003"},
      {kAlice, "ginvite 5 51 100003 1 join the deck", kAlice,
       "inviteusertogroupres rc=200 gid=5 fid=51 invitee=100003 type=1"},
      {kAlice, "", kCarol, "inviterequest gid=5 fid=51 inviter=100001 value=0 type=1 msg=join the deck extra="},
      {kCarol, "gaccept 5 51 100001 1", kCarol, "acceptedinvitationres rc=200 gid=5 fid=51 uid=100003 type=1"},
      {kCarol, "", kAlice, "acceptedinvitationres rc=200 gid=5 fid=51 uid=100003 type=1"},
      {kAlice, "gkick 5 52 100003", kAlice, "kickgrporfldmemberres rc=200 gid=5 fid=52 kicked=100003 refused="},
      {kAlice, "", kCarol, "memberkicked gid=5 fid=52 by=100001 uids=100003 name=.*"},
      {kAlice, "gadmin 5 0 100002", kAlice, "addgrporfldadminres rc=200 gid=5 fid=0 uid=100002"},
      {kAlice, "", kBob, "rolegranted gid=5 fid=0 by=100001 uid=100002 role=1"},
      {kAlice, "gunadmin 5 0 100002", kAlice, "revokegrporfldadminres rc=200 gid=5 fid=0 uid=100002"},
      {kAlice, "", kBob, "rolerevoked gid=5 fid=0 by=100001 uid=100002 role=1"},
      {kAlice, "gban 5 52 100002 no spam", kAlice, "addgrpfldchatbanlistres gid=5 fid=52 banned=100002 refused="},
      {kAlice, "", kAlice, "banlistadd gid=5 fid=52 by=100001 uids=100002"},
      {kAlice, "", kBob, "chatbanned by=100001 gid=5 fid=52 reason=255 text=no spam"},
      {kAlice, "gunban 5 52 100002", kAlice, "delgrpfldchatbanlistres gid=5 fid=52 unbanned=100002 refused="},
      {kAlice, "", kBob, "chatunbanned by=100001 gid=5 fid=52"},
      // Groups: a new one, from creation to dismissal.
      {kAlice, "profile 60", kAlice, "profile credit=60"},
      {kAlice, "gcreate club", kAlice, "newgroupres rc=200 gid=(\\d+)", "club"},
      {kAlice, "gfolder {club} bar", kAlice, "newgroupfolderres rc=200 gid={club} fid=\\d+"},
      {kAlice, "gsetname {club} the club", kAlice, "updategroupprops rc=200 gid={club}"},
      {kCarol, "gjoin {club} let me in", kAlice, "joingrouprequest gid={club} uid=100003 msg=let me in"},
      {kAlice, "gapprove {club} 100003", kAlice, "approvejoinrequestres rc=200 gid={club} uid=100003"},
      {kAlice, "", kCarol, "joinres rc=200 gid={club} fid=0 other=100001 kind=3"},
      {kAlice, "gtransfer {club} 100003", kAlice, "transfergroupownerres rc=200 gid={club} owner=100003"},
      {kAlice, "", kCarol, "rolegranted gid={club} fid=0 by=100001 uid=100003 role=0"},
      {kAlice, "gquit {club}", kAlice, "quitgrouporfolderres rc=200 gid={club} fid=0"},
      {kCarol, "gdismiss {club}", kCarol, "dismissgroupres rc=200 gid={club} fids=.*"},
      // Group chat.
      {kAlice, "gsay 5 5 1 hello group", kAlice, "gchatres gid=5 fid=5 seq=1 .*"},
      {kAlice, "", kBob, "gchatmsg sender=100001 .* gid=5 fid=5 text=hello group"},
      {kBob, "glatest 5 5 10", kBob, "gchatlatest gid=5 fid=5 count=1"},
      {kBob, "", kBob, "gchatlatestitem sender=100001 .* text=hello group"},
      {kAlice, "gtyping 100002", kAlice, "gtyping uid=100002"},
      {kAlice, "", kBob, "gchatinputstatus id=100001"},
      {kBob, "gofflineactions", kBob, "gofflineactions"},
      // Files.
      {kBob, "autoaccept " + inbox, kBob, "autoaccept dir=.*"},
      // The wait goes in the same write as the offer: bob accepts at once and a
      // small file can finish before a later line would reach alice.
      {kAlice, "sendfile 100002 " + offered.string() + "\nwaitp2p 2 60", kAlice, "p2p-offer guid=(\\S+)", "file"},
      {kAlice, "", kBob, "p2p-incoming guid={file} peer=100001 kind=0 size=20000 .*"},
      {kAlice, "", kAlice, "p2p-waited state=2"},
      {kAlice, "", kAlice, "p2p-state guid={file} state=2 name=Finish"},
      {kBob, "", kBob, "p2p-finished guid={file} pathcode=\\d+ path=.*offered\\.bin"},
      // A finished transfer is removed on both ends, so the next reception starts.
      {kAlice, "", kAlice, "p2p-removed guid={file} state=2"},
      {kBob, "", kBob, "p2p-removed guid={file} state=2"},
      {kBob, "remove {file} 2", kBob, "error no transfer {file}"},
      {kBob, "refuse {file}", kBob, "error no transfer {file}"},
      {kBob, "acceptparam 0", kBob, "acceptparam param=0"},
      {kBob, "autoaccept off", kBob, "autoaccept off"},
      // Cancelled before bob answers, so it cannot have finished first.
      {kAlice, "senddir 100002 " + album.string(), kAlice, "p2p-offer guid=(\\S+)", "cancelled"},
      {kAlice, "", kBob, "p2p-incoming guid={cancelled} peer=100001 kind=1 .*"},
      {kAlice, "cancel {cancelled}", kAlice, "p2p-cancelled guid={cancelled}"},
      {kAlice, "", kBob, "p2p-state guid={cancelled} state=6 name=Cancel"},
      {kAlice, "senddir 100002 " + album.string(), kAlice, "p2p-offer guid=(\\S+)", "dir"},
      {kAlice, "", kBob, "p2p-incoming guid={dir} peer=100001 kind=1 .*"},
      // Alice waits before bob accepts, so the folder cannot finish first.
      {kAlice, "waitp2p 2 60", kAlice, ""},
      {kBob, "accept {dir} " + inbox, kBob, "p2p-accepted guid={dir} dir=.* resume=0"},
      {kBob, "", kAlice, "p2p-response guid={dir} answer=0"},
      {kAlice, "", kAlice, "p2p-waited state=2"},
      {kAlice, "", kAlice, "p2p-state guid={dir} state=2 name=Finish"},
      // Video.
      {kAlice, "video 100002", kAlice, "video-call guid=(\\S+)", "call"},
      {kAlice, "", kBob, "video-request guid={call} peer=100001"},
      {kBob, "vaccept {call}", kBob, "video-accepted ok=1"},
      {kBob, "", kAlice, "video-action guid={call} code=0"},
      {kAlice, "", kAlice, "video-action guid={call} code=3"},
      {kAlice, "vcamera {call} 0", kAlice, "video-camera-sent ok=1"},
      {kAlice, "", kBob, "video-camera guid={call} action=0"},
      {kAlice, "vframe 100", kAlice, "video-sent bytes=100 crc=(\\S+)", "crc"},
      {kAlice, "", kBob, "video-frame peer=100001 bytes=100 crc={crc}"},
      {kBob, "vrefuse no-such-call", kBob, "error vrefuse: unknown call"},
      {kAlice, "vcancel {call}", kAlice, "video-cancelled guid={call}"},
      // The session, last.
      {kCarol, "logout", kCarol, "logout"},
      {kCarol, "", kCarol, "logincode code=24"},
      // A group-temporary message to carol while she is away is stored for her.
      {kAlice, "grpchat 100003 5 3 while you were out", kAlice,
       "gofflinemsgsaved context=5 peer=100003 seq=3 result=200"},
      {kCarol, "reset", kCarol, "reset"},
      {kCarol, "uinfo 100001", kCarol, "error not online"},
      {kCarol, "setuid 100003", kCarol, "setuid uid=100003"},
      {kCarol, "login 100003 carol-token carol-key carol 3", kCarol, "login uid=100003 status=3"},
      {kCarol, "wait 25 60", kCarol, "waited code=25"},
      {kCarol, "gofflinemsgs", kCarol, "gofflinemsgs"},
      {kCarol, "", kCarol, "gofflinemsg from=100001 context=5 time=\\d+ imid=\\d+ text=while you were out"},
      {kCarol, "quit", kCarol, "released"},
  };
  // The returned bool is not checked. A failing row has already recorded its failure through
  // ADD_FAILURE, and nothing follows it in the test.
  Run(rows);
}

}  // namespace
