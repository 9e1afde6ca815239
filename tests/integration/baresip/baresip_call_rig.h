// The calls between the SDK, driven through its C interface, and baresip,
// both registered at the tests' kamailio (which answers the SDK's relay-token
// allocation and leaves the agent's SDP as written): the SDK's party, whose
// callbacks on the SDK's thread answer the login challenge, accept an
// incoming call and raise flags the main thread waits for while it turns the
// main run loop; and the fixture that starts the proxy, a STUN server, the
// agent and the SDK.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "baresip_peer.h"
#include "c_run_loop.h"
#include "fnd/paths.h"
#include "fnd/user_defaults.h"
#include "kamailio_peer.h"
#include "kcl/log.h"
#include "kcl/settings.h"
#include "kmsdk/kmsdk.h"
#include "kmsdk_c_party.h"
#include "kmsdk_server_prefs.h"
#include "stun_double.h"

namespace bstest {

struct SdkParty {
  tag_service_handle* sdk = nullptr;
  c_run_loop_flag logged_in{}, incoming{}, connected{}, released{};
  std::atomic<void*> session{nullptr};
  // Called with an incoming call's session before the call is accepted
  // (where a video call gives the call its media).
  std::function<void(void* session)> before_accept;
  // While set, an incoming call rings and is declined, as the user declines
  // a second caller during a call; the declined sessions' reports raise no
  // flag.
  std::atomic<bool> decline_calls{false};
  // While set, an incoming call is acknowledged and rings until the test
  // accepts it.
  std::atomic<bool> ring_only{false};
  std::set<void*> declined;  // under the lock
  std::mutex lock;
  std::vector<std::string> events;
  std::string call_stats;  // the text of the last call's statistics report

  static void on_event(void* session, int code, void* data, void* context) {
    auto* p = static_cast<SdkParty*>(context);
    int value = -1;
    if (code == kmsdk_event_system || code == kmsdk_event_auth_result)
      value = static_cast<const kmsdk_event_status_data*>(data)->status;
    if (code == kmsdk_event_call_status) value = static_cast<const kmsdk_event_call_status_data*>(data)->state;
    if (code == kmsdk_event_call_info && data) value = static_cast<const kmsdk_event_call_info_data*>(data)->code;
    // An ended call's reason, as "r<reason>".
    std::string reason;
    if (code == kmsdk_event_call_status && value == 10 && data) {
      if (const auto* end = static_cast<const kmsdk_event_call_status_data*>(data)->end_info)
        reason = " r" + std::to_string(end->reason);
    }
    {
      std::lock_guard guard(p->lock);
      p->events.push_back(std::to_string(code) + "(" + std::to_string(value) + ")" + reason);
    }
    if (code == kmsdk_event_call_stats && data) {
      const tag_pod_string& text = static_cast<const kmsdk_event_call_stats_data*>(data)->text;
      std::lock_guard guard(p->lock);
      p->call_stats.assign(text.chars ? text.chars : "", text.length);
    }
    switch (code) {
      case kmsdk_event_auth_challenge:
        kmsdkc::answer_challenge(p->sdk, "bob");
        break;
      case kmsdk_event_system:
        if (value == 2) c_run_loop_raise(&p->logged_in);
        break;
      case kmsdk_event_incoming_call:
        if (p->decline_calls) {
          {
            std::lock_guard guard(p->lock);
            p->declined.insert(session);
          }
          kmsdk_incoming_ack(p->sdk, session);
          kmsdk_decline_incoming(p->sdk, session);
          break;
        }
        p->session = session;
        kmsdk_incoming_ack(p->sdk, session);
        if (p->ring_only) {
          c_run_loop_raise(&p->incoming);
          break;
        }
        if (p->before_accept) p->before_accept(session);
        kmsdk_accept_incoming(p->sdk, session);
        c_run_loop_raise(&p->incoming);
        break;
      case kmsdk_event_call_status:
        if (p->was_declined(session)) break;
        if (value == 5) kmsdk_connect_ack(p->sdk, session, 1);
        if (value == 6) c_run_loop_raise(&p->connected);
        if (value == 11) c_run_loop_raise(&p->released);
        break;
      default:
        break;
    }
  }
  bool was_declined(void* call) {
    std::lock_guard guard(lock);
    return declined.count(call) != 0;
  }
  // How many times code `code` was reported with `value`.
  size_t count(int code, int value) {
    const std::string entry = std::to_string(code) + "(" + std::to_string(value) + ")";
    std::lock_guard guard(lock);
    return static_cast<size_t>(std::count(events.begin(), events.end(), entry));
  }
  std::string seen() {
    std::lock_guard guard(lock);
    std::string out;
    for (const auto& e : events) out += e + " ";
    return out;
  }
};

// The proxy, a STUN server, the agent "carol" and the SDK's user "bob",
// logged in. The SDK's sound devices are a tone and a WAV file.
class CallRig : public ::testing::Test {
 protected:
  // Skips the test when a program is missing.
  static bool peers_installed() { return BaresipPeer::installed() && sttest::KamailioPeer::installed(); }

