#pragma once
// Network namespaces of the test's own, without names (nothing another
// developer's run can clash with, nothing to leave behind: a namespace ends
// with the last file that holds it), and real sockets inside them.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"

namespace tvpn::testing {

class NetNs {
 public:
  NetNs();
  int fd() const { return fd_.get(); }
  // A path that names the namespace for commands ("ip link set X netns PATH").
  std::string path() const;

 private:
  UniqueFd fd_;
};

// Moves the calling thread into `ns` until destroyed; programs it starts run
// there too.
class EnterNs {
 public:
  explicit EnterNs(const NetNs& ns);
  ~EnterNs();
  EnterNs(const EnterNs&) = delete;
  EnterNs& operator=(const EnterNs&) = delete;

 private:
  UniqueFd back_;
};

// Runs a command in the calling thread's namespace; a failure fails the test.
std::string must(const std::vector<std::string>& argv, const std::string& input = "");

// Echoes every TCP stream and UDP datagram on its sockets, on its own thread.
class EchoServer {
 public:
  EchoServer() = default;
  ~EchoServer();
  // Listens on [::]:port (IPv4 too) inside `ns`; datagrams on one address.
  void tcp(const NetNs& ns, int port);
  void udp(const NetNs& ns, const std::string& address, int port);
  void start();

 private:
  void loop();
  std::vector<UniqueFd> listeners_, datagrams_;
  UniqueFd stop_;
  std::thread thread_;
};

// A program started in the calling thread's namespace, its output
// discarded; killed and waited for when destroyed.
class Peer {
 public:
  explicit Peer(const std::vector<std::string>& argv);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

 private:
  int pid_ = -1;
};

// Waits up to 5 seconds until host:port accepts TCP connections.
bool waitListening(const std::string& host, int port);

// "ok" when a TCP connection to host:port is made and echoes, else why not.
// The limit is generous: a loaded machine can be slow to complete a handshake.
std::string tcpTry(const std::string& host, int port, std::chrono::milliseconds limit = std::chrono::milliseconds(3000));
// "reply", "refused" or "silent" for one UDP datagram to host:port.
std::string udpTry(const std::string& host, int port);

}  // namespace tvpn::testing
