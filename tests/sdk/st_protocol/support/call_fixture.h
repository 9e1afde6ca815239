// A registered signalling service over the fake wire, for calls: session
// handles, session parameters with one audio media, the peer's requests and
// answers fed back as received bytes, and what went out, by method.
#pragma once

#include "bodies.h"
#include "signalling_fixture.h"
#include "utilities.h"

namespace sttest {

inline st_protocol::media_info audio_media(uint16_t port = 5004) {
  st_protocol::media_info m(st_media_audio);
  m.port = port;
  m.direction = st_direction_sendrecv;
  m.address = "10.0.0.2";
  st_protocol::audio_codec_info pcmu;
  pcmu.payload_type = 0;
  pcmu.name = "PCMU";
  pcmu.clock_rate = 8000;
  m.audio_codecs->items = {pcmu};
  return m;
}

inline st_protocol::session_params call_params(const std::string& remote_user = "bob",
                                               const std::string& remote_name = "Bob",
                                               const std::string& local_name = "Alice") {
  st_protocol::session_params p;
  p.local_user = "alice";
  p.local_name = local_name;
  p.remote_user = remote_user;
  p.remote_name = remote_name;
  p.media.address = "10.0.0.2";
  p.media.medias.items.push_back(audio_media());
  return p;
}

inline std::string sdp_body(uint16_t port = 6000) {
  st_protocol::media_data media;
  media.address = "10.0.0.9";
  media.medias.items.push_back(audio_media(port));
  return st_protocol::make_sdp(media);
}

struct CallFixture : SignallingFixture {
  // Bob's tag: on his answers to alice and on his own requests.
  static constexpr const char* kPeerTag = "bob-from";

  static constexpr int32_t kSessionTimer = 1800;
  static constexpr int32_t kMinSessionTimer = 90;

  // Over the fake wire the service is registered already; over the real
  // transport the test registers (or starts the stack) itself.
  explicit CallFixture(bool notification = true, bool fake_transport = true)
      : SignallingFixture(fake_transport, kSessionTimer, kMinSessionTimer) {
    if (notification) st_protocol_set_notification_callback(handle, &Reports::callback, &reports);
    if (!fake_transport) return;
    reg();
    answer(last_sent(), 200);
    reports.take();
  }

  // Starts the SIP stack towards `login`'s server without registering.
  void start_stack(const Login& l) {
    on_machine([this, l] {
      st_protocol::login_info& login = service()->system()->login();
      login.user = l.user;
      login.password = l.password;
      login.server_address = l.address;
      login.server_port = l.port;
      service()->runloop()->start(login);
    });
  }

  // Collects reports until there are `n` (or ten seconds have passed).
  std::vector<Report> wait_reports(size_t n) {
    std::vector<Report> so_far;
    for (int i = 0; i < 1000 && so_far.size() < n; ++i) {
      auto more = reports.take();
      so_far.insert(so_far.end(), more.begin(), more.end());
      if (so_far.size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return so_far;
  }

  st_protocol_rsip_sess_utl* utl() { return service()->sess_utl(); }

  void* new_session() { return st_protocol_create_session_handle(handle); }

  // Runs a call operation on the machine's thread.
  template <class F>
  void op(F fn) {
    on_machine([this, fn] { fn(*utl()); });
    settle();
  }

  // An outgoing INVITE on a new handle; returns the handle.
  void* call(const st_protocol::session_params& p = call_params()) {
    void* s = new_session();
    op([this, s, p](st_protocol_rsip_sess_utl& u) { u.send_invite(handle, s, p); });
    return s;
  }

  // The last message sent with this request method (or responses to it, by status > 0).
  sip::Message last_of(const std::string& method, bool response = false) {
    auto writes = wire->snapshot();
    for (size_t i = writes.size(); i-- > 0;) {
      auto msg = sip::Message::parse(writes[i]);
      if (!msg) continue;
      if (msg->is_response() == response && (response ? msg->cseq_method() : msg->method()) == method)
        return std::move(*msg);
    }
    return {};
  }
  std::vector<sip::Message> sent_since(size_t index) {
    std::vector<sip::Message> out;
    for (size_t i = index; i < sent_count(); ++i) out.push_back(sent(i));
    return out;
  }

  // The peer answers `request`; the answer carries `tag` as To tag (none for 100).
  void respond(const sip::Message& request, int status, const std::vector<std::pair<std::string, std::string>>& extra = {},
               const std::string& sdp = {}, const std::string& tag = kPeerTag) {
    sip::Message response = sip::make_response(request, status, {}, status > 100 ? tag : "");
    response.add_header("Contact", "<sip:bob@10.0.0.9:5070;transport=tcp>");
    for (const auto& [name, value] : extra) response.add_header(name, value);
    if (!sdp.empty()) response.set_body("application/sdp", sdp);
    receive(response.to_string());
  }

  // A request of the peer bob to alice.
  static sip::Message peer_request(const std::string& method, const std::string& call_id, uint32_t cseq = 1,
                                   const std::string& to_tag = {}, const std::string& sdp = {}) {
    sip::RequestSpec spec;
    spec.method = method;
    spec.request_uri = "sip:alice@127.0.0.1:5061;transport=tcp";
    spec.from = "\"Bob%20B\" <sip:bob@10.0.0.5:443;transport=tcp>";
    spec.from_tag = kPeerTag;
    spec.to = "\"Alice\" <sip:alice@10.0.0.5:443;transport=tcp>";
    spec.to_tag = to_tag;
    spec.contact = "<sip:bob@10.0.0.9:5070;transport=tcp>";
    spec.call_id = call_id;
    spec.cseq = cseq;
    spec.via_host = "10.0.0.5";
    spec.via_port = 443;
    // A CANCEL carries the branch of the INVITE it cancels.
    if (method == "INVITE" || method == "CANCEL") spec.branch = "z9hG4bK-bob-" + call_id + "-" + std::to_string(cseq);
    sip::Message msg = sip::make_request(spec);
    if (!sdp.empty()) msg.set_body("application/sdp", sdp);
    return msg;
  }
};

// An outgoing call answered (with Session-Expires) and acknowledged.
struct OutCall {
  void* session = nullptr;
  sip::Message invite;
};
inline OutCall connected_out(CallFixture& f) {
  OutCall c;
  c.session = f.call();
  c.invite = f.last_of("INVITE");
  f.respond(c.invite, 200, {{"Session-Expires", "1800;refresher=uac"}});
  st_protocol_acknowledge_outgoing_session(f.handle, c.session);
  f.settle();
  f.reports.take();
  return c;
}

}  // namespace sttest
