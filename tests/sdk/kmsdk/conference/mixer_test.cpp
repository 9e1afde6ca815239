// The conference mixer over recording call doubles: the set-up it gives each
// incoming call, its answers to connect-acknowledgement requests, the release
// of ended calls and its end.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <new>

#include "conference_fakes.h"
#include "kmsdk/conference.h"
#include "log_capture.h"

namespace {

using conffake::call_service;
namespace ev = kmsdk::fsm::event;

// Memory for call handles in the slots of a small pool, the lowest free slot
// first: a handle let go gives its address to the next handle made, whatever
// the process's allocator would do (an address sanitizer never hands freed
// memory out again at once).
class handle_pool {
 public:
  void* take(size_t bytes) {
    std::lock_guard lock(mutex_);
    if (bytes > kSlotBytes) throw std::bad_alloc();
    for (size_t i = 0; i < kSlots; ++i) {
      if (used_[i]) continue;
      used_[i] = true;
      return slots_[i].bytes;
    }
    throw std::bad_alloc();
  }
  void give(void* p) {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < kSlots; ++i) {
      if (slots_[i].bytes == p) used_[i] = false;
    }
  }

 private:
  static constexpr size_t kSlots = 4, kSlotBytes = 4096;
  struct alignas(std::max_align_t) slot {
    unsigned char bytes[kSlotBytes];
  };
  std::mutex mutex_;
  slot slots_[kSlots];
  bool used_[kSlots] = {};
};

template <class T>
struct pool_allocator {
  using value_type = T;
  explicit pool_allocator(handle_pool* p) : pool(p) {}
  template <class U>
  pool_allocator(const pool_allocator<U>& other) : pool(other.pool) {}
  T* allocate(size_t n) { return static_cast<T*>(pool->take(n * sizeof(T))); }
  void deallocate(T* p, size_t) { pool->give(p); }
  template <class U>
  bool operator==(const pool_allocator<U>& other) const {
    return pool == other.pool;
  }
  handle_pool* pool;
};

// An incoming call whose handle is made in the pool.
class pooled_call final : public ev::conf::incoming_call {
 public:
  pooled_call(std::shared_ptr<call_service> service, handle_pool& pool) : service_(std::move(service)), pool_(pool) {}
  std::shared_ptr<kmsdk::session_base> bind(kcl::smx::event_queue* parent) override {
    using handle_t = kmsdk::incoming_session_t<call_service>;
    auto handle = std::allocate_shared<handle_t>(pool_allocator<handle_t>(&pool_));
    handle->set_service(service_, parent);
    return handle;
  }
  std::string login_server() const override { return {}; }

 private:
  std::shared_ptr<call_service> service_;
  handle_pool& pool_;
};

// A mixer with the conference's side of it: a registration that counts the
// mixer's finish reports.
struct MixerRig {
  MixerRig() { cookie = mixer.register_callback(&MixerRig::on_mixer, this); }
  static void on_mixer(int code, void*, void* context) {
    auto* self = static_cast<MixerRig*>(context);
    if (code == kmsdk::mixer::mixer_finished_code) ++self->finished_reports;
  }

  std::shared_ptr<call_service> add(const std::string& login_server, size_t media_count,
                                    const std::string& relay = "relay.default") {
    auto svc = std::make_shared<call_service>();
    ev::conf::add_incoming e;
    e.call = std::make_shared<ev::conf::incoming_call_t<call_service>>(svc, login_server);
    e.values.turn_server = relay;
    for (size_t i = 0; i < media_count; ++i) {
      e.media.push_back(std::make_shared<kmsdk::audio_media_info>());
    }
    mixer.get_queue().post(e);
    return svc;
  }
  // A call without media whose handle is made in `pool`.
  std::shared_ptr<call_service> add_pooled() {
    auto svc = std::make_shared<call_service>();
    ev::conf::add_incoming e;
    e.call = std::make_shared<pooled_call>(svc, pool);
    mixer.get_queue().post(e);
    return svc;
  }

  handle_pool pool;  // outlives the mixer, which may hold handles to its end
  kmsdk::mixer::service mixer{kmsdk::mixer::service_create_info{}};
  kmsdk::mixer::service::registration* cookie = nullptr;
  std::atomic<int> finished_reports{0};
};

TEST(ConferenceMixer, StopBeforeStartFinishesReportsOnceAndAStopAfterFinalReturns) {
  kcltest::LogCapture log;
  MixerRig rig;
  ASSERT_NE(rig.cookie, nullptr);
  rig.mixer.stop();
  EXPECT_TRUE(rig.mixer.finished());
  EXPECT_EQ(rig.finished_reports.load(), 1);
  // A finished mixer gives no second completion: a stop now must not wait.
  rig.mixer.stop();
  EXPECT_EQ(rig.finished_reports.load(), 1);
  rig.mixer.unregister_callback(rig.cookie);
}

struct SetUpCase {
  const char* name;
  std::string login_server;
  size_t media;
  std::vector<int> expected_ids;
  std::string expected_relay;
};

