// The audio machine: what each state does with each event, the exception
// road, and the idle requests that depend on the pin's kind.
#include <gtest/gtest.h>

#include "audio_rig.h"
#include "events.h"
#include "kcl/sf/service.h"

namespace rmcatest {
namespace {

namespace ev = rmc_audio::fsm::event;

// What became of a posted event, as run() tells it from the log and the event's completion.
// kUnexpected wins over the others; kHandled means that idle took the event, a transition failed
// or the answer was 1; kAnsweredZero is a finished wait without these signs, and kIgnored leaves
// no trace.
enum class Outcome { kHandled, kAnsweredZero, kUnexpected, kIgnored };

// Where a test needs an event's own answer or its place in the queue, it posts straight into the
// service's queue; otherwise it uses the public calls. Results are read from the log, the owner's
// events or the engine itself.
class Machine : public AudioTest {
 protected:
  // Posts a default-built E into the service's queue and tells what became of it.
  template <class E>
  Outcome run(tag_service_handle* h) {
    kcl::sf::service* s = kcl::sf::service::from_handle(h);
    // The line break ends the number, so that id 4 does not match 46 as well.
    const std::string unexpected = "unexpected event: " + std::to_string(E::id) + "\n";
    const int unexpected_before = log_.count(unexpected);
    const int handled_before = log_.count("rmc_audio::fsm::idle::on_event") + log_.count("transition failed");
    E e;
    s->get_queue().post(e);
    bool answered_one = false;
    bool answered = false;
    // Decided at compile time: events that nobody waits for need not have a completion to name.
    if constexpr (E::waited) {
      answered = s->await(*e.completion);
      answered_one = e.completion->completed() && e.completion->result() == 1;
    }
    rmc_audio_count_codecs(h);  // everything before it has run
    const bool handled =
        log_.count("rmc_audio::fsm::idle::on_event") + log_.count("transition failed") > handled_before + 0;
    if (log_.count(unexpected) > unexpected_before) return Outcome::kUnexpected;
    if (handled || answered_one) return Outcome::kHandled;
    if (answered) return Outcome::kAnsweredZero;
    return Outcome::kIgnored;
  }

