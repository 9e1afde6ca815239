// A call whose signalling connection is lost. Alice's TCP connection to
// kamailio is cut in the middle of a connected call (shut down on her side,
// as a network that drops it would); she logs in again on a new connection.
// Bob hangs up while she is not registered yet, so his BYE cannot reach her:
// her call must not stay up with nobody at the other end. It ends at once,
// through the normal end of a call, with the reason reported.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>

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
  const size_t logins = alice.app.system_reports().size();

  const uint16_t port = registered_port(alice);
  ASSERT_NE(port, 0) << proxy.location("alice");
  const int fd = socket_between(port, proxy.port());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::shutdown(fd, SHUT_RDWR), 0);

  // Alice loses her registration and logs in again: challenged on a new
  // connection, not answered yet.
  ASSERT_TRUE(until([&] {
    const auto seen = alice.app.system_reports();
    return seen.size() > logins && seen.back().code == 2;
  })) << proxy.log();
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

}  // namespace
