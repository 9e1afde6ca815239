/*
 * Takes the signalling transport from its parts to the whole service: first the queue for unsent
 * bytes and the masking of log text, then real connections to a loopback peer. In the socket tests
 * the peer comes first, because its port is needed to connect. A message then goes out, and the
 * test waits until the peer has seen it before it answers or hangs up. What comes back is read
 * from the fixture's callbacks, its journal or the captured log, after a wait for the first entry
 * where another thread delivers it.
 */
#include "transport.h"

#include <gtest/gtest.h>

#include "sip_samples.h"
#include "support/loopback_peer.h"
#include "support/service_fixture.h"

namespace {

using sttest::LoopbackPeer;
using sttest::ServiceFixture;

TEST(OutboundQueue, KeepsOrderAndResumesShortWrites) {
  st_protocol::outbound_queue q;
  q.push("first|");
  q.push("second|");
  q.push("third|");
  std::string wire;
  // The socket takes 4 bytes, then would block, then everything.
  std::vector<int> limits = {4, 0};
  // Each call uses up one limit; with the list empty the call takes all it is offered.
  auto send = [&](const char* data, int length) {
    int take = length;
    if (!limits.empty()) {
      take = std::min(length, limits.front());
      limits.erase(limits.begin());
    }
    wire.append(data, static_cast<size_t>(take));
    return take;
  };
  // The flush has to go on after the short write of 4 until a call takes 0. Had it stopped at the
  // 4, the 0 would meet the second flush and the wire would stay at "firs".
  EXPECT_TRUE(q.flush(send));
  EXPECT_EQ(wire, "firs");
  // Left are "t|" with 2 bytes, "second|" with 7 and "third|" with 6, 15 in all.
  EXPECT_EQ(q.pending_bytes(), 2u + 7u + 6u);
  EXPECT_TRUE(q.flush(send));
  EXPECT_EQ(wire, "first|second|third|");
  EXPECT_TRUE(q.empty());
  q.push("lost?");
  EXPECT_FALSE(q.flush([](const char*, int) { return -1; }));
  EXPECT_EQ(q.pending_bytes(), 5u);  // a failure keeps what was not sent
}

TEST(Transport, LogsNeverCarrySecrets) {
  struct Case { const char* in; const char* out; };
  // The name matches in either case and with a blank before the colon, but only as a whole:
  // K-Cookies-Seen starts like K-Cookie and keeps its value. Masking ends at the line's end, so
  // Via stays.
  for (auto c : {Case{"K-Cookie: s=abc\r\nVia: x\r\n", "K-Cookie: ***\r\nVia: x\r\n"},
                 Case{"authorization: Digest response=\"f00\"\r\n", "authorization: ***\r\n"},
                 Case{"Proxy-Authorization : Digest a\r\n", "Proxy-Authorization : ***\r\n"},
                 Case{"K-Cookies-Seen: 3\r\n", "K-Cookies-Seen: 3\r\n"}}) {
    EXPECT_EQ(st_protocol::redact_for_log(c.in), c.out) << c.in;
  }
  EXPECT_EQ(st_protocol::mask_secret("secret"), "***");
}

TEST(Transport, EverythingWrittenBeforeConnectGoesOutInOrder) {
  siptest::LogCapture log;
  LoopbackPeer peer;
  ServiceFixture f(0, false);
  st_protocol::rsip_connection connection(f.service(), {});
  sip::Message first = sttest::request("REGISTER");
  first.add_header("K-Cookie", "session=topsecret");
  first.add_header("Authorization", "Digest username=\"alice\", response=\"deadbeef\"");
  for (const sip::Message* m : {&first}) {
    std::string bytes = m->to_string();
    EXPECT_EQ(connection.write(bytes.data(), static_cast<int>(bytes.size())), 0);  // held
  }
  for (const char* method : {"SUBSCRIBE", "MESSAGE"}) {
    std::string bytes = sttest::request(method).to_string();
    EXPECT_EQ(connection.write(bytes.data(), static_cast<int>(bytes.size())), 0);
  }
  connection.connect({}, "127.0.0.1", peer.port());
  // MESSAGE was written last, so once it is here the two before it must be in the same text.
  ASSERT_TRUE(peer.wait_for("MESSAGE sip:"));
  std::string got = peer.received();
  auto reg = got.find("REGISTER sip:");
  auto sub = got.find("SUBSCRIBE sip:");
  auto msg = got.find("MESSAGE sip:");
  ASSERT_NE(reg, std::string::npos);
  ASSERT_NE(sub, std::string::npos);
  EXPECT_LT(reg, sub);
  EXPECT_LT(sub, msg);
  EXPECT_NE(got.find("session=topsecret"), std::string::npos);  // the wire keeps it
  connection.close();
  std::string text = log.text();
  EXPECT_TRUE(log.contains("Connection pending"));
  EXPECT_EQ(text.find("topsecret"), std::string::npos);
  EXPECT_EQ(text.find("deadbeef"), std::string::npos);
}

TEST(Transport, PeerCloseGivesCodeThreeOnTheSignallingThread) {
  siptest::LogCapture log;
  LoopbackPeer peer;
  ServiceFixture f(0, false);
  f.start_stack("127.0.0.1", peer.port());
  f.on_machine([&f] { f.runloop().send(sttest::request("REGISTER")); });
  ASSERT_TRUE(peer.wait_for("REGISTER"));
  std::thread::id machine;
  // Notes which thread runs the machine's work, to compare it with the thread the callback came
  // on.
  f.on_machine([&machine] { machine = std::this_thread::get_id(); });
  peer.close_client();
  ASSERT_TRUE(f.cbs.wait_for(1));
  EXPECT_EQ(f.cbs.snapshot()[0], st_protocol_register_connection_fail);
  EXPECT_EQ(f.cbs.threads[0], machine);
  // A read of 0 bytes is how TCP shows that the peer closed in order.
  EXPECT_TRUE(log.contains("Error reading from connection nBytes=0"));
  EXPECT_TRUE(log.contains("Remote end closed connection; bytes read=-1"));
}

TEST(Transport, ReceivedBytesReachTheUtility) {
  LoopbackPeer peer;
  ServiceFixture f(0, false);
  f.start_stack("127.0.0.1", peer.port());
  f.on_machine([&f] { f.runloop().send(sttest::request("OPTIONS")); });
  // Shows that the connection is up before the peer sends over it.
  ASSERT_TRUE(peer.wait_for("OPTIONS"));
  peer.send(siptest::info_request());
  ASSERT_TRUE(f.rec.journal.wait_for(1));
  EXPECT_EQ(f.rec.journal.snapshot(), (std::vector<std::string>{"sess:msg:INFO"}));
  std::string ip;
  f.on_machine([&f, &ip] { ip = f.service()->system()->local_ip(); });
  EXPECT_EQ(ip, "127.0.0.1");
}

TEST(Transport, ProxyPasswordIsMaskedAndARefusedConnectIsReported) {
  siptest::LogCapture log;
  // SOCKS v4 through a loopback port where nobody listens.
  ServiceFixture f(1, false, "127.0.0.1", LoopbackPeer::closed_port());
  f.start_stack("127.0.0.1", LoopbackPeer::closed_port());
  ASSERT_TRUE(f.cbs.wait_for(1));
  EXPECT_EQ(f.cbs.snapshot()[0], st_protocol_register_connection_fail);
  // Both checks are needed: a log without any proxy line would pass the second one alone.
  EXPECT_TRUE(log.contains("password=***"));
  EXPECT_FALSE(log.contains("secret"));
}

}  // namespace

namespace {

TEST(Transport, ServiceGoesWhileThePeerHangsUp) {
  LoopbackPeer peer;
  ServiceFixture f(0, false);
  f.start_stack("127.0.0.1", peer.port());
  f.on_machine([&f] { f.runloop().send(sttest::request("REGISTER")); });
  ASSERT_TRUE(peer.wait_for("REGISTER"));
  peer.close_client();
  // The fixture stops and destroys the service now: the connection and its
  // network thread end before the system does, so a failure report racing
  // the destruction finds a closed queue, never a deleted system.
}

}  // namespace
