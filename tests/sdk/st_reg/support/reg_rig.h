// A registration service on the test thread's run loop over the scripted
// signalling service, a scripted server-address lookup and a scripted pinhole
// detector, with the manual clock; owner reports are copied as they arrive.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_signalling.h"
#include "fnd/clock.h"
#include "fnd/run_loop.h"
#include "kcl/callstat.h"
#include "kcl/settings.h"
#include "log_capture.h"
#include "st_reg/config.h"
#include "system.h"

namespace regtest {

// One owner report with its data copied.
struct Report {
  // Decides which of the other fields make_report() fills; the rest keep these defaults.
  int code = 0;
  int32_t value = 0;        // code 2: reason; code 4: network error
  int32_t retry_after = 0;  // code 2
  uint16_t port = 0;        // code 1
  std::string text;         // code 1: local address; code 3: challenge
  void* session = nullptr;  // code 7
  // This and the session timer are filled along with session, for the incoming-session report.
  tag_service_handle* service = nullptr;
  int32_t session_timer = 0;
};

// Preferences outlive a rig, so these are removed both before a service is created and after it is
// destroyed. A key that a test sets but that is absent here would carry over into the next test.
inline const char* const kManagedKeys[] = {"CsServerPortStr", "CsServerPrefPort", "LoginKeepAlive",
                                          "LoginPinholeDuration", "CsPinholeServer", "CurrentUserLocalIP",
                                          "UseMainRunLoop"};

inline void clear_managed_settings() {
  for (const char* key : kManagedKeys) kcl::preferences::remove(key);
}

// One detection the service asked for. A test answers it by calling result, even after the service
// is gone, and reads alive to see whether the detector has been released; the flag is shared
// because the service owns the detector.
struct DetectorCall {
  st_reg::pinhole_request request;
  st_reg::pinhole_result_fn result;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

// Must stay in place once create() has run, because the service then holds the address of
// signalling and callbacks that carry this pointer.
class Rig {
 public:
  struct Options {
    std::string sip_domain = "cs.example";
    std::vector<std::string> addresses = {"10.0.0.1"};
    // When false, the callback waits in pending_lookups for the test to call it.
    bool answer_lookups = true;  // at once, from the lookup's start
    bool create = true;
    std::string ports;  // "CsServerPortStr" when not empty
    bool manual_clock = true;  // false: the test installs its own
    bool own_thread = false;   // the machine on a thread of its own
  };

  Rig() : Rig(Options{}) {}
  explicit Rig(Options o) : options_(std::move(o)) {
    if (options_.manual_clock) clock.emplace();
    // Has to come before the port list is set, since that key is among those removed.
    clear_managed_settings();
    signalling.sip_domain = options_.sip_domain;
    if (!options_.ports.empty()) kcl::preferences::set("CsServerPortStr", fnd::Value(options_.ports));
    callstat = callstat_create();
    if (options_.create) create();
  }
  ~Rig() {
    // Destroyed without a stop: a stop that waits for an unregister timer
    // would wait on the manual clock for ever.
    if (handle) st_reg_destroy(handle);
    // Lets work that is still queued finish while callstat exists.
    run();
    callstat_destroy(callstat);
    clear_managed_settings();
  }

  // Separate from the constructor so that a test can turn off Options::create, change preferences
  // or real_detector, and create the service afterwards. The ASSERT macros also need a function
  // returning void.
  void create() {
    st_reg::config cfg;
    cfg.protocol = &signalling;
    cfg.seed = 1;
    if (real_detector) cfg.make_detector = nullptr; else cfg.make_detector = [this](const st_reg::pinhole_request& r, st_reg::pinhole_result_fn fn) {
      detectors.push_back({r, std::move(fn)});
      // Does nothing but clear the shared flag when the service lets go of it.
      struct detector : st_reg::pinhole_detector {
        std::shared_ptr<bool> alive;
        ~detector() override { *alive = false; }
      };
      auto d = std::make_unique<detector>();
      d->alive = detectors.back().alive;
      return std::unique_ptr<st_reg::pinhole_detector>(std::move(d));
    };
    cfg.make_lookup = [this](const std::string& host, knet::dns::resolver::callback_type cb) -> st_reg::CsServer::Lookup {
      lookups.push_back(host);
      if (options_.answer_lookups) {
        knet::dns::host_info info;
        info.name = host;
        info.addresses = options_.addresses;
        auto view = info.c_view();
        // Runs before make_lookup returns, so the service has its answer while still starting the
        // lookup. The view and the info behind it end with this block.
        cb(KNET_DNS_HOST_INFO, &view);
      } else {
        pending_lookups.emplace_back(host, std::move(cb));
      }
      return std::make_shared<int>(0);
    };
    tag_st_reg_create_info info;
    info.thread = options_.own_thread ? 1 : 0;
    info.protocol = reinterpret_cast<tag_service_handle*>(&signalling);
    info.callstat = callstat;
    handle = st_reg::create(info, cfg);
    ASSERT_NE(handle, nullptr);
    registration = st_reg_register_callback(handle, &Rig::on_report, this);
    ASSERT_NE(registration, nullptr);
  }