  // Starts everything: the agent offering `codec` with its tone of
  // `agent_hz` (and `video` when given), the SDK capturing a tone of
  // `sdk_hz` and rendering into sdk-render.wav of the home folder.
  void start_parties(const std::string& codec, double agent_hz, double sdk_hz, const AgentVideo* video = nullptr) {
    start_proxy(sdk_hz);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(agent_.start(home_ / "baresip", "carol", proxy_.port(), codec, agent_hz, video)) << agent_.log();
    ASSERT_TRUE(until([&] { return proxy_.log().find("agent saved carol") != std::string::npos; }, 20000))
        << proxy_.log() << agent_.log();
    start_sdk();
  }

  // The proxy (where "carol" is the standard agent) and a STUN server; the
  // SDK's devices: a capture tone of `sdk_hz`, a render file.
  void start_proxy(double sdk_hz) {
    c_run_loop_init();
    home_ = fnd::Paths::home();
    proxy_.defines = {"SDK_LOGIN", "AGENT_USER=\"carol\""};
    if (forking_) proxy_.defines.push_back("FORKING");
    proxy_.call_server = true;
    ASSERT_TRUE(proxy_.start()) << proxy_.log();
    // No relay: the SDK's media go straight to the agent.
    kmsdkc::write_server_preferences(proxy_.port(), stun_.serverText(), 0);
    auto& prefs = fnd::UserDefaults::standard();
    prefs.set("VoxCaptureDevice", fnd::Value("tone:" + std::to_string(static_cast<int>(sdk_hz))));
    render_ = home_ / "sdk-render.wav";
    prefs.set("VoxRenderDevice", fnd::Value("wav:" + render_.string()));
    prefs.synchronize();
    // The SDK's log, at info level, in the home folder: shown when a call fails.
    kcl::preferences::set("Logs_Path", fnd::Value((home_ / "sdk.log").string()));
    kcl::preferences::set("Logs_DefaultLevel", fnd::Value(static_cast<int>(KCL_LOG_INFO)));
    kcl_log_handle log_handle = 0;
    kcl_log_open(&log_handle, "bob", 0, "bob");
  }

  // The SDK's user "bob", logged in at the proxy, with the system's audio
  // devices both ways.
  void start_sdk() {
    bob_.sdk = kmsdkc::create("bob", "bob", sound_directory_.string());
    ASSERT_NE(bob_.sdk, nullptr);
    kmsdk_register_callback(bob_.sdk, &SdkParty::on_event, &bob_);
    kmsdk_start(bob_.sdk);
    ASSERT_TRUE(c_run_loop_until_raised(&bob_.logged_in, 30000)) << bob_.seen() << proxy_.log();
    kmsdk_media_device_info_list capture{}, render{};
    capture.count = render.count = 1;
    capture.devices[0].type = render.devices[0].type = 2;
    kmsdk_set_default_devices(bob_.sdk, kmsdk_media_audio, &capture, &render);
  }

