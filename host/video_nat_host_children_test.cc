// Two chatcore-host children, each in a network namespace of its own behind
// a masquerading router (its own NAT), call each other; the test server's
// STUN port sits on the "internet" between the two routers. Neither child
// can reach the other's own address: the call punches through both NATs
// with the server-reflexive (and peer-reflexive) candidates.
//
//   [alice ns] 192.168.1.2 -- 192.168.1.1 [nat A] 10.77.1.2 --+
//                                                              [inet ns] 10.77.1.1 (STUN)
//   [bob ns]   192.168.2.2 -- 192.168.2.1 [nat B] 10.77.2.2 --+           10.77.2.1
//
// The signalling servers stay on this process's loopback: in each child's
// namespace a forwarder listens on the same loopback ports and carries the
// connections out to them. Making the namespaces needs root (and ip, nft);
// where they cannot be made the test says so and is skipped.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testserver/front_server.h"
#include "testserver/lbs_server.h"
#include "testserver/p2p_relay.h"
#include "testserver/stun_server.h"
#include "testserver/video_shot_keeper.h"
#include "tests/support/host_child.h"
#include "tests/support/temp_data_dir.h"

namespace {

namespace fs = std::filesystem;
using hostchild::HostChild;
using hostchild::Joined;

// True only for exit status 0, and all output is discarded, so "command -v ip" works as a test for
// whether the tool exists.
bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Runs `fn` with the calling thread in namespace `ns` (sockets made there
// belong to it), then puts the thread back.
template <typename Fn>
bool InNamespace(const std::string& ns, Fn fn) {
  // setns moves only the calling thread, so this thread's own namespace is opened first in order
  // to return to it.
  const int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  // ip netns add makes each named namespace a file under /var/run/netns.
  const int there = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
  // fn runs only when both opens and the switch succeeded; the result is still false if switching
  // back fails, even though fn already ran.
  bool ok = home >= 0 && there >= 0 && ::setns(there, CLONE_NEWNET) == 0;
  if (ok) {
    fn();
    ok = ::setns(home, CLONE_NEWNET) == 0;
  }
  if (home >= 0) ::close(home);
  if (there >= 0) ::close(there);
  return ok;
}

int LoopbackSocket(int type, uint16_t port, bool listen) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const bool ok = listen ? ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 16) == 0
                         : ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (!ok) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Listens on 127.0.0.1:port inside a namespace and joins each connection to
// 127.0.0.1:port of this process's namespace.
class LoopbackForward {
 public:
  // Only the listening socket is made inside ns. The Accept thread starts after InNamespace has
  // switched back, so it runs in this process's namespace, and the connects it makes reach the
  // real servers.
  LoopbackForward(const std::string& ns, uint16_t port) : port_(port) {
    InNamespace(ns, [&] { listen_ = LoopbackSocket(SOCK_STREAM, port, true); });
    // The thread starts only when both the socket and the stop pipe exist; ok() reports exactly
    // that.
    if (listen_ >= 0 && ::pipe2(stop_, O_CLOEXEC) == 0) thread_ = std::thread([this] { Accept(); });
  }
  ~LoopbackForward() {
    if (thread_.joinable()) {
      (void)!::write(stop_[1], "x", 1);
      // Accept is joined first because it is the only thread that appends to pipes_, which has no
      // lock.
      thread_.join();
    }
    for (std::thread& t : pipes_) t.join();
    if (listen_ >= 0) ::close(listen_);
    for (int fd : stop_) {
      if (fd >= 0) ::close(fd);
    }
  }
  bool ok() const { return thread_.joinable(); }

