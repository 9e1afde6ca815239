// NAT detection against the packaged classic STUN server (stund from the
// stun-server package), started by the test on 127.0.0.1 and 127.0.0.2:
// on loopback there is no NAT, and mapped-address discovery sees the
// socket's own address.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "p2p/stun_client.h"
#include "support/event_log.h"
#include "support/stun_recorder.h"

extern char** environ;

using namespace p2p;
namespace ks = knet::socket;

namespace {

constexpr const char* kStund = "/usr/sbin/stund";

// One stund process on 127.0.0.1 and 127.0.0.2 with two ports the test
// chose; stopped by its process id.
class StunServerProcess {
 public:
  ~StunServerProcess() { stop(); }

  // Starts the server and waits until it answers; false when it would not.
  bool start() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (!choosePorts()) continue;
      std::vector<std::string> args = {kStund, "-h", "127.0.0.1", "-a", "127.0.0.2",
                                       "-p", std::to_string(port1_), "-o", std::to_string(port2_)};
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
      int rc = posix_spawn(&pid_, kStund, &actions, nullptr, argv.data(), environ);
      posix_spawn_file_actions_destroy(&actions);
      if (rc != 0) {
        pid_ = -1;
        return false;
      }
      if (answers()) return true;
      stop();
    }
    return false;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::string serverText() const { return "127.0.0.1:" + std::to_string(port1_); }

 private:
  // Two ports free on both addresses at this moment.
  bool choosePorts() {
    ks::NetAddr a, b;
    auto s1 = p2ptest::boundUdp(a);
    auto s2 = p2ptest::boundUdp(b);
    port1_ = a.port;
    port2_ = b.port;
    auto check1 = ks::NewUDPSocket(), check2 = ks::NewUDPSocket();
    return ks::Bind(check1.get(), {0x7F000002, port1_}) == 0 && ks::Bind(check2.get(), {0x7F000002, port2_}) == 0;
  }

  // Sends binding requests until one is answered or the process has ended.
  bool answers() {
    ks::NetAddr own;
    auto probe = p2ptest::boundUdp(own);
    StunRecord request = buildBindingRequest({}, false, false, 1);
    uint8_t bytes[64];
    const int n = static_cast<int>(encodeStunRecord(request, bytes, sizeof bytes, {}));
    return p2ptest::waitFor([&] {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return true;  // ended: checked below
      }
      ks::SendTo(probe.get(), bytes, n, 0, {0x7F000001, port1_});
      ks::PollDesc d{probe.get(), ks::NET_POLL_READ, 0};
      return ks::Poll(&d, 1, 5) == 1;
    }) && pid_ > 0;
  }

  pid_t pid_ = -1;
  uint16_t port1_ = 0, port2_ = 0;
};

class StunServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kStund, X_OK) != 0) GTEST_SKIP() << kStund << " is missing: install the stun-server package";
    ASSERT_TRUE(server.start()) << "stund did not start";
  }
  StunServerProcess server;
  p2ptest::StunRecorder record;
};

}  // namespace

TEST_F(StunServer, OwnSocketDetectionOnLoopbackFindsNoNat) {
  P2PCEStunClient client;
  bool ok = true;
  client.initialize("127.0.0.1", 0, &record, ok);
  ASSERT_TRUE(ok);
  client.detectNATType(server.serverText(), ok);
  ASSERT_TRUE(p2ptest::waitFor([&] { return record.reports() > 0; }));
  EXPECT_EQ(record.type(), PNT_None) << natTypeLogText(record.type());
  EXPECT_TRUE(record.ok());
  EXPECT_EQ(record.mapped().rfind("127.0.0.1:", 0), 0u) << record.mapped();
  client.close();
}

TEST_F(StunServer, MappedAddressDiscoverySeesTheSocketsOwnAddress) {
  P2PCENetManager manager;
  P2PCESocketImp_NSPR socket;
  bool ok = true;
  socket.initialize(P2PCE_SOCKET_UDP, true, ok);
  socket.bind("127.0.0.1", 0, ok);
  ASSERT_TRUE(ok);
  P2PString ip;
  unsigned short port = 0;
  socket.getLocalAddress(ip, port);
  P2PCEStunClient client;
  client.initialize(&socket, &manager, &record, ok);
  client.detectNATType(server.serverText(), ok);
  ASSERT_TRUE(p2ptest::waitFor([&] { return record.reports() > 0; }));
  EXPECT_EQ(record.type(), PNT_None);
  EXPECT_EQ(record.mapped(), "127.0.0.1:" + std::to_string(port));
  client.close();
  manager.shutdown();  // no event reaches the client once this returns
}