  void TearDown() override {
    if (bob_.sdk) {
      kmsdk_unregister_callback(bob_.sdk, &SdkParty::on_event, &bob_);
      kmsdk_stop(bob_.sdk);
      kmsdk_destroy(bob_.sdk);
    }
    agent_.stop();
  }

  template <class F>
  static bool until(F done, int ms) {
    for (int waited = 0; !done(); waited += 50) {
      if (waited >= ms) return false;
      c_run_loop_run_for(50);
    }
    return true;
  }

  std::string proxy_uri() const { return "sip:bob@127.0.0.1:" + std::to_string(proxy_.port()) + ";transport=tcp"; }

  // The SDK calls "carol": the new session (null when none could be made),
  // given `give_media` (when set) before its offer.
  void* place_call(const std::function<void(void*)>& give_media = {}) {
    kmsdk_session_create_info info{};
    info.kind = 1;
    const std::string remote = "carol";
    info.remote_identity = kmsdkc::text(remote);
    void* placed = kmsdk_create_session(bob_.sdk, &info);
    if (!placed) return nullptr;
    if (give_media) give_media(placed);
    kmsdk_initiate_outgoing_session(bob_.sdk, placed);
    return placed;
  }

  // A call between the SDK and the agent, placed by the SDK or by the
  // agent, up to both sides connected; `give_media` (when set) gives the
  // SDK's session its media before it is offered or answered. The session
  // is left in `session`, null when a step failed (and the test failed).
  void connect_call(bool sdk_calls, void*& session, const std::function<void(void*)>& give_media = {}) {
    session = nullptr;
    if (sdk_calls) {
      void* placed = place_call(give_media);
      ASSERT_NE(placed, nullptr);
      session = placed;
      ASSERT_TRUE(until([&] { return agent_.saw("CALL_INCOMING", 0); }, 30000)) << agent_.log() << proxy_.log();
      ASSERT_TRUE(agent_.command("accept"));
    } else {
      if (give_media) bob_.before_accept = give_media;
      ASSERT_TRUE(agent_.command("dial", proxy_uri()));
      ASSERT_TRUE(c_run_loop_until_raised(&bob_.incoming, 30000)) << agent_.log() << proxy_.log();
      session = bob_.session.load();
    }
    ASSERT_TRUE(c_run_loop_until_raised(&bob_.connected, 30000)) << bob_.seen() << agent_.log() << proxy_.log();
    ASSERT_TRUE(until([&] { return agent_.saw("CALL_ESTABLISHED", 0); }, 30000)) << agent_.log();
  }

  // The side that placed the call hangs up; both sides see it end.
  void end_call(bool sdk_calls, void* session) {
    if (sdk_calls) {
      kmsdk_hangup(bob_.sdk, session);
    } else {
      ASSERT_TRUE(agent_.command("hangup"));
    }
    ASSERT_TRUE(c_run_loop_until_raised(&bob_.released, 30000)) << bob_.seen();
    ASSERT_TRUE(until([&] { return agent_.saw("CALL_CLOSED", 0); }, 30000)) << agent_.log();
    kmsdk_destroy_session(bob_.sdk, session);
  }

  // Set before the proxy starts: every registration of "carol" is kept and
  // a call to her rings them all at once.
  bool forking_ = false;
  std::filesystem::path home_, render_;
  // The SDK's folder of ring sounds; none unless a test sets it before the
  // SDK starts.
  std::filesystem::path sound_directory_;
  sttest::KamailioPeer proxy_;
  fakes::StunDouble stun_;
  BaresipPeer agent_;
  SdkParty bob_;
};

}  // namespace bstest
