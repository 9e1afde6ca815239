// One party of an end-to-end call as a program of its own: its own home,
// preferences and sound devices (a capture device such as "tone:1000", or
// "talk:1000" for a tone the peer switches on and off, and a memory render
// device it measures itself), logged in at the proxy through
// the system rig. It takes one command a line on stdin and reports as JSON
// lines on stdout:
//   measure <ms> <hz>   the render sound of the next <ms> ms at <hz>:
//                       {"event":"tone","hz":..,"tone_dbfs":..,"rest_dbfs":..,
//                        "windowed_db":..} (tone over rest in 250 ms windows)
//   call <user>         calls <user> ("bob", or "alice*<id>" to join a conference)
//   conference <user>   starts a conference calling <user>: {"event":"conference","id":..}
//   ring | accept       acknowledges (the call rings) | accepts the incoming call
//   hold | resume       holds | resumes the call
//   hangup              ends the call
//   quiet | talk        a "talk:" capture falls silent | plays its tone again
//   quit                logs out and ends: {"event":"bye"}
// Reports: "login", "incoming" (from), "state" (state, end_kind,
// release_reason, sip_status), "info" (code), "stats" (s51, s53, s54),
// "billing" (minutes, rate_x1000, expiry, has_rate), "forward" (dest),
// "tone", "error".
// Started by the tests, stopped by its pid (SIGTERM ends it like "quit").
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <numbers>
#include <span>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "fnd/user_defaults.h"
#include "kcl/callstat.h"
#include "kcl/log.h"
#include "kcl/settings.h"
#include "kmsdk/codecs.h"
#include "peer_json.h"
#include "rmc_audio/rmc_audio.h"
#include "call_rig.h"
#include "tone_meter.h"
#include "vox/voice_engine.h"

namespace {

volatile std::sig_atomic_t peer_stop = 0;
void peer_on_signal(int) { peer_stop = 1; }

constexpr int kEngineRate = 16000;

struct peer_args {
  std::map<std::string, std::string> values;
  std::string get(const std::string& key, const std::string& fallback = {}) const {
    auto it = values.find(key);
    return it == values.end() ? fallback : it->second;
  }
};

// "--key value" pairs; a key without a value reads "1".
peer_args parse_peer_args(int argc, char** argv) {
  peer_args out;
  for (int i = 1; i < argc; ++i) {
    std::string key = argv[i];
    if (key.rfind("--", 0) != 0) continue;
    key = key.substr(2);
    if (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0) {
      out.values[key] = argv[++i];
    } else {
      out.values[key] = "1";
    }
  }
  return out;
}

// One line of stdin when one is ready within `ms`; false otherwise. Lines are
// short commands, read a byte at a time so nothing is buffered past a line.
// The memory capture device a "talk:" capture plays into.
std::string talker_device_name(const peer_args& args) { return args.get("user") + "-mic"; }

bool read_command(std::string& line, int ms) {
  static std::string pending;
  for (;;) {
    const size_t nl = pending.find('\n');
    if (nl != std::string::npos) {
      line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      return true;
    }
    pollfd p{0, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char buf[256];
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n <= 0) {
      peer_stop = 1;
      return false;
    }
    pending.append(buf, static_cast<size_t>(n));
    ms = 0;
  }
}

class session_peer {
 public:
  explicit session_peer(const peer_args& args) : args_(args), render_(args.get("render-name", "peer-render")) {}

  bool start() {
    callrig::rig_options o;
    o.user = args_.get("user");
    o.proxy_port = static_cast<uint16_t>(std::atoi(args_.get("proxy-port", "0").c_str()));
    o.values.stun_server = args_.get("stun");
    o.values.turn_server = args_.get("relay-host");
    o.values.turn_server_port = std::atoi(args_.get("relay-port", "0").c_str());
    o.values.force_relay = std::atoi(args_.get("force-relay", "0").c_str());
    o.values.sound_directory = args_.get("sounds");
    // "--codecs pcmu": every other audio codec switched off, as the settings
    // "UseRTPCodec..." 0 do (G.711 carries a pure tone far over its noise).
    if (args_.get("codecs") == "pcmu") {
      for (const auto& [name, pt, rate] : {std::tuple<const char*, int, int>{"PCMA", 8, 8000},
                                          {"G729", 18, 8000}, {"speex", 98, 8000}, {"speex", 99, 16000}})
        o.values.disabled_audio_codecs.push_back(std::make_shared<kmsdk::audio_codec>(name, pt, rate));
    }
    rig_ = std::make_unique<callrig::system_rig>(o);
    if (const std::string capture = args_.get("capture"); capture.rfind("talk:", 0) == 0) {
      talk_hz_ = std::atof(capture.c_str() + 5);
      mic_ = talker_device_name(args_);
      rig_->on_pump = [this] { feed_talker(); };
    }
    rig_->on_event = [this](const kcl::smx::event& e, int id) { report_event(e, id); };
    rig_->on_incoming = [this](kmsdk::incoming_session& call) { on_incoming(call); };
    const bool ok = rig_->login();
    peerjson::line().put("event", "login").put("ok", ok).put("user", o.user).emit();
    return ok;
  }

