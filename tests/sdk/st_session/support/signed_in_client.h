// Alice over the real signalling service with its own thread, logged in
// through the registration service on the test thread's run loop at a
// server on 127.0.0.1, the manual network clock turning; the test plays the
// session layer that owns the call-session services.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kcl/callstat.h"
#include "kcl/settings.h"
#include "net_clock.h"
#include "session_rig.h"
#include "st_protocol/records.h"
#include "st_reg/st_reg.h"

namespace sesstest {

inline tag_pod_string pod(const std::string& s) { return {static_cast<uint32_t>(s.size()), s.c_str()}; }

// One audio medium with PCMU, as the session layer offers or answers it.
struct Offer {
  st_protocol::media_data media;
  rmp::custom_params custom;
  st_session_media_params record;
  explicit Offer(uint16_t port) {
    media.address = "127.0.0.1";
    st_protocol::media_info audio(st_media_audio);
    audio.port = port;
    audio.direction = st_direction_sendrecv;
    audio.address = "127.0.0.1";
    st_protocol::audio_codec_info pcmu;
    pcmu.payload_type = 0;
    pcmu.name = "PCMU";
    pcmu.clock_rate = 8000;
    audio.audio_codecs->items = {pcmu};
    media.medias.items.push_back(audio);
    media.to_media_params(record.media);
    custom.to_custom_params(record.custom);
  }
};

// Owner of the registration service and of the calls' services.
struct Owner {
  std::vector<int> reg_codes;
  std::vector<st_reg_incoming_session_info> incoming;
  std::vector<std::pair<std::string, std::string>> callers;  // each incoming call's remote user and name
  std::vector<Report> call;
  static void on_reg(int code, void* data, void* ctx) {
    auto* o = static_cast<Owner*>(ctx);
    o->reg_codes.push_back(code);
    if (code == st_reg_incoming_session && data) {
      const auto* info = static_cast<st_reg_incoming_session_info*>(data);
      o->incoming.push_back(*info);
      o->callers.emplace_back(std::string(kcl::to_view(info->params.remote_user)),
                              std::string(kcl::to_view(info->params.remote_name)));
    }
  }
  static void on_call(int code, void* data, void* ctx) {
    static_cast<Owner*>(ctx)->call.push_back(copy_report(code, data));
  }
  std::vector<int> call_codes() const {
    std::vector<int> out;
    for (const auto& r : call) out.push_back(r.code);
    return out;
  }
};

class SignedInClient : public ::testing::Test {
 protected:
  // Creates the services and logs alice in at the server on `port`.
  void start_client(uint16_t port) {
    kcl::preferences::remove("UseMainRunLoop");
    kcl::preferences::set("CsServerPortStr", fnd::Value(std::to_string(port)));
    kcl::preferences::set("CsServerPrefPort", fnd::Value(static_cast<int>(port)));
    callstat = callstat_create();
    tag_st_protocol_create_info pinfo;
    pinfo.thread = 1;
    pinfo.sip_domain = pod(domain);
    pinfo.session_timer = 90;
    pinfo.min_session_timer = 90;
    pinfo.callstat = callstat;
    protocol = st_protocol_create(&pinfo);
    ASSERT_NE(protocol, nullptr);
    st_protocol_start(protocol);
    tag_st_reg_create_info info;
    info.thread = 0;
    info.protocol = protocol;
    info.callstat = callstat;
    reg = st_reg_create(&info);
    ASSERT_NE(reg, nullptr);
    ASSERT_NE(st_reg_register_callback(reg, &Owner::on_reg, &owner), nullptr);
    st_reg_start(reg);
    login();
  }

  // Logs alice in, answering a challenge.
  void login() {
    const size_t before = owner.reg_codes.size();
    st_reg_login_info login;
    login.user = pod(user);
    login.alias = pod(user);
    login.password = pod(password);
    st_reg_login(reg, &login);
    ASSERT_TRUE(pump([&] { return owner.reg_codes.size() > before; }, true)) << server_log();
    if (owner.reg_codes.back() == st_reg_authenticating) {
      st_auth_response auth;
      st_reg_auth_response(reg, &auth);
      ASSERT_TRUE(pump([&] { return owner.reg_codes.size() > before + 1; })) << server_log();
    }
    ASSERT_EQ(owner.reg_codes.back(), st_reg_logged_in) << server_log();
  }

  void TearDown() override {
    if (session) st_session_destroy(session);
    if (reg) st_reg_destroy(reg);
    if (protocol) {
      st_protocol_stop(protocol);
      st_protocol_destroy(protocol);
    }
    if (callstat) callstat_destroy(callstat);
    kcl::preferences::remove("CsServerPortStr");
    kcl::preferences::remove("CsServerPrefPort");
  }

  // What the server has to say when a step fails.
  virtual std::string server_log() { return {}; }

  // Runs the main loop (and settles the network) until `done` or ten seconds.
  // The connection engine connects from a 10 ms timer: `step` moves the
  // clock that far each round (only while no transaction waits on a peer).
  bool pump(const std::function<bool()>& done, bool step = false, int rounds = 1000) {
    for (int i = 0; i < rounds && !done(); ++i) {
      if (step) {
        clock.advance(10);
      } else {
        clock.settle();
      }
      fnd::RunLoop::main().runFor(fnd::Ms(10));
    }
    return done();
  }

  tag_service_handle* create_call(int32_t direction, void* incoming_session = nullptr, uint8_t refresher = 0,
                                  uint32_t interval = 0, Owner* reports_to = nullptr) {
    tag_st_session_create_info info;
    info.own_thread = 0;
    info.protocol_handle = protocol;
    info.direction = direction;
    const std::string* texts[4] = {&user, &alice_name, &bob, &bob_name};
    for (int i = 0; i < 4; ++i) info.party_text[i] = pod(*texts[i]);
    info.session_handle = incoming_session;
    info.refresher = refresher;
    info.refresh_interval = interval;
    info.callstat_handle = callstat;
    tag_service_handle* h = st_session_create(&info);
    if (h) st_session_register_callback(h, &Owner::on_call, reports_to ? reports_to : &owner);
    return h;
  }
  // A session service answering the latest incoming call.
  tag_service_handle* answer_incoming() {
    const st_reg_incoming_session_info& in = owner.incoming.back();
    return create_call(0, in.session, in.refresher, static_cast<uint32_t>(std::max(0, in.session_timer)));
  }

  const std::string domain = "localhost, 127.0.0.1";
  const std::string user = "alice", alice_name = "Alice", password = "secret";
  const std::string bob_name = "Bob";
  std::string bob = "bob";  // the other party
  fakes::NetClock clock;
  tag_service_handle* callstat = nullptr;
  tag_service_handle* protocol = nullptr;
  tag_service_handle* reg = nullptr;
  tag_service_handle* session = nullptr;
  Owner owner;
};

}  // namespace sesstest
