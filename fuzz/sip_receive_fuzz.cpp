// libFuzzer entry: bytes received on the signalling connection of a live,
// registered signalling service. They pass the stream framer, the message
// parser, the transactions and the signalling machine as a server's would;
// an INVITE the machine reports as a new call is then rung, answered and
// ended, so the answers built from the peer's request are reached too.
// Each input gets a service of its own: a broken stream ends the connection,
// and nothing one input leaves behind may change how the next one runs.
#include <cstddef>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "kcl/callstat.h"
#include "kcl/text.h"
#include "runloop.h"
#include "service.h"
#include "sip/builders.h"
#include "sip/message.h"
#include "st_protocol/st_protocol.h"
#include "utilities.h"

namespace {

// Keeps the last message the service wrote, so the harness can answer it.
struct ReceiveWire {
  std::mutex mutex;
  std::string last;
};

class ReceiveTransport : public st_protocol::sip_transport {
 public:
  explicit ReceiveTransport(ReceiveWire* wire) : wire_(wire) {}
  void write(const std::string& bytes, const std::string&, int) override {
    std::lock_guard lock(wire_->mutex);
    wire_->last = bytes;
  }
  void close() override {}

 private:
  ReceiveWire* wire_;
};

class LiveService {
 public:
  LiveService() {
    tag_st_protocol_create_info info;
    info.thread = 1;
    static const char* kDomain = "example.com";
    info.sip_domain = {11, kDomain};
    info.callstat = callstat_;
    info.session_timer = 1800;
    info.min_session_timer = 90;
    handle_ = st_protocol_create(&info);
    ReceiveWire* wire = &wire_;
    service()->runloop()->set_transport_factory(
        [wire](st_protocol::service*, const st_protocol::login_info&, const p2p::proxy_info&,
               std::weak_ptr<st_protocol::st_protocol_rsip_runloop>) { return std::make_unique<ReceiveTransport>(wire); });
    st_protocol_register_callback(handle_, &LiveService::on_report, this);
    st_protocol_set_notification_callback(handle_, &LiveService::on_report, this);
    st_protocol_start(handle_);
    register_once();
  }
  ~LiveService() {
    st_protocol_stop(handle_);
    st_protocol_destroy(handle_);
    callstat_destroy(callstat_);
  }
  LiveService(const LiveService&) = delete;
  LiveService& operator=(const LiveService&) = delete;

  // Feeds one input as received bytes, then handles the calls it reported.
  void receive(std::string bytes) {
    on_machine([this, bytes = std::move(bytes)]() mutable { service()->runloop()->process_incoming_data(std::move(bytes)); });
    std::vector<void*> calls;
    {
      std::lock_guard lock(mutex_);
      calls.swap(incoming_);
    }
    for (void* s : calls) {
      on_machine([this, s] {
        st_protocol_rsip_sess_utl& u = *service()->sess_utl();
        if (!u.live_session(s)) return;
        u.alert_invite(handle_, s, params_, false);
        u.accept_invite(handle_, s, params_);
        u.terminate(handle_, s, true);
      });
    }
  }

 private:
  st_protocol::service* service() const { return st_protocol::from_handle(handle_); }

  static void on_report(int code, void* data, void* context) {
    auto* self = static_cast<LiveService*>(context);
    if (code != st_protocol_register_incoming_session || !data) return;
    std::lock_guard lock(self->mutex_);
    self->incoming_.push_back(static_cast<st_incoming_session*>(data)->session);
  }

  void on_machine(std::function<void()> fn) {
    std::promise<void> done;
    auto future = done.get_future();
    service()->post_call([&fn, &done] {
      fn();
      done.set_value();
    });
    future.wait();
  }

  void register_once() {
    static const std::string user = "alice", password = "secret", address = "10.0.0.5";
    st_login_info login;
    login.user = kcl::to_pod(user);
    login.password = kcl::to_pod(password);
    login.server_address = kcl::to_pod(address);
    login.server_port = 443;
    login.expires = 3600;
    st_custom_params custom;
    st_protocol_register(handle_, &login, &custom);
    // The register call queues the REGISTER; two turns let it reach the wire.
    on_machine([] {});
    on_machine([] {});
    std::string sent;
    {
      std::lock_guard lock(wire_.mutex);
      sent = wire_.last;
    }
    if (auto request = sip::Message::parse(sent)) {
      std::string ok = sip::make_response(*request, 200).to_string();
      on_machine([this, ok] { service()->runloop()->process_incoming_data(ok); });
    } else {
      __builtin_trap();  // the harness itself is broken: no REGISTER went out
    }
    params_.local_user = "alice";
    params_.local_name = "Alice";
    params_.media.address = "10.0.0.2";
    st_protocol::media_info audio(st_media_audio);
    audio.port = 5004;
    audio.direction = st_direction_sendrecv;
    audio.address = "10.0.0.2";
    st_protocol::audio_codec_info pcmu;
    pcmu.payload_type = 0;
    pcmu.name = "PCMU";
    pcmu.clock_rate = 8000;
    audio.audio_codecs->items = {pcmu};
    params_.media.medias.items.push_back(audio);
  }

  tag_service_handle* callstat_ = callstat_create();
  tag_service_handle* handle_ = nullptr;
  ReceiveWire wire_;
  std::mutex mutex_;
  std::vector<void*> incoming_;
  st_protocol::session_params params_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LiveService live;
  live.receive(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
