// A call whose signalling connection is lost. Alice's TCP connection to
// kamailio is cut in the middle of a connected call (shut down on her side,
// as a network that drops it would); she logs in again on a new connection.
// Her call ends at once with the reason reported; bob's ends too: by her BYE
// over the new connection once she is registered, or, when she never is,
// because nothing comes from her any more (the media time-out, shortened
// here). A call held by either side, quiet for longer than the time-out, is
// not ended by it.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "two_parties_call_rig.h"

namespace {

using e2erig::E2eParty;
using sysmrig::status;

// The TCP socket of this process from loopback port `local` to `remote`; -1
// when there is none.
int socket_between(uint16_t local, uint16_t remote) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return -1;
  int found = -1;
  while (dirent* entry = ::readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    struct stat st {};
    if (fd <= 2 || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_in own{}, peer{};
    socklen_t own_size = sizeof own, peer_size = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_size) != 0 || own.sin_family != AF_INET) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) continue;
    if (ntohs(own.sin_port) == local && ntohs(peer.sin_port) == remote) {
      found = fd;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

class SystemTwoPartiesLostConnection : public e2erig::SystemTwoPartiesCall {
 protected:
  static constexpr int kMediaTimeoutMs = 8000;
  void SetUp() override {
    timeout.emplace(std::initializer_list<std::pair<std::string, fnd::Value>>{
        {"CsMediaTimeout", fnd::Value(kMediaTimeoutMs)}});
    SystemTwoPartiesCall::SetUp();
  }
  void TearDown() override {
    SystemTwoPartiesCall::TearDown();
    timeout.reset();
  }
  // Cuts alice's registered connection; true once she is challenged on a
  // new one (not answered yet).
  bool cut_alices_connection() {
    const size_t logins = alice.app.system_reports().size();
    const uint16_t port = registered_port(alice);
    if (port == 0) return false;
    const int fd = socket_between(port, proxy.port());
    if (fd < 0 || ::shutdown(fd, SHUT_RDWR) != 0) return false;
    return until([&] {
      const auto seen = alice.app.system_reports();
      return seen.size() > logins && seen.back().code == 2;
    });
  }
  // Alice's call to bob connected, then her connection cut: her call has
  // ended (11), she is challenged on a new connection.
  void connect_and_cut(call_ptr& call, void*& b) {
    ASSERT_NO_FATAL_FAILURE(connect_call(call, b));
    ASSERT_TRUE(cut_alices_connection()) << proxy.log();
    ASSERT_TRUE(until([&] { return alice.app.has_state(call.get(), 11); }))
        << ::testing::PrintToString(alice.app.of(call.get()));
  }
  // The manual clock's time of `p`'s state report `state` on `session`; -1
  // when there is none.
  int64_t state_at(E2eParty& p, const void* session, int state) {
    for (const auto& r : p.app.seen())
      if (r.session == session && r.code == 5 && r.value == state) return r.at;
    return -1;
  }
  std::optional<kcltest::ScopedPrefs> timeout;

  // The local port of `p`'s registered connection, as kamailio received her
  // REGISTER from it ("sip:127.0.0.1:<port>;transport=tcp"); 0 when unknown.
  uint16_t registered_port(const E2eParty& p) {
    const auto received = proxy.location_fields(p.user, "Received");
    if (!received || received->size() != 1) return 0;
    const std::string& uri = received->front();
    const auto colon = uri.rfind(':');
    return colon == std::string::npos ? 0 : static_cast<uint16_t>(std::atoi(uri.c_str() + colon + 1));
  }
};

TEST_F(SystemTwoPartiesLostConnection, ACallEndsWithItsConnectionAndTheReasonIsReported) {
  call_ptr call;
  void* b = nullptr;
  ASSERT_NO_FATAL_FAILURE(connect_call(call, b));
  void* const a = call.get();
  // Alice loses her registration and logs in again: challenged on a new
  // connection, not answered yet.
  ASSERT_TRUE(cut_alices_connection()) << proxy.location("alice") << proxy.log();
  // Bob hangs up meanwhile; kamailio has no connection to alice for his BYE.
  kmsdk::fsm::event::api::hangup hangup;
  hangup.session = static_cast<kmsdk::session_base*>(b);
  bob.svc->get_queue().post(hangup);
  ASSERT_TRUE(until([&] { return bob.app.has_state(b, 11); })) << ::testing::PrintToString(bob.app.of(b));
  // Alice is registered again.
  answer(alice);
  ASSERT_TRUE(until([&] { return alice.app.system_reports().back() == status(1, 2); })) << proxy.log();

  // Her call ended as a call the signalling lost: state 10 with the reason of
  // a failed call, then 11.
  EXPECT_TRUE(until([&] { return alice.app.has_state(a, 11); })) << ::testing::PrintToString(alice.app.of(a));
  EXPECT_TRUE(alice.app.has_state(a, 10));
  EXPECT_EQ(alice.app.end_reason(a), "23");
}

TEST_F(SystemTwoPartiesLostConnection, ThePeerOfALostConnectionGetsItsByeOnceItIsRegisteredAgain) {
  call_ptr call;
  void* b = nullptr;
  ASSERT_NO_FATAL_FAILURE(connect_and_cut(call, b));
  void* const a = call.get();
  EXPECT_EQ(alice.app.end_reason(a), "23");
  // Bob's call is still up until alice is registered again.
  EXPECT_FALSE(bob.app.has_state(b, 10));
  answer(alice);
  ASSERT_TRUE(until([&] { return alice.app.system_reports().back() == status(1, 2); })) << proxy.log();
  // Her BYE ends his call as the other side's hang-up, well before the media
  // time-out could.
  const int64_t registered = fnd::Clock::monotonicMs();
  ASSERT_TRUE(until([&] { return bob.app.has_state(b, 11); })) << ::testing::PrintToString(bob.app.of(b));
  EXPECT_EQ(bob.app.end_reason(b), "4");
  EXPECT_LT(state_at(bob, b, 10) - registered, kMediaTimeoutMs);
}

TEST_F(SystemTwoPartiesLostConnection, WithoutTheByeThePeerEndsTheCallWhenNothingComesFromTheOtherSide) {
  call_ptr call;
  void* b = nullptr;
  // Alice's challenge is never answered: she is not registered again, and
  // her BYE never leaves.
  ASSERT_NO_FATAL_FAILURE(connect_and_cut(call, b));
  void* const a = call.get();
  const int64_t alice_ended = state_at(alice, a, 10);
  ASSERT_TRUE(until([&] { return bob.app.has_state(b, 11); })) << ::testing::PrintToString(bob.app.of(b));
  EXPECT_EQ(bob.app.end_reason(b), "25");
  // Not before the time-out: it counts from the last packet of alice's,
  // which left a few clock turns before her own end was reported (her
  // report is queued to the application; 20 ms was seen under load).
  constexpr int kReportLagMs = 100;
  EXPECT_GE(state_at(bob, b, 10) - alice_ended, kMediaTimeoutMs - kReportLagMs);
  EXPECT_LT(state_at(bob, b, 10) - alice_ended, kMediaTimeoutMs + 5000);
}

// A hold stops the holder's sound; the call stays up however long it lasts.
class SystemTwoPartiesHeldCall : public SystemTwoPartiesLostConnection,
                                 public ::testing::WithParamInterface<bool> {};

TEST_P(SystemTwoPartiesHeldCall, AHeldCallOutlastsTheMediaTimeOut) {
  const bool alice_holds = GetParam();
  call_ptr call;
  void* b = nullptr;
  ASSERT_NO_FATAL_FAILURE(connect_call(call, b));
  void* const a = call.get();
  E2eParty& holder = alice_holds ? alice : bob;
  E2eParty& held = alice_holds ? bob : alice;
  void* const holders = alice_holds ? a : b;
  void* const helds = alice_holds ? b : a;
  post_to_call<kmsdk::fsm::event::api::hold>(holder, holders);
  ASSERT_TRUE(until([&] { return holder.app.has_state(holders, 7) && held.app.has_info(helds, 1); }))
      << ::testing::PrintToString(holder.app.of(holders));
  // Four time-outs on hold.
  const int64_t start = fnd::Clock::monotonicMs();
  until([&] { return fnd::Clock::monotonicMs() - start >= 4 * kMediaTimeoutMs; });
  EXPECT_FALSE(alice.app.has_state(a, 10)) << ::testing::PrintToString(alice.app.of(a));
  EXPECT_FALSE(bob.app.has_state(b, 10)) << ::testing::PrintToString(bob.app.of(b));
  // Resumed, then ended as hung up.
  post_to_call<kmsdk::fsm::event::api::resume>(holder, holders);
  ASSERT_TRUE(until([&] { return held.app.has_info(helds, 2); })) << ::testing::PrintToString(held.app.of(helds));
  ASSERT_TRUE(hang_up(alice, call, bob, b));
  EXPECT_EQ(bob.app.end_reason(b), "4");
}

INSTANTIATE_TEST_SUITE_P(Holder, SystemTwoPartiesHeldCall, ::testing::Bool(),
                         [](const auto& row) { return row.param ? "TheCallerHolds" : "TheCalleeHolds"; });

}  // namespace
