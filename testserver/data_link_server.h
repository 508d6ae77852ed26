#pragma once
// A data link server (service 97) on loopback: TCP and UDP on one port
// number, as its address entry names one port for both. It accepts every
// login on either transport (3681 -> 4193, 3425 -> 3937), stores uploaded
// images under their file key (2401 -> 2657, or the windowed UDP transfer:
// every chunk acknowledged, the end marker answered 5985 {guid, 200} once
// every chunk is in), and serves them (2913 and 4449 -> 3169, 404 when
// missing; 4705 -> the chunks and the end marker over UDP, paced as the
// client paces an upload: testserver/data_link_sender.h) and alive checks
// (6241 -> 6497). The task id
// text of a login, an upload (s4) or a download (s2) comes back in the
// answer. Loss, reordering and duplication of UDP datagrams follow a seed;
// a silent server answers nothing, and UDP can be turned off. It can also
// answer the address-list requests (54046) of a front server (master list)
// and of a UDP link server (slave list), both naming itself. Safe from any
// thread; the answers run on the listeners' threads.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testserver/data_link_sender.h"
#include "testserver/script.h"
#include "testserver/tcp_listener.h"
#include "testserver/udp_listener.h"

namespace testserver {

class FrontServer;
class UdpLinkServer;
class WireReader;

class DataLinkServer {
 public:
  static constexpr uint32_t kUriListReq = 54046;
  static constexpr uint32_t kUriListRes = 54302;

  struct Faults {
    uint32_t lossPercent = 0;  // of UDP datagrams, each way
    bool reorder = false;      // swaps neighbouring datagrams of a download
    bool duplicate = false;    // sends some datagrams twice
    uint32_t seed = 1;
  };

  DataLinkServer();
  ~DataLinkServer();
  DataLinkServer(const DataLinkServer&) = delete;
  DataLinkServer& operator=(const DataLinkServer&) = delete;

  uint16_t port() const { return tcp_->port(); }
  Script& script() { return script_; }
  void stop();

  // The front server answers the master list, the UDP link server the slave
  // list; both name this server. Either may be null.
  void serveLists(FrontServer* front, UdpLinkServer* udpLink);
  // The list body naming this server (isMaster 1 or 0).
  std::string listBody(uint8_t isMaster) const;

  void setFaults(Faults faults);
  void setSilent(bool silent) { silent_ = silent; }
  void setUdpOff(bool off) { udpOff_ = off; }
  // Whether TCP logins are answered; without, a client that logs in on both
  // transports goes on over UDP.
  void setTcpLoginAnswers(bool answer) { tcpLoginAnswers_ = answer; }
  void putImage(const std::string& file, std::string bytes);
  std::optional<std::string> image(const std::string& file) const;
  // The task id texts of the uploads that arrived, in order.
  std::vector<std::string> uploadIds() const;
  size_t logins(bool udp) const;
  size_t listRequests(bool master) const;

 private:
  struct Login {
    uint8_t type = 0;
    std::string url;
    std::string file;
    std::string taskId;
    uint32_t udpSession = 0;
  };
  struct Upload {
    std::map<uint32_t, std::string> chunks;
    std::optional<uint32_t> endSeq;
    bool stored = false;
  };
  struct Download {
    uint32_t session = 0;
    DataLinkSender sender;
    uint32_t nextTickMs = 0;
  };
  using Datagrams = DataLinkSender::Datagrams;

  void install();
  void onUdpData(Session& from, WireReader& r);
  void onUdpDownloadStart(Session& from, WireReader& r);
  // Sends a UDP datagram unless the loss draw drops it; may send it twice.
  void sendUdp(Session& to, std::string bytes);
  // What of these datagrams goes out, and in which order, by the faults.
  // Lock held.
  Datagrams withFaults(Datagrams datagrams);
  bool lose();
  uint32_t nowMs() const;
  // The downloads' 500 ms ticks.
  void tickLoop();

  Script script_;  // first: outlives the listeners
  mutable std::mutex lock_;
  // Shared with the downloads that send them.
  std::map<std::string, std::shared_ptr<const std::string>> images_;
  std::map<std::string, Login> logins_;  // by guid
  std::map<std::string, Upload> uploads_;
  std::map<std::string, Download> downloads_;
  std::vector<std::string> uploadIds_;
  size_t tcpLogins_ = 0;
  size_t udpLogins_ = 0;
  size_t masterRequests_ = 0;
  size_t slaveRequests_ = 0;
  Faults faults_;
  std::mt19937 random_{1};
  std::atomic<bool> silent_{false};
  std::atomic<bool> udpOff_{false};
  std::atomic<bool> tcpLoginAnswers_{true};
  std::condition_variable wake_;
  bool stopping_ = false;
  std::unique_ptr<TcpListener> tcp_;
  std::unique_ptr<UdpListener> udp_;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::thread ticker_;
};

}  // namespace testserver