TEST(ConferenceMixer, AnIncomingCallIsSetUpInOrder) {
  const int start = ev::api::start::id, settings = ev::update_settings::id, set_media = ev::api::set_media::id,
            update = ev::api::update_media::id, ack = ev::api::incoming_ack::id, accept = ev::api::accept_incoming::id;
  const SetUpCase cases[] = {
      {"two media, login server as relay",
       "login.example:5060",
       2,
       {start, settings, set_media, set_media, update, ack, accept},
       "login.example:5060"},
      {"no media: neither set_media nor update_media",
       "login.example:5060",
       0,
       {start, settings, ack, accept},
       "login.example:5060"},
      {"no login server: the settings' relay stays",
       "",
       1,
       {start, settings, set_media, update, ack, accept},
       "relay.default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MixerRig rig;
    rig.mixer.start();
    auto call = rig.add(c.login_server, c.media);
    ASSERT_TRUE(call->sys().wait_count(accept, 1));
    EXPECT_EQ(call->sys().ids(), c.expected_ids);
    for (const auto& s : call->sys().seen()) {
      if (s.id == settings) {
        EXPECT_EQ(s.relay, c.expected_relay);
      }
      if (s.id == update) {
        EXPECT_EQ(s.kind, 2);
      }
    }
    rig.mixer.stop();
    EXPECT_EQ(call->sys().count(ev::api::stop::id), 1) << "the mixer's end stops the calls it took";
  }
}

TEST(ConferenceMixer, ConnectRequestsOfItsCallsAreAcknowledgedEachTimeOthersNever) {
  kcltest::LogCapture log;
  MixerRig rig;
  rig.mixer.start();
  auto call = rig.add("", 0);
  ASSERT_TRUE(call->sys().wait_count(ev::api::accept_incoming::id, 1));

  // A call the mixer did not take, reporting into the mixer's queue.
  auto stranger_svc = std::make_shared<call_service>();
  kmsdk::incoming_session_t<call_service> stranger;
  stranger.set_service(stranger_svc, &rig.mixer.get_queue());
  stranger.start();
  ASSERT_TRUE(stranger_svc->sys().wait_count(ev::api::start::id, 1));
  stranger_svc->sys().report_state(5);

  call->sys().report_state(5);
  call->sys().report_state(5);
  ASSERT_TRUE(call->sys().wait_count(ev::api::connect_ack::id, 2));
  for (const auto& s : call->sys().seen()) {
    if (s.id != ev::api::connect_ack::id) continue;
    EXPECT_NE(s.session, nullptr);
    EXPECT_EQ(s.flag, 0);
  }
  EXPECT_EQ(stranger_svc->sys().count(ev::api::connect_ack::id), 0);
  EXPECT_TRUE(log.contains("MixerService - NotifySession [kmsdk_request_connect_ack]"));
  rig.mixer.stop();
  stranger.stop();
}

TEST(ConferenceMixer, AnEndedCallIsStoppedAndLetGoAtOnce) {
  MixerRig rig;
  rig.mixer.start();
  auto ended = rig.add_pooled();
  ASSERT_TRUE(ended->sys().wait_count(ev::api::accept_incoming::id, 1));
  // Each round a call ends while the next one arrives: the next call is
  // added while the ended one stops, so the ended call's report of state 11
  // reaches the mixer after the next call. The pool gives the next call's
  // handle the ended handle's address as soon as that handle is freed: the
  // report must not end the next call.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    std::promise<std::shared_ptr<call_service>> arrived;
    ended->sys().on_stop = [&] { arrived.set_value(rig.add_pooled()); };
    ended->sys().report_state(10);
    auto next_call = arrived.get_future();
    ASSERT_EQ(next_call.wait_for(conffake::kGuard), std::future_status::ready) << "the ended call was not stopped";
    auto next = next_call.get();
    ASSERT_TRUE(ended->sys().wait_count(ev::api::stop::id, 1));
    ASSERT_TRUE(next->sys().wait_count(ev::api::accept_incoming::id, 1));
    // The accept goes out before the mixer records the call: the list is
    // read once the mixer has handled everything queued so far.
    conffake::barrier(rig.mixer);
    EXPECT_EQ(rig.mixer.mixer_system().accepted.size(), 1u);
    ASSERT_EQ(next->sys().count(ev::api::stop::id), 0) << "the ended call's late report stopped the next call";
    EXPECT_EQ(ended.use_count(), 1) << "no handle of the ended call is kept";
    EXPECT_EQ(ended->sys().count(ev::api::stop::id), 1);
    ended = next;
  }

  rig.mixer.stop();
  EXPECT_EQ(ended->sys().count(ev::api::stop::id), 1);
}

TEST(ConferenceMixer, AnIncomingCallAfterTheEndIsDropped) {
  kcltest::LogCapture log;
  MixerRig rig;
  rig.mixer.start();
  rig.mixer.stop();
  auto late = rig.add("", 1);
  rig.mixer.get_queue().post(ev::api::stop());
  conffake::barrier(rig.mixer);
  EXPECT_TRUE(log.contains("unexpected event id=[conf::add_incoming]"));
  EXPECT_EQ(late->sys().count(ev::api::start::id), 0);
  EXPECT_EQ(rig.finished_reports.load(), 1) << "a second stop gives no second report";
}

}  // namespace
