// An outgoing call run by hand on the test thread over the real call-session
// service and the scripted signalling service below it, with recording
// lines and the manual clock. Reports of the call are copied as they come.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_session_signalling.h"
#include "fnd/clock.h"
#include "fnd/run_loop.h"
#include "kcl/callstat.h"
#include "kmsdk/outgoing_session.h"
#include "log_capture.h"
#include "session_system_rig.h"
#include "st_protocol/st_protocol.h"
#include "st_session/config.h"

namespace outrig {

namespace ev = kmsdk::fsm::event;
using Headers = std::vector<std::pair<std::string, std::string>>;

struct Report {
  int code = -1;
  int value = -1;  // state or information code
  int end_kind = 0, sip_status = 0, duration = -1, action_error = 0, network_error = 0;
  std::string text;  // billing: "minutes/rate/expiry", forward: destination, the peer's message
  std::string stats;  // call statistics: "51=..;53=..;54=..;55=..;56=.."
};

struct Options {
  int call_kind = 1;
  bool logged_in = true;
  std::string caller_id;
  std::string custom_data;
};

class Rig {
 public:
  Rig() : Rig(Options{}) {}
  explicit Rig(const Options& o) {
    signalling.confirm_terminate = true;
    info->call_kind = o.call_kind;
    info->party.kind = o.call_kind == 0 ? 0 : 1;
    info->party.identity = "alice";
    info->party.caller_id = o.caller_id;
    info->called_id = "bob";
    info->custom_data = o.custom_data;
    info->logged_in = o.logged_in;
    info->protocol = reinterpret_cast<tag_service_handle*>(&signalling);
    session = signalling.next_session();
    service = std::make_unique<kmsdk::out::service>(info, [this](const tag_st_session_create_info& i) {
      st_session::config cfg;
      cfg.protocol = &signalling;
      return st_session::create(i, cfg);
    });
    sys().make_stream = [this](kcl::smx::event_queue& q, const kmsdk::stream_allocation_info& a, int32_t) {
      auto s = std::make_shared<sysrig::TestStream>(q, a, 1);
      lines.push_back(s);
      return s;
    };
    sys().register_callback(&Rig::on_report, this);
  }
  ~Rig() {
    service.reset();
    settle();
  }

  kmsdk::out::system& sys() { return *service->system(); }

  // Runs the call-session service (on this thread's run loop) and the call's
  // machine until both are quiet.
  void settle() {
    for (int i = 0; i < 6; ++i) {
      fnd::RunLoop::main().runFor(fnd::Ms(0));
      if (!service) continue;
      try {
        service->pump_messages();
      } catch (const std::exception&) {
        // A pumped machine's failure reaches its pump, which goes on as the
        // SDK's pump does; only a test that makes the callback throw expects it.
        if (throw_on_state < 0) throw;
      }
    }
  }
  template <class E>
  void post(const E& e) {
    service->get_queue().post(e);
    settle();
  }

  std::vector<int> states() const { return values(kmsdk::cb_session_state); }
  std::vector<int> infos() const { return values(kmsdk::cb_session_info); }
  std::vector<int> values(int code) const {
    std::vector<int> out;
    for (const auto& r : reports)
      if (r.code == code) out.push_back(r.value);
    return out;
  }
  const Report* last(int code, int value = -1) const {
    for (auto it = reports.rbegin(); it != reports.rend(); ++it)
      if (it->code == code && (value < 0 || it->value == value)) return &*it;
    return nullptr;
  }
  // The state the call's machine entered last (the call-session service's
  // own states, "state_...", are left out).
  std::string state() const {
    const auto traced = log.lines_with(">> transition");
    for (auto it = traced.rbegin(); it != traced.rend(); ++it) {
      size_t at = it->find("[state::");
      if (at == std::string::npos) continue;
      at += 8;
      std::string name = it->substr(at, it->find(']', at) - at);
      if (name.rfind("state_", 0) != 0) return name;
    }
    return "";
  }