  static void on_report(int code, void* data, void* context) {
    static_cast<Rig*>(context)->reports.push_back(make_report(code, data));
  }
  // The code decides how data is cast, so each case must match the structure sent with that code.
  static Report make_report(int code, void* data) {
    Report r;
    r.code = code;
    switch (code) {
      case st_reg_logged_in: {
        auto* info = static_cast<st_reg_login_ok_info*>(data);
        r.port = info->server_port;
        r.text = st_protocol::text_of(info->local_address);
        break;
      }
      case st_reg_login_failed: {
        auto* info = static_cast<st_reg_login_fail_info*>(data);
        r.value = info->reason;
        r.retry_after = info->retry_after;
        break;
      }
      case st_reg_authenticating: r.text = st_protocol::text_of(*static_cast<tag_pod_string*>(data)); break;
      case st_reg_network_error_code: r.value = *static_cast<int32_t*>(data); break;
      case st_reg_incoming_session: {
        auto* info = static_cast<st_reg_incoming_session_info*>(data);
        r.session = info->session;
        r.service = info->service;
        r.session_timer = info->session_timer;
        break;
      }
      // Codes without a case must arrive with null data; a new report that carries data fails here
      // until it gets its own case.
      default: EXPECT_EQ(data, nullptr) << code;
    }
    return r;
  }

  // Handles what is ready now, without waiting for later timers.
  void run() { fnd::RunLoop::main().runFor(fnd::Ms(0)); }
  void advance(int64_t ms) {
    // The clock moves first, so that timers which have become due fire in the run that follows.
    // Needs the manual clock, as the optional is empty without it.
    clock->advance(fnd::Ms(ms));
    run();
  }
  // Only queues the event. The caller runs the loop, which allows several events to be queued
  // before the first is handled.
  template <class E>
  void post(const E& e, bool front = false) {
    kcl::sf::service::from_handle(handle)->get_queue().post(e, front);
  }
  // Needs a live handle from create(), because the cast result is dereferenced directly.
  st_reg::system& sys() {
    return *dynamic_cast<st_reg::system*>(kcl::sf::service::from_handle(handle)->system_object());
  }
  std::vector<int> codes() const {
    std::vector<int> out;
    for (const auto& r : reports) out.push_back(r.code);
    return out;
  }

  // ---- courses through the signalling service's reports ----
  void start() {
    st_reg_start(handle);
    run();
  }
  void login(const char* user = "alice") {
    st_reg_login_info info;
    info.user = {static_cast<uint32_t>(std::strlen(user)), user};
    st_reg_login(handle, &info);
    run();
  }
  void register_ok(uint16_t port, std::vector<std::pair<std::string, std::string>> headers = {}) {
    std::vector<tag_st_pair> pairs;
    // Bound by reference because the views point into the strings of headers; copies would be gone
    // after each pass of the loop.
    for (auto& [n, v] : headers) pairs.push_back({st_protocol::view_of(n), st_protocol::view_of(v)});
    st_register_result result;
    result.local_address = st_protocol::view_of(local_address);
    result.server_port = port;
    result.custom.headers.count = static_cast<uint32_t>(pairs.size());
    result.custom.headers.element_size = sizeof(tag_st_pair);
    // An empty list is passed as a null pointer with a count of 0.
    result.custom.headers.entries = pairs.empty() ? nullptr : pairs.data();
    signalling.report(st_protocol_register_ok, &result);
    run();
  }
  void register_fail(int32_t reason, int32_t retry_after = 0) {
    st_register_failure failure;
    failure.reason = reason;
    failure.retry_after = retry_after;
    signalling.report(st_protocol_register_fail, &failure);
    run();
  }
  void challenge(const std::string& text) {
    tag_pod_string pod = st_protocol::view_of(text);
    signalling.report(st_protocol_register_auhenticating, &pod);
    run();
  }
  void connection_fail(int32_t code) {
    signalling.report(st_protocol_register_connection_fail, &code);
    run();
  }
  // The shortest course to state_registered; each step drains the loop, so the next finds the
  // machine in the state it needs.
  void registered(uint16_t port = 443) {
    start();
    login();
    register_ok(port);
  }

  // Declared first and therefore destroyed last, after the other members.
  std::optional<fnd::ManualClock> clock;
  fakes::FakeSignalling signalling;
  tag_service_handle* callstat = nullptr;
  tag_service_handle* handle = nullptr;
  tag_service_registration* registration = nullptr;
  std::vector<Report> reports;
  std::vector<DetectorCall> detectors;
  std::vector<std::string> lookups;
  std::vector<std::pair<std::string, knet::dns::resolver::callback_type>> pending_lookups;
  // Sent as the local address by register_ok(), which reads it at each call.
  std::string local_address = "192.168.1.20";
  // Read only in create(), so it has to be set before that.
  bool real_detector = false;

 private:
  Options options_;
};

}  // namespace regtest
