// The video machine and the C interface: what each state does with each
// event, the run-loop choices, the LSVX rule and bad handles.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "eng_list.h"
#include "events.h"
#include "kcl/sf/service.h"
#include "video_rig.h"

namespace rmcvtest {
namespace {

namespace ev = rmc_video::fsm::event;

// Told from the log and the completion: the idle state ran it or it was answered with 1; it was
// answered with something else; it was logged as unexpected; or it left none of these traces.
enum class Outcome { kHandled, kAnsweredZero, kUnexpected, kIgnored };

class Machine : public VideoTest {
 protected:
  // Posts a default-built E and tells what became of it.
  template <class E>
  Outcome run(tag_service_handle* h) {
    kcl::sf::service* s = kcl::sf::service::from_handle(h);
    const std::string unexpected = "unexpected event: " + std::to_string(E::id) + "\n";
    // The log keeps growing over the whole test, so only the difference between counts taken
    // before and after says anything about this event.
    const int unexpected_before = log_.count(unexpected);
    const int handled_before = log_.count("rmc_video::fsm::idle::on_event") + log_.count("transition failed");
    E e;
    s->get_queue().post(e);
    bool answered = false;
    bool answered_one = false;
    // Only a waited event has a completion to block on. For the others the round trip below is
    // what shows that they have been dealt with.
    if constexpr (E::waited) {
      answered = s->await(*e.completion);
      answered_one = e.completion->completed() && e.completion->result() == 1;
    }
    rmc_video_count_codecs(h);  // everything before it has run
    const bool handled = log_.count("rmc_video::fsm::idle::on_event") + log_.count("transition failed") > handled_before;
    // Order matters: an unexpected log line outranks the rest, and a waited event that got 1 has
    // to be told apart from one that merely got an answer.
    if (log_.count(unexpected) > unexpected_before) return Outcome::kUnexpected;
    if (handled || answered_one) return Outcome::kHandled;
    if (answered) return Outcome::kAnsweredZero;
    return Outcome::kIgnored;
  }

