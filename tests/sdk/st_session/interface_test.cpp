// The C interface and the service: direction refusals, start, creation and
// its failures, where the machine runs, stop and destruction, and handles
// that are not services.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "main_thread_stop.h"
#include "session_rig.h"

namespace {

using sesstest::Rig;

// Drives the call-session service through its C functions and st_session::create, mostly against a
// fake signalling layer held by a Rig, and judges the outcome by log text, recorded signalling
// calls and the name of the current state. Requests such as start, allocate and make_outgoing
// queue an event, so the tests make the request, run the loop, and then look at the result. Tests
// of creation build the Rig with create = false and call create themselves. The tests with threads
// wait with a deadline instead, because the machine may handle an event at a moment the test does
// not control.
struct DirectionCase {
  const char* function;
  int32_t wrong_direction;
  std::function<bool(tag_service_handle*)> call;
  const char* event;
};

// Each row carries the direction its function must refuse: 0 is an incoming service, so
// make_outgoing is refused there, and 1 is an outgoing one, where the three incoming requests are
// refused.
TEST(SessionInterface, RequestsOfTheOtherDirectionAreRefusedWithTheirLine) {
  // Static so that the lambdas in the table can use its address without capturing anything.
  static sesstest::MediaParams media;
  const std::vector<DirectionCase> cases = {
      {"st_session_make_outgoing", 0, [](tag_service_handle* h) { return st_session_make_outgoing(h, &media.record); },
       "ev_out_setup"},
      {"st_session_ring_incoming", 1, [](tag_service_handle* h) { return st_session_ring_incoming(h, &media.record); },
       "ev_in_ringing"},
      {"st_session_accept_incoming", 1,
       [](tag_service_handle* h) { return st_session_accept_incoming(h, &media.record); }, "ev_in_accept"},
      {"st_session_reject_incoming", 1, [](tag_service_handle* h) { return st_session_reject_incoming(h, st_reject_busy); },
       "ev_in_reject"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    Rig::Options o;
    o.direction = c.wrong_direction;
    // A fresh rig for each row keeps the log lines and the state of one refusal out of the checks
    // of the next.
    Rig rig(o);
    rig.start();
    // Read after start, so an incoming service is compared in state_in_presenting and an outgoing
    // one in state_init.
    const std::string before = rig.state();
    EXPECT_FALSE(c.call(rig.handle));
    // Had the refused request still queued its event, this run would handle it and could change
    // the state; without the run the comparison with `before` would prove little.
    rig.run();
    EXPECT_TRUE(rig.log.contains(std::string("***") + c.function + " Invalid SessionDir"));
    EXPECT_FALSE(rig.log.contains(std::string("firing event: ") + c.event));
    // False alone does not tell why a request was refused: the log has to name the direction, not
    // a corrupted service.
    EXPECT_FALSE(rig.log.contains("the service is corrupted"));
    EXPECT_EQ(rig.state(), before);
  }
}

TEST(SessionInterface, StartOfAnIncomingServiceQueuesStartThenInSetup) {
  Rig rig(sesstest::incoming());
  rig.start();
  // Only the two names of interest are kept from the fired events, in log order. Other events do
  // not disturb the comparison, but a missing, repeated or swapped one of these two fails it.
  const auto lines = rig.log.lines_with("firing event: ");
  std::vector<std::string> fired;
  for (const auto& l : lines) {
    if (l.find("firing event: start") != std::string::npos) fired.push_back("start");
    if (l.find("firing event: ev_in_setup") != std::string::npos) fired.push_back("ev_in_setup");
  }
  EXPECT_EQ(fired, (std::vector<std::string>{"start", "ev_in_setup"}));
  EXPECT_EQ(rig.state(), "state_in_presenting");
  EXPECT_TRUE(rig.log.contains("state_init: IN Session"));
  // The given session handle is the attached one; none was created.
  EXPECT_EQ(rig.session(), &rig.incoming_session);
  EXPECT_EQ(rig.signalling.count("create_session_handle"), 0);
}

TEST(SessionInterface, StartOfAnOutgoingServiceQueuesOnlyStart) {
  Rig rig;
  rig.start();
  // An outgoing service gets no setup event from start, so it waits in state_init until a request
  // such as st_session_make_outgoing arrives.
  EXPECT_EQ(rig.log.count("firing event: ev_in_setup"), 0);
  EXPECT_EQ(rig.state(), "state_init");
  EXPECT_TRUE(rig.log.contains("state_init: OUT Session"));
  // Unlike an incoming service, which is given its session handle, an outgoing one has to obtain
  // its own, and exactly once.
  EXPECT_EQ(rig.signalling.count("create_session_handle"), 1);
  EXPECT_NE(rig.session(), nullptr);
}

TEST(SessionInterface, VersionAndCreation) {
  tag_service_version v;
  EXPECT_TRUE(st_session_get_version(&v));
  EXPECT_EQ(v.major, 1);
  EXPECT_EQ(v.minor, 0);

  // The rig supplies the log, the fake signalling and the create info here, but no service, so the
  // session handle counts below start at zero.
  Rig rig(Rig::Options{.create = false});
  st_session::config cfg;
  cfg.protocol = &rig.signalling;
  auto info = rig.info();
  // The service reports version 1.0. A different major number is refused before a session handle
  // is requested, which the zero count below shows.
  info.version_major = 2;
  EXPECT_EQ(st_session::create(info, cfg), nullptr);
  EXPECT_TRUE(rig.log.contains("the required service version is not supported"));
  EXPECT_TRUE(rig.log.contains("service create failed"));
  EXPECT_EQ(rig.signalling.count("create_session_handle"), 0);

  info.version_major = 1;
  // Minor 7 is above the reported 0 and is still accepted, so a higher minor number is no reason
  // to refuse.
  info.version_minor = 7;
  auto* h = st_session::create(info, cfg);
  EXPECT_NE(h, nullptr);
  // This service was made outside the rig, so the test has to destroy it itself.
  EXPECT_TRUE(st_session_destroy(h));

  EXPECT_EQ(st_session_create(nullptr), nullptr);
}

TEST(SessionInterface, AnOutgoingCallWithoutASessionHandleIsNotCreated) {
  Rig rig(Rig::Options{.create = false});
  rig.signalling.no_session_handle = true;
  st_session::config cfg;
  cfg.protocol = &rig.signalling;
  EXPECT_EQ(st_session::create(rig.info(), cfg), nullptr);
  EXPECT_TRUE(rig.log.contains("Could not create Session Internal Handle"));
  // Failed creation must not leave a callback registered for a service that does not exist.
  EXPECT_EQ(rig.signalling.live_registrations(), 0);
}

TEST(SessionInterface, AFailureAfterTheSessionHandleUndoesTheAttachment) {
  // Two steps that come after the session handle exists can throw: registering the callback (true)
  // and the callstat call (false). Both must be undone in the same way.
  for (const bool at_registration : {true, false}) {
    SCOPED_TRACE(at_registration);
    Rig rig(Rig::Options{.create = false});
    rig.signalling.throw_on_register = at_registration;
    rig.signalling.throw_on_callstat = !at_registration;
    st_session::config cfg;
    cfg.protocol = &rig.signalling;
    // Noted before the call, because a failed create returns null and leaves no service to ask for
    // its session.
    void* session = rig.signalling.next_session();
    EXPECT_EQ(st_session::create(rig.info(), cfg), nullptr);
    // Comparing the whole list requires that this handle was destroyed, exactly once, and no other
    // with it.
    EXPECT_EQ(rig.signalling.destroyed_sessions(), std::vector<void*>{session});
    EXPECT_EQ(rig.signalling.live_registrations(), 0);
    // A report for that session finds no call.
    rig.signalling.report_plain(st_protocol_session_trying, session);
    rig.run();
    EXPECT_EQ(rig.log.count("firing event: ev_out_trying"), 0);
  }
}

TEST(SessionInterface, DestroyDetachesAndANullHandleIsFine) {
  Rig rig;
  // Read before destroy, since there is no service to ask afterwards.
  void* session = rig.session();
  rig.destroy();
  EXPECT_EQ(rig.signalling.destroyed_sessions(), std::vector<void*>{session});
  EXPECT_EQ(rig.signalling.count("unregister_callback"), 1);
  EXPECT_EQ(rig.signalling.live_registrations(), 0);

  EXPECT_TRUE(st_session_destroy(nullptr));
  EXPECT_TRUE(rig.log.contains("releasing service"));
  EXPECT_TRUE(rig.log.contains("service released"));
}

TEST(SessionInterface, DestroyWithEventsQueuedFreesThemUnhandled) {
  Rig rig;
  // Nothing runs the loop between these requests and destroy, so start, the outgoing setup and the
  // release are all still queued when the service goes away.
  st_session_start(rig.handle);
  sesstest::MediaParams m;
  st_session_make_outgoing(rig.handle, &m.record);
  st_session_local_release(rig.handle);
  rig.destroy();
  // Zero calls of both kinds show that destroy discarded the queued events and did not work them
  // off on the way out.
  EXPECT_EQ(rig.signalling.count("create_outgoing_session"), 0);
  EXPECT_EQ(rig.signalling.count("terminate_session"), 0);
  EXPECT_TRUE(rig.reports.empty());
}

TEST(SessionInterface, HandlesThatAreNotServicesAreRefusedUntouched) {
  Rig rig;
  // Zeroed, readable memory that is no service. The loop after the calls checks that none of them
  // wrote to it.
  int not_a_service[16] = {};
  for (tag_service_handle* h : {static_cast<tag_service_handle*>(nullptr),
                                reinterpret_cast<tag_service_handle*>(not_a_service)}) {
    sesstest::MediaParams m;
    sesstest::CustomParams c;
    // The callback and the parameter records passed along are valid, so the handle is the one
    // thing that can cause a refusal.
    EXPECT_EQ(st_session_register_callback(h, &Rig::on_report, &rig), nullptr);
    EXPECT_FALSE(st_session_unregister_callback(h, rig.registration));
    st_session_start(h);
    EXPECT_FALSE(st_session_allocate(h, &c.record));
    EXPECT_FALSE(st_session_make_outgoing(h, &m.record));
    EXPECT_FALSE(st_session_ring_incoming(h, &m.record));
    EXPECT_FALSE(st_session_accept_incoming(h, &m.record));
    EXPECT_FALSE(st_session_reject_incoming(h, st_reject_busy));
    st_session_local_update(h, &m.record);
    st_session_accept_remote_update(h, &m.record);
    st_session_reject_remote_update(h, st_reject_busy);
    st_session_send_custom_msg(h, &c.record, nullptr);
    st_session_local_release(h);
    st_session_stop(h);
    // Destroy differs from the requests above: it returns true for null and for a handle that is
    // no service.
    EXPECT_TRUE(st_session_destroy(h));
  }
  for (int w : not_a_service) EXPECT_EQ(w, 0);
  rig.run();
  // The rig's own service is alive throughout, and the refused calls must not cause a report to
  // its listener.
  EXPECT_TRUE(rig.reports.empty());
}

TEST(SessionInterface, CountsOfZeroWithStrayPointersAreEmptyLists) {
  Rig rig;
  rig.start();
  st_custom_params stray;
  stray.headers.count = 0;
  // These small made-up addresses are not null, so a null check would not stop a read. The count
  // has to be consulted before the pointer is followed.
  stray.headers.entries = reinterpret_cast<const tag_st_pair*>(0x10);
  stray.contents.entries = reinterpret_cast<const tag_st_pair*>(0x20);
  st_session_media_params media;
  media.media.medias.count = 0;
  media.media.medias.items = reinterpret_cast<const void*>(0x30);
  media.custom = stray;
  EXPECT_TRUE(st_session_allocate(rig.handle, &stray));
  EXPECT_TRUE(st_session_make_outgoing(rig.handle, &media));
  rig.run();
  const auto call = rig.signalling.last("create_outgoing_session");
  EXPECT_EQ(call.params.custom.headers.size(), 0u);
  EXPECT_EQ(call.params.media.medias.items.size(), 0u);
  // The party names still arrive, so the stray pointers did not cost the request its other fields.
  EXPECT_EQ(call.params.local_user, "alice");
  EXPECT_EQ(call.params.remote_name, "Bob B");
}

TEST(SessionInterface, EmptyPartyTextsAndMediaAreCarriedAsEmpty) {
  Rig rig(Rig::Options{.create = false});
  // The texts are cleared before create, which takes them from the rig; that is why the rig is
  // built without a service.
  for (auto& text : rig.parties) text.clear();
  rig.create();
  rig.start();
  st_session_media_params empty;
  EXPECT_TRUE(st_session_make_outgoing(rig.handle, &empty));
  rig.run();
  const auto call = rig.signalling.last("create_outgoing_session");
  // Confirms that the call did go out, so the empty fields checked here belong to a real request.
  EXPECT_EQ(rig.signalling.count("create_outgoing_session"), 1);
  EXPECT_EQ(call.params.local_user, "");
  EXPECT_EQ(call.params.remote_name, "");
  EXPECT_EQ(call.params.media.address, "");
  EXPECT_TRUE(call.params.media.medias.items.empty());
}

TEST(SessionInterface, StopBeforeStartReturns) {
  Rig rig;
  // There is no rig.run() before the state is read, so stop itself has to bring the machine to its
  // final state before it returns.
  st_session_stop(rig.handle);
  EXPECT_EQ(rig.state(), "state_final");
  // A second stop re-enters the final state and returns again.
  st_session_stop(rig.handle);
  EXPECT_EQ(rig.log.count(">> transition [event::stop] -> [state::state_final]"), 2);
}

// The application stops a connected call from the main thread while the
// machine runs on its own and the peer never answers the BYE: the disconnect
// timer (on the main run loop) ends the stop.
TEST(SessionInterface, StopOnTheMainThreadWithTheMachineOnItsOwnThread) {
  sesstest::Rig::Options o;
  o.own_thread = 1;
  sesstest::Rig rig(o);
  rig.invite();
  ASSERT_TRUE(testsupport::eventually([&] { return rig.state() == "state_out_inviting"; }));
  void* const session = rig.session();
  // Reported after state_out_inviting has been seen, because ev_out_connected has an edge from
  // that state alone.
  rig.signalling.report_media(st_protocol_session_connected, session, false, 0, {});
  ASSERT_TRUE(testsupport::eventually([&] { return rig.state() == "state_connected"; }));
  EXPECT_TRUE(testsupport::stops_on_main_thread(
      *rig.clock, [&] { st_session_stop(rig.handle); },
      [&] { rig.signalling.report_plain(st_protocol_session_terminate_ok, session); }));
  // However the stop was ended, the peer is asked to terminate once and not a second time.
  EXPECT_EQ(rig.signalling.count("terminate_session"), 1);
  EXPECT_EQ(rig.state(), "state_final");
}

TEST(SessionInterface, OwnThreadHandlesEventsPostedBeforeItAttached) {
  kcltest::LogCapture log;
  fakes::FakeSessionSignalling signalling;
  signalling.answer("get_allocation_info", false);
  tag_st_session_create_info info;
  info.own_thread = 1;
  info.protocol_handle = reinterpret_cast<tag_service_handle*>(&signalling);
  st_session::config cfg;
  cfg.protocol = &signalling;
  auto* h = st_session::create(info, cfg);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(st_session_allocate(h, nullptr));
  st_session_start(h);
  // A stop goes to the front of the queue: it is sent once the allocation,
  // posted before the thread attached, has been handled.
  ASSERT_TRUE(testsupport::eventually([&] { return signalling.count("get_allocation_info") == 1; }));
  // Atomic because the stopper thread writes it while the test thread polls it.
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    st_session_stop(h);
    stopped = true;
  });
  // The stop blocks a second thread so that this one is free to run the main loop meanwhile. The
  // limit of 10000 ms turns a stop that hangs into a failure.
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return stopped.load(); }, fnd::Ms(10000)));
  stopper.join();
  EXPECT_EQ(signalling.count("get_allocation_info"), 1);
  EXPECT_TRUE(st_session_destroy(h));
}