  void run() {
    std::string line;
    while (!peer_stop) {
      rig_->pump();
      if (!read_command(line, 0)) continue;
      if (!command(line)) break;
    }
    rig_->shut_down();
    peerjson::line().put("event", "bye").emit();
  }

 private:
  // false ends the program.
  bool command(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "quit") return false;
    if (call_command(verb, in)) return true;
    if (verb == "measure") {
      int ms = 0;
      double hz = 0;
      in >> ms >> hz;
      measure(ms, hz);
      return true;
    }
    if (verb == "quiet" || verb == "talk") {
      talking_ = verb == "talk";
      return true;
    }
    peerjson::line().put("event", "error").put("text", "unknown command: " + line).emit();
    return true;
  }

  // The render device's sound over the next `ms` milliseconds, at `hz`.
  void measure(int ms, double hz) {
    vox::MemoryDeviceReset(render_);
    rig_->pump_until([] { return false; }, ms);
    const std::vector<int16_t> heard = vox::MemoryDeviceRead(render_);
    const voxtest::ToneReading r = voxtest::measureTone(heard, kEngineRate, hz);
    // Also averaged over quarter-second windows, whose frequency bins are
    // wide enough (4 Hz) to take a tone whose level wavers a few times a
    // second as one tone: the tone's power against the rest's, both summed
    // over the windows.
    constexpr size_t kWindow = kEngineRate / 4;
    double tone_sum = 0, rest_sum = 0;
    for (size_t at = 0; at + kWindow <= heard.size(); at += kWindow) {
      const std::span<const int16_t> w(heard.data() + at, kWindow);
      tone_sum += voxtest::tonePower(w, kEngineRate, hz);
      rest_sum += voxtest::powerWithout(w, kEngineRate, hz);
    }
    const double windowed = tone_sum > 0 ? 10.0 * std::log10(tone_sum / std::max(rest_sum, 1e-9)) : -999.0;
    peerjson::line()
        .put("event", "tone")
        .put("hz", hz)
        .put("samples", static_cast<int64_t>(heard.size()))
        .put("tone_dbfs", r.toneDbfs)
        .put("rest_dbfs", r.restDbfs)
        .put("total_dbfs", r.totalDbfs)
        .put("windowed_db", windowed)
        .emit();
  }

  // The commands that act on the current call; false for any other verb.
  bool call_command(const std::string& verb, std::istringstream& in) {
    namespace api = kmsdk::fsm::event::api;
    if (verb == "call" || verb == "conference") {
      // The application lets a call go when it makes the next one: a call
      // (a conference above all) may still report after its state 11.
      if (call_) rig_->release_call(call_);
      call_ = nullptr;
    }
    if (verb == "call") {
      std::string called;
      in >> called;
      call_ = &rig_->place_call(called);
      return true;
    }
    if (verb == "conference") {
      std::string called;
      in >> called;
      auto& conference = rig_->place_conference(called);
      call_ = &conference;
      peerjson::line().put("event", "conference").put("id", callrig::system_rig::conference_id(conference)).emit();
      return true;
    }
    static const char* const verbs[] = {"ring", "accept", "hold", "resume", "hangup"};
    if (std::find(std::begin(verbs), std::end(verbs), verb) == std::end(verbs)) return false;
    if (!call_) {
      peerjson::line().put("event", "error").put("text", "no call for " + verb).emit();
      return true;
    }
    if (verb == "ring") call_->post(api::incoming_ack());
    if (verb == "accept") call_->post(api::accept_incoming());
    if (verb == "hold") call_->post(api::update_media(0, call_));
    if (verb == "resume") call_->post(api::update_media(1, call_));
    if (verb == "hangup") {
      api::hangup h;
      h.session = call_;
      call_->post(h);
    }
    return true;
  }

