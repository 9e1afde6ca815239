// Two SDK services in one process, alice and bob, over their real signalling
// and registration services, logged in through kamailio on loopback (the
// login as the SDK does it, and the call server); each with its own
// application callback, every report recorded. Every server key points at
// loopback. The network layer runs on the manual clock, turned here.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fnd/clock.h"
#include "fnd/run_loop.h"
#include "kamailio_login_rig.h"
#include "kamailio_peer.h"
#include "kcl/settings.h"
#include "kmsdk/sdk_service.h"
#include "kmsdk/system_reports.h"
#include "log_capture.h"
#include "net_clock.h"
#include "system_rig.h"
#include "vox/voice_engine.h"

namespace e2erig {

// Every report one application received: session reports too, with the
// state of code 5 (with the end reason of state 10), the info of code 6 and
// the new call of code 7.
struct CallReport {
  void* session = nullptr;
  int code = 0;
  int value = 0;
  std::string text;
  int64_t at = fnd::Clock::monotonicMs();  // the manual clock's time
};
struct CallApp {
  std::mutex mutex;
  std::vector<CallReport> reports;
  static void on_report(void* session, int code, void* data, void* context) {
    auto* self = static_cast<CallApp*>(context);
    CallReport r{session, code, 0, {}};
    if (session == nullptr && code != 18) {
      const auto system = sysmrig::parse_report(session, code, data);
      r.value = system.value;
      r.text = system.text;
    } else if (code == 18) {
      const auto* bw = static_cast<const kmsdk::bandwidth_record*>(data);
      r.value = bw->success;
      r.text = std::to_string(bw->upload) + "," + std::to_string(bw->download);
    } else if (code == 5) {
      const auto* status = static_cast<const kmsdk::session_state_record*>(data);
      r.value = status->state;
      // The end reason of state 10.
      if (status->state == 10 && status->end_info) r.text = std::to_string(status->end_info->reason);
    } else if (code == 6) {
      r.value = static_cast<const kmsdk::session_info_record*>(data)->code;
    } else if (code == 7) {
      r.value = static_cast<const kmsdk::incoming_call_record*>(data)->call_kind;
      r.session = static_cast<const kmsdk::incoming_call_record*>(data)->session;
      r.text = std::string(kcl::to_view(static_cast<const kmsdk::incoming_call_record*>(data)->texts[0]));
    } else if (code == 4) {
      // The audio report's kind (4: a DTMF digit) and its value.
      const auto* audio = static_cast<const kmsdk::audio_event_record*>(data);
      r.value = audio->kind;
      r.text = std::to_string(audio->value);
    } else if (code == 13 || code == 14) {
      r.value = *static_cast<const uint8_t*>(data);  // one byte: on or off
    }
    std::lock_guard lock(self->mutex);
    self->reports.push_back(std::move(r));
  }
  std::vector<CallReport> seen() {
    std::lock_guard lock(mutex);
    return reports;
  }
  // The system's reports as the login tests see them.
  std::vector<sysmrig::Report> system_reports() {
    std::vector<sysmrig::Report> out;
    for (const auto& r : seen())
      if (r.session == nullptr && r.code != 7) out.push_back({r.code, r.value, r.text, false});
    return out;
  }
  // "code(value)" of every report about `session` (code 7 counts as its).
  std::vector<std::string> of(const void* session) {
    std::vector<std::string> out;
    for (const auto& r : seen())
      if (r.session == session) out.push_back(std::to_string(r.code) + "(" + std::to_string(r.value) + ")");
    return out;
  }
  // The DTMF digits the peer sent on `session` (code 4, kind 4), in order.
  std::vector<int> digits(const void* session) {
    std::vector<int> out;
    for (const auto& r : seen())
      if (r.session == session && r.code == 4 && r.value == 4) out.push_back(std::stoi(r.text));
    return out;
  }
  bool has_info(const void* session, int code) {
    for (const auto& r : seen())
      if (r.session == session && r.code == 6 && r.value == code) return true;
    return false;
  }
  // The end reason `session` reported with state 10; empty before it ended.
  std::string end_reason(const void* session) {
    for (const auto& r : seen())
      if (r.session == session && r.code == 5 && r.value == 10) return r.text;
    return {};
  }
  bool has_state(const void* session, int state) {
    for (const auto& r : seen())
      if (r.session == session && r.code == 5 && r.value == state) return true;
    return false;
  }
};

// One party: its SDK service and the reports its application received.
struct E2eParty {
  std::string user;
  CallApp app;
  std::optional<kmsdk::service> svc;
  std::string sounds;  // the SDK's sound folder (none by default)
};

class SystemTwoParties : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sttest::KamailioPeer::installed()) GTEST_SKIP() << "kamailio is not installed";
    proxy.defines = {"SDK_LOGIN"};
    proxy.defines.insert(proxy.defines.end(), proxy_defines.begin(), proxy_defines.end());
    proxy.call_server = true;
    ASSERT_TRUE(proxy.start(notifier));
    for (const char* key : {"LoginKeepAlive", "CurrentUserLocalIP", "UseMainRunLoop"}) kcl::preferences::remove(key);
    const std::string port = std::to_string(proxy.port());
    const fnd::Value loopback(std::string("127.0.0.1"));
    prefs.emplace(std::initializer_list<std::pair<std::string, fnd::Value>>{
        {"CsUserSipDomain", loopback},
        {"CsServerPortStr", fnd::Value(port)},
        {"CsServerPrefPort", fnd::Value(static_cast<int>(proxy.port()))},
        {"LoginPinholeDuration", fnd::Value(240)},
        {"CsPinholeServer", loopback},
        {"CsStunServer", fnd::Value(stun_server)},
        {"CsBwServer", fnd::Value(bw_server)},
        {"CsReloginTimeCap", fnd::Value(0)},
        // Known bandwidth figures, forgotten again with whatever a test stored.
        {"UploadBW", fnd::Value(kUploadBw)},
        {"DownloadBW", fnd::Value(kDownloadBw)}});
    clock.emplace();
    for (E2eParty* p : {&alice, &bob}) build(*p);
  }
  void TearDown() override {
    for (E2eParty* p : {&alice, &bob, &carol})
      if (p->svc) stop(*p);
    alice.svc.reset();
    bob.svc.reset();
    carol.svc.reset();
    clock.reset();
    prefs.reset();
    for (const char* key : {"LoginKeepAlive", "CurrentUserLocalIP"}) kcl::preferences::remove(key);
  }

  void build(E2eParty& p) {
    kmsdk::create_info_ex info;
    info.user = p.user;
    info.identity[0] = p.user + "/r1";
    info.identity[1] = p.user;
    info.directories[1] = p.sounds;
    info.version_tag = "Messenger 1.0 (7)";
    info.client_number = 3;  // LAN
    info.thread_mode = 1;
    p.svc.emplace(info);
    kmsdk::fsm::event::api::register_callback reg(&CallApp::on_report, &p.app);
    p.svc->get_queue().post(reg, true);
    ASSERT_TRUE(p.svc->await(*reg.completion));
  }

  // One 10 ms turn of the manual clock: the network's timers and the voice
  // engines, which tick only when stepped while a manual clock is installed
  // (without this no RTP is ever sent), then the main run loop.
  void turn() {
    clock->advance(10);
    vox::StepEngines(clock->now());
    fnd::RunLoop::main().runFor(fnd::Ms(2));
  }
  // Turns the clock until `done` holds; gives up after 60 s of the manual
  // clock.
  bool until(const std::function<bool()>& done) {
    for (int i = 0; i < 6000 && !done(); ++i) turn();
    return done();
  }
  bool reports_reach(E2eParty& p, size_t n) {
    return until([&] { return p.app.system_reports().size() >= n; });
  }
  // Answers the challenge with the account's cookies, or without the T
  // cookie, which kamailio refuses.
  void answer(E2eParty& p, bool right = true) {
    kmsdk::fsm::event::api::challenge_reply r;
    r.cookie_k = "v=1&n=" + p.user;
    r.cookie_t = right ? "z=t0" : "";
    r.crumb = "c9f";
    r.cookie_header = "K=v=1&n=" + p.user + "; T=" + r.cookie_t;
    r.kind = 2;
    p.svc->get_queue().post(r);
  }
  // Challenged, answered with the account's cookies, logged in.
  void log_in(E2eParty& p) {
    p.svc->start();
    ASSERT_TRUE(reports_reach(p, 2)) << proxy.log();
    answer(p);
    ASSERT_TRUE(reports_reach(p, 4)) << proxy.log();
  }
  // The stop waits for the registration's clean-up, whose timers run on this
  // thread's manual clock: another thread stops while this one turns it.
  void stop(E2eParty& p) {
    std::atomic<bool> done{false};
    std::thread stopper([&] {
      p.svc->stop();
      done = true;
    });
    until([&] { return done.load(); });
    stopper.join();
  }
  // Stops `p` while the clock stands still: true when the stop returned
  // without a timer of the clock (within 30 s of real time); otherwise the
  // clock is turned until it does, so that the stopping thread ends.
  bool stop_on_a_standing_clock(E2eParty& p) {
    std::atomic<bool> done{false};
    std::thread stopper([&] {
      p.svc->stop();
      done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done && std::chrono::steady_clock::now() < deadline) {
      clock->settle();
      fnd::RunLoop::main().runFor(fnd::Ms(2));
    }
    const bool standing = done.load();
    until([&] { return done.load(); });
    stopper.join();
    return standing;
  }
  // kamailio's REGISTERs of one user, told by the cookie its answer carries
  // or, unanswered, by the Call-ID of its answered ones.
  std::vector<kamrig::KamRegister> registers_of(const E2eParty& p) {
    const auto all = kamrig::kam_registers(proxy);
    std::string callid;
    for (const auto& r : all)
      if (r.cookie.find("n=" + p.user + ";") != std::string::npos) callid = r.callid;
    std::vector<kamrig::KamRegister> out;
    for (const auto& r : all)
      if (!callid.empty() && r.callid == callid) out.push_back(r);
    return out;
  }

  static constexpr int kUploadBw = 300;
  static constexpr int kDownloadBw = 600;
  // "CsStunServer": a test with a STUN server of its own names it before
  // SetUp runs.
  std::string stun_server = "127.0.0.1";
  // The SIP URI kamailio relays SUBSCRIBEs to; empty: none.
  std::string notifier;
  // Further kamailio defines (such as "WITH_CALL_LOG"), named before SetUp.
  std::vector<std::string> proxy_defines;
  std::string bw_server = "127.0.0.1";
  sttest::KamailioPeer proxy;
  kcltest::LogCapture log;
  std::optional<kcltest::ScopedPrefs> prefs;
  std::optional<fakes::NetClock> clock;
  E2eParty alice{"alice", {}, {}};
  E2eParty bob{"bob", {}, {}};
  E2eParty carol{"carol", {}, {}};  // built by the tests that need her
};

}  // namespace e2erig
