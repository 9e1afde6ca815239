// An SDK service driven by hand on the test thread (thread mode 0) under a
// manual clock, with a scripted registration service, a recording handler
// set and the application's reports collected.
#pragma once

#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "fnd/clock.h"
#include "fnd/run_loop.h"
#include "kcl/exception.h"
#include "kcl/types.h"
#include "kmsdk/login_headers.h"
#include "kmsdk/sdk_service.h"

namespace sysmrig {

namespace ev = kmsdk::fsm::event;

// One report the application received (session null for all of them).
struct Report {
  int code = 0;
  int value = 0;       // codes 1 and 3
  std::string text;    // codes 2, 10 and 11
  bool null_text = false;
  bool operator==(const Report&) const = default;
};

inline Report status(int code, int value) { return Report{code, value, "", false}; }
// An empty text arrives as length 0 and a null pointer.
inline Report text(int code, std::string t) {
  const bool empty = t.empty();
  return Report{code, 0, std::move(t), empty};
}
inline void PrintTo(const Report& r, std::ostream* os) {
  *os << r.code << "(" << (r.code == 2 || r.code == 10 ? r.text : std::to_string(r.value)) << ")";
}

// The record of a system report as the application sees it.
inline Report parse_report(void* session, int code, void* data) {
  Report r;
  r.code = session ? -code : code;  // every system report has no session
  if (code == 1 || code == 3) r.value = *static_cast<int32_t*>(data);
  if (code == 2 || code == 10 || code == 11) {
    const auto* t = static_cast<const tag_pod_string*>(data);
    r.null_text = t->chars == nullptr;
    r.text = std::string(kcl::to_view(*t));
  }
  return r;
}

// The registration service as the machine sees it: records every request;
// answers a logout with logout_ok as the real service does, unless told not to.
class ScriptedRegistration final : public kmsdk::registration_port {
 public:
  ScriptedRegistration(std::vector<std::string>& calls, kcl::smx::event_queue& queue, bool answer_logout)
      : calls_(calls), queue_(queue), answer_logout_(answer_logout) {}
  void start() override {
    calls_.push_back("start");
    if (fail_start) throw kcl::exception("unable to create the service");
  }
  void login(const std::string& user, const std::string& login_id) override {
    calls_.push_back("login " + user + " " + login_id);
    if (fail_login) throw kcl::exception("login refused by the service");
  }
  bool fail_start = false;
  bool fail_login = false;
  void answer_challenge(const ev::api::challenge_reply& r) override {
    std::string cookie;
    kmsdk::challenge_reply_headers(kmsdk::settings(), r.cookie_k, r.cookie_t, r.kind, r.crumb)
        .get_param(cookie, "K-Cookie", "");
    calls_.push_back("answer " + cookie);
  }
  void logout() override {
    calls_.push_back("logout");
    if (answer_logout_) queue_.post(ev::streg::logout_ok());
  }
  void stop() override { calls_.push_back("stop"); }

 private:
  std::vector<std::string>& calls_;
  kcl::smx::event_queue& queue_;
  bool answer_logout_;
};

// Records which group served which id.
class RecordingHandlers final : public kmsdk::system_handlers {
 public:
  bool serve(kmsdk::system&, kmsdk::handler_group group, int id, const kcl::smx::event&) override {
    served.emplace_back(group, id);
    return true;
  }
  std::vector<std::pair<kmsdk::handler_group, int>> served;
};

// A session table that only counts: its sessions never report back.
class CountingSessions final : public kmsdk::session_port {
 public:
  explicit CountingSessions(size_t n) : n_(n) {}
  size_t count() const override { return n_; }
  void forward_login_ok(const ev::streg::login_ok& e) override { forwarded.push_back(e.address); }
  void end_every_session(kcl::smx::event_queue&, int wait_ms) override { end_waits.push_back(wait_ms); }
  void remove(const kmsdk::session_base*) override {
    if (n_ > 0) --n_;
  }
  void release_all(int) override {
    ++releases;
    n_ = 0;
  }
  std::vector<std::string> forwarded;
  std::vector<int> end_waits;
  int releases = 0;

 private:
  size_t n_;
};

struct Rig {
  struct Options {
    bool answer_logout = true;
    bool fail_start = false;  // the registration service cannot be made
    bool fail_login = false;
    int32_t proxy_type = 0;
    int thread_mode = 0;
  };

  Rig() : Rig(Options{}) {}
  explicit Rig(Options o) {
    clock.emplace();
    kmsdk::create_info_ex info;
    info.user = "alice";
    info.identity[0] = "alice/r1";  // the login identity, then the second user text
    info.identity[1] = "alice";
    info.thread_mode = o.thread_mode;
    info.proxy.type = o.proxy_type;
    handlers = std::make_shared<RecordingHandlers>();
    svc = std::make_unique<kmsdk::service>(info, [this, o](kmsdk::system& s) {
      auto scripted = std::make_unique<ScriptedRegistration>(reg, s.queue(), o.answer_logout);
      scripted->fail_start = o.fail_start;
      scripted->fail_login = o.fail_login;
      s.registration = std::move(scripted);
      s.handlers = handlers;
      s.random = [this] { return draw; };
    });
    ev::api::register_callback r(&Rig::on_report, this);
    svc->get_queue().post(r, true);
    pump();
  }
  ~Rig() {
    svc.reset();
    clock.reset();
  }

  kmsdk::system& sys() { return *svc->get_system(); }
  kmsdk::system_state state() { return sys().state.load(); }
  const char* state_name() { return kmsdk::system_state_name(state()); }

  // Runs due timers and every queued event until nothing is left.
  void pump() {
    for (int round = 0; round < 100; ++round) {
      fnd::RunLoop::main().runFor(fnd::Ms(0));
      svc->pump_messages();
      if (svc->get_queue().size() == 0) return;
    }
  }
  template <class E>
  void post(E e, bool front = false) {
    svc->get_queue().post(std::move(e), front);
    pump();
  }
  void advance(int64_t ms) {
    clock->advance(fnd::Ms(ms));
    pump();
  }

  // Roads into each state.
  void start() { post(ev::api::start()); }
  void challenge(std::string text = "\"abc\"") {
    ev::streg::authenticating a;
    a.challenge = std::move(text);
    post(a);
  }
  void answer(std::string k = "k1", std::string t = "t1") {
    ev::api::challenge_reply r;
    r.cookie_k = std::move(k);
    r.cookie_t = std::move(t);
    r.crumb = "hash";
    r.cookie_header = "K=k1; T=t1";
    r.kind = 2;
    post(r);
  }
  void logged_in(std::string address = "127.0.0.1", uint16_t port = 15060) {
    ev::streg::login_ok ok;
    ok.address = std::move(address);
    ok.port = port;
    post(ok);
  }
  void failed(int32_t reason) {
    ev::streg::login_failed f;
    f.reason = reason;
    post(f);
  }
  void lost(int32_t code = 1) {
    ev::streg::network_error n;
    n.code = code;
    post(n);
  }

  static void on_report(void* session, int code, void* data, void* context) {
    static_cast<Rig*>(context)->reports.push_back(parse_report(session, code, data));
  }

  std::optional<fnd::ManualClock> clock;
  std::unique_ptr<kmsdk::service> svc;
  std::shared_ptr<RecordingHandlers> handlers;
  std::vector<std::string> reg;
  std::vector<Report> reports;
  uint32_t draw = 0;
};

}  // namespace sysmrig