  // ---- the call's road ----
  // Started, with audio asked for (as the SDK system does), then placed.
  void place() {
    post(ev::api::start());
    ev::api::set_media audio;
    audio.enable = 1;
    audio.media = sysrig::SystemRig::audio();
    post(audio);
    post(ev::api::update_media(2));
    post(ev::api::initiate_outgoing_session());
  }
  void allocate(const Headers& headers = {{"K-Token", "tok-1"}}) {
    signalling.report_custom(st_protocol_allocation_ok, session, headers);
    settle();
  }
  // Every line's local connection known (`usable`: with candidates).
  void connect_lines(bool usable = true) {
    for (const auto& line : lines) {
      ev::rmnet::connection_info e;
      e.stream = line;
      e.remote = false;
      e.info.address = "10.0.0.1";
      e.info.port = 4000;
      if (usable) e.info.params.set_param("host", "candidate", "");
      service->get_queue().post(e);
    }
    settle();
  }
  void invite() {
    place();
    allocate();
    connect_lines();
  }
  void report_media(int code, const Headers& headers = {}) {
    signalling.report_media(code, session, false, 0, headers);
    settle();
  }
  void report_plain(int code) {
    signalling.report_plain(code, session);
    settle();
  }
  void answer(const Headers& headers = {}) { report_media(st_protocol_session_connected, headers); }
  void connect() {
    invite();
    report_media(st_protocol_session_ringing);
    answer();
    post(ev::api::connect_ack());
  }
  // The custom headers of the invitation.
  kcl::korvi_extension_helper invitation_headers() const {
    return signalling.last("create_outgoing_session").params.custom.headers;
  }
  kcl::korvi_extension_helper invitation_contents() const {
    return signalling.last("create_outgoing_session").params.custom.contents;
  }

  kcltest::LogCapture log;
  // The first rig of a test installs the manual clock; a second one shares it.
  std::optional<fnd::ManualClock> clock = fnd::Clock::isManual() ? std::nullopt : std::make_optional<fnd::ManualClock>();
  fakes::FakeSessionSignalling signalling;
  void* session = nullptr;
  std::shared_ptr<kmsdk::out::service_create_info> info = std::make_shared<kmsdk::out::service_create_info>();
  std::unique_ptr<kmsdk::out::service> service;
  std::vector<std::shared_ptr<sysrig::TestStream>> lines;
  std::vector<Report> reports;
  // A state report of this value makes the application's callback throw,
  // so the entry action that reports it fails.
  int throw_on_state = -1;

 private:
  static void on_report(int code, void* data, void* context) {
    auto* self = static_cast<Rig*>(context);
    Report r;
    r.code = code;
    switch (code) {
      case kmsdk::cb_session_state: {
        const auto& e = *static_cast<const ev::notify_session_state*>(data);
        r.value = e.state;
        r.end_kind = e.end_kind;
        r.sip_status = e.sip_status;
        r.duration = e.duration;
        r.action_error = e.action_error;
        r.network_error = e.network_error;
        r.text = e.peer_text;
        break;
      }
      case kmsdk::cb_session_info: r.value = static_cast<const ev::notify_session_info*>(data)->code; break;
      case kmsdk::cb_pstn_billing: {
        const auto& e = *static_cast<const ev::notify_pstn_billing*>(data);
        r.text = std::to_string(e.minutes) + "/" + std::to_string(e.rate_x1000) + "/" + std::to_string(e.expiry) +
                 "/" + std::to_string(e.has_rate);
        break;
      }
      case kmsdk::cb_call_forward: r.text = static_cast<const ev::notify_call_forward*>(data)->destination; break;
      case kmsdk::cb_remote_message: r.text = static_cast<const ev::notify_remote_message*>(data)->text; break;
      case kmsdk::cb_call_stats: {
        auto* stats = static_cast<const ev::notify_call_stats*>(data)->stats;
        for (int id : {51, 53, 54, 55, 56}) {
          kcl::string text;
          callstat_getstat(stats, id, text);
          r.stats += std::to_string(id) + "=" + std::string(text.data(), text.size()) + ";";
        }
        break;
      }
      default: break;
    }
    self->reports.push_back(r);
    if (code == kmsdk::cb_session_state && r.value == self->throw_on_state)
      throw std::runtime_error("the application refused the report");
  }
};

}  // namespace outrig