  // Sends the events of the list in order through run(). The null pointers carry just the types
  // for deduction and are not dereferenced. Ids below 4 are left out; the test below makes the
  // start and stop calls itself.
  template <class... E>
  std::map<int, Outcome> walk(tag_service_handle* h, ev::event_list<E...>*) {
    std::map<int, Outcome> out;
    auto one = [&]<class T>(T*) {
      if constexpr (T::id >= 4) out[T::id] = run<T>(h);
    };
    (one(static_cast<E*>(nullptr)), ...);
    return out;
  }
  std::map<int, Outcome> walk(tag_service_handle* h) { return walk(h, static_cast<ev::all_events*>(nullptr)); }
};

TEST_F(Machine, EveryEventInEveryState) {
  Owner owner;
  rmc_audio_create_info info = threaded_info();
  // Made by hand, not with started(), because the first walk has to meet the service before its
  // start.
  tag_service_handle* h = rmc_audio_create(&info);
  rmc_audio_register_callback(h, Owner::callback, &owner);
  const auto in_start = walk(h);
  rmc_audio_start(h);
  const auto in_idle = walk(h);
  rmc_audio_start(h);  // a second start is not served in idle
  rmc_audio_count_codecs(h);
  EXPECT_TRUE(log_.contains("unexpected event: 2\n"));
  rmc_audio_stop(h);
  const int unexpected_before = log_.count("unexpected event");
  const auto in_final = walk(h);
  rmc_audio_start(h);
  rmc_audio_stop(h);
  EXPECT_EQ(log_.count("unexpected event"), unexpected_before);

  // A new event with an id of 4 or more changes this count, and an unanswered one also belongs in
  // posted_ids.
  ASSERT_EQ(in_start.size(), 44u);
  for (const auto& [id, outcome] : in_start) {
    SCOPED_TRACE(id);
    // These ids get no answer: 10, for example, is unexpected before the start, handled in idle
    // and dropped without a log line after the stop. The others are answered with zero outside
    // idle.
    const bool posted_ids = id == 10 || id == 11 || id == 13 || id == 19 || id == 20 || id == 31 || id == 33 ||
                            (id >= 35 && id <= 36) || id == 38 || id == 39 || id == 46 || id == 47;
    EXPECT_EQ(outcome, posted_ids ? Outcome::kUnexpected : Outcome::kAnsweredZero);
    EXPECT_EQ(in_final.at(id), posted_ids ? Outcome::kIgnored : Outcome::kAnsweredZero);
    EXPECT_EQ(in_idle.at(id), Outcome::kHandled);
  }
  rmc_audio_destroy(h);
}

TEST_F(Machine, AnExceptionReachesTheOwnerOnceBeforeQueuedRequests) {
  Owner owner;
  tag_service_handle* h = started(threaded_info(), owner);
  vox::knobs::FailOperation("PlayDTMFTone", 0, kVoxErrInjected, 1);
  {
    ev::play_dtmf_tone tone;
    tone.tone = 3;
    ev::pin_set_loop_mode behind;
    auto& q = kcl::sf::service::from_handle(h)->get_queue();
    // The two are posted back to back, so the second is meant to be waiting when the first fails;
    // the exception's own event must still overtake it.
    q.post(tone);
    q.post(behind);
  }
  rmc_audio_count_codecs(h);
  const auto errors = owner.with(rmc_event_engine_error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].value, 0);
  const std::string text = log_.text();
  const size_t exception_handled = text.find("] exception_event");
  const size_t behind_handled = text.find("] pin_set_loop_mode");
  // find() gives npos, the largest size_t, for a missing text, so without these checks an absent
  // pin_set_loop_mode would pass the comparison.
  ASSERT_NE(exception_handled, std::string::npos);
  ASSERT_NE(behind_handled, std::string::npos);
  EXPECT_LT(exception_handled, behind_handled);
  EXPECT_TRUE(log_.contains("play_dtmf_tone, error=8015"));
  finish(h);
}

TEST_F(Machine, VolumeScaleAndMuteByPinKind) {
  Owner owner;
  tag_service_handle* h = started(threaded_info(), owner);
  rmc_audio_capture_pin_info ci;
  rmc_audio_rendering_pin_info ri;
  rmc_audio_transport_output_pin_info oi;
  rmc_audio_transport_input_pin_info ii;
  tag_pin_dummy* cap = rmc_audio_create_capture_pin(h, &ci);
  tag_pin_dummy* ren = rmc_audio_create_rendering_pin(h, &ri);
  tag_pin_dummy* out = rmc_audio_create_transport_output_pin(h, &oi);
  tag_pin_dummy* in = rmc_audio_create_transport_input_pin(h, &ii);
  ASSERT_TRUE(cap && ren && out && in);

  rmc_audio_pin_set_volume(h, cap, 120);
  rmc_audio_pin_set_volume(h, ren, 210);
  rmc_audio_pin_set_volume(h, out, 5);
  int v = -1;
  EXPECT_TRUE(rmc_audio_pin_get_volume(h, cap, &v));
  EXPECT_EQ(v, 120);
  EXPECT_TRUE(rmc_audio_pin_get_volume(h, ren, &v));
  EXPECT_EQ(v, 210);
  EXPECT_TRUE(rmc_audio_pin_get_volume(h, out, &v));
  // The request is answered although this pin kind is refused a volume, and since v still held
  // 210, the 0 was really written.
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(log_.contains("pin_set_volume, invalid pin type=8"));
  EXPECT_TRUE(log_.contains("on_event: pin_get_volume, invalid pin type=8"));

  rmc_audio_set_audio_volume_scale(h, ren, 0.5f);
  rmc_audio_set_audio_volume_scale(h, in, 0.5f);
  rmc_audio_count_codecs(h);
  EXPECT_TRUE(log_.contains("set_audio_volume_scale, invalid pin type=6"));
  rmc::audio::eng_info eng;
  rmc_audio_get_audio_eng(h, &eng);
  // The engine is asked directly, past the service. The interface taken here is given back with
  // Release() before finish() ends the service.
  VoxVEVolumeControl* vol = VoxVEVolumeControl::GetInterface(eng.voice_engine);
  float scale = 0;
  vol->GetChannelOutputVolumeScaling(eng.audio_channel, scale);
  EXPECT_FLOAT_EQ(scale, 0.5f);

  rmc_audio_pin_set_mute(h, cap, true);
  rmc_audio_count_codecs(h);
  bool muted = false;
  vol->GetInputMute(eng.audio_channel, muted);
  EXPECT_TRUE(muted);
  rmc_audio_pin_set_mute(h, out, true);
  rmc_audio_count_codecs(h);
  EXPECT_TRUE(log_.contains("on_event: pin_set_mute, invalid pin type=8"));
  vol->Release();
  finish(h);
}

TEST_F(Machine, FilterTargetsAndTheirTexts) {
  Owner owner;
  tag_service_handle* h = started(threaded_info(), owner);
  auto filter = [&](int target) {
    ev::enable_filter e;
    e.target = target;
    e.flag = true;
    kcl::sf::service* s = kcl::sf::service::from_handle(h);
    s->get_queue().post(e);
    s->await(*e.completion);
    return e.completion->result();
  };
  EXPECT_EQ(filter(1), 0);  // no rendering pin: raised
  EXPECT_TRUE(log_.contains("rendering_ is not created code=2"));
  EXPECT_EQ(filter(3), 0);
  EXPECT_TRUE(log_.contains("captures_ is empty code=2"));
  rmc_audio_capture_pin_info ci;
  rmc_audio_create_capture_pin(h, &ci);
  rmc_audio_create_capture_pin(h, &ci);
  EXPECT_EQ(filter(3), 1);
  // One call reached both capture pins; the refused call above logged no such line.
  EXPECT_EQ(log_.count("flag=1 "), 2);
  EXPECT_EQ(filter(0), 1);
  EXPECT_EQ(filter(2), 1);
  EXPECT_EQ(filter(-1), 1);
  EXPECT_TRUE(log_.contains("filtter type=-1 unhandled"));
  rmc_audio_count_codecs(h);
  // The two errors come from targets 1 and 3 while their pins were missing; the unknown -1 was
  // just logged and still answered 1.
  EXPECT_EQ(owner.with(rmc_event_engine_error).size(), 2u);
  finish(h);
}

// Posts the request from a record that is gone when the function returns.
void join_conference_from_the_stack(tag_service_handle* h) {
  rmc_audio_add_to_conference_info info;
  info.enable = 1;
  info.includeCSRCs = 1;
  info.includeVoiceLevel = 1;
  rmc_audio_add_to_conference(h, &info);
  info = rmc_audio_add_to_conference_info{};  // what the caller does with its record afterwards
}

TEST_F(Machine, TheConferenceRecordIsCopiedAtTheCall) {
  Owner owner;
  tag_service_handle* h = started(threaded_info(), owner);
  join_conference_from_the_stack(h);
  rmc_audio_count_codecs(h);
  rmc::audio::eng_info eng;
  rmc_audio_get_audio_eng(h, &eng);
  // The request may run after the record was overwritten and its stack frame left, so the values
  // set before the call have to come from a copy made during it.
  EXPECT_TRUE(log_.contains("ch=" + std::to_string(eng.audio_channel) +
                            ", enable=1, includeCSRCs=1, includeVoiceLevel=1"));
  EXPECT_TRUE(log_.contains("VoxVE_AddToConference success"));
  EXPECT_TRUE(log_.contains("With audio_channel="));
  finish(h);
}

}  // namespace
}  // namespace rmcatest