// Where a service without a thread of its own runs: the main run loop with
// "UseMainRunLoop", else the run loop of the thread that created it.
TEST(SessionInterface, WithoutOwnThreadTheMachineRunsOnTheChosenLoop) {
  for (const bool main_loop : {true, false}) {
    SCOPED_TRACE(main_loop);
    kcltest::LogCapture log;
    std::optional<kcltest::ScopedPrefs> prefs;
    // Set before the worker creates the service and, as a local of the loop body, undone before
    // the next pass, so the second pass runs without the preference.
    if (main_loop) prefs.emplace(std::initializer_list<std::pair<std::string, fnd::Value>>{{"UseMainRunLoop", fnd::Value(1)}});
    fakes::FakeSessionSignalling signalling;
    std::atomic<bool> done{false};
    std::thread::id worker_id;
    std::thread worker([&] {
      worker_id = std::this_thread::get_id();
      tag_st_session_create_info info;
      info.own_thread = 0;
      info.protocol_handle = reinterpret_cast<tag_service_handle*>(&signalling);
      st_session::config cfg;
      cfg.protocol = &signalling;
      auto* h = st_session::create(info, cfg);
      ASSERT_NE(h, nullptr);
      st_session_allocate(h, nullptr);
      // Without the preference this pass on the worker's own loop is what handles the queued
      // allocation.
      fnd::RunLoop::current().runFor(fnd::Ms(0));
      if (main_loop) {
        // Handled only once the main thread runs its loop (the test thread does).
        while (signalling.count("get_allocation_info") == 0) std::this_thread::yield();
      }
      st_session_destroy(h);
      done = true;
    });
    // With the preference this loop handles the allocation while the worker spins; in both cases
    // it waits for the worker to finish.
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return done.load(); }, fnd::Ms(10000)));
    worker.join();
    // One more pass over the main loop, so that an allocation handled a second time would show in
    // the count below.
    fnd::RunLoop::main().runFor(fnd::Ms(0));
    // Which thread made the call, not when it was seen: with the main loop
    // the test thread may well handle it before the worker looks.
    const auto calls = signalling.calls("get_allocation_info");
    ASSERT_EQ(calls.size(), 1u);
    // worker_id can be read without a lock because the worker has been joined.
    EXPECT_EQ(calls[0].thread, main_loop ? std::this_thread::get_id() : worker_id);
  }
}

}  // namespace
