// The conference's real sub-call: an outgoing call of kind 2 built from the
// conference's create info, placed over the call-session signalling and
// mixing its audio with the conference's other calls.
#include <gtest/gtest.h>

#include <thread>

#include "conference_fakes.h"
#include "fake_session_signalling.h"
#include "fnd/run_loop.h"
#include "kmsdk/conference.h"
#include "kmsdk/outgoing_session.h"
#include "st_session/config.h"

namespace {

namespace ev = kmsdk::fsm::event;

kmsdk::conf::service_create_info_ptr conference_info() {
  auto info = std::make_shared<kmsdk::conf::service_create_info>();
  info->local_user = "alice";
  info->local_display = "";
  info->remote_user = "bob";
  info->extra_text = "extra";
  info->local_ip = "login.example";
  info->nat_type = 3;
  // Deliberately the opposite of what the sub-call's info must hold: the test below expects
  // `own_thread` to be true, which shows it is set by `sub_call_info` and not copied from here.
  info->own_thread = false;
  info->values.turn_server = "relay.example";
  return info;
}

TEST(ConferenceSubCall, CreateInfoCarriesTheConferencesPartiesButNotItsId) {
  auto info = conference_info();
  auto out = kmsdk::conf::sub_call_info(*info);
  EXPECT_EQ(out->call_kind, 2);
  EXPECT_EQ(out->party.identity, "alice");
  EXPECT_EQ(out->called_id, "bob");
  EXPECT_EQ(out->called_display, "bob") << "the called id when no display text was given";
  EXPECT_EQ(out->custom_data, "extra");
  EXPECT_TRUE(out->logged_in);
  EXPECT_TRUE(out->own_thread) << "the conference waits on its sub-call while building it";
  EXPECT_EQ(out->local_ip, "login.example");
  EXPECT_EQ(out->nat_type, 3);
  EXPECT_EQ(out->values.turn_server, "relay.example");
  EXPECT_EQ(out->remote_user, "bob");
  EXPECT_EQ(out->local_user, "alice");
}

TEST(ConferenceSubCall, ARealSubCallIsPlacedAndMixesItsAudio) {
  fakes::FakeSessionSignalling signalling;
  signalling.confirm_terminate = true;
  auto info = conference_info();
  // Lets the conference handle its queue on its own thread while the test thread is busy turning
  // the main run loop.
  info->own_thread = true;
  info->protocol = reinterpret_cast<tag_service_handle*>(&signalling);
  // Declared outside the conference's block and filled by the factory, so the test can inspect the
  // sub-call. The lambdas capture this and `signalling` by reference, so both must outlive the
  // conference.
  std::shared_ptr<kmsdk::out::service> made;
  auto factory = [&](const kmsdk::conf::service_create_info& i, kcl::smx::event_queue* parent) {
    made =
        std::make_shared<kmsdk::out::service>(kmsdk::conf::sub_call_info(i), [&](const tag_st_session_create_info& c) {
          st_session::config cfg;
          cfg.protocol = &signalling;
          return st_session::create(c, cfg);
        });
    auto handle = std::make_shared<kmsdk::outgoing_session>();
    handle->set_service(made, parent);
    return std::static_pointer_cast<kmsdk::session_base>(handle);
  };
  // The conference reports through a raw pointer to this recorder, so it has to outlive the block;
  // it is also read after the conference is gone.
  conffake::report_recorder reports;
  {
    kmsdk::conf::service conference(info, factory);
    kcl::sf::register_callback(conference.handle(), &conffake::report_recorder::on_report, &reports);
    // The factory has already run by now: the sub-call is made while the conference is
    // constructed, before `start()`.
    ASSERT_TRUE(made);
    EXPECT_EQ(made->system()->first_query(), 1);
    EXPECT_EQ(made->system()->second_query(), 1) << "the sub-call's audio joins the conference's mix";

    conference.start();
    ev::api::set_media audio;
    audio.enable = 1;
    audio.media = std::make_shared<kmsdk::audio_media_info>();
    // Queued ahead of `initiate_outgoing_session`, so the audio settings are in place before the
    // call is placed.
    conference.get_queue().post(audio);
    conference.get_queue().post(ev::api::update_media(2));
    conference.get_queue().post(ev::api::initiate_outgoing_session());
    bool asked = false;
    // Turns the main run loop 1 ms at a time and stops once the signalling has been asked for its
    // allocation info. The 20000 turns, about 20 seconds, only bound a failure.
    for (int i = 0; i < 20000 && !asked; ++i) {
      fnd::RunLoop::main().runFor(fnd::Ms(1));
      asked = signalling.count("get_allocation_info") == 1;
    }
    EXPECT_TRUE(asked) << "the sub-call places the call";
    // An assertion rather than an expectation, because `front()` on an empty vector is undefined.
    ASSERT_FALSE(reports.states().empty());
    EXPECT_EQ(reports.states().front(), 1);

    conference.get_queue().post(ev::api::hangup());
    // Waits for the conference to complete before the block destroys it, so the closing reports
    // are recorded by the time they are searched.
    EXPECT_TRUE(conference.await(*conference.conference_system().completion(), 20000));
  }
  bool six = false;
  // State 10 and end kind 6 must occur in the same report, but its position is left open since
  // other states are reported too.
  for (const auto& r : reports.reports()) six = six || (r.state == 10 && r.end_kind == 6);
  EXPECT_TRUE(six) << "hung up while connecting: end kind 6";
}

}  // namespace
