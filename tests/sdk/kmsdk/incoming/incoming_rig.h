// An incoming call over its real service, machine and signalling service,
// with a scripted signalling layer below, recording streams and recording
// ringing players: the handle started as the SDK system starts it, every
// report collected from the parent queue, and a barrier that returns once
// the call has handled everything posted before it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_media_devices.h"
#include "fake_session_signalling.h"
#include "incoming/incoming_states.h"
#include "kmsdk/incoming_session.h"
#include "session_system_rig.h"
#include "st_session/config.h"

namespace inrig {

namespace ev = kmsdk::fsm::event;
constexpr int kState = ev::notify_session_state::id;
constexpr int kInfo = ev::notify_session_info::id;

struct Report {
  int id = 0;     // the report event's id
  int value = 0;  // state or information code
  int end_kind = 0;
  int duration = 0;
  std::string peer;
  int release_reason = 0;
  int sip_status = 0;
  std::string text;  // the peer's message
};

class IncomingRig {
 public:
  IncomingRig() {
    signalling.confirm_terminate = true;
    info->caller = {1, "alice", "Alice"};
    info->callee = {1, "bob", "Bob"};
    info->token = "tok-1";
    info->peer_user_agent = "Korvi Voice,2.0";
    info->protocol = reinterpret_cast<tag_service_handle*>(&signalling);
    info->invitation = signalling.next_session();
  }
  ~IncomingRig() {
    // A rejected invitation waits for the signalling layer's confirmation;
    // give it, so that the call's signalling service stops at once.
    if (signalling.count("reject_incoming_session") > 0 && confirmed_ == 0) confirm_release();
    handle.reset();
    service.reset();
  }

  // Builds the service over the create info as it stands, and the handle.
  void build() {
    service = std::make_shared<kmsdk::in::service>(info, [this](const tag_st_session_create_info& i) {
      st_session::config cfg;
      cfg.protocol = &signalling;
      return st_session::create(i, cfg);
    });
    service->call_system()->make_stream = [this](kcl::smx::event_queue& q, const kmsdk::stream_allocation_info& a,
                                                 int32_t) {
      auto s = std::make_shared<sysrig::TestStream>(q, a, 1);
      std::lock_guard lock(mutex);
      streams.push_back(s);
      tokens.push_back(a.token);
      return s;
    };
    handle = std::make_unique<kmsdk::incoming_session>();
    handle->set_service(service, &parent);
  }
  // Built when needed, then started.
  void start() {
    if (!service) build();
    handle->start();
  }
  // What the SDK system posts when the call arrives: one audio line wanted
  // and committed.
  void offer_audio() {
    ev::api::set_media m;
    m.enable = 1;
    m.media = sysrig::SystemRig::audio();
    post(m);
    post(ev::api::update_media(2));
  }

  template <class E>
  void post(const E& e) {
    ASSERT_TRUE(handle->post(e));
  }

  // Waits until the call has handled every event posted before.
  bool sync() {
    ev::api::get_call_stats q;
    auto done = q.completion;
    if (!handle->post(q)) return false;
    return service->await(*done) && done->completed();
  }

  // Collects the parent's reports until `pred` holds (bounded).
  bool wait_for(const std::function<bool()>& pred) {
    for (long spins = 0; spins < 20000000; ++spins) {
      collect();
      if (pred()) return true;
      std::this_thread::yield();
    }
    return false;
  }
  bool wait_state(int state) {
    return wait_for([&] { return has(ev::notify_session_state::id, state); });
  }
  bool wait_call(const std::string& name, int n = 1) {
    return wait_for([&] { return signalling.count(name) >= n; });
  }
  bool wait_streams(size_t n) {
    return wait_for([&] {
      std::lock_guard lock(mutex);
      return streams.size() >= n;
    });
  }
  bool has(int id, int value) {
    for (const auto& r : reports)
      if (r.id == id && r.value == value) return true;
    return false;
  }
  std::vector<int> values(int id) {
    collect();
    std::vector<int> out;
    for (const auto& r : reports)
      if (r.id == id) out.push_back(r.value);
    return out;
  }
  Report state_report(int state) {
    for (const auto& r : reports)
      if (r.id == ev::notify_session_state::id && r.value == state) return r;
    return {};
  }

  // Holds the call's machine inside the report of an incoming DTMF digit
  // until released, so that a test can queue events behind the one being
  // handled in a known order.
  class Blocker {
   public:
    explicit Blocker(IncomingRig& rig) : rig_(rig) {
      registration_ = kcl::sf::register_callback(rig.service->handle(), &Blocker::on_report, this);
      rig.post(ev::rmch::dtmf());
      entered_.wait(-1);
    }
    ~Blocker() {
      release();
      kcl::sf::unregister_callback(rig_.service->handle(), registration_);
    }
    void release() { leave_.set(); }

   private:
    static void on_report(int code, void*, void* context) {
      auto* self = static_cast<Blocker*>(context);
      if (code != kmsdk::cb_session_incoming_dtmf || self->used_) return;
      self->used_ = true;
      self->entered_.set();
      self->leave_.wait(-1);
    }
    IncomingRig& rig_;
    kcl::cbitem<kcl::sf::callback_fn>* registration_ = nullptr;
    bool used_ = false;
    kcl::sys::event entered_, leave_;
  };

  // The signalling layer confirms the rejection or release it was asked
  // for; the call's signalling service then reports the call released.
  void confirm_release() {
    ++confirmed_;
    signalling.report_plain(st_protocol_session_terminate_ok, info->invitation);
  }

  // Makes every line made so far ready, as its connection reports would;
  // without `usable` the lines report a connection without candidates.
  void lines_ready(bool usable = true) {
    for (const auto& s : made_streams()) {
      ev::rmnet::connection_info e;
      e.stream = s;
      e.info.address = "10.0.0.1";
      e.info.port = 4000;
      if (usable) e.info.params.set_param("host", "candidate", "type");
      post(e);
    }
  }

  // The machine's thread reads the stream list; the test reads it here.
  std::vector<std::string> stream_tokens() {
    std::lock_guard lock(mutex);
    return tokens;
  }
  std::vector<std::shared_ptr<sysrig::TestStream>> made_streams() {
    std::lock_guard lock(mutex);
    return streams;
  }

  fakes::FakeSessionSignalling signalling;
  fakes::FakeMediaDevices devices;
  kcl::smx::event_queue parent;
  kmsdk::in::service_create_info_ptr info = std::make_shared<kmsdk::in::service_create_info>();
  std::shared_ptr<kmsdk::in::service> service;
  std::unique_ptr<kmsdk::incoming_session> handle;
  std::vector<Report> reports;

 private:
  void collect() {
    bool closed = false;
    while (auto h = parent.pop(closed)) {
      Report r;
      r.id = h->id();
      if (r.id == ev::notify_session_state::id) {
        const auto& s = static_cast<const ev::notify_session_state&>(h->held());
        r.value = s.state;
        r.end_kind = s.end_kind;
        r.duration = s.duration;
        r.peer = s.peer_text;
        r.release_reason = s.release_reason;
        r.sip_status = s.sip_status;
      } else if (r.id == ev::notify_session_info::id) {
        r.value = static_cast<const ev::notify_session_info&>(h->held()).code;
      } else if (r.id == ev::notify_remote_message::id) {
        r.text = static_cast<const ev::notify_remote_message&>(h->held()).text;
      }
      reports.push_back(r);
    }
  }

  int confirmed_ = 0;
  std::mutex mutex;
  std::vector<std::shared_ptr<sysrig::TestStream>> streams;
  std::vector<std::string> tokens;
};

}  // namespace inrig