  void report_event(const kcl::smx::event& e, int id) {
    namespace ev = kmsdk::fsm::event;
    if (id == ev::streg::login_failed::id) peerjson::line().put("event", "login_failed").emit();
    if (id == ev::streg::network_error::id) peerjson::line().put("event", "network_error").emit();
    if (id == ev::notify_session_state::id) {
      const auto& st = static_cast<const ev::notify_session_state&>(e);
      peerjson::line()
          .put("event", "state")
          .put("state", st.state)
          .put("end_kind", st.end_kind)
          .put("end_reason", kmsdk::end_reason_of(st, st.session && st.session->is_pstn()))
          .put("release_reason", st.release_reason)
          .put("sip_status", st.sip_status)
          .put("duration", st.duration)
          .emit();
    }
    if (id == ev::notify_session_info::id)
      peerjson::line().put("event", "info").put("code", static_cast<const ev::notify_session_info&>(e).code).emit();
    if (id == ev::notify_pstn_billing::id) {
      const auto& b = static_cast<const ev::notify_pstn_billing&>(e);
      peerjson::line()
          .put("event", "billing")
          .put("minutes", b.minutes)
          .put("rate_x1000", b.rate_x1000)
          .put("expiry", b.expiry)
          .put("has_rate", b.has_rate)
          .emit();
    }
    if (id == ev::notify_call_forward::id)
      peerjson::line()
          .put("event", "forward")
          .put("dest", std::string(static_cast<const ev::notify_call_forward&>(e).destination))
          .emit();
    if (id == ev::notify_call_stats::id) {
      const auto& st = static_cast<const ev::notify_call_stats&>(e);
      peerjson::line line;
      line.put("event", "stats");
      for (int stat : {51, 53, 54}) {
        kcl::string text;
        if (st.stats) callstat_getstat(st.stats, stat, text);
        line.put("s" + std::to_string(stat), text);
      }
      line.emit();
    }
  }

  void on_incoming(kmsdk::incoming_session& call) {
    if (call_) rig_->release_call(call_);
    call_ = &call;
    const auto* info = call.service() ? call.service()->create_info().get() : nullptr;
    peerjson::line()
        .put("event", "incoming")
        .put("from", info ? info->caller.id : std::string())
        .put("conf_id", info ? info->conf_id : std::string())
        .emit();
  }

  // A "talk:<hz>" capture: the peer keeps the memory capture device about
  // 100 ms ahead of the engine, with the tone while talking and silence
  // while quiet, so a party can listen without talking over the other.
  void feed_talker() {
    constexpr size_t kLead = kEngineRate / 10;
    constexpr size_t kChunk = kEngineRate / 100;
    int16_t chunk[kChunk];
    for (size_t queued = vox::MemoryDeviceCaptureQueued(mic_); queued < kLead; queued += kChunk) {
      for (size_t i = 0; i < kChunk; ++i) {
        chunk[i] = talking_ ? static_cast<int16_t>(16383.0 * std::sin(talk_phase_)) : 0;
        talk_phase_ = std::fmod(talk_phase_ + 2 * std::numbers::pi * talk_hz_ / kEngineRate, 2 * std::numbers::pi);
      }
      vox::MemoryDeviceWrite(mic_, chunk, kChunk);
    }
  }

  const peer_args& args_;
  std::string render_;
  std::string mic_;
  double talk_hz_ = 0;
  double talk_phase_ = 0;
  bool talking_ = true;
  std::unique_ptr<callrig::system_rig> rig_;
  kmsdk::session_base* call_ = nullptr;  // the current call, owned by the rig
};

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGTERM, peer_on_signal);
  std::signal(SIGINT, peer_on_signal);
  std::signal(SIGPIPE, SIG_IGN);
  const peer_args args = parse_peer_args(argc, argv);
  const std::string home = args.get("home");
  if (home.empty() || args.get("user").empty() || args.get("proxy-port").empty()) {
    std::fprintf(stderr, "usage: session_peer --home DIR --user NAME --proxy-port N [--capture DEV] [--stun H:P]\n");
    return 2;
  }
  fnd::RunLoop::registerMainThread();
  std::filesystem::create_directories(home);
  fnd::Paths::setHome(home);
  // The voice engine's devices: the given capture device and the memory
  // device the peer measures.
  const std::string capture = args.get("capture", "null");
  fnd::UserDefaults::standard().set(
      "VoxCaptureDevice", fnd::Value(capture.rfind("talk:", 0) == 0 ? "memory:" + talker_device_name(args) : capture));
  fnd::UserDefaults::standard().set("VoxRenderDevice",
                                    fnd::Value("memory:" + args.get("render-name", "peer-render")));
  // The SDK log, at info level, in the peer's home: the test shows it when a
  // step fails.
  kcl::preferences::set("Logs_Path", fnd::Value(home + "/sdk.log"));
  kcl::preferences::set("Logs_DefaultLevel", fnd::Value(static_cast<int>(KCL_LOG_INFO)));
  // The relay's port list: the media engine tries these ports in turn.
  if (!args.get("relay-port").empty()) {
    kcl::preferences::set("CsTurnPortStr", fnd::Value(args.get("relay-port")));
    kcl::preferences::set("CsTurnPort", fnd::Value(std::atoi(args.get("relay-port").c_str())));
  }
  kcl_log_handle log_handle{};
  kcl_log_open(&log_handle, args.get("user").c_str(), 0, args.get("user").c_str());
  rmc_audio_init();
  int rc = 0;
  {
    session_peer peer(args);
    if (peer.start()) {
      peer.run();
    } else {
      rc = 1;
    }
  }
  kcl_log_close(log_handle);
  return rc;
}
