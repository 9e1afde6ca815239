// A real incoming call taken by the mixer: answered and connected without
// the application, and let go when it ends.
#include <gtest/gtest.h>

#include "../incoming/incoming_rig.h"
#include "conference_fakes.h"
#include "kmsdk/conference.h"
#include "log_capture.h"

namespace {

namespace ev = kmsdk::fsm::event;

// Runs a real incoming call against a real mixer. The test plays the outside world by posting into
// the call's queue what the media stream and the signalling would send: the stream's address, the
// accept acknowledgement and the release. Each is posted only after the call has shown that it
// reached the step before.
TEST(ConferenceMixerIncoming, ARealCallIsAnsweredConnectedAndLetGoWhenItEnds) {
  kcltest::LogCapture log;
  inrig::IncomingRig rig;
  rig.info->local_ip = "login.example";
  rig.build();
  // The mixer makes the call's handle: the rig's goes before the call starts.
  rig.handle = std::make_unique<kmsdk::incoming_session>();
  auto to_call = [&](const auto& e) { ASSERT_TRUE(rig.service->get_queue().post(e)); };
  std::mutex made_mutex;
  std::vector<kmsdk::media_stream_ptr> made;
  // The original factory is copied first and captured by value; a wrapper that looked it up
  // through make_stream would call itself without end.
  auto make = rig.service->call_system()->make_stream;
  rig.service->call_system()->make_stream = [&, make](kcl::smx::event_queue& q, const kmsdk::stream_allocation_info& a,
                                                      int32_t second) {
    auto stream = make(q, a, second);
    // The call makes streams while the test polls the list, so both sides take the lock.
    std::lock_guard lock(made_mutex);
    made.push_back(stream);
    return stream;
  };
  kmsdk::mixer::service mixer{kmsdk::mixer::service_create_info{}};
  mixer.start();

  ev::conf::add_incoming join;
  join.call = ev::conf::make_incoming_call(rig.service);
  EXPECT_EQ(join.call->login_server(), "login.example");
  join.media.push_back(sysrig::SystemRig::audio());
  mixer.get_queue().post(join);
  // Drops the test's own reference to the call object after posting.
  join.call.reset();

  ASSERT_TRUE(rig.wait_for([&] {
    std::lock_guard lock(made_mutex);
    return !made.empty();
  }));
  {
    ev::rmnet::connection_info ready;
    std::lock_guard lock(made_mutex);
    // Must be the very stream the call made, hence the wrapped factory above.
    ready.stream = made.at(0);
    ready.info.address = "10.0.0.1";
    ready.info.port = 4000;
    ready.info.params.set_param("host", "candidate", "type");
    to_call(ready);
  }
  ASSERT_TRUE(rig.wait_call("accept_incoming_session")) << "the mixer accepts the call itself";
  to_call(ev::sts::accept_ack());
  ASSERT_TRUE(rig.wait_for([&] { return log.contains("MixerService - NotifySession State=6"); }))
      << "the mixer's connect acknowledgement connects the call";
  EXPECT_TRUE(log.contains("MixerService - NotifySession [kmsdk_request_connect_ack]"));

  ev::sts::released gone;
  gone.reason = 1;
  to_call(gone);
  ASSERT_TRUE(rig.wait_for([&] {
    // The barrier lets the mixer finish its queued work before its list is read; the check repeats
    // until the release has worked its way through.
    conffake::barrier(mixer);
    return mixer.mixer_system().accepted.empty();
  })) << "the ended call's handle is let go";
  mixer.stop();
  EXPECT_TRUE(rig.values(inrig::kState).empty()) << "the application hears nothing of the conference's calls";
}

}  // namespace
