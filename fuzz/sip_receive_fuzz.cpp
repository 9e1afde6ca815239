// libFuzzer entry: bytes received on the signalling connection of a live,
// registered signalling service (the signalling tests' fixture over its
// recording wire). They pass the stream framer, the message parser, the
// transactions and the signalling machine as a server's would; an INVITE
// the machine reports as a new call is then rung, answered and ended, so the
// answers built from the peer's request are reached too. Each input gets a
// service of its own: a broken stream ends the connection, and nothing one
// input leaves behind may change how the next one runs.
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/call_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sttest::CallFixture f;
  f.receive(std::string(reinterpret_cast<const char*>(data), size));
  const auto params = sttest::call_params();
  for (const sttest::Report& r : f.reports.take()) {
    if (r.code != st_protocol_register_incoming_session || !r.session) continue;
    f.op([&](st_protocol_rsip_sess_utl& u) {
      if (!u.live_session(r.session)) return;
      u.alert_invite(f.handle, r.session, params, false);
      u.accept_invite(f.handle, r.session, params);
      u.terminate(f.handle, r.session, true);
    });
  }
  return 0;
}