  template <class... E>
  std::map<int, Outcome> walk(tag_service_handle* h, ev::event_list<E...>*) {
    std::map<int, Outcome> out;
    // The null pointers only carry the event type into the lambda; nothing is read through them.
    auto one = [&]<class T>(T*) {
      // Lower ids are left out because they would move the machine out of the state being walked:
      // a start, for one, has id 2, as the log check in the test below shows.
      if constexpr (T::id >= 4) out[T::id] = run<T>(h);
    };
    (one(static_cast<E*>(nullptr)), ...);
    return out;
  }
  std::map<int, Outcome> walk(tag_service_handle* h) { return walk(h, static_cast<ev::all_events*>(nullptr)); }
};

TEST_F(Machine, EveryEventInEveryState) {
  Owner owner;
  rmc_video_create_info info;
  tag_service_handle* h = rmc_video_create(&info);
  ASSERT_NE(h, nullptr);
  ASSERT_NE(rmc_video_register_callback(h, Owner::callback, &owner), nullptr);
  // Walked before rmc_video_start, while the machine is still in its first state.
  const auto in_start = walk(h);
  rmc_video_start(h);
  const auto in_idle = walk(h);
  rmc_video_start(h);  // a second start is not served in idle
  rmc_video_count_codecs(h);
  EXPECT_TRUE(log_.contains("unexpected event: 2\n"));
  rmc_video_stop(h);
  // Taken after the stop: neither the walk in the final state nor the second stop may add an
  // unexpected line.
  const int unexpected_before = log_.count("unexpected event");
  const auto in_final = walk(h);
  rmc_video_stop(h);  // already final: returns at once
  EXPECT_EQ(log_.count("unexpected event"), unexpected_before);

  ASSERT_EQ(in_start.size(), 44u);
  for (const auto& [id, outcome] : in_start) {
    SCOPED_TRACE(id);
    // The ids of events that somebody waits for. They must be answered with zero even in states
    // that do not serve them, or the caller would hang.
    const bool waited = id == 6 || id == 7 || id == 8 || id == 9 || id == 10 || id == 14 || id == 18 || id == 19 ||
                        (id >= 22 && id <= 26) || id == 29 || (id >= 39 && id <= 43);
    const bool silent_in_start = id == 33 || id == 46;
    // Id 6, for example, is waited: answered zero in start and final, handled in idle. Id 33 is
    // silent in both start and final. An id in neither set is logged as unexpected in start but
    // ignored in final.
    EXPECT_EQ(outcome, waited ? Outcome::kAnsweredZero : silent_in_start ? Outcome::kIgnored : Outcome::kUnexpected);
    EXPECT_EQ(in_final.at(id), waited ? Outcome::kAnsweredZero : Outcome::kIgnored);
    EXPECT_EQ(in_idle.at(id), Outcome::kHandled);
  }
  rmc_video_destroy(h);
}

TEST_F(Machine, VersionsAndCreation) {
  rmc_video_version version;
  EXPECT_TRUE(rmc_video_get_version(&version));
  EXPECT_EQ(version.version_major, 1);
  EXPECT_EQ(version.version_minor, 0);
  rmc_video_create_info info;
  // The major number decides: 2.0 is refused, while 1.7 further down is accepted although the
  // component reports 1.0.
  info.version_major = 2;
  info.version_minor = 0;
  EXPECT_EQ(rmc_video_create(&info), nullptr);
  EXPECT_TRUE(log_.contains("service create failed"));
  info.version_major = 1;
  info.version_minor = 7;
  tag_service_handle* h = rmc_video_create(&info);
  EXPECT_NE(h, nullptr);
  rmc_video_destroy(h);
  EXPECT_TRUE(rmc_video_destroy(nullptr));
  // Two destroy calls were made, one of them with null, and each is expected to log both lines.
  EXPECT_EQ(log_.count("releasing service"), 2);
  EXPECT_EQ(log_.count("service released"), 2);
}

TEST_F(Machine, ForcedMainRunLoopRunsOnTheMainThread) {
  // These settings have to be in place before the service is created, and they win over the
  // own-thread default in the create info.
  kcltest::ScopedPrefs prefs{{"ForceRmcVideoMainRunLoop", fnd::Value(int64_t{1})},
                             {"UseMainRunLoop", fnd::Value(int64_t{1})}};
  struct ThreadOwner {
    std::thread::id seen;
    static void cb(int, void*, void* context) { static_cast<ThreadOwner*>(context)->seen = std::this_thread::get_id(); }
  } owner;
  rmc_video_create_info info;  // own thread 1
  tag_service_handle* h = rmc_video_create(&info);
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(kcl::sf::service::from_handle(h)->is_threaded());
  rmc_video_register_callback(h, &ThreadOwner::cb, &owner);
  rmc_video_start(h);
  rmc_video_count_codecs(h);  // the main loop runs while the main thread waits
  // Raises a notification from the engine side so that the owner gets a callback; at(0) throws if
  // no manager exists.
  rmc_video::current_eng_list()->managers().at(0)->PerformanceAlarm(3);
  // A round trip through the queue, so the callback has run before the thread id is compared.
  rmc_video_count_codecs(h);
  EXPECT_EQ(owner.seen, std::this_thread::get_id());
  finish(h);
}

TEST_F(Machine, RegistrationOvertakesAQueuedRequest) {
  rmc_video_create_info info;
  // With no thread of its own the service takes nothing from its queue until pump_services is
  // called, so the test can line up requests in a known order.
  info.own_thread = 0;  // pumped by hand
  tag_service_handle* h = rmc_video_create(&info);
  ASSERT_NE(h, nullptr);
  kcl::sf::service* s = kcl::sf::service::from_handle(h);
  rmc_video_start(h);
  std::atomic<bool> done{false};
  // Needs a thread of its own, because the create call blocks until the request has been served.
  // The test waits for two queued events, the start and this one, before it goes on.
  std::thread creator([&] {
    rmc_video_capture_pin_info cap;
    tag_pin_dummy* pin = rmc_video_create_capture_pin(h, &cap);
    EXPECT_NE(pin, nullptr);
    done = true;
  });
  while (s->get_queue().size() < 2) std::this_thread::yield();
  Owner owner;
  // Queued third, behind the pin request. Pumping begins only once all three are in the queue, so
  // being served earlier can only come from overtaking.
  std::thread registrar([&] { EXPECT_NE(rmc_video_register_callback(h, Owner::callback, &owner), nullptr); });
  while (s->get_queue().size() < 3) std::this_thread::yield();
  while (!done) kcl::sf::pump_services(nullptr);
  creator.join();
  registrar.join();
  const std::string text = log_.text();
  const size_t registered = text.find("on_event: register_callback");
  // Looks only from the first idle event onwards, so an earlier mention of the name does not
  // count. If there is no idle event, find starts at npos, gives npos, and the assertion below
  // reports it.
  const size_t created = text.find("create_capture_pin\n", text.find("fsm::idle::on_event"));
  ASSERT_NE(registered, std::string::npos);
  ASSERT_NE(created, std::string::npos);
  EXPECT_LT(registered, created);
  // Stop and destroy a pumped machine: the pump sees the close.
  std::thread stopper([&] { rmc_video_stop(h); });
  // rmc_video_stop blocks in the other thread until the machine has closed, and the machine
  // advances only while this loop pumps. Joining before the loop would deadlock.
  while (kcl::sf::service::from_handle(h)->system_object()->completion()->completed() == false) {
    kcl::sf::pump_services(nullptr);
  }
  stopper.join();
  rmc_video_destroy(h);
}

// Searches the service's codec list by name. Entries whose info cannot be read are passed over,
// and -1 means that no LSVX was found.
int lsvx_index(tag_service_handle* h) {
  const int count = rmc_video_count_codecs(h);
  for (int i = 0; i < count; ++i) {
    rmc_video_codec_info c;
    if (rmc_video_get_codec_info(h, i, &c) && std::strcmp(c.plname, "LSVX") == 0) return i;
  }
  return -1;
}

TEST_F(Machine, TheLsvxRuleFollowsTheDeviceLimits) {
  Owner owner;
  tag_service_handle* h = started(owner);
  const int index = lsvx_index(h);
  ASSERT_GE(index, 0);
  rmc_video_codec_info c;
  ASSERT_TRUE(rmc_video_get_codec_info(h, index, &c));
  EXPECT_EQ(c.width, 320);
  EXPECT_EQ(c.height, 240);
  EXPECT_EQ(c.frameRate, 15);
  EXPECT_EQ(c.bitRate, 300);
  EXPECT_EQ(c.maxBitRate, 2000);
  EXPECT_EQ(c.quality, 2);
  EXPECT_EQ(c.codecSpecific, 1);
  // The log shows the figures that decided: a CPU of 466 did not meet the limit in force, so the
  // codec was held to 320x240 at 15 frames a second.
  EXPECT_TRUE(log_.contains("forcing to QVGA, cpu=[466], memory=[0]"));
  EXPECT_FALSE(rmc_video_get_codec_info(h, 500, &c));  // the engine has no such codec
  {
    // The preference lasts only to the end of this block; the query after it is back to 320.
    kcltest::ScopedPrefs small{{"RmcVideoResolution", fnd::Value("QQVGA")}};
    rmc_video_codec_capability cap;
    ASSERT_TRUE(rmc_video_get_codec_capability(h, index, &cap));
    EXPECT_EQ(cap.width, 160);  // already small: kept
    EXPECT_EQ(cap.height, 120);
  }
  rmc_video_codec_capability cap;
  ASSERT_TRUE(rmc_video_get_codec_capability(h, index, &cap));
  EXPECT_EQ(cap.width, 320);
  EXPECT_LE(cap.frameRate, 15);
  EXPECT_FALSE(rmc_video_get_codec_capability(h, 500, &cap));
  finish(h);

  // Lowers the limit below the 466 logged above, so the same device now qualifies for 640x480 at
  // 30 frames a second. A new service is started under the changed preference.
  kcltest::ScopedPrefs prefs{{"RmcVideoCpuSpeedLimit", fnd::Value(int64_t{400})}};
  h = started(owner);
  // Reuses the index found on the first service, which relies on the codec order being the same
  // for both.
  ASSERT_TRUE(rmc_video_get_codec_info(h, index, &c));
  EXPECT_EQ(c.width, 640);
  EXPECT_EQ(c.height, 480);
  EXPECT_EQ(c.frameRate, 30);
  finish(h);
}

TEST_F(Machine, FilterSwitchesByType) {
  Owner owner;
  tag_service_handle* h = started(owner);
  kcl::sf::service* s = kcl::sf::service::from_handle(h);
  // Posts the switch and blocks for its answer. True means that the event completed with 1; an
  // event left without completion gives false.
  auto send = [&](int type) {
    ev::enable_filter e;
    e.type = type;
    e.on = 1;
    s->get_queue().post(e);
    s->await(*e.completion);
    return e.completion->completed() && e.completion->result() == 1;
  };
  // No capture pin exists in this service, and type 3 fails for want of one. Type 1 below succeeds
  // in the same situation.
  EXPECT_FALSE(send(3));
  EXPECT_TRUE(log_.contains("captures_ is empty code=2"));
  // An unknown type is answered with 1 as well, so the log line is the only sign that nothing was
  // switched.
  EXPECT_TRUE(send(7));
  EXPECT_TRUE(log_.contains("filtter type=7 unhandled"));
  EXPECT_TRUE(send(1));
  finish(h);
}

TEST_F(Machine, BadHandlesAreRefusedWithoutBeingRead) {
  Owner owner;
  tag_service_handle* h = started(owner);
  tag_service_handle* other = started(owner);
  rmc_video_transport_input_pin_info info;
  tag_pin_dummy* foreign = rmc_video_create_transport_input_pin(other, &info);
  // Ordinary memory that was not handed out as a service or a pin, so the interface has to turn
  // its address down.
  int garbage[16] = {};
  auto* bad = reinterpret_cast<tag_service_handle*>(garbage);
  EXPECT_EQ(rmc_video_count_codecs(bad), 0);
  EXPECT_EQ(rmc_video_create_capture_pin(bad, nullptr), nullptr);
  EXPECT_FALSE(rmc_video_pin_stop(bad, foreign));
  EXPECT_FALSE(rmc_video_pin_write(reinterpret_cast<tag_pin_dummy*>(garbage), nullptr));
  const unsigned char packet[4] = {};
  rmc_data data{4, packet};
  // Repeated with a proper packet, so that the refusal cannot be put down to the null data of the
  // call before.
  EXPECT_FALSE(rmc_video_pin_write(reinterpret_cast<tag_pin_dummy*>(garbage), &data));
  // A pin of another service is not this one's.
  EXPECT_FALSE(rmc_video_release_pin(h, foreign));
  EXPECT_FALSE(rmc_video_pin_stop(h, foreign));
  // The owning service can still release the pin, which shows that the refused calls from the
  // other service left it alone.
  EXPECT_TRUE(rmc_video_release_pin(other, foreign));
  finish(other);
  // A released service handle.
  EXPECT_EQ(rmc_video_count_codecs(other), 0);
  // Both the service and the pin are gone by now; the old pointers serve only as values to be
  // looked up and refused.
  EXPECT_FALSE(rmc_video_release_pin(other, foreign));
  EXPECT_TRUE(log_.contains("the pin is corrupted"));
  finish(h);
}

}  // namespace
}  // namespace rmcvtest
