// NAT detection against the packaged classic STUN server (stund from the
// stun-server package), started by the test on 127.0.0.1 and 127.0.0.2:
// on loopback there is no NAT, and mapped-address discovery sees the
// socket's own address.
#include <gtest/gtest.h>

#include <string>

#include "p2p/stun_client.h"
#include "support/event_log.h"
#include "support/stun_recorder.h"
#include "support/stund_process.h"

using namespace p2p;

namespace {

class StunServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!p2ptest::StundProcess::installed()) {
      GTEST_SKIP() << p2ptest::StundProcess::kPath << " is missing: install the stun-server package";
    }
    ASSERT_TRUE(server.start()) << "stund did not start";
  }
  p2ptest::StundProcess server;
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