 private:
  void Accept() {
    for (;;) {
      pollfd p[2] = {{listen_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      // A poll error or the stop byte ends the loop; a new connection is handled only while
      // neither has happened.
      if (::poll(p, 2, -1) < 0 || (p[1].revents & POLLIN)) return;
      const int in = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      // A failed accept or connect drops only that one connection.
      if (in < 0) continue;
      const int out = LoopbackSocket(SOCK_STREAM, port_, false);
      if (out < 0) {
        ::close(in);
        continue;
      }
      // One thread per connection; it owns both descriptors and closes them.
      pipes_.emplace_back([this, in, out] { Pipe(in, out); });
    }
  }
  // Copies both ways until either side reads 0 or fails, a send takes less than the whole chunk,
  // or the stop byte arrives.
  void Pipe(int a, int b) {
    char buf[65536];
    for (bool open = true; open;) {
      pollfd p[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(p, 3, -1) < 0 || (p[2].revents & POLLIN)) break;
      for (int i = 0; i < 2 && open; ++i) {
        // POLLHUP or POLLERR also leads to a read, which then returns 0 or -1 and ends the
        // copying.
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE; a short
        // send counts as closed.
        open = n > 0 && ::send(p[1 - i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) == n;
      }
    }
    ::close(a);
    ::close(b);
  }

  // The same port on both ends: the one listened on inside the namespace and the one connected to
  // here.
  uint16_t port_;
  int listen_ = -1;
  // The read end is polled by every thread of this forwarder.
  int stop_[2] = {-1, -1};
  std::thread thread_;
  std::vector<std::thread> pipes_;
};

// The five namespaces and their links; removed again on destruction. Each
// router masquerades what leaves by its outside link and drops what comes
// in there unasked, as a home router does (which also keeps such a packet
// from taking the port the inside host's own mapping needs).
class NatNetwork {
 public:
  // The tag makes the namespace and interface names differ between concurrent runs, e.g. pid
  // 1234567 gives "34567" and the namespace "ccpk34567alice".
  NatNetwork() : tag_(std::to_string(::getpid() % 100000)) {
    ok_ = Make();
    // A partly built network is torn down at once.
    if (!ok_) Remove();
  }
  ~NatNetwork() { Remove(); }
  bool ok() const { return ok_; }
  std::string ns(const char* which) const { return "ccpk" + tag_ + which; }

 private:
  bool Make() {
    // Without root, ip or nft, nothing is made and the test skips.
    if (::geteuid() != 0 || !Run("command -v ip") || !Run("command -v nft")) return false;
    for (const char* n : kNames) {
      if (!Run("ip netns add " + ns(n))) return false;
      // Each namespace is recorded as soon as it exists, so Remove deletes it even when a later
      // step fails.
      made_.push_back(ns(n));
    }
    const std::string t = tag_;
    const auto in = [](const std::string& name, const std::string& cmd) { return "ip netns exec " + name + " " + cmd; };
    // Four veth pairs: each router gets one outside end in inet and one inside end in its user's
    // namespace. The addresses and routes follow the diagram, and each router masquerades on its
    // outside link and drops new connections arriving there, so only replies to mappings opened
    // from inside get through.
    const std::vector<std::string> steps = {
        "ip link add wa" + t + " netns " + ns("nata") + " type veth peer name ua" + t + " netns " + ns("inet"),
        "ip link add wb" + t + " netns " + ns("natb") + " type veth peer name ub" + t + " netns " + ns("inet"),
        "ip link add la" + t + " netns " + ns("nata") + " type veth peer name ea" + t + " netns " + ns("alice"),
        "ip link add lb" + t + " netns " + ns("natb") + " type veth peer name eb" + t + " netns " + ns("bob"),
        "ip -n " + ns("inet") + " addr add 10.77.1.1/24 dev ua" + t,
        "ip -n " + ns("inet") + " addr add 10.77.2.1/24 dev ub" + t,
        "ip -n " + ns("nata") + " addr add 10.77.1.2/24 dev wa" + t,
        "ip -n " + ns("nata") + " addr add 192.168.1.1/24 dev la" + t,
        "ip -n " + ns("natb") + " addr add 10.77.2.2/24 dev wb" + t,
        "ip -n " + ns("natb") + " addr add 192.168.2.1/24 dev lb" + t,
        "ip -n " + ns("alice") + " addr add 192.168.1.2/24 dev ea" + t,
        "ip -n " + ns("bob") + " addr add 192.168.2.2/24 dev eb" + t,
        "ip -n " + ns("inet") + " link set ua" + t + " up",
        "ip -n " + ns("inet") + " link set ub" + t + " up",
        "ip -n " + ns("nata") + " link set wa" + t + " up",
        "ip -n " + ns("nata") + " link set la" + t + " up",
        "ip -n " + ns("natb") + " link set wb" + t + " up",
        "ip -n " + ns("natb") + " link set lb" + t + " up",
        "ip -n " + ns("alice") + " link set ea" + t + " up",
        "ip -n " + ns("bob") + " link set eb" + t + " up",
        "ip -n " + ns("alice") + " link set lo up",
        "ip -n " + ns("bob") + " link set lo up",
        "ip -n " + ns("inet") + " link set lo up",
        "ip -n " + ns("nata") + " route add default via 10.77.1.1",
        "ip -n " + ns("natb") + " route add default via 10.77.2.1",
        "ip -n " + ns("alice") + " route add default via 192.168.1.1",
        "ip -n " + ns("bob") + " route add default via 192.168.2.1",
        in(ns("inet"), "sysctl -qw net.ipv4.ip_forward=1"),
        in(ns("nata"), "sysctl -qw net.ipv4.ip_forward=1"),
        in(ns("natb"), "sysctl -qw net.ipv4.ip_forward=1"),
        in(ns("nata"), "nft add table ip nat"),
        in(ns("nata"), "nft 'add chain ip nat post { type nat hook postrouting priority 100 ; }'"),
        in(ns("nata"), "nft add rule ip nat post oifname wa" + t + " masquerade"),
        in(ns("nata"), "nft add table ip filter"),
        in(ns("nata"), "nft 'add chain ip filter pre { type filter hook prerouting priority 0 ; }'"),
        in(ns("nata"), "nft add rule ip filter pre iifname wa" + t + " ct state new drop"),
        in(ns("natb"), "nft add table ip nat"),
        in(ns("natb"), "nft 'add chain ip nat post { type nat hook postrouting priority 100 ; }'"),
        in(ns("natb"), "nft add rule ip nat post oifname wb" + t + " masquerade"),
        in(ns("natb"), "nft add table ip filter"),
        in(ns("natb"), "nft 'add chain ip filter pre { type filter hook prerouting priority 0 ; }'"),
        in(ns("natb"), "nft add rule ip filter pre iifname wb" + t + " ct state new drop"),
    };
    // Stops at the first failing step and names it on stderr.
    for (const std::string& step : steps) {
      if (!Run(step)) {
        std::fprintf(stderr, "nat network: failed: %s\n", step.c_str());
        return false;
      }
    }
    return true;
  }
  void Remove() {
    // Deleting a namespace also removes the veth ends inside it, so only the namespaces are
    // deleted.
    for (const std::string& name : made_) Run("ip netns del " + name);
    made_.clear();
  }

  // Made before any link, since each link command names the namespaces of both its ends.
  static constexpr const char* kNames[] = {"inet", "nata", "natb", "alice", "bob"};
  std::string tag_;
  std::vector<std::string> made_;
  bool ok_ = false;
};

class VideoNatHostChildrenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    net = std::make_unique<NatNetwork>();
    // The check happens before any server or forwarder is made.
    if (!net->ok()) GTEST_SKIP() << "network namespaces with NAT cannot be made here (needs root, ip and nft)";
    ASSERT_TRUE(InNamespace(net->ns("inet"), [&] { stun = std::make_unique<testserver::StunServer>("10.77.1.1", 0); }));
    lbs.setServers({{"127.0.0.1", 1, {front.port()}}});
    linkd.setSameSid(true);
    testserver::ServeLinkdLists(front.script(), linkd);
    for (const char* who : {"alice", "bob"}) {
      for (uint16_t port : {lbs.tcpPort(), front.port()}) {
        forwards.push_back(std::make_unique<LoopbackForward>(net->ns(who), port));
        ASSERT_TRUE(forwards.back()->ok());
      }
    }
    alice = Start(100201, "alice");
    bob = Start(100202, "bob");
    ASSERT_TRUE(alice->waitFor("waited code=25", 60)) << Joined(alice->lines());
    ASSERT_TRUE(bob->waitFor("waited code=25", 60)) << Joined(bob->lines());
  }
  // The children go first, while the forwarders and servers they use still exist; the namespaces
  // are deleted last because the children's sockets, the forwarders' listeners and the STUN socket
  // live in them.
  void TearDown() override {
    alice.reset();
    bob.reset();
    forwards.clear();
    stun.reset();
    linkd.stop();
    net.reset();
  }

  // chatcore-host run inside the user's namespace.
  std::unique_ptr<HostChild> Start(uint32_t uid, const std::string& name) {
    const fs::path dir = data.path() / name;
    fs::create_directories(dir);
    const fs::path program = data.path() / ("host-in-" + name);
    // exec replaces the shell, so the host itself runs in the namespace through ip netns exec.
    std::ofstream(program) << "#!/bin/sh\nexec ip netns exec " << net->ns(name.c_str()) << " "
                           << hostchild::HostProgram() << "\n";
    fs::permissions(program, fs::perms::owner_all);
    const std::map<std::string, std::string> env = {
        {"CHATCORE_STUN_SERVERS", "10.77.1.1:" + std::to_string(stun->port())},
        // The namespace's own interface, not only loopback.
        {"CHATCORE_P2P_LOCAL_IPS", ""}};
    return hostchild::StartLoggedIn(program.string(), dir, lbs, uid, name, env);
  }

  // A pointer, so SetUp can check whether the network could be made before anything else uses it,
  // and TearDown can delete it last.
  std::unique_ptr<NatNetwork> net;
  testserver::FrontServer front;
  testserver::LbsServer lbs;
  testserver::P2PRelay linkd{testserver::P2PRelay::Kind::kLinkd};
  testserver::VideoShotKeeper shots{front.script()};
  std::unique_ptr<testserver::StunServer> stun;
  std::vector<std::unique_ptr<LoopbackForward>> forwards;
  TempDataDir data;
  std::unique_ptr<HostChild> alice;
  std::unique_ptr<HostChild> bob;
};

// Both children load the punch library before the call, so each side can offer punch candidates.
TEST_F(VideoNatHostChildrenTest, ACallPunchesThroughBothNats) {
  for (HostChild* host : {alice.get(), bob.get()}) {
    host->send("punch");
    ASSERT_TRUE(host->waitFor("^punch$"));
  }
  alice->send("video 100202");
  auto call = alice->waitFor("video-call guid=(\\S+)");
  ASSERT_TRUE(call);
  const std::string guid = (*call)[1];
  ASSERT_TRUE(bob->waitFor("video-request guid=" + guid + " peer=100201")) << Joined(bob->lines());
  const auto accepted = std::chrono::steady_clock::now();
  bob->send("vaccept " + guid);
  for (HostChild* host : {alice.get(), bob.get()}) {
    ASSERT_TRUE(host->waitFor("video-action guid=" + guid + " code=3", 60)) << Joined(host->lines());
    // State 12 with detail 2 is the same state the loopback punch test waits for.
    EXPECT_TRUE(host->waitFor("video-state guid=" + guid + " state=12 detail=2")) << Joined(host->lines());
  }
  std::printf("call punched across the NATs %lld ms after the accept\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - accepted)
                                         .count()));
  // A 1025-byte frame and a 100000-byte frame each have to arrive with the CRC the sender printed.
  for (const char* size : {"1025", "100000"}) {
    alice->send(std::string("vframe ") + size + " 1");
    auto sent = alice->waitFor(std::string("video-sent bytes=") + size + " crc=(\\S+)");
    ASSERT_TRUE(sent);
    ASSERT_TRUE(bob->waitFor(std::string("video-frame peer=100201 bytes=") + size + " crc=" + (*sent)[1], 30))
        << Joined(bob->lines());
  }
  // STUN was used, linkd saw no UDP login and no punch-failure shot was kept, so the frames did
  // not go through the relay.
  EXPECT_GT(stun->answered(), 0u);
  EXPECT_EQ(linkd.udpLogins(), 0u);
  EXPECT_FALSE(shots.has(guid, "vpunchfailure"));
  // Both children are ended before bob's p2p log is read.
  alice.reset();
  bob.reset();
  // Across the NATs: a WAN path.
  EXPECT_NE(hostchild::P2PLogText(data.path() / "bob").find("Connecting to UDT server(WAN"), std::string::npos);
}

}  // namespace
